#include "platform/DisplayLoss.h"

#include "platform/WindowSystem.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <signal.h>
#include <unistd.h>

namespace platform {

namespace {

DisplayLostHandler& handler() {
    static DisplayLostHandler h;
    return h;
}

QtMessageHandler g_previous = nullptr;
// Set once the toolkit said it could not reach the display while starting:
// its fatal message that follows is the loss of the display.
std::atomic<bool> g_couldNotConnect{false};
std::atomic<bool> g_ending{false};

void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Qt's xcb platform says this, then calls exit(1).
    if (message.startsWith(QLatin1String("The X11 connection broke")))
        DisplayLost();
    if (message.startsWith(QLatin1String("could not connect to display")))
        g_couldNotConnect = true;
    // Said better by the line of the loss that follows.
    if (g_couldNotConnect && message.startsWith(QLatin1String("Could not load the Qt platform")))
        return;
    if (type == QtFatalMsg && g_couldNotConnect)
        DisplayLost();
    if (g_previous)
        g_previous(type, context, message);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// The GL driver reads a reply that a dead connection never gave and crashes
// (Mesa's GLX while Qt makes a GL window): when the connection is broken,
// that crash is the loss of the display. Whatever else crashes still does,
// with the signal it had. The alarm bounds the work done after a crash.
struct sigaction g_crashBefore[2]{};

extern "C" void onCrash(int number) {
    // Returning runs the faulting instruction again, with the action that
    // was there before (the default, or a sanitizer's report).
    sigaction(number, &g_crashBefore[number == SIGSEGV ? 0 : 1], nullptr);
    if (DisplayBroken()) {
        ::alarm(10);
        DisplayLost();
    }
}

} // namespace

void SetDisplayLostHandler(DisplayLostHandler h) {
    handler() = std::move(h);
}

void WatchDisplayConnection() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_previous = qInstallMessageHandler(onMessage);
        windowsystem::WatchConnection([] { DisplayLost(); });
        for (int number : {SIGSEGV, SIGBUS}) {
            struct sigaction action {};
            action.sa_handler = onCrash;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_NODEFER;
            sigaction(number, &action, &g_crashBefore[number == SIGSEGV ? 0 : 1]);
        }
    });
}

void DisplayLost() {
    // A second loss found while the first is being told (a library that
    // reports it twice) waits for the first to end the process.
    // Found again while it is being told: on the same thread (the handler
    // itself touched the display) it ends at once; on another, it waits for
    // the first to end the process.
    static thread_local bool telling = false;
    if (telling)
        std::_Exit(2);
    telling = true;
    if (g_ending.exchange(true))
        for (;;)
            ::pause();
    int status = 2;
    if (handler())
        status = handler()();
    else
        std::fputs("quorrel: the connection to the X display was lost.\n", stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

void CheckDisplay() {
    if (windowsystem::ConnectionBroken(true))
        DisplayLost();
}

bool DisplayBroken() {
    return windowsystem::ConnectionBroken(false);
}

} // namespace platform
