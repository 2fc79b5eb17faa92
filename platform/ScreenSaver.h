#pragma once

#include <QString>
#include <memory>

namespace platform {

// Keeps the screen saver and the screen locker away for as long as it lives,
// so that a long run is not ended by a window they map over the test: the X
// server's own saver through the screen-saver extension's suspend, and the
// desktop's through the freedesktop ScreenSaver inhibit call on the session
// bus. When neither can be had, says so once on standard error. Both come
// back the moment the object goes.
class ScreenSaverInhibitor {
public:
    explicit ScreenSaverInhibitor(const QString& reason);
    ~ScreenSaverInhibitor();
    ScreenSaverInhibitor(const ScreenSaverInhibitor&) = delete;
    ScreenSaverInhibitor& operator=(const ScreenSaverInhibitor&) = delete;

    bool XSuspended() const { return xSuspended_; }
    bool DesktopInhibited() const { return cookie_ != 0; }

private:
    bool xSuspended_ = false;
    unsigned cookie_ = 0;
    QString service_, path_;
};

} // namespace platform
