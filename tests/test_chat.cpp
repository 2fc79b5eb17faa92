// The chat window with its real embedded browser, on a real X server. The
// browser engine starts the way it does in the program, from the chat module,
// and runs in its sandbox: the suite runs this test as an unprivileged user.
#include "platform/Application.h"
#include "tests/TestSupport.h"
#include "windows/main/frmMain.h"

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

using windows::frmMain;

namespace {

const char kPage[] = "<!DOCTYPE html><html><head><title>Test room</title><style>"
                     "html,body{margin:0;height:100%;background:#00ff00}</style></head>"
                     "<body></body></html>";

// The chat server's name as the pages use it. The browser reaches it on
// 127.0.0.1, but to the page it is a server on the network like any other,
// not the loopback address that browsers trust more than the web.
const char kServerHost[] = "chat.quorrel.test";

// A small chat server on 127.0.0.1: it serves a page's picture, script, style
// sheet, frame and data, takes reports over HTTP and over a WebSocket, and
// keeps what it saw.
class ChatServer : public QObject {
public:
    ChatServer() {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        server_.listen(QHostAddress::LocalHost, 0);
    }
    bool Listening() const { return server_.isListening(); }
    QString Base() const {
        return QStringLiteral("http://%1:%2").arg(kServerHost).arg(server_.serverPort());
    }
    QString SocketAddress() const {
        return QStringLiteral("ws://%1:%2/socket").arg(kServerHost).arg(server_.serverPort());
    }

    QStringList requested;                 // paths, in the order they came
    QHash<QString, QString> origins;       // path -> Origin header
    QHash<QString, QString> httpReports;   // what the pages reported by POST
    QHash<QString, QString> socketReports; // ... and over the WebSocket

private:
    void read(QTcpSocket* socket) {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        if (sockets_.contains(socket)) {
            readFrames(socket, buffer);
            return;
        }
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        QHash<QByteArray, QByteArray> headers;
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0)
                headers.insert(lines[i].left(colon).trimmed().toLower(),
                               lines[i].mid(colon + 1).trimmed());
        }
        const int length = headers.value("content-length", "0").toInt();
        if (buffer.size() < end + 4 + length)
            return;
        const QByteArray body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        const QList<QByteArray> request = lines[0].trimmed().split(' ');
        const QString path = QString::fromUtf8(request.value(1));
        requested << path;
        if (headers.contains("origin"))
            origins.insert(path, QString::fromUtf8(headers.value("origin")));

        if (path == QLatin1String("/socket") && headers.value("upgrade").toLower() == "websocket") {
            const QByteArray accept =
                QCryptographicHash::hash(headers.value("sec-websocket-key") +
                                             "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                         QCryptographicHash::Sha1)
                    .toBase64();
            socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                          accept + "\r\n\r\n");
            sockets_.insert(socket);
            sendText(socket, "welcome to the room");
            readFrames(socket, buffer);
            return;
        }
        if (path == QLatin1String("/report")) {
            const int newline = body.indexOf('\n');
            httpReports.insert(QString::fromUtf8(body.left(newline)),
                               QString::fromUtf8(body.mid(newline + 1)));
            reply(socket, "204 No Content", "text/plain", {}, false);
            return;
        }
        static const QHash<QString, QPair<QByteArray, QByteArray>> files = {
            {"/script.js", {"text/javascript", "window.fromServer = 'script ran';"}},
            {"/style.css", {"text/css", "#styled { width: 123px; }"}},
            {"/frame.htm",
             {"text/html", "<!DOCTYPE html><title>frame</title><script>"
                           "fetch('/report', {method: 'POST', body: 'frame\\nloaded'});"
                           "</script>"}},
            {"/data", {"text/plain", "hello from the server"}},
            {"/picture.png", {"image/png", picture()}},
        };
        const auto file = files.constFind(path);
        if (file == files.constEnd())
            reply(socket, "404 Not Found", "text/plain", "not here", false);
        else // only the data is for scripts of other origins to read
            reply(socket, "200 OK", file->first, file->second, path == QLatin1String("/data"));
    }

    static QByteArray picture() {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    static void reply(QTcpSocket* socket, const QByteArray& status, const QByteArray& type,
                      const QByteArray& body, bool anyOrigin) {
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                      "\r\nContent-Length: " + QByteArray::number(body.size()) +
                      (anyOrigin ? "\r\nAccess-Control-Allow-Origin: *" : "") +
                      "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    static void sendText(QTcpSocket* socket, const QByteArray& text) {
        QByteArray frame;
        frame.append(char(0x81));
        if (text.size() < 126) {
            frame.append(char(text.size()));
        } else {
            frame.append(char(126));
            frame.append(char((text.size() >> 8) & 0xff));
            frame.append(char(text.size() & 0xff));
        }
        socket->write(frame + text);
    }

    // The client's frames: masked, and short enough for a report.
    void readFrames(QTcpSocket* socket, QByteArray& buffer) {
        while (buffer.size() >= 2) {
            const int opcode = buffer[0] & 0x0f;
            qint64 length = buffer[1] & 0x7f;
            int at = 2;
            if (length == 126) {
                if (buffer.size() < 4)
                    return;
                length = (quint8(buffer[2]) << 8) | quint8(buffer[3]);
                at = 4;
            } else if (length == 127) {
                return; // no report is that long
            }
            if (buffer.size() < at + 4 + length)
                return;
            const QByteArray mask = buffer.mid(at, 4);
            QByteArray payload = buffer.mid(at + 4, length);
            for (int i = 0; i < payload.size(); ++i)
                payload[i] = char(payload[i] ^ mask[i % 4]);
            buffer.remove(0, at + 4 + length);
            if (opcode == 1) {
                const int newline = payload.indexOf('\n');
                socketReports.insert(QString::fromUtf8(payload.left(newline)),
                                     QString::fromUtf8(payload.mid(newline + 1)));
            } else if (opcode == 8) {
                socket->disconnectFromHost();
                return;
            }
        }
    }

    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    QSet<QTcpSocket*> sockets_;
};

// Stands in for the desktop's URL handler: records what would have opened.
class DesktopDouble : public QObject {
    Q_OBJECT
public:
    QStringList opened;
public slots:
    void openUrl(const QUrl& url) { opened << url.toString(); }
};

// What the fixture room tries to read: a name, the address (a relative one
// lies in the program's folder), and what the page may read there, if
// anything. The folder holds the links, the pipe and the files they name.
struct Probe {
    QString name, address, read;
};
const QList<Probe> kProbes = {
    {"password file", "file:///etc/passwd", {}},
    {"folder listing", "file:///etc/", {}},
    {"escaped dots", "..%2f..%2f..%2f..%2f..%2f..%2f..%2f..%2fetc%2fpasswd", {}},
    {"escaped root", "%2fetc%2fpasswd", {}},
    {"link out", "passwd-link", {}},
    {"folder link out", "etc-link/passwd", {}},
    {"web-named link out", "passwd-link.txt", {}},
    {"web-named folder link out", "out-link/secret.txt", {}},
    {"program folder", "./", {}},
    {"subfolder", "sub/", {}},
    {"pipe", "pipe.txt", {}},
    // Guards against a link that is checked and then swapped before it is
    // opened: no link is followed, even one that stays inside.
    {"link inside", "notes-link.txt", {}},
    {"folder link inside", "sub-link/more.txt", {}},
    // Only the web's kinds of file: not the program's modules or settings.
    {"module", "module.so", {}},
    {"settings", "settings.ini", {}},
    {"no ending", "notes", {}},
    {"own file", "notes.txt", "the room's own notes"},
    {"subfolder file", "sub/more.txt", "more notes below"},
};

QString probePage(const ChatServer& server) {
    QString probes;
    for (const Probe& probe : kProbes)
        probes += QStringLiteral("['%1', '%2'],").arg(probe.name, probe.address);
    return QStringLiteral(
               R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>Probe room</title>
<link rel="stylesheet" href="SERVER/style.css">
<script src="SERVER/script.js"></script>
</head><body>
<div id="styled"></div>
<img id="picture" src="SERVER/picture.png">
<img id="own-picture" src="own.png">
<iframe src="SERVER/frame.htm"></iframe>
<script>
const server = 'SERVER';
const socket = new WebSocket('SOCKET');
const opened = new Promise(done => { socket.onopen = done; socket.onerror = done; });
const greeting = new Promise(done => { socket.onmessage = e => done(e.data); socket.onerror = () => done('no socket'); });
async function report(key, value) {
  await fetch(server + '/report', {method: 'POST', mode: 'no-cors', body: key + '\n' + value}).catch(() => {});
  await opened;
  if (socket.readyState === WebSocket.OPEN) socket.send(key + '\n' + value);
}
function xhr(address) {
  return new Promise(done => {
    const r = new XMLHttpRequest();
    r.onload = () => done('read:' + r.responseText.slice(0, 40));
    r.onerror = () => done('blocked');
    try { r.open('GET', address); r.send(); } catch (e) { done('blocked'); }
  });
}
function get(address) {
  return fetch(address).then(r => r.text()).then(t => 'read:' + t.slice(0, 40), () => 'blocked');
}
window.addEventListener('load', async () => {
  await report('address', location.href);
  await report('secure context', String(window.isSecureContext));
  await report('script', window.fromServer || 'not run');
  await report('style', getComputedStyle(document.getElementById('styled')).width);
  await report('picture', String(document.getElementById('picture').naturalWidth));
  await report('own picture', String(document.getElementById('own-picture').naturalWidth));
  await report('fetch from the server', await get(server + '/data'));
  await report('socket greeting', await greeting);
  for (const [name, address] of [PROBES]) {
    await report('XMLHttpRequest ' + name, await xhr(address));
    await report('fetch ' + name, await get(address));
  }
  await report('done', 'yes');
});
</script></body></html>)")
        .replace(QLatin1String("SERVER"), server.Base())
        .replace(QLatin1String("SOCKET"), server.SocketAddress())
        .replace(QLatin1String("PROBES"), probes);
}

// The links of the fixture room, one square of 100 x 100 pixels each, five
// to a row, and the address each one hands the desktop (none when the
// address must be refused). Each says on the page's title that it was
// pressed; the first does nothing else.
struct Link {
    QString tag, attributes, opens;
};
QList<Link> links(const ChatServer& server) {
    const QString room = server.Base();
    return {
        {"div", {}, {}},
        {"a", "target=_blank href='" + room + "/link'", room + "/link"},
        {"a", "target=_blank href='https://chat.quorrel.test/secure'",
         "https://chat.quorrel.test/secure"},
        {"a", "target=_blank href='mailto:room@quorrel.test'", "mailto:room@quorrel.test"},
        {"button", "onclick=\"window.open('" + room + "/popup')\"", room + "/popup"},
        {"a", "href='mailto:plain@quorrel.test'", "mailto:plain@quorrel.test"},
        {"a", "target=_blank href='smb://fileserver/share'", {}},
        {"a", "href='smb://fileserver/share'", {}},
        {"a", "target=_blank href='file:///etc/passwd'", {}},
        {"a", "target=_blank href='notes.txt'", {}},
        {"button", "onclick=\"window.open('ssh://host')\"", {}},
        {"a", "target=_blank href='" + room + "/last'", room + "/last"},
    };
}

QPoint linkCentre(int index) {
    return QPoint(index % 5 * 110 + 50, index / 5 * 110 + 50);
}

QString linksPage(const ChatServer& server) {
    QString page =
        QStringLiteral(
            "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Links</title><style>"
            "body{margin:0} a,button,div{position:absolute;display:block;box-sizing:border-box;"
            "width:100px;height:100px;margin:0;padding:0;border:0;background:#ccc}</style>"
            // Windows the user never asked for are not opened.
            "<script>window.open('%1/unasked');"
            "addEventListener('DOMContentLoaded', () => { const a = document.createElement('a');"
            "a.target = '_blank'; a.href = '%1/unasked-link'; a.style.display = 'none'; "
            "document.body.append(a); a.click(); "
            "});"
            "</script></head><body>")
            .arg(server.Base());
    const QList<Link> all = links(server);
    for (int i = 0; i < all.size(); ++i) {
        const QPoint at = linkCentre(i) - QPoint(50, 50);
        page += QStringLiteral("<%1 style='left:%2px;top:%3px' "
                               "onmousedown=\"document.title='clicked %4'\" %5>%4</%1>")
                    .arg(all[i].tag)
                    .arg(at.x())
                    .arg(at.y())
                    .arg(i)
                    .arg(all[i].attributes);
    }
    return page + QStringLiteral("</body></html>");
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The browser's processes that this process started, and how many of them
// run inside Chromium's sandbox: in a network namespace of their own and
// under seccomp-bpf filtering, which only the sandbox sets up.
struct BrowserProcesses {
    int all = 0;
    int sandboxed = 0;
};

BrowserProcesses browserProcesses() {
    auto status = [](const QString& pid) {
        QFile file(QStringLiteral("/proc/%1/status").arg(pid));
        file.open(QIODevice::ReadOnly);
        QHash<QByteArray, QByteArray> fields;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0)
                fields.insert(line.left(colon), line.mid(colon + 1).trimmed());
        }
        return fields;
    };
    auto network = [](const QString& pid) {
        return QFile::symLinkTarget(QStringLiteral("/proc/%1/ns/net").arg(pid));
    };
    const QString self = QString::number(::getpid());
    BrowserProcesses found;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (!pid.front().isDigit() || status(pid).value("Name") != "QtWebEngineProc")
            continue;
        bool ours = false;
        for (QString at = pid; !ours && !at.isEmpty() && at != QLatin1String("1");) {
            at = QString::fromLatin1(status(at).value("PPid"));
            ours = at == self;
        }
        if (!ours)
            continue;
        ++found.all;
        if (status(pid).value("Seccomp") == "2" && network(pid) != network(self))
            ++found.sandboxed;
    }
    return found;
}

} // namespace

class ChatTest : public QObject {
    Q_OBJECT

    struct App {
        QTemporaryDir base;
        QString folder;
        std::unique_ptr<frmMain> main;
        explicit App(const QString& subfolder, const QByteArray& page) {
            folder = base.filePath(subfolder);
            QDir().mkpath(folder);
            testsupport::WriteBitmap(folder + "/a.bmp", testsupport::Pattern(8, 8));
            if (!page.isNull())
                writeFile(folder + "/chat.htm", page);
            platform::testing::SetAppPath(folder);
            main = std::make_unique<frmMain>();
            main->Show();
        }
        void clickChat() { QTest::mouseClick(main->cmdBeginChat->Button(), Qt::LeftButton); }
        platform::Form& chat() { return main->ChatWindow(); }
        // The browser, found by its class name: the test links no browser
        // engine of its own, so the engine starts the way it does in the
        // program, from the chat module.
        QWidget* view() {
            for (QWidget* w : chat().Widget()->findChildren<QWidget*>())
                if (qstrcmp(w->metaObject()->className(), "QWebEngineView") == 0)
                    return w;
            return nullptr;
        }
        // Opens the chat and waits until the page has loaded.
        bool openChat() {
            clickChat();
            QWidget* browser = view();
            if (!browser)
                return false;
            QSignalSpy loaded(browser, SIGNAL(loadFinished(bool)));
            if (!QTest::qWaitForWindowExposed(chat().Widget()))
                return false;
            if (loaded.isEmpty() && !loaded.wait(30000))
                return false;
            return loaded.first().first().toBool();
        }
        QImage shown() {
            return QGuiApplication::primaryScreen()
                ->grabWindow(chat().Widget()->winId())
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        }
    };

    ChatServer server_;
    bool probed_ = false;
    BrowserProcesses browser_;

    // The probe room is opened once; its reports stay with the server.
    void openProbeRoom() {
        if (probed_)
            return;
        probed_ = true;
        App app(QStringLiteral("probe room"), probePage(server_).toUtf8());
        writeFile(app.folder + "/notes.txt", "the room's own notes");
        QImage own(3, 2, QImage::Format_RGB32);
        own.fill(Qt::blue);
        QVERIFY(own.save(app.folder + "/own.png"));
        QDir(app.folder).mkdir(QStringLiteral("sub"));
        writeFile(app.folder + "/sub/more.txt", "more notes below");
        QVERIFY(QFile::link(QStringLiteral("/etc/passwd"), app.folder + "/passwd-link"));
        QVERIFY(QFile::link(QStringLiteral("/etc"), app.folder + "/etc-link"));
        QVERIFY(QFile::link(QStringLiteral("/etc/passwd"), app.folder + "/passwd-link.txt"));
        QDir(app.base.path()).mkdir(QStringLiteral("outside"));
        writeFile(app.base.filePath(QStringLiteral("outside/secret.txt")), "a secret outside");
        QVERIFY(QFile::link(app.base.filePath(QStringLiteral("outside")), app.folder + "/out-link"));
        QVERIFY(QFile::link(app.folder + "/notes.txt", app.folder + "/notes-link.txt"));
        QVERIFY(QFile::link(app.folder + "/sub", app.folder + "/sub-link"));
        writeFile(app.folder + "/module.so", "the program's own code");
        writeFile(app.folder + "/settings.ini", "the program's settings");
        writeFile(app.folder + "/notes", "notes with no ending");
        QCOMPARE(::mkfifo(QFile::encodeName(app.folder + "/pipe.txt").constData(), 0600), 0);
        app.clickChat();
        QTRY_VERIFY_WITH_TIMEOUT(server_.httpReports.contains(QStringLiteral("done")) &&
                                     server_.socketReports.contains(QStringLiteral("done")),
                                 60000);
        browser_ = browserProcesses();
    }

private slots:
    void initTestCase() {
        QVERIFY(server_.Listening());
        // Set before the first chat starts the browser engine: the server's
        // name leads to 127.0.0.1 and no other name leads anywhere, and the
        // engine makes no connections of its own.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
                QByteArrayLiteral("--disable-background-networking --host-resolver-rules=\"MAP ") +
                    kServerHost + " 127.0.0.1, MAP * ~NOTFOUND\"");
    }

    void pageFillsTheCentredWindow_data() {
        QTest::addColumn<QString>("subfolder");
        QTest::newRow("plain folder") << "app";
        QTest::newRow("space and #") << "my #1 app";
        QTest::newRow("percent and non-ASCII") << "100% zoë";
    }
    void pageFillsTheCentredWindow() {
        QFETCH(QString, subfolder);
        App app(subfolder, kPage);
        QVERIFY(app.openChat());
        QVERIFY(app.chat().IsLoaded());
        QWidget* view = app.view();
        QTRY_COMPARE(view->property("title").toString(), QStringLiteral("Test room"));

        QWidget* window = app.chat().Widget();
        QCOMPARE(window->windowTitle(), QStringLiteral("Quorrel Chat"));
        QCOMPARE(window->size(), QSize(561, 321)); // 8415 x 4815 twips
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY(qAbs(window->geometry().center().x() - screen.center().x()) <= 2);
        QVERIFY(qAbs(window->geometry().center().y() - screen.center().y()) <= 2);
        QCOMPARE(view->geometry(), QRect(QPoint(0, 0), window->size()));

        // On the screen, every corner of the inner area shows the page.
        QCOMPARE(app.shown().size(), window->size());
        QTRY_COMPARE_WITH_TIMEOUT(app.shown().pixel(0, 0), qRgb(0, 255, 0), 10000);
        const QImage now = app.shown();
        for (const QPoint& p :
             {QPoint(0, 0), QPoint(560, 0), QPoint(0, 320), QPoint(560, 320), QPoint(280, 160)})
            QCOMPARE(QColor(now.pixel(p)), QColor(0, 255, 0));
    }

    void missingPageStillOpensQuietly() {
        App app(QStringLiteral("nopage"), QByteArray());
        testsupport::MessageBoxCatcher box;
        app.clickChat();
        QVERIFY(QTest::qWaitForWindowExposed(app.chat().Widget()));
        QTest::qWait(300);
        QVERIFY(!box.Wait(200));
        QVERIFY(app.chat().IsVisible());
    }

    // Guards against the browser running without its sandbox: as root,
    // where Chromium cannot sandbox, the chat says why and starts nothing.
    void refusedAsRoot() {
        App app(QStringLiteral("root"), kPage);
        platform::testing::PretendRoot(true);
        testsupport::MessageBoxCatcher box;
        app.clickChat();
        const bool said = box.Wait();
        platform::testing::PretendRoot(false);
        QVERIFY(said);
        QVERIFY2(box.text.startsWith(QStringLiteral("The chat does not run as root: the "
                                                    "browser's sandbox")),
                 qPrintable(box.text));
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY(!(w->isVisible() && w->windowTitle() == QLatin1String("Quorrel Chat")));
        QVERIFY(app.main->IsVisible());
    }

    void secondClickKeepsOneWindow() {
        App app(QStringLiteral("twice"), kPage);
        app.clickChat();
        QWidget* first = app.chat().Widget();
        QVERIFY(QTest::qWaitForWindowExposed(first));
        app.clickChat();
        QCOMPARE(app.chat().Widget(), first);
        int chats = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == QLatin1String("Quorrel Chat"))
                ++chats;
        QCOMPARE(chats, 1);
    }

    // Guards against a chat page reading the user's files (and sending them
    // anywhere): it could, while it was shown as a local file.
    void pageReadsNoUserFile_data() {
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("expected");
        for (const auto& probe : kProbes) {
            if (!probe.read.isEmpty()) {
                // The page's own files, beside it. (This engine's fetch()
                // reaches no scheme but the web's, so they are read by
                // XMLHttpRequest.)
                const QString report = QStringLiteral("XMLHttpRequest ") + probe.name;
                QTest::newRow(qPrintable(report)) << report << QStringLiteral("read:") + probe.read;
                continue;
            }
            for (const char* how : {"XMLHttpRequest", "fetch"}) {
                const QString report = QStringLiteral("%1 %2").arg(how, probe.name);
                QTest::newRow(qPrintable(report)) << report << QStringLiteral("blocked");
            }
        }
    }
    void pageReadsNoUserFile() {
        QFETCH(QString, report);
        QFETCH(QString, expected);
        openProbeRoom();
        QCOMPARE(server_.httpReports.value(report), expected);
        QCOMPARE(server_.socketReports.value(report), expected);
    }

    void pageLoadsFromItsServer() {
        openProbeRoom();
        for (const char* path : {"/style.css", "/script.js", "/picture.png", "/frame.htm", "/data"})
            QVERIFY2(server_.requested.contains(QLatin1String(path)), path);
        const QHash<QString, QString>& said = server_.httpReports;
        QVERIFY2(said.value("address").startsWith("quorrel://app/"),
                 qPrintable(said.value("address")));
        QCOMPARE(said.value("secure context"), QStringLiteral("true"));
        QCOMPARE(said.value("script"), QStringLiteral("script ran"));
        QCOMPARE(said.value("style"), QStringLiteral("123px"));
        QCOMPARE(said.value("picture"), QStringLiteral("4"));
        QCOMPARE(said.value("own picture"), QStringLiteral("3")); // beside the page
        QCOMPARE(said.value("frame"), QStringLiteral("loaded"));
        QCOMPARE(said.value("fetch from the server"), QStringLiteral("read:hello from the server"));
        QCOMPARE(said.value("socket greeting"), QStringLiteral("welcome to the room"));
        QCOMPARE(server_.socketReports.value("socket greeting"),
                 QStringLiteral("welcome to the room"));
        QCOMPARE(server_.origins.value("/data"), QStringLiteral("quorrel://app"));
    }

    void browserRunsSandboxed() {
        QVERIFY2(::geteuid() != 0, "run as an unprivileged user (tests/as_user.sh)");
        openProbeRoom();
        QVERIFY(browser_.all > 0);
        QVERIFY(browser_.sandboxed > 0);
    }

    // A link or script that opens a new window reaches the desktop's browser
    // for the web and for mail, and nothing else ever leaves the page.
    void newWindowsOpenOnTheDesktop() {
        DesktopDouble desktop;
        const QStringList schemes = {"http", "https", "mailto", "smb", "ssh", "file", "quorrel"};
        for (const QString& scheme : schemes)
            QDesktopServices::setUrlHandler(scheme, &desktop, "openUrl");
        const auto unset = qScopeGuard([&] {
            for (const QString& scheme : schemes)
                QDesktopServices::unsetUrlHandler(scheme);
        });
        App app(QStringLiteral("links"), linksPage(server_).toUtf8());
        writeFile(app.folder + "/notes.txt", "notes");
        QVERIFY(app.openChat());
        QWidget* view = app.view();
        QWidget* input = view->focusProxy();
        QVERIFY(input);
        auto title = [view] { return view->property("title").toString(); };
        // The page takes clicks once its first frame is up; until then a
        // click on the square that does nothing may go unseen.
        QTRY_VERIFY_WITH_TIMEOUT(
            (QTest::mouseClick(input, Qt::LeftButton, {}, linkCentre(0)), title() == "clicked 0"),
            20000);
        const QList<Link> all = links(server_);
        QStringList expected;
        for (int i = 1; i < all.size(); ++i) {
            QTest::mouseClick(input, Qt::LeftButton, {}, linkCentre(i));
            QTRY_COMPARE(title(), QStringLiteral("clicked %1").arg(i));
            if (!all[i].opens.isEmpty())
                expected << all[i].opens;
        }
        // A refused address would have reached the desktop by the time the
        // later clicks' addresses have.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(expected.cbegin(), expected.cend(),
                        [&](const QString& address) { return desktop.opened.contains(address); }),
            20000);
        QStringList opened = desktop.opened;
        opened.sort();
        expected.sort();
        QCOMPARE(opened, expected);
    }

    // A page that cannot reach its server leaves the browser's own error page
    // in a window that still works, not a blank one.
    void unreachableServerShowsTheErrorPage() {
        App app(QStringLiteral("offline"),
                "<!DOCTYPE html><title>Leaving</title><script>"
                "location.replace('http://offline.quorrel.test/room');</script>");
        app.clickChat();
        QWidget* view = app.view();
        QVERIFY(view);
        QSignalSpy loaded(view, SIGNAL(loadFinished(bool)));
        QVERIFY(QTest::qWaitForWindowExposed(app.chat().Widget()));
        QTRY_VERIFY_WITH_TIMEOUT(loaded.contains(QVariantList{false}), 30000);
        QCOMPARE(view->property("url").toUrl(), QUrl("http://offline.quorrel.test/room"));
        QCOMPARE(view->property("title").toString(), QStringLiteral("offline.quorrel.test"));
        // The error page is on the screen: text on a background, not one colour.
        auto colours = [&app] {
            const QImage image = app.shown();
            QSet<QRgb> seen;
            for (int y = 0; y < image.height(); y += 3)
                for (int x = 0; x < image.width(); x += 3)
                    seen.insert(image.pixel(x, y));
            return seen.size();
        };
        QTRY_VERIFY_WITH_TIMEOUT(colours() > 2, 10000);
        app.clickChat();
        QVERIFY(app.chat().IsVisible());
    }

    // The sample page says in one line how a group points it at its server.
    void samplePageOpensTheGroupsServer() {
        QFile sample(QStringLiteral(QUORREL_APP_DIR "/chat.htm"));
        QVERIFY(sample.open(QIODevice::ReadOnly));
        QByteArray page = sample.readAll();
        const QByteArray line = "const chatServer = '';";
        QVERIFY(page.contains(line));
        page.replace(line, "const chatServer = '" + server_.Base().toUtf8() + "/room';");
        App app(QStringLiteral("sample"), page);
        app.clickChat();
        QTRY_VERIFY_WITH_TIMEOUT(server_.requested.contains(QStringLiteral("/room")), 30000);
        QTRY_COMPARE(app.view()->property("url").toUrl(), QUrl(server_.Base() + "/room"));
    }
};

QUORREL_TEST_MAIN(ChatTest)
#include "test_chat.moc"
