// The screen saver kept away on X11 and on the desktop's session bus.
#include "platform/ScreenSaver.h"
#include "platform/x11/Xcb.h"

#include "platform/Application.h"
#include "platform/WindowSystem.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace platform {

namespace {
using platform::x11::connection;
using platform::x11::FreeDeleter;
using platform::x11::HasExtension;

// A bus call that answers within a second or not at all: a desktop service
// that hangs must not hold up the run.
QDBusMessage callBriefly(const QDBusMessage& message) {
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 1000);
}

// The names the desktops register the interface under: the freedesktop
// standard path, and the older one KDE and others still answer on.
constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPaths[] = {"/org/freedesktop/ScreenSaver", "/ScreenSaver"};
} // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(const QString& reason) {
    xcb_connection_t* c = connection();
    if (c && HasExtension(c, &xcb_screensaver_id)) {
        // The suspension is the server's, per client: it ends when we ask,
        // or when the program's connection goes, whichever comes first.
        // Whether the server's extension can suspend (1.1 or later), asked
        // once: it does not change while the program is connected.
        static xcb_connection_t* askedOf = nullptr;
        static bool canSuspend = false;
        if (askedOf != c) {
            std::unique_ptr<xcb_screensaver_query_version_reply_t, FreeDeleter> version(
                xcb_screensaver_query_version_reply(c, xcb_screensaver_query_version(c, 1, 1),
                                                    nullptr));
            canSuspend =
                version &&
                (version->server_major_version > 1 ||
                 (version->server_major_version == 1 && version->server_minor_version >= 1));
            askedOf = c;
        }
        if (canSuspend) {
            std::unique_ptr<xcb_generic_error_t, FreeDeleter> error(
                xcb_request_check(c, xcb_screensaver_suspend_checked(c, 1)));
            xSuspended_ = !error;
        }
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface() &&
        bus.interface()->isServiceRegistered(QString::fromLatin1(kService))) {
        for (const char* path : kPaths) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QString::fromLatin1(kService), QString::fromLatin1(path),
                QString::fromLatin1(kService), QStringLiteral("Inhibit"));
            call << QStringLiteral("quorrel") << reason;
            const QDBusMessage reply = callBriefly(call);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                cookie_ = reply.arguments().constFirst().toUInt();
                service_ = QString::fromLatin1(kService);
                path_ = QString::fromLatin1(path);
                break;
            }
        }
    }
    // On a Wayland desktop the screen saver and the locker are the
    // compositor's: Xwayland's own saver, suspended or not, never blanks
    // the screen, so only the desktop's inhibit keeps it awake there.
    const bool wayland = windowsystem::DescribeServer().xwayland;
    if (!DesktopInhibited() && (wayland || !xSuspended_)) {
        static bool said = false;
        if (!said)
            Warn(wayland ? QStringLiteral("the screen saver cannot be kept away during the test "
                                          "(the Wayland desktop has no ScreenSaver service on "
                                          "the session bus); a screen saver or lock that "
                                          "starts ends the run")
                         : QStringLiteral("the screen saver cannot be kept away during the test "
                                          "(the X server has no screen-saver extension and the "
                                          "desktop no ScreenSaver service); a screen saver that "
                                          "starts ends the run"));
        said = true;
    }
}

ScreenSaverInhibitor::~ScreenSaverInhibitor() {
    if (xSuspended_)
        if (xcb_connection_t* c = connection()) {
            xcb_screensaver_suspend(c, 0);
            xcb_flush(c);
        }
    if (cookie_ != 0) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(service_, path_, service_, QStringLiteral("UnInhibit"));
        call << cookie_;
        callBriefly(call);
    }
}

} // namespace platform
