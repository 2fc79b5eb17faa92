/*
 * Runs the whole artifact test inside the form's load step and puts the result on the main window.
 * The engine, reached through the main form, is handed the picture box and then moves it along the
 * orbit, while progress goes to the status label and the engine's console text. A failure at any
 * bitmap ends the loop and goes to ReportStop, which names the bitmap in hand. Both outcomes end
 * in Unload.
 */
#include "windows/test/frmTest.h"

#include "platform/Application.h"
#include "platform/Error.h"
#include "windows/main/frmMain.h"
#include "windows/test/Orbit.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>

namespace windows {

using platform::TwipsRect;

// Keeps only a reference, so the main form must outlive this window.
frmTest::frmTest(frmMain& main) : main_(main) {}

frmTest::~frmTest() {
    Unload();
}

void frmTest::InitializeComponent() {
    // A tool window stays out of the task bar.
    SetWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    SetBackColor(Qt::black);
    SetClientSize(6900, 6030);
    SetStartUpCentred();
    SetStartMaximized();

    pctTest = std::make_shared<platform::PictureBox>(*this, TwipsRect{1800, 1440, 4335, 3495});
    pctTest->setBackColor(QGuiApplication::palette().color(QPalette::Base));
    // Hidden until Form_Load has shown the window and let pending events run.
    pctTest->setVisible(false);

    lblStatus = std::make_shared<platform::Label>(platform::ContainerOf(*this),
                                                  TwipsRect{0, 0, 720, 510}, QStringLiteral("$$$"));
    lblStatus->setForeColor(QColor(0, 255, 0));
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(21.75);
    font.setBold(true);
    lblStatus->setFont(font);
    lblStatus->setAutoSize(true);
}

void frmTest::Form_Load() {
    engine::clsCorvane& Corvane = *main_.Corvane;
    // The bitmap in hand, or -1 when there is none; declared outside the try so that the handlers
    // can still read it.
    std::int32_t i = -1;
    try {
        // The engine must have the picture box before the loop, since Orbit moves it only through
        // the engine.
        Corvane.SetTestObject(pctTest);
        Corvane.ConsoleTextAdd(QStringLiteral("Set corvane test object successful."));
        Show();
        platform::DoEvents();
        pctTest->setVisible(true);
        pctTest->Move(ScaleHeight() / 2, ScaleWidth() / 2);

        std::int32_t total = 0;
        const std::int32_t n = Corvane.GetBitmapCount();
        // Keeps the narrowing to int16_t below lossless. The throw lands in the handler here with
        // i still -1, so no bitmap is blamed.
        if (n > INT16_MAX)
            throw platform::Error(platform::err::Overflow);
        // The upper bound is included: with n = 2, bitmaps 0, 1 and 2 are tested.
        for (i = 0; i <= n; ++i) {
            const auto id = static_cast<std::int16_t>(i);
            const QString index = QString::number(i);
            Corvane.ConsoleTextAdd(QStringLiteral("Loading bitmap") + index);
            Corvane.LoadBitmap(id);
            Corvane.ConsoleTextAdd(QStringLiteral("Recording pixels for bitmap") + index);
            lblStatus->setCaption(QStringLiteral("Recording original pixel data..."));
            // Must come after the load and before the orbit, so that the pixels are recorded
            // before the picture has moved.
            Corvane.RecordPixels();
            Corvane.ConsoleTextAdd(QStringLiteral("Testing bitmap") + index);
            lblStatus->setCaption(QStringLiteral("Testing..."));
            Orbit();
            platform::DoEvents();
            Corvane.ConsoleTextAdd(QStringLiteral("Checking bitmap") + index);
            lblStatus->setCaption(QStringLiteral("Checking for corruption..."));
            Corvane.TestPixels(id);
            Corvane.ConsoleTextAdd(QStringLiteral("Bitmap%1 reported %2 artifacts.")
                                       .arg(index)
                                       .arg(Corvane.GetScore(id)));
            total = platform::AddLong(total, Corvane.GetScore(id));
        }
        // The loop is over, so a failure from here on must not be put down to a bitmap.
        i = -1;

        Corvane.ConsoleTextAdd(QString());
        Corvane.ConsoleTextAdd(QStringLiteral("Score is %1 QuorrelMarks").arg(total));
        main_.lblScore->setCaption(QStringLiteral("%1 QuorrelMarks").arg(total));
        Corvane.ConsoleTextAdd(
            total != 0 ? QStringLiteral("You have artifacts...lower your video settings")
                       : QStringLiteral("You have no artifacts...overclock some more!"));
    } catch (const platform::Error& e) {
        // A covered surface is a cause the user can act on, not a fault.
        ReportStop(i, e.Number() == platform::err::SurfaceCovered
                          ? e.Description()
                          : QStringLiteral("%1 (error %2)").arg(e.Description()).arg(e.Number()));
    } catch (const std::exception& e) {
        ReportStop(i, QString::fromLocal8Bit(e.what()));
    }
    // Whatever happened, the user is never left behind a topmost full-screen
    // window.
    Unload();
}

void frmTest::ReportStop(int bitmap, const QString& reason) {
    platform::ResumeNext(
        [&] {
            engine::clsCorvane& Corvane = *main_.Corvane;
            // A negative index means the failure belongs to no bitmap, so no path is looked up.
            // The return leaves only this lambda, not ReportStop; the score caption has its own.
            if (bitmap < 0) {
                Corvane.ConsoleTextAdd(QStringLiteral("Test stopped: %1.").arg(reason));
                return;
            }
            const QString file =
                QFileInfo(Corvane.GetBitmapPath(static_cast<std::int16_t>(bitmap))).fileName();
            // The file name and reason go into one arg call, so a name such as "a%3.bmp" is kept
            // as it is instead of having the reason put inside it.
            Corvane.ConsoleTextAdd(QStringLiteral("Bitmap%1 (%2) could not be tested: %3. "
                                                  "Test stopped.")
                                       .arg(bitmap)
                                       .arg(file, reason));
        },
        // No total was measured, so none is shown.
        [&] { main_.lblScore->setCaption(QStringLiteral("Test stopped.")); });
}

void frmTest::Orbit() {
    engine::clsCorvane& Corvane = *main_.Corvane;
    platform::PictureBox& picture = *pctTest;
    // The first callback measures the form and picture afresh at each call; the second passes each
    // position to the engine. Both capture locals by reference, so they must not be kept beyond
    // this call.
    orbit::Run(
        [&] {
            return orbit::Sizes{ScaleWidth(), ScaleHeight(), picture.ScaleWidth(),
                                picture.ScaleHeight()};
        },
        [&](QPoint p) { Corvane.MoveTestObject(p.x(), p.y()); });
}

} // namespace windows
