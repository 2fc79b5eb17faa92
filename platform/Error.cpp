/*
 * Turns failures into numbered errors and decides what becomes of them. An Error built from a
 * number alone takes its text from ClassicDescription; one built with a description keeps that
 * instead. Dispatch runs a handler, converts whatever escapes it into an Error and passes it to
 * Report, which shows the message and ends the program. RunDiscarding is the opposite choice: it
 * swallows the exception and lets the caller go on.
 */
#include "platform/Error.h"

#include "platform/Application.h"

#include <new>

namespace platform {

QString ClassicDescription(int number) {
    switch (number) {
    case err::InvalidCall:
        return QStringLiteral("Invalid procedure call or argument");
    case err::Overflow:
        return QStringLiteral("Overflow");
    case err::OutOfMemory:
        return QStringLiteral("Out of memory");
    case err::SubscriptOutOfRange:
        return QStringLiteral("Subscript out of range");
    case err::InternalError:
        return QStringLiteral("Internal error");
    case err::FileNotFound:
        return QStringLiteral("File not found");
    case err::PermissionDenied:
        return QStringLiteral("Permission denied");
    case err::PathFileAccess:
        return QStringLiteral("Path/File access error");
    case err::ObjectNotSet:
        return QStringLiteral("Object variable or With block variable not set");
    case err::InvalidPicture:
        return QStringLiteral("Invalid picture");
    case err::DisplayUnreadable:
        return QStringLiteral("The display could not be read back");
    case err::SurfaceCovered:
        // Completes a sentence of the run's report.
        return QStringLiteral("another window covered the test window");
    case err::GraphicsUnavailable:
        return QStringLiteral("OpenGL 3.3 rendering is not available");
    case err::NothingChecked:
        // Completes a sentence of the run's report, as a covered window does.
        return QStringLiteral("the display painted the whole picture again before it could be "
                              "checked, so none of it was tested");
    case err::CoverUnwatched:
        return QStringLiteral("the display could not be watched for windows over the test "
                              "window (a second connection to the X server could not be opened)");
    // A number with no case here still gets a text, so an Error made from it has a description.
    default:
        return QStringLiteral("Application-defined or object-defined error");
    }
}

std::int32_t AddLong(std::int32_t a, std::int32_t b) {
    std::int32_t sum = 0;
    // The builtin returns true when the exact sum does not fit: 2147483647 + 1 raises error 6,
    // while 2147483647 + (-1) gives 2147483646.
    if (__builtin_add_overflow(a, b, &sum))
        throw Error(err::Overflow);
    return sum;
}

Error::Error(int number) : Error(number, ClassicDescription(number)) {}

// The whole message is built here and kept, because what() hands out a pointer into it that must
// last as long as the error.
Error::Error(int number, const QString& description)
    : number_(number), description_(description),
      what_(QStringLiteral("Run-time error %1: %2").arg(number).arg(description).toStdString()) {}

void RunDiscarding(const std::function<void()>& statement) noexcept {
    try {
        statement();
    } catch (...) {
        // Discarded on purpose: that is what resume-next handling means.
    }
}

QString RuntimeErrorText(const Error& error) {
    return QStringLiteral("Run-time error '%1':\r\n\r\n%2")
        .arg(error.Number())
        .arg(error.Description());
}

namespace {
[[noreturn]] void Report(const Error& error) noexcept {
    try {
        // Showing the message can itself throw; that is swallowed so that End(1) still runs and
        // nothing leaves this noexcept function.
        MsgBox(RuntimeErrorText(error), AppTitle());
    } catch (...) {
    }
    End(1);
}
} // namespace

void Dispatch(const std::function<void()>& handler) noexcept {
    // The order of the catches matters: Error and std::bad_alloc both derive from std::exception,
    // so behind that clause they would be reported as internal errors.
    try {
        handler();
    } catch (const Error& e) {
        Report(e);
    } catch (const std::bad_alloc&) {
        Report(Error(err::OutOfMemory));
    } catch (const std::exception& e) {
        Report(Error(err::InternalError, QString::fromLocal8Bit(e.what())));
    } catch (...) {
        Report(Error(err::InternalError));
    }
}

} // namespace platform
