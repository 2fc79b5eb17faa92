// The real executable started from an application folder with no bitmap.
#include "tests/TestSupport.h"
#include "windows/main/frmMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

// Starts the built executable as a child process and judges it from outside: by the windows an X
// connection finds, by its standard error and by its exit code. Two of the tests run a copy in a
// temporary folder, wait for the box titled "Error", close it and only then expect the process to
// end. The third takes the display away, so it expects an exit with no box to close.
class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void noBitmapShowsTheErrorAndEnds() {
        QTemporaryDir folder;
        const QString program = folder.filePath(QStringLiteral("quorrel"));
        // The program looks for bitmaps in its own folder, so it is copied to one whose content
        // the test controls. QFile::copy keeps the permissions, so the copy can be executed.
        QVERIFY(QFile::copy(QStringLiteral(QUORREL_EXECUTABLE), program));
        // A file that is not a *.bmp must not count as a bitmap, so the folder is not simply
        // empty.
        QFile notABitmap(folder.filePath(QStringLiteral("readme.txt")));
        QVERIFY(notABitmap.open(QIODevice::WriteOnly));
        notABitmap.close();

        QProcess process;
        QTemporaryDir data;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The second place searched lies under this variable. An empty folder there keeps the
        // bitmaps of whoever runs the test out of the result and makes the path in the message
        // known.
        env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        process.setProcessEnvironment(env);
        process.start(program, {});
        QVERIFY(process.waitForStarted());
        testsupport::XPainter x;
        std::vector<unsigned long> boxes;
        // The macro evaluates the assignment again at each try, so boxes holds the list that ended
        // the wait and front() below is valid.
        QTRY_VERIFY_WITH_TIMEOUT(!(boxes = x.WindowsTitled(QStringLiteral("Error"))).empty(),
                                 15000);
        QVERIFY(x.WindowsTitled(windows::frmMain::Caption()).empty()); // no main window, ever
        QCOMPARE(process.state(), QProcess::Running);                  // waits for the user
        x.CloseWindow(boxes.front());
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        // Standard error is read after the process has ended, so the text is complete. The
        // program's folder is expected with symbolic links resolved, the data folder as it was
        // given.
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        // The terminal is told where the program looked: its own folder,
        // then the user's.
        QVERIFY2(err.contains(QStringLiteral("quorrel: no test bitmap files (*.bmp) were found in "
                                             "%1/ or in %2/quorrel/bitmaps/\n")
                                  .arg(QFileInfo(folder.path()).canonicalFilePath(), data.path())),
                 qPrintable(err));
    }

    // A session that exports another platform (a Wayland desktop) still gets
    // X windows, and is told so once; no platform plugin failure, no run
    // that cannot read the screen.
    void exportedPlatformIsOverridden_data() {
        QTest::addColumn<QString>("exported");
        QTest::addColumn<bool>("told");
        QTest::newRow("wayland") << "wayland" << true;
        // Qt takes a list of platforms separated by semicolons. Naming xcb second is not enough:
        // the notice is still due, and it quotes the whole value, "wayland;xcb".
        QTest::newRow("wayland, then xcb") << "wayland;xcb" << true;
        QTest::newRow("offscreen") << "offscreen" << true;
        QTest::newRow("xcb") << "xcb" << false;
    }
    void exportedPlatformIsOverridden() {
        QFETCH(QString, exported);
        QFETCH(bool, told);
        QTemporaryDir folder;
        const QString program = folder.filePath(QStringLiteral("quorrel"));
        QVERIFY(QFile::copy(QStringLiteral(QUORREL_EXECUTABLE), program));
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Set for the child only; the test's own platform stays as it is.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), exported);
        process.setProcessEnvironment(env);
        process.start(program, {});
        QVERIFY(process.waitForStarted());
        // The start-up message about missing bitmaps shows as an X window.
        testsupport::XPainter x;
        std::vector<unsigned long> boxes;
        QTRY_VERIFY_WITH_TIMEOUT(!(boxes = x.WindowsTitled(QStringLiteral("Error"))).empty(),
                                 15000);
        x.CloseWindow(boxes.front());
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 1);
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        const QString line = QStringLiteral("quorrel: QT_QPA_PLATFORM is \"%1\"; using \"xcb\" "
                                            "instead, since the test reads the screen back "
                                            "through X (XWayland on a Wayland desktop).\n")
                                 .arg(exported);
        QVERIFY2(err.count(line) == (told ? 1 : 0), qPrintable(err));
        // The first count wants the exact line, this one the variable's name in any wording.
        // Together they rule out a second, different message, and for "xcb" any mention at all.
        QVERIFY2(err.count(QStringLiteral("QT_QPA_PLATFORM")) == (told ? 1 : 0), qPrintable(err));
    }

    void noDisplaySaysSoPlainly() {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        // With this removed too, an exported platform cannot decide the outcome, only the absent
        // display. Exit code 2 tells this case from the missing bitmaps, which give 1.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(QUORREL_EXECUTABLE), {});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(QString::fromLocal8Bit(process.readAllStandardError()).contains("no X display"));
    }
};

QUORREL_TEST_MAIN(StartupTest)
#include "test_startup.moc"
