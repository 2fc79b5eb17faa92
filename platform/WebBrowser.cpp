#include "platform/WebBrowser.h"

#include "platform/Error.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QWebEngineView>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace platform {

namespace {
// Must run before the browser engine starts, that is before the first view.
QWidget* makeView(QWidget* container) {
    static const bool prepared = [] {
        if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
            std::fprintf(stderr,
                         "quorrel: running as root, where Chromium cannot sandbox its "
                         "processes: the chat window's browser runs without its sandbox.\n");
        }
        return true;
    }();
    (void)prepared;
    return new QWebEngineView(container);
}
} // namespace

WebBrowser::WebBrowser(QWidget* container, const TwipsRect& rect)
    : Control(makeView(container), rect) {}

QWebEngineView* WebBrowser::View() const {
    return static_cast<QWebEngineView*>(checked());
}

void WebBrowser::Navigate(const QString& address) {
    QWebEngineView* view = View();
    const QFileInfo file(address);
    if (QDir::isAbsolutePath(address))
        view->setUrl(QUrl::fromLocalFile(file.absoluteFilePath()));
    else
        view->setUrl(QUrl::fromUserInput(address));
}

void WebBrowser::Move(double left, double top, double width, double height, double unitsPerPixel) {
    if (width < 0 || height < 0)
        throw Error(err::InvalidCall);
    auto px = [unitsPerPixel](double v) {
        return static_cast<int>(std::lround(v / unitsPerPixel));
    };
    checked()->setGeometry(px(left), px(top), px(width), px(height));
}

} // namespace platform
