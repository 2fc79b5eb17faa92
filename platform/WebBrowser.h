#pragma once

#include "platform/Controls.h"

class QWebEngineView;

namespace platform {

// The embedded web browser. It runs in Chromium's sandbox; only a program
// running as root, where Chromium cannot sandbox, turns the sandbox off, and
// says so on standard error.
class WebBrowser : public Control {
public:
    WebBrowser(QWidget* container, const TwipsRect& rect);
    // A file of the application folder, named by its plain path whatever the
    // name holds, is shown through the program's own scheme; raises 75 for a
    // file outside it. Any other address opens as the browser would.
    void Navigate(const QString& address);
    // In the container's current units per pixel.
    void Move(double left, double top, double width, double height, double unitsPerPixel);
    QWebEngineView* View() const;
};

} // namespace platform
