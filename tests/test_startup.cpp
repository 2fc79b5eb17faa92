// The real executable started from an application folder with no bitmap.
#include "tests/TestSupport.h"
#include "windows/main/frmMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void noBitmapShowsTheErrorAndEnds() {
        QTemporaryDir folder;
        const QString program = folder.filePath(QStringLiteral("quorrel"));
        QVERIFY(QFile::copy(QStringLiteral(QUORREL_EXECUTABLE), program));
        QFile notABitmap(folder.filePath(QStringLiteral("readme.txt")));
        QVERIFY(notABitmap.open(QIODevice::WriteOnly));
        notABitmap.close();

        QProcess process;
        process.start(program, {});
        QVERIFY(process.waitForStarted());
        testsupport::XPainter x;
        std::vector<unsigned long> boxes;
        QTRY_VERIFY_WITH_TIMEOUT(!(boxes = x.WindowsTitled(QStringLiteral("Error"))).empty(),
                                 15000);
        QVERIFY(x.WindowsTitled(windows::frmMain::Caption()).empty()); // no main window, ever
        QCOMPARE(process.state(), QProcess::Running);                  // waits for the user
        x.CloseWindow(boxes.front());
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        // The terminal is told where the program looked.
        QVERIFY2(err.contains(QStringLiteral("quorrel: no test bitmap files (*.bmp) were found in "
                                             "%1/\n")
                                  .arg(QFileInfo(folder.path()).canonicalFilePath())),
                 qPrintable(err));
    }

    void noDisplaySaysSoPlainly() {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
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
