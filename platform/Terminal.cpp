#include "platform/Terminal.h"

#include <QByteArray>
#include <QMutex>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace platform::terminal {

namespace {

QMutex g_mutex;
bool g_consoleOnStderr = false;
QByteArray g_progress; // as drawn; empty when none is on the terminal

bool progressTerminal() {
    static const bool tty = isatty(STDERR_FILENO) == 1;
    return tty;
}

// Writes to `stream` with the progress line out of the way: cleared before,
// when the bytes would land on the terminal beside it, and drawn after.
void write(std::FILE* stream, const QByteArray& bytes) {
    QMutexLocker lock(&g_mutex);
    const bool clear =
        !g_progress.isEmpty() && (stream == stderr || isatty(fileno(stream)) == 1);
    if (clear) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
    if (clear) {
        std::fputs(g_progress.constData(), stderr);
        std::fflush(stderr);
    }
}

} // namespace

void SendConsoleToStderr() {
    QMutexLocker lock(&g_mutex);
    g_consoleOnStderr = true;
}

bool ConsoleOnStderr() {
    QMutexLocker lock(&g_mutex);
    return g_consoleOnStderr;
}

void ConsoleText(const QString& text) {
    write(ConsoleOnStderr() ? stderr : stdout, text.toLocal8Bit());
}

void ConsoleLine(const QString& line) {
    ConsoleText(line + QLatin1Char('\n'));
}

void ErrorLine(const QString& line) {
    write(stderr, QByteArrayLiteral("quorrel: ") + line.toLocal8Bit() + '\n');
}

void ToStdout(const QByteArray& bytes) {
    write(stdout, bytes);
}

bool ProgressShown() {
    return progressTerminal();
}

void Progress(const QString& text) {
    if (!progressTerminal())
        return;
    // Qt's own warnings keep off the progress line too.
    static const QtMessageHandler qtHandler = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            write(stderr, (qFormatLogMessage(type, context, message) + QLatin1Char('\n'))
                              .toLocal8Bit());
            if (type == QtFatalMsg)
                std::abort();
        });
    (void)qtHandler;
    QMutexLocker lock(&g_mutex);
    g_progress = text.toLocal8Bit();
    std::fprintf(stderr, "\r%s\033[K", g_progress.constData());
    std::fflush(stderr);
}

void EndProgress() {
    QMutexLocker lock(&g_mutex);
    if (g_progress.isEmpty())
        return;
    g_progress.clear();
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

} // namespace platform::terminal
