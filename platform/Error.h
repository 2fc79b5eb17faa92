#pragma once

#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace platform {

// Run-time error numbers in the classic style.
namespace err {
constexpr int InvalidCall = 5;
constexpr int Overflow = 6;
constexpr int OutOfMemory = 7;
constexpr int SubscriptOutOfRange = 9;
constexpr int InternalError = 51;
constexpr int FileNotFound = 53;
constexpr int PermissionDenied = 70;
constexpr int PathFileAccess = 75;
constexpr int ObjectNotSet = 91;
constexpr int InvalidPicture = 481;
// The display could not be read back: no X server, or an empty grab.
constexpr int DisplayUnreadable = 482;
// Another window covered the test surface while it was measured.
constexpr int SurfaceCovered = 483;
// No OpenGL 3.3 context could be made for the GPU test.
constexpr int GraphicsUnavailable = 484;
// Every point of the test surface was painted again between its recording and
// its check, so none of it was measured.
constexpr int NothingChecked = 485;
// The second connection that watches for windows over the test surface could
// not be opened.
constexpr int CoverUnwatched = 486;
} // namespace err

QString ClassicDescription(int number);

// Long addition in the classic manner: a sum outside the signed 32-bit range
// raises error 6 instead of wrapping.
std::int32_t AddLong(std::int32_t a, std::int32_t b);

// What a failing operation throws: a number and a description, as the
// toolkit's error report shows them.
class Error : public std::exception {
public:
    explicit Error(int number);
    Error(int number, const QString& description);

    int Number() const { return number_; }
    const QString& Description() const { return description_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    int number_;
    QString description_;
    std::string what_;
};

// Resume-next handling: each statement runs in turn; what one throws is
// discarded and the next one runs.
void RunDiscarding(const std::function<void()>& statement) noexcept;

template <typename... Statements> void ResumeNext(Statements&&... statements) {
    (RunDiscarding(std::forward<Statements>(statements)), ...);
}

// The boundary between Qt's event loop and the system's handlers: an error a
// handler lets escape becomes the toolkit's error report, and the program ends
// with a non-zero status. No exception ever crosses into Qt.
void Dispatch(const std::function<void()>& handler) noexcept;

// The text of the toolkit's error report for an error.
QString RuntimeErrorText(const Error& error);

} // namespace platform
