// Fifty test runs in one process: the console must hold exactly fifty score
// lines, every count must be the one of the latest run, and resident memory
// after run 50 must stay within 5 MB of its value after run 5.
// Prints the figures; exits non-zero when a condition fails.
#include "assets/AppIcon.h"
#include "bench/Resident.h"
#include "platform/Application.h"
#include "windows/main/frmMain.h"

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

int main(int argc, char** argv) {
    if (!platform::PrepareEnvironment())
        return 2;
    platform::Application app(argc, argv);
    QTemporaryDir dir;
    // The runs are kept, as a user's are, but not in the user's history.
    qputenv("XDG_STATE_HOME", dir.filePath("state").toLocal8Bit());
    assets::ColourBars().save(dir.filePath("a.bmp"), "BMP");
    assets::Gradient().save(dir.filePath("b.bmp"), "BMP");
    assets::Noise().save(dir.filePath("c.bmp"), "BMP");
    platform::testing::SetAppPath(dir.path());

    windows::frmMain main;
    main.Show();
    if (!QTest::qWaitForWindowExposed(main.Widget()))
        std::fprintf(stderr, "the window was not shown; figures would mean nothing\n");
    long afterFive = 0, afterFifty = 0;
    bool countsMatch = true;
    for (int run = 1; run <= 50; ++run) {
        QTest::mouseClick(main.cmdBeginTest->Button(), Qt::LeftButton);
        // The console's report of this run must be what the engine now holds.
        const QStringList lines = main.txtConsole->Text().split(QStringLiteral("\r\n"));
        const qsizetype runStart =
            lines.lastIndexOf(QStringLiteral("Set corvane test object successful."));
        for (std::int16_t i = 0; i <= main.Corvane->GetBitmapCount(); ++i) {
            const QString expected = QStringLiteral("Bitmap%1 reported %2 artifacts.")
                                         .arg(i)
                                         .arg(main.Corvane->GetScore(i));
            countsMatch = countsMatch && lines.lastIndexOf(expected) > runStart;
        }
        QTest::qWait(1);
        if (run == 5)
            afterFive = ResidentKiB(QStringLiteral("self"));
        if (run == 50)
            afterFifty = ResidentKiB(QStringLiteral("self"));
    }
    const int scoreLines = main.txtConsole->Text().count(QStringLiteral("\r\nScore is "));
    const double growthMiB = (afterFifty - afterFive) / 1024.0;
    std::printf(
        "runs: 50\nscore lines on the console: %d\ncounts match the latest run: %s\n"
        "resident after run 5: %.1f MiB\nresident after run 50: %.1f MiB\ngrowth: %.2f MiB\n",
        scoreLines, countsMatch ? "yes" : "no", afterFive / 1024.0, afterFifty / 1024.0, growthMiB);
    const bool ok = scoreLines == 50 && countsMatch && growthMiB <= 5.0;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
