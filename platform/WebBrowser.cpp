#include "platform/WebBrowser.h"

#include "platform/AppFolderScheme.h"
#include "platform/Application.h"
#include "platform/Error.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cmath>

namespace platform {

namespace {

// Addresses that leave the browser go to the desktop only for the web and
// for mail; a page can hand no other program anything.
bool opensOnTheDesktop(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("mailto");
}

// A chat page is a web page like any other: it may load from and talk to its
// chat server, but it reads none of the user's files, and what it opens in a
// new window goes to the desktop's browser.
class ChatPage : public QWebEnginePage {
public:
    explicit ChatPage(QObject* parent)
        : QWebEnginePage(QWebEngineProfile::defaultProfile(), parent) {
        QWebEngineSettings* s = settings();
        // Nothing here is ever local content; should a local file be shown
        // all the same, it reads no other file.
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        // As in a browser, a page opens a window only when the user asks for it.
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        // An address the engine cannot show goes to the desktop when the user
        // clicked it and the page accepts it (below): a mail link does.
        s->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowUnknownUrlSchemesFromUserInteraction);
        connect(this, &QWebEnginePage::newWindowRequested, this,
                [](QWebEngineNewWindowRequest& request) {
                    if (opensOnTheDesktop(request.requestedUrl()))
                        QDesktopServices::openUrl(request.requestedUrl());
                });
    }

protected:
    // Every address the page goes to passes here, those the engine cannot
    // show itself (smb:, ssh:, ...) too, before the engine hands them to the
    // desktop, and then only when the user clicked.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override {
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
            scheme == QLatin1String("about") || scheme == QLatin1String("data") ||
            scheme == QLatin1String("blob") || appscheme::IsAppUrl(url))
            return true;
        return scheme == QLatin1String("mailto") && type == NavigationTypeLinkClicked;
    }
};

// The preparation must run before the browser engine starts, that is before
// the first profile or view: the engine reads the schemes once, as it
// starts. Done here, in the chat module, the program's
// own start loads nothing of the engine.
QWidget* makeView(QWidget* container) {
    static const bool prepared = [] {
        appscheme::Register();
        appscheme::Install();
        return true;
    }();
    (void)prepared;
    // The browser never runs without its sandbox, which root cannot have
    // (the chat window refuses before it comes here).
    if (RunsAsRoot())
        throw Error(err::PermissionDenied,
                    QStringLiteral("The chat's browser does not run as root."));
    auto* view = new QWebEngineView(container);
    view->setPage(new ChatPage(view));
    return view;
}

} // namespace

WebBrowser::WebBrowser(QWidget* container, const TwipsRect& rect)
    : Control(makeView(container), rect) {}

QWebEngineView* WebBrowser::View() const {
    return static_cast<QWebEngineView*>(checked());
}

void WebBrowser::Navigate(const QString& address) {
    QWebEngineView* view = View();
    if (QDir::isAbsolutePath(address))
        view->setUrl(appscheme::UrlOf(address));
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
