// The real windows against bad and unusual bitmaps and folders: good bitmaps
// test as they should, a bad one is named on the console, the run ends with
// its window closed, and the program goes on.
#include "display/frmTest.h"
#include "platform/Application.h"
#include "tests/TestSupport.h"
#include "windows/main/frmMain.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QtEndian>
#include <unistd.h>

using windows::frmMain;

namespace {

// What makeBitmap puts at a path. Good, OnePixel and Palette are expected to pass the run; the
// other kinds are expected to stop it.
enum class Kind {
    Good,
    Empty,
    Corrupt,
    Huge,
    HugeCompressed,
    Unreadable,
    DanglingLink,
    OnePixel,
    Palette,
    LargerThanScreen
};

// The file object only names the path until a case opens it, and its destructor writes out and
// closes what was opened. A failed QVERIFY leaves this function but not the test that called it.
void makeBitmap(const QString& path, Kind kind) {
    QFile f(path);
    switch (kind) {
    case Kind::Good:
        testsupport::WriteBitmap(path, testsupport::Pattern(120, 90));
        break;
    case Kind::Empty:
        // Opening for writing is enough to create a file of no bytes.
        QVERIFY(f.open(QIODevice::WriteOnly));
        break;
    case Kind::Corrupt:
        QVERIFY(f.open(QIODevice::WriteOnly));
        static const char corrupt[] = "BM\x36\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00"
                                      " and then nothing a bitmap needs";
        // The size comes from the array because the text contains zero bytes, where strlen would
        // stop; the 1 taken off is the closing zero.
        f.write(corrupt, sizeof corrupt - 1);
        break;
    case Kind::Huge: {
        testsupport::WriteBitmap(path, testsupport::Pattern(1, 1));
        // ReadWrite keeps the contents, where WriteOnly would empty the file before it could be
        // read.
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        // Bytes 18 and 22 of a bitmap file hold its width and height. Only these change, so the
        // header claims 3.6 billion pixels while the data still holds one.
        qToLittleEndian<qint32>(60000, bytes.data() + 18);
        qToLittleEndian<qint32>(60000, bytes.data() + 22);
        // Reading left the position at the end; without the seek the changed copy would be
        // appended after the old one.
        f.seek(0);
        f.write(bytes);
        break;
    }
    case Kind::HugeCompressed: {
        // An 8-bit run-length (RLE8) file with two colours and nothing but
        // the end-of-picture mark.
        QByteArray bytes(14 + 40 + 8 + 2, '\0');
        // The 64 bytes are a 14-byte file header, a 40-byte info header, two colours of 4 bytes
        // each and 2 bytes of picture data.
        char* d = bytes.data();
        d[0] = 'B';
        d[1] = 'M';
        qToLittleEndian<quint32>(quint32(bytes.size()), d + 2);
        // Where the picture data starts: byte 62, right after the colours.
        qToLittleEndian<quint32>(14 + 40 + 8, d + 10);
        qToLittleEndian<quint32>(40, d + 14);
        qToLittleEndian<qint32>(10000, d + 18);
        qToLittleEndian<qint32>(10000, d + 22);
        qToLittleEndian<quint16>(1, d + 26);
        qToLittleEndian<quint16>(8, d + 28);
        qToLittleEndian<quint32>(1, d + 30); // BI_RLE8
        qToLittleEndian<quint32>(2, d + 34);
        qToLittleEndian<quint32>(2, d + 46); // colours used
        // Makes the second colour white, at bytes 58 to 60; the first stays black from the zero
        // fill.
        d[14 + 40 + 4] = d[14 + 40 + 5] = d[14 + 40 + 6] = char(0xff);
        d[14 + 40 + 8 + 1] = 1; // 00 01: end of picture
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        break;
    }
    case Kind::Unreadable:
        testsupport::WriteBitmap(path, testsupport::Pattern(10, 10));
        // Taken away after writing, since the file could not be written without them. The
        // temporary folder can still be removed, as deleting depends on the folder's permissions.
        QFile::setPermissions(path, QFileDevice::Permissions());
        break;
    case Kind::DanglingLink:
        // The link points to a name beside it that nothing creates.
        QVERIFY(QFile::link(path + QStringLiteral(".gone"), path));
        break;
    case Kind::OnePixel:
        testsupport::WriteBitmap(path, testsupport::Pattern(1, 1));
        break;
    case Kind::Palette: {
        // An indexed image is saved with 8 bits a pixel and a colour table, unlike the 24-bit
        // files of the other kinds.
        QImage indexed = testsupport::Pattern(64, 48).convertToFormat(QImage::Format_Indexed8);
        QVERIFY(indexed.save(path, "BMP"));
        break;
    }
    case Kind::LargerThanScreen:
        // The row that uses this needs a screen that 1100 x 800 does not fit on.
        testsupport::WriteBitmap(path, testsupport::Pattern(1100, 800));
        break;
    }
}

} // namespace

// QtTest stores column values in QVariant, so addColumn and QFETCH need the type declared, and at
// global scope.
Q_DECLARE_METATYPE(Kind)

class BadInputTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives a folder, a file name, what to put there and the console's whole last line.
    // The file names sort before zz.bmp, the good bitmap that eachBitmap adds. The text @screen
    // stands for a size known only at run time.
    void eachBitmap_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("lastLine");
        const QString clean = QStringLiteral("You have no artifacts...overclock some more!");
        QTest::newRow("empty")
            << "app"
            << "a.bmp" << Kind::Empty
            << "Bitmap0 (a.bmp) could not be tested: Invalid picture (error 481). Test stopped.";
        QTest::newRow("corrupt")
            << "app"
            << "a.bmp" << Kind::Corrupt
            << "Bitmap0 (a.bmp) could not be tested: Invalid picture (error 481). Test stopped.";
        // Unlike the two rows that name a size, this one expects the plain message, the same as
        // for a corrupt file.
        QTest::newRow("claims 60000 x 60000")
            << "app"
            << "a.bmp" << Kind::Huge
            << "Bitmap0 (a.bmp) could not be tested: Invalid picture (error 481). Test stopped.";
        // A few bytes of run-length data that would decode to 100 million
        // pixels: refused from its header, before anything is decoded.
        QTest::newRow("compressed, claims 10000 x 10000")
            << "app"
            << "a.bmp" << Kind::HugeCompressed
            << "Bitmap0 (a.bmp) could not be tested: Invalid picture: it is 10000 x 10000 pixels, "
               "larger than the screen (@screen) (error 481). Test stopped.";
        QTest::newRow("unreadable") << "app"
                                    << "a.bmp" << Kind::Unreadable
                                    << "Bitmap0 (a.bmp) could not be tested: Path/File access "
                                       "error (error 75). Test stopped.";
        QTest::newRow("link to nowhere")
            << "app"
            << "a.bmp" << Kind::DanglingLink
            << "Bitmap0 (a.bmp) could not be tested: File not found (error 53). Test stopped.";
        QTest::newRow("larger than the screen")
            << "app"
            << "a.bmp" << Kind::LargerThanScreen
            << "Bitmap0 (a.bmp) could not be tested: Invalid picture: it is 1100 x 800 pixels, "
               "larger than the screen (@screen) (error 481). Test stopped.";
        // A # starts the fragment in a URL and a space splits words in a shell, so a name passed
        // through either unescaped would not find its file.
        QTest::newRow("non-ASCII, space and # in the name")
            << "app"
            << "Grün #2 test.bmp" << Kind::Good << clean;
        QTest::newRow("1 x 1") << "app"
                               << "a.bmp" << Kind::OnePixel << clean;
        QTest::newRow("8-bit palette") << "app"
                                       << "a.bmp" << Kind::Palette << clean;
        QTest::newRow("folder with non-ASCII and spaces") << "Mes tests ä ö"
                                                          << "a.bmp" << Kind::Good << clean;
    }
    // Runs one row through the real main window: prepares the folder, clicks the test button, then
    // checks the console, the score label and which windows remain.
    void eachBitmap() {
        QFETCH(QString, folder);
        QFETCH(QString, file);
        QFETCH(Kind, kind);
        QFETCH(QString, lastLine);
        const QSize screen = QGuiApplication::primaryScreen()->size();
        // On a 1024 x 768 screen, "(@screen)" becomes "(1024 x 768)".
        lastLine.replace(QStringLiteral("@screen"),
                         QStringLiteral("%1 x %2").arg(screen.width()).arg(screen.height()));
        // Permissions do not hold root back, so the file would open and the expected error would
        // not come.
        if (kind == Kind::Unreadable && ::geteuid() == 0)
            QSKIP("root reads every file");
        QTemporaryDir base;
        const QString appFolder = base.filePath(folder);
        QVERIFY(QDir().mkpath(appFolder));
        // A good bitmap after the one under test: a failure must stop the run
        // before it, a success must go on to it.
        makeBitmap(appFolder + QLatin1Char('/') + file, kind);
        testsupport::WriteBitmap(appFolder + QStringLiteral("/zz.bmp"),
                                 testsupport::Pattern(40, 40));

        // Set before the main window is made, so that whenever the window asks for the path it
        // gets this row's folder.
        platform::testing::SetAppPath(appFolder);
        frmMain main;
        main.Show();
        QVERIFY(QTest::qWaitForWindowExposed(main.Widget()));
        // The checks below read the console without waiting, so the whole run has to take place
        // inside this click.
        QTest::mouseClick(main.cmdBeginTest->Button(), Qt::LeftButton);

        const QString text = main.txtConsole->Text();
        // The closing line break makes split return an empty last piece, which is removed below:
        // "A\r\nB\r\n" gives A, B and an empty string.
        QVERIFY(text.endsWith(QStringLiteral("\r\n")));
        // The expected line itself tells the two outcomes apart, so a new row for a passing bitmap
        // must use the same opening words.
        const bool good = lastLine.startsWith(QLatin1String("You have no"));
        QStringList lines = text.split(QStringLiteral("\r\n"));
        lines.removeLast();
        if (good)
            lines = testsupport::WithoutSoftwareScreenLine(lines);
        // For a stopped run nothing has been stripped, so the error has to be the very last thing
        // on the console.
        QCOMPARE(lines.last(), lastLine);
        QCOMPARE(main.lblScore->Caption(),
                 good ? QStringLiteral("0 QuorrelMarks") : QStringLiteral("Test stopped."));
        // Bitmaps are numbered from 0, so bitmap1 is zz.bmp: it must be loaded after a success and
        // never reached after a failure.
        QCOMPARE(text.contains(QLatin1String("Loading bitmap1")), good);
        // Whichever way the run ended, the test window must be gone and the main window still
        // there.
        QVERIFY(!main.TestWindow().IsLoaded());
        QVERIFY(main.IsVisible());
    }
};

QUORREL_TEST_MAIN(BadInputTest)
#include "test_badinput.moc"
