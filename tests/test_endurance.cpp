// The endurance test from the main window, through its real flow: the link,
// the dialog that asks for minutes, the run, the console's lines per pass, the
// score, and the results chart, saved as a PNG picture, with its report.
#include "chart/ChartModule.h"
#include "display/frmTest.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/Form.h"
#include "tests/DesktopApp.h"
#include "tests/TestSupport.h"
#include "windows/main/frmMain.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineSeries>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QValueAxis>

using windows::frmMain;

namespace {

// Answers the next modal dialog of type Dialog the moment it is shown.
template <typename Dialog> class DialogAnswer {
public:
    // A modal dialog runs its own event loop inside the call that opens it, so code placed after
    // the click could not answer it. The timer keeps firing in that inner loop and looks every 20
    // ms for a visible modal widget of the wanted type. Construct the object before the click that
    // opens the dialog, and keep it in scope until that click has returned.
    explicit DialogAnswer(std::function<void(Dialog*)> answer) : answer_(std::move(answer)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || answered)
                return;
            // Set before the callback runs, so a tick that arrives while the answer is being given
            // does not answer the dialog a second time.
            answered = true;
            title = dialog->windowTitle();
            // The title is copied first because the answer may close the dialog, and the tests
            // read the title only afterwards.
            answer_(dialog);
        });
        timer_.start();
    }
    bool answered = false;
    QString title;

private:
    QTimer timer_;
    std::function<void(Dialog*)> answer_;
};

// Compares the whole caption, dots included, and gives back the first match or null. Callers check
// for null before they click.
QPushButton* buttonCaptioned(QWidget* window, const QString& caption) {
    for (QPushButton* button : window->findChildren<QPushButton*>())
        if (button->text() == caption)
            return button;
    return nullptr;
}

// A file that cannot be opened, or whose content is not a JSON object, gives an empty object. The
// checks on its fields then fail by themselves, so no separate error path is needed.
QJsonObject readJson(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// A results window as the main window makes it, from the chart module.
std::unique_ptr<platform::Form> chartWindow(const run::RunRecord& record,
                                            const QJsonObject& report) {
    // The function is looked up by name at run time, so the compiler cannot compare its signature
    // with the type it is cast to. Both have to change together.
    auto make = reinterpret_cast<chart::MakeChartWindow>(
        platform::ModuleFunction(QLatin1String(chart::kChartModule), chart::kMakeChartWindow));
    // The module hands back a raw pointer, and the unique_ptr takes ownership, so the window goes
    // away at the end of the test that asked for it.
    return std::unique_ptr<platform::Form>(make(record, report));
}

// The results window's banner: its one label with text.
QLabel* bannerOf(QWidget* window) {
    // A child of a window not yet shown does not count as visible, so this finds nothing until the
    // window has been shown. Null means that no visible label has text, which is what a report
    // without a conclusion should give.
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty())
            return label;
    return nullptr;
}

// The libraries a binary needs when it starts.
QString neededLibraries(const QString& binary) {
    // The dynamic section names only the libraries a binary links directly, not those that come in
    // through them. If readelf cannot be started the result is an empty string, and a caller that
    // checks for absence must allow for that.
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), binary});
    readelf.waitForFinished();
    return QString::fromLocal8Bit(readelf.readAllStandardOutput());
}

} // namespace

// Qt Test runs each private slot as a test of its own. A slot whose name ends in _data only fills
// a table, and its namesake then runs once for each row. A failed QVERIFY or QCOMPARE returns from
// the function it stands in, so the lines after it can rely on what it checked, such as a pointer
// not being null.
class EnduranceTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Charts stays out of the program's start; the chart module brings it.
    void chartsLoadOnlyWithTheChart() {
        const QString program = neededLibraries(QStringLiteral(QUORREL_EXECUTABLE));
        // Shows that the list was really read. Without this check an empty result would pass the
        // next one, since it contains no Charts either.
        QVERIFY2(program.contains("libQt6Widgets"), qPrintable(program));
        QVERIFY(!program.contains("Charts"));
        QVERIFY(neededLibraries(QStringLiteral(QUORREL_APP_DIR "/libquorrel_chart.so"))
                    .contains("libQt6Charts"));
    }

    void enduranceRunFromTheMainWindow() {
        // Declared before the main window, so the folder is removed only after the window is
        // destroyed. The two bitmaps written here are the "2 bitmaps" in each pass line and the
        // two entries per pass in the report.
        QTemporaryDir dir;
        testsupport::WriteBitmap(dir.filePath("a.bmp"), testsupport::Pattern(60, 60));
        testsupport::WriteBitmap(dir.filePath("b.bmp"), testsupport::Pattern(30, 50));
        platform::testing::SetAppPath(dir.path());
        frmMain main;
        main.Show();
        QVERIFY(QTest::qWaitForWindowExposed(main.Widget()));
        // Captions and places are noted before the run, to be compared with the same four buttons
        // once it is over.
        const QStringList buttons = {main.cmdBeginTest->Caption(), main.cmdStartAmbrisk->Caption(),
                                     main.cmdBeginChat->Caption(), main.cmdAbout->Caption()};
        const QList<QRect> places = {
            main.cmdBeginTest->Widget()->geometry(), main.cmdStartAmbrisk->Widget()->geometry(),
            main.cmdBeginChat->Widget()->geometry(), main.cmdAbout->Widget()->geometry()};

        QString prompt;
        // The dialog has to propose 5 minutes. The answer of 0.1 minutes is 6 seconds, the least
        // time the record must show further down.
        DialogAnswer<QInputDialog> minutes([&](QInputDialog* dialog) {
            prompt = dialog->labelText();
            QCOMPARE(dialog->doubleValue(), 5.0);
            dialog->setDoubleValue(0.1);
            dialog->accept();
        });
        // The checks that follow do not wait for anything: they count on the dialog having been
        // answered and the whole run having ended by the time this click returns.
        QTest::mouseClick(main.lblEndurance->Widget(), Qt::LeftButton);
        QVERIFY(minutes.answered);
        QCOMPARE(minutes.title, QStringLiteral("Endurance test"));
        QCOMPARE(prompt, QStringLiteral("How many minutes should the endurance test run?"));

        // One summary line per pass, then the closing lines; the total is on
        // the score panel.
        const run::RunRecord& record = main.TestWindow().LastRun();
        QVERIFY(record.seconds >= 6.0);
        // More than one pass is needed for the numbering of the console lines and the order of the
        // chart's points to mean something.
        QVERIFY(record.PassesDone() > 1);
        const QStringList lines =
            testsupport::WithoutSoftwareScreenLine(testsupport::ConsoleLines(main.txtConsole->Text()));
        const int n = record.PassesDone();
        // The console keeps its last lines only (platform::TextBox::kMaxLines):
        // a run of many short passes shows its end.
        const int dropped = 2 + n + 3 - int(lines.size());
        // A failure names the lines that are neither a pass's nor the run's
        // first and last.
        QStringList others;
        for (const QString& line : lines)
            if (!line.startsWith(QLatin1String("Pass ")))
                others << line;
        // Lines may be missing only when the console is about full. A negative count means the run
        // wrote more lines than expected, and that fails too.
        QVERIFY2(dropped == 0 || (dropped > 0 && lines.size() >= platform::TextBox::kMaxLines - 1),
                 qPrintable(QStringLiteral("%1 lines for %2 passes; besides the passes: %3")
                                .arg(lines.size())
                                .arg(n)
                                .arg(others.join(QLatin1String(" | ")))));
        // This is the second of the two opening lines, so it can be looked for only when nothing
        // was cut from the top.
        if (dropped == 0)
            QCOMPARE(lines[1], QStringLiteral("Set corvane test object successful."));
        const QRegularExpression pass("^Pass (\\d+): 0 artifacts in 2 bitmaps, \\d+\\.\\d\\d s$");
        // The untrimmed text is 2 opening lines, n pass lines and 3 closing lines. Say n is 200
        // and 100 of the 205 lines are left: dropped is 105, the loop starts at i = 103 and reads
        // lines[0], which must be pass 104. With nothing dropped it starts at i = 0 and reads
        // lines[2], pass 1.
        for (int i = std::max(0, dropped - 2); i < n; ++i) {
            const auto match = pass.match(lines[2 + i - dropped]);
            QVERIFY2(match.hasMatch(), qPrintable(lines[2 + i - dropped]));
            QCOMPARE(match.captured(1).toInt(), i + 1);
        }
        // Takes everything after the last pass line, so the comparison also fails if anything
        // follows the closing lines.
        QCOMPARE(lines.mid(2 + n - dropped),
                 QStringList({"", "Score is 0 QuorrelMarks",
                              "You have no artifacts...overclock some more!"}));
        QCOMPARE(main.lblScore->Caption(), QStringLiteral("0 QuorrelMarks"));
        // The window is unloaded, yet the record is still read below: it is a reference obtained
        // from the test window object, which has to keep its last run after unloading.
        QVERIFY(!main.TestWindow().IsLoaded());

        // The four buttons are where they were, as they were.
        QCOMPARE(QStringList({main.cmdBeginTest->Caption(), main.cmdStartAmbrisk->Caption(),
                              main.cmdBeginChat->Caption(), main.cmdAbout->Caption()}),
                 buttons);
        QCOMPARE(QList<QRect>({main.cmdBeginTest->Widget()->geometry(),
                               main.cmdStartAmbrisk->Widget()->geometry(),
                               main.cmdBeginChat->Widget()->geometry(),
                               main.cmdAbout->Widget()->geometry()}),
                 places);

        // The chart: one point per pass, where the pass ended.
        platform::Form* chart = main.ChartWindow();
        QVERIFY(chart);
        QVERIFY(QTest::qWaitForWindowExposed(chart->Widget()));
        QCOMPARE(chart->Widget()->windowTitle(), QStringLiteral("Endurance test results"));
        // Its banner says the runner's verdict, from the report.
        QLabel* banner = bannerOf(chart->Widget());
        QVERIFY(banner);
        // Only the start is compared, because the duration and the device named after it differ
        // between machines and runs.
        QVERIFY2(banner->text().startsWith(QStringLiteral("No errors in ")),
                 qPrintable(banner->text()));
        auto* view = chart->Widget()->findChild<QChartView*>();
        QVERIFY(view);
        auto* series = qobject_cast<QLineSeries*>(view->chart()->series().value(0));
        QVERIFY(series);
        QCOMPARE(series->name(), QStringLiteral("Artifacts per pass"));
        const QList<QPointF> points = series->points();
        QCOMPARE(points.size(), n);
        // A short run keeps every pass's point; the listed passes are among them.
        const std::vector<QPointF> ends = record.ArtifactsPerPass().Points();
        QCOMPARE(int(ends.size()), n);
        for (int i = 0; i < n; ++i)
            QCOMPARE(points[i], QPointF(ends[std::size_t(i)].x(), 0.0));
        // Finds each point by the pass's own number, which counts from 1, and not by its place in
        // the list, since the list may leave passes out. The x value is the end of the pass: its
        // start plus its length.
        for (const run::PassResult& p : record.passes)
            QCOMPARE(points[p.pass - 1], QPointF(p.startSeconds + p.seconds, 0.0));

        // Saved through its button and Qt's file dialog.
        const QString saved = dir.filePath("chart.png");
        // Like the answer to the minutes dialog, this must exist before the click, which opens a
        // dialog and waits in it.
        testsupport::FileDialogAnswer file(saved);
        auto* save = buttonCaptioned(chart->Widget(), QStringLiteral("Save as PNG..."));
        QVERIFY(save);
        QTest::mouseClick(save, Qt::LeftButton);
        QVERIFY(file.Answered());
        const QImage picture(saved);
        // The picture is in device pixels: a view of 600 x 400 on a screen with ratio 2 gives 1200
        // x 800.
        QCOMPARE(picture.size(), view->size() * view->devicePixelRatio());
        // Images of different formats do not compare equal even when they look the same, so both
        // sides are converted first. The view must not change between the saving and this grab.
        QCOMPARE(picture.convertToFormat(QImage::Format_RGB32),
                 view->grab().toImage().convertToFormat(QImage::Format_RGB32));

        // Beside it, the run's report: the JSON the command line writes.
        auto* saveReport = buttonCaptioned(chart->Widget(), QStringLiteral("Save report..."));
        QVERIFY(saveReport);
        // The two buttons share a row, with the report's button wholly to the left of the
        // picture's.
        QCOMPARE(saveReport->geometry().top(), save->geometry().top());
        QVERIFY(saveReport->geometry().right() < save->geometry().left());
        const QString reportPath = dir.filePath("run.json");
        testsupport::FileDialogAnswer reportFile(reportPath);
        QTest::mouseClick(saveReport, Qt::LeftButton);
        QVERIFY(reportFile.Answered());
        QCOMPARE(reportFile.Title(), QStringLiteral("Save the report"));
        const QJsonObject report = readJson(reportPath);
        QCOMPARE(report["verdict"].toString(), QStringLiteral("clean"));
        // The default of -1 keeps a missing total from passing as a total of 0.
        QCOMPARE(report["total"].toInt(-1), 0);
        // The runner times the whole run, the test window its own part of it.
        QVERIFY(report["seconds"].toDouble() >= record.seconds);
        const QJsonArray passes = report["passes"].toArray();
        // A clean run lists its first three passes and its last.
        QCOMPARE(report["passes_done"].toInt(), n);
        // With 2 passes both are listed, and with 40 the list holds passes 1, 2, 3 and 40.
        QCOMPARE(passes.size(), std::min(n, 4));
        QCOMPARE(passes.last().toObject()["pass"].toInt(), n);
        QCOMPARE(passes.last().toObject()["bitmaps"].toArray().size(), 2);
        // What the sensors read depends on the machine, so only the shape of the entry is checked.
        QVERIFY(report["sensors"].isArray());
        QVERIFY(report["display"].toObject().contains("width"));
    }

    // The title says what the run was, a stopped one included, and the count
    // axis labels whole numbers only, its top above the most a pass counted.
    void chartOfARecord_data() {
        QTest::addColumn<bool>("gpu");
        QTest::addColumn<QList<int>>("perPass");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QString>("title");
        // The step is the distance between two labels, and the top is the first multiple of it
        // above the highest count of a pass: a most of 3 with step 1 gives 4. Passes without
        // artifacts still get an axis from 0 to 1.
        QTest::addColumn<double>("step");
        QTest::addColumn<double>("top");
        QTest::newRow("clean") << false << QList<int>{0, 0, 0} << false
                               << "3 passes in 3.0 s: 0 QuorrelMarks" << 1.0 << 1.0;
        // The title adds up the passes, 1 + 3 + 2 = 6, while the axis goes by the highest of them,
        // 3.
        QTest::newRow("a few") << false << QList<int>{1, 3, 2} << false
                               << "3 passes in 3.0 s: 6 QuorrelMarks" << 1.0 << 4.0;
        QTest::newRow("eight steps of one")
            << false << QList<int>{7} << false << "1 passes in 1.0 s: 7 QuorrelMarks" << 1.0 << 8.0;
        // 120 is itself a multiple of 20, so the axis has to go one step further, to 140, to stay
        // above it.
        QTest::newRow("many") << false << QList<int>{120, 35} << false
                              << "2 passes in 2.0 s: 155 QuorrelMarks" << 20.0 << 140.0;
        QTest::newRow("stopped") << false << QList<int>{0, 2} << true
                                 << "Stopped after 2 passes in 2.0 s: 2 QuorrelMarks" << 1.0 << 3.0;
        QTest::newRow("GPU") << true << QList<int>{0, 0} << false
                             << "GPU test, 2.0 s: 0 QuorrelMarks" << 1.0 << 1.0;
        // A most of 9 moves to a step of 2 and a top of 10, where 7 in an earlier row still has
        // single steps.
        QTest::newRow("GPU stopped")
            << true << QList<int>{4, 9} << true << "GPU test, stopped after 2.0 s: 13 QuorrelMarks"
            << 2.0 << 10.0;
    }
    void chartOfARecord() {
        QFETCH(bool, gpu);
        QFETCH(QList<int>, perPass);
        QFETCH(bool, stopped);
        QFETCH(QString, title);
        QFETCH(double, step);
        QFETCH(double, top);
        run::RunRecord record;
        record.Start({});
        // The GPU rows differ from the others in this field alone. It is enough to change the
        // title, which then leaves out the number of passes.
        if (gpu)
            record.instrument = run::kGpuInstrument;
        // Pass i + 1 lasts from second i to second i + 1, with its one check halfway. The number
        // of passes is therefore also the length of the run in the expected title. The artifacts
        // fill the 20 x 20 bitmap row by row, so each has a point of its own: the 120th, k = 119,
        // lies at (19, 5).
        for (int i = 0; i < perPass.size(); ++i) {
            record.BeginPass(i + 1, i);
            std::vector<QPoint> points;
            for (int k = 0; k < perPass[i]; ++k)
                points.emplace_back(k % 20, k / 20);
            record.AddCheck(0, "a.bmp", 20, 20, points, i + 0.5);
            record.EndPass(i + 1);
        }
        // A stop is recorded before the finish, in the passes' order of time.
        if (stopped)
            record.Stop("Test stopped by the user.");
        record.Finish(perPass.size());

        std::unique_ptr<platform::Form> window = chartWindow(record, {});
        window->Show();
        QVERIFY(QTest::qWaitForWindowExposed(window->Widget()));
        auto* view = window->Widget()->findChild<QChartView*>();
        QVERIFY(view);
        QCOMPARE(view->chart()->title(), title);
        auto* series = view->chart()->series().value(0);
        QVERIFY(series);
        const QList<QAbstractAxis*> axes = view->chart()->axes(Qt::Vertical, series);
        QCOMPARE(axes.size(), 1);
        auto* counts = qobject_cast<QValueAxis*>(axes[0]);
        QVERIFY(counts);
        // Dynamic ticks stand at the anchor plus multiples of the interval. With the anchor at 0
        // and a whole interval, no label can fall on a fraction, whatever the top is.
        QCOMPARE(counts->tickType(), QValueAxis::TicksDynamic);
        QCOMPARE(counts->tickAnchor(), 0.0);
        QCOMPARE(counts->tickInterval(), step);
        QCOMPARE(counts->min(), 0.0);
        QCOMPARE(counts->max(), top);
        // Whole numbers are printed without a fraction.
        QCOMPARE(QString::asprintf(counts->labelFormat().toLatin1().constData(), 3.0),
                 QStringLiteral("3"));
    }

    // The window's banner says the report's verdict plainly, and a pass, a
    // fail and a run that concluded nothing are painted apart on the screen.
    void bannerOfAReport_data() {
        QTest::addColumn<QJsonObject>("report");
        QTest::addColumn<QString>("banner");
        QTest::addColumn<QColor>("background");
        const QJsonObject device{{"name", "Radeon RX 7600 (card1)"}};
        // From a minute up the time is shown as minutes and seconds, here 300.2 as 5:00. The
        // shorter run in the "stopped" row shows seconds with one decimal, 14.26 as 14.3 s.
        QTest::newRow("clean") << QJsonObject{{"verdict", "clean"},
                                              {"seconds", 300.2},
                                              {"total", 0},
                                              {"device", device}}
                               << "No errors in 5:00 on Radeon RX 7600 (card1)"
                               << QColor(0, 160, 0);
        // With errors the banner gives the count alone, grouped by thousands, and leaves out the
        // time and the device although the report has both.
        QTest::newRow("errors") << QJsonObject{{"verdict", "artifacts"},
                                               {"seconds", 61.0},
                                               {"total", 1234},
                                               {"device", device}}
                                << "1,234 errors" << QColor(200, 0, 0);
        QTest::newRow("one error")
            << QJsonObject{{"verdict", "artifacts"}, {"seconds", 2.0}, {"total", 1}} << "1 error"
            << QColor(200, 0, 0);
        QTest::newRow("stopped") << QJsonObject{{"verdict", "stopped"},
                                                {"seconds", 14.26},
                                                {"total", 0},
                                                {"device", device}}
                                 << "Stopped after 14.3 s: no conclusion" << QColor(255, 191, 0);
        QTest::newRow("unchecked")
            << QJsonObject{{"verdict", "unchecked"}, {"seconds", 60.4}, {"total", 0}}
            << "Not everything was checked in 1:00: no conclusion" << QColor(255, 191, 0);
        // An empty banner text stands for no banner at all. The test returns before it looks at
        // the colour, so the invalid one here is never compared.
        QTest::newRow("no verdict")
            << QJsonObject{{"verdict", "incomplete"}} << QString() << QColor();
    }
    void bannerOfAReport() {
        QFETCH(QJsonObject, report);
        QFETCH(QString, banner);
        QFETCH(QColor, background);
        // The record is the same clean one for each row, even those whose report counts errors, so
        // the text and colour can only come from the report.
        run::RunRecord record;
        record.Start({});
        record.AddCheck(0, "a.bmp", 10, 10, {}, 0.5);
        record.Finish(1);
        std::unique_ptr<platform::Form> window = chartWindow(record, report);
        window->Show();
        QVERIFY(QTest::qWaitForWindowExposed(window->Widget()));
        QLabel* label = bannerOf(window->Widget());
        if (banner.isEmpty()) {
            // The message may be built even when the check passes, so it has to cope with a null
            // label.
            QVERIFY2(!label, qPrintable(label ? label->text() : QString()));
            return;
        }
        QVERIFY(label);
        QCOMPARE(label->text(), banner);
        // What the X server shows at the banner's corner, beside its text.
        testsupport::XPainter x;
        // The pixel is read from the top-level window, so the point is converted from the label's
        // coordinates to that window's.
        const QPoint corner = label->mapTo(label->window(), QPoint(2, 2));
        // An exposed window may not have its final colours on the server yet, so the pixel is read
        // again until it matches or the time runs out.
        QTRY_VERIFY2(
            QColor::fromRgb(x.PixelAt(label->window()->winId(), corner.x(), corner.y())) ==
                background,
            qPrintable(QStringLiteral("%1 on screen")
                           .arg(x.PixelAt(label->window()->winId(), corner.x(), corner.y()), 6, 16,
                                QLatin1Char('0'))));
    }

    // A report that cannot be written says where and why, and the window
    // stays.
    void reportThatCannotBeSaved() {
        run::RunRecord record;
        record.Start({});
        record.AddCheck(0, "a.bmp", 10, 10, {}, 0.5);
        record.Finish(1);
        std::unique_ptr<platform::Form> window =
            chartWindow(record, QJsonObject{{"verdict", "clean"}});
        window->Show();
        QVERIFY(QTest::qWaitForWindowExposed(window->Widget()));
        auto* saveReport = buttonCaptioned(window->Widget(), QStringLiteral("Save report..."));
        QVERIFY(saveReport);
        QTemporaryDir dir;
        // The folder in this path is never created, so the file cannot be opened for writing and
        // the save has to fail.
        const QString path = dir.filePath("no such folder/run.json");
        testsupport::FileDialogAnswer file(path);
        // Both helpers are in place before the click, since the file dialog and the error message
        // each come up as a result of it.
        testsupport::MessageBoxCatcher box;
        QTest::mouseClick(saveReport, Qt::LeftButton);
        QVERIFY(file.Answered());
        QVERIFY(box.Wait());
        // The dialog names the folder as the file system resolves it.
        QVERIFY2(box.text.startsWith("The report could not be saved as ") &&
                     box.text.contains("/no such folder/run.json.\n"),
                 qPrintable(box.text));
        QVERIFY(window->Widget()->isVisible());
        QVERIFY(!QFile::exists(path));
    }
};

// The moc output included below must come after the class: the class is declared in this source
// file, and the generated code needs its full definition.
QUORREL_TEST_MAIN(EnduranceTest)
#include "test_endurance.moc"
