// The chat window with its real embedded browser, on a real X server.
#include "platform/Application.h"
#include "tests/TestSupport.h"
#include "windows/main/frmMain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <unistd.h>

using windows::frmMain;

namespace {

// The processes this one started, and theirs, down to the last.
QList<int> descendants() {
    QMap<int, int> parentOf;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        QFile status(QStringLiteral("/proc/%1/status").arg(entry));
        if (!isPid || !status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("PPid:"))
                parentOf[pid] = line.mid(5).trimmed().toInt();
    }
    QList<int> found{int(::getpid())};
    for (qsizetype i = 0; i < found.size(); ++i)
        for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it)
            if (it.value() == found[i])
                found.append(it.key());
    found.removeFirst();
    return found;
}

// Chromium's sandbox confines a page's renderer with a seccomp filter.
bool someDescendantIsSandboxed() {
    for (int pid : descendants()) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (status.open(QIODevice::ReadOnly) && status.readAll().contains("\nSeccomp:\t2\n"))
            return true;
    }
    return false;
}

const char kPage[] = "<!DOCTYPE html><html><head><title>Test room</title><style>"
                     "html,body{margin:0;height:100%;background:#00ff00}</style></head>"
                     "<body></body></html>";

} // namespace

class ChatTest : public QObject {
    Q_OBJECT

    struct App {
        QTemporaryDir base;
        QString folder;
        std::unique_ptr<frmMain> main;
        explicit App(const QString& subfolder, bool withPage) {
            folder = base.filePath(subfolder);
            QDir().mkpath(folder);
            testsupport::WriteBitmap(folder + "/a.bmp", testsupport::Pattern(8, 8));
            if (withPage) {
                QFile page(folder + "/chat.htm");
                page.open(QIODevice::WriteOnly);
                page.write(kPage);
            }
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
    };

private slots:
    void pageFillsTheCentredWindow_data() {
        QTest::addColumn<QString>("subfolder");
        QTest::newRow("plain folder") << "app";
        QTest::newRow("space and #") << "my #1 app";
        QTest::newRow("percent and non-ASCII") << "100% zoë";
    }
    void pageFillsTheCentredWindow() {
        QFETCH(QString, subfolder);
        App app(subfolder, true);
        app.clickChat();
        QVERIFY(app.chat().IsLoaded());
        QWidget* view = app.view();
        QVERIFY(view);
        QSignalSpy loaded(view, SIGNAL(loadFinished(bool)));
        QVERIFY(QTest::qWaitForWindowExposed(app.chat().Widget()));
        if (loaded.isEmpty())
            QVERIFY(loaded.wait(20000));
        QCOMPARE(loaded.first().first().toBool(), true);
        QTRY_COMPARE(view->property("title").toString(), QStringLiteral("Test room"));

        QWidget* window = app.chat().Widget();
        QCOMPARE(window->windowTitle(), QStringLiteral("Quorrel Chat"));
        QCOMPARE(window->size(), QSize(561, 321)); // 8415 x 4815 twips
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY(qAbs(window->geometry().center().x() - screen.center().x()) <= 2);
        QVERIFY(qAbs(window->geometry().center().y() - screen.center().y()) <= 2);
        QCOMPARE(view->geometry(), QRect(QPoint(0, 0), window->size()));

        // On the screen, every corner of the inner area shows the page.
        const QImage shown = QGuiApplication::primaryScreen()
                                 ->grabWindow(window->winId())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown.size(), window->size());
        QTRY_COMPARE_WITH_TIMEOUT(
            QGuiApplication::primaryScreen()->grabWindow(window->winId()).toImage().pixel(0, 0),
            qRgb(0, 255, 0), 10000);
        const QImage now = QGuiApplication::primaryScreen()->grabWindow(window->winId()).toImage();
        for (const QPoint& p :
             {QPoint(0, 0), QPoint(560, 0), QPoint(0, 320), QPoint(560, 320), QPoint(280, 160)})
            QCOMPARE(QColor(now.pixel(p)), QColor(0, 255, 0));
    }

    // The page's renderer runs in Chromium's sandbox whenever the program
    // does not run as root.
    void pageRunsInTheSandbox() {
        if (::geteuid() == 0)
            QSKIP("Chromium cannot sandbox a process that runs as root");
        App app(QStringLiteral("sandbox"), true);
        app.clickChat();
        QWidget* view = app.view();
        QVERIFY(view);
        QTRY_COMPARE_WITH_TIMEOUT(view->property("title").toString(), QStringLiteral("Test room"),
                                  20000);
        QTRY_VERIFY(someDescendantIsSandboxed());
    }

    void missingPageStillOpensQuietly() {
        App app(QStringLiteral("nopage"), false);
        testsupport::MessageBoxCatcher box;
        app.clickChat();
        QVERIFY(QTest::qWaitForWindowExposed(app.chat().Widget()));
        QTest::qWait(300);
        QVERIFY(!box.Wait(200));
        QVERIFY(app.chat().IsVisible());
    }

    void secondClickKeepsOneWindow() {
        App app(QStringLiteral("twice"), true);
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
};

QUORREL_TEST_MAIN(ChatTest)
#include "test_chat.moc"
