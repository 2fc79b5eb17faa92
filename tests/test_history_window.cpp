// The History window on the X server: its table sorted by a click on a
// column, the sweep of clock against errors with the label on hover, a
// double click that opens a run's chart and maps, Delete, the main window's
// link; and the page to share, opened in the browser engine, its chart and
// maps seen in a picture of the screen.
#include "history/History.h"
#include "platform/Application.h"
#include "report/Evidence.h"
#include "report/HtmlReport.h"
#include "report/Maps.h"
#include "tests/TestSupport.h"
#include "windows/history/SweepView.h"
#include "windows/history/frmHistory.h"
#include "windows/history/frmRunMaps.h"
#include "windows/main/frmMain.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

namespace {

const QDateTime kStart(QDate(2026, 5, 1), QTime(20, 0, 0), Qt::UTC);

QJsonObject series(const QString& name, const QString& unit, double value) {
    return {{"name", name},
            {"unit", unit},
            {"samples", QJsonArray{QJsonArray{0, value * 0.8}, QJsonArray{30, value},
                                   QJsonArray{60, value * 0.9}}}};
}

// A record with artifacts in a square of its map and a clean pass before.
run::RunRecord recordWithArtifacts(int side) {
    std::vector<QPoint> square;
    for (int y = 10; y < 20; ++y)
        for (int x = 10; x < 20; ++x)
            square.emplace_back(x, y);
    run::RunRecord record;
    record.Start({});
    record.BeginPass(1, 0);
    record.AddCheck(0, "noise.bmp", side, side, {}, 10);
    record.EndPass(20);
    record.BeginPass(2, 20);
    record.AddCheck(0, "noise.bmp", side, side, square, 30);
    record.EndPass(40);
    record.Finish(40);
    return record;
}

void add(QJsonObject& to, const QJsonObject& more) {
    for (auto it = more.begin(); it != more.end(); ++it)
        to[it.key()] = it.value();
}

// The sweep of an evening: the core clock raised by 50 MHz a run, clean up
// to 1950 MHz, artifacts above, the last run stopped; one run keeps a map;
// one file is damaged.
struct Sweep {
    QTemporaryDir dir;
    QString folder = dir.filePath("runs");
    QStringList files; // oldest first
    QString mapped, damaged;

    Sweep() {
        const std::vector<qint64> errors = {0, 0, 0, 0, 3, 40, 800, 0};
        for (int i = 0; i < int(errors.size()); ++i) {
            const double core = 1800 + 50 * i;
            const QDateTime started = kStart.addSecs(600 * i);
            const bool stopped = i == int(errors.size()) - 1;
            QJsonObject r{
                {"program", QJsonObject{{"name", "quorrel"}, {"version", "3"}}},
                {"instrument", i % 2 ? "gpu" : "display"},
                {"options", QJsonArray{"--test"}},
                {"started", started.toString(Qt::ISODate)},
                {"seconds", 60.0 + i},
                {"total", errors[std::size_t(i)]},
                {"verdict", stopped                  ? "stopped"
                            : errors[std::size_t(i)] ? "artifacts"
                                                     : "clean"},
                {"device", QJsonObject{{"name", "Radeon Test 7000"}, {"software", false}}},
                {"label", QStringLiteral("core +%1, mem +%2").arg(50 * i).arg(25 * i)},
                {"sensors", QJsonArray{series("card0 edge", "°C", 60 + 2 * i),
                                       series("card0 sclk", "MHz", core),
                                       series("card0 mclk", "MHz", 1000 + 25 * i)}}};
            if (i == 4) {
                const run::RunRecord record = recordWithArtifacts(48);
                r["total"] = qint64(record.Total());
                add(r, report::Evidence(record, [](int) { return testsupport::Pattern(48, 48); }));
            }
            const history::Kept kept = history::Keep(r, started, folder);
            files << QFileInfo(kept.path).fileName();
        }
        mapped = files[4];
        damaged = "2026-05-01T19-00-00.000Z-vram.json";
        QFile file(QDir(folder).filePath(damaged));
        if (file.open(QIODevice::WriteOnly))
            file.write("{\"instrument\": \"vram\", \"tot");
    }
};

int rowOf(QTableWidget* table, windows::frmHistory& window, const QString& file) {
    for (int row = 0; row < table->rowCount(); ++row)
        if (window.PathOfRow(row).endsWith('/' + file))
            return row;
    return -1;
}

// A double click on a row as the window system delivers it: press, release,
// press, double click, release.
void doubleClick(QTableWidget* table, int row) {
    table->scrollToItem(table->item(row, history::Label));
    const QPoint at = table->viewport()->mapTo(
        table->window(), table->visualItemRect(table->item(row, history::Label)).center());
    QTest::mouseDClick(table->window()->windowHandle(), Qt::LeftButton, {}, at);
}

// What the X server shows of a widget.
QImage onScreen(QWidget* widget) {
    const QRect r(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    QScreen* screen = widget->screen();
    return screen
        ->grabWindow(0, r.x() - screen->geometry().x(), r.y() - screen->geometry().y(), r.width(),
                     r.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

bool near(QRgb a, const QColor& b, int tolerance = 40) {
    return std::abs(qRed(a) - b.red()) <= tolerance &&
           std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

int countColour(const QImage& image, QRgb colour, int tolerance = 0) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (near(image.pixel(x, y), QColor(colour), tolerance))
                ++n;
    return n;
}

// Keeps a picture where the suite can show it: the build's tests folder, and
// QUORREL_PICTURES when set (the README's picture is made that way).
void keepPicture(const QImage& image, QString name) {
    const QSize screen = QGuiApplication::primaryScreen()->size();
    name.replace(".png", QStringLiteral("-%1x%2.png").arg(screen.width()).arg(screen.height()));
    image.save(QDir::current().filePath(name));
    if (qEnvironmentVariableIsSet("QUORREL_PICTURES"))
        image.save(QDir(qEnvironmentVariable("QUORREL_PICTURES")).filePath(name));
}

// Presses a button of the next modal message box.
class BoxAnswer {
public:
    explicit BoxAnswer(QMessageBox::StandardButton button) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || answered)
                return;
            answered = true;
            text = box->text();
            box->button(button)->click();
        });
        timer_.start();
    }
    bool answered = false;
    QString text;

private:
    QTimer timer_;
};

class RequestLog : public QWebEngineUrlRequestInterceptor {
public:
    void interceptRequest(QWebEngineUrlRequestInfo& info) override { urls << info.requestUrl(); }
    QList<QUrl> urls;
};

} // namespace

class HistoryWindowTest : public QObject {
    Q_OBJECT

private slots:
    // The window on other screens than the suite's 4:3 one, each on an X
    // server of the test's own: the same checks, run again by this program.
    void otherScreenShapes_data() {
        QTest::addColumn<QString>("screen");
        QTest::newRow("16:9 1920x1080") << "1920x1080x24";
        QTest::newRow("portrait 1080x1920") << "1080x1920x24";
    }
    void otherScreenShapes() {
        QFETCH(QString, screen);
        if (qEnvironmentVariableIsSet("QUORREL_ROW_SCREEN"))
            QSKIP("already on a screen of its own");
        QProcess xvfb;
        xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"});
        QByteArray number;
        while (!number.endsWith('\n') && xvfb.waitForReadyRead(20000))
            number += xvfb.readAllStandardOutput();
        QVERIFY2(number.endsWith('\n'), "Xvfb did not start");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", ':' + QString::fromLatin1(number.trimmed()));
        env.insert("QUORREL_ROW_SCREEN", "1");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"tableAndSweep", "doubleClickOpensChartAndMaps"});
        const bool finished = child.waitForFinished(180000);
        const QByteArray output = child.readAll();
        xvfb.terminate();
        xvfb.waitForFinished(5000);
        QVERIFY2(finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 output.constData());
    }

    // The table lists every run and names the damaged file; a click on a
    // column sorts by its values; the sweep draws each run at its clock in
    // its verdict's colour, marks the highest clean clock, and shows the
    // label of the run under the pointer.
    void tableAndSweep() {
        Sweep sweep;
        windows::frmHistory window(sweep.folder);
        window.Show();
        QVERIFY(QTest::qWaitForWindowExposed(window.Widget()));
        QTableWidget* table = window.Table();
        QCOMPARE(table->rowCount(), 9);
        // Newest first.
        QVERIFY(window.PathOfRow(0).endsWith(sweep.files.last()));
        QCOMPARE(table->item(0, history::Label)->text(), QStringLiteral("core +350, mem +175"));
        QCOMPARE(table->item(0, history::Verdict)->text(), QStringLiteral("stopped"));
        QCOMPARE(table->item(0, history::Peak)->text(), QStringLiteral("74"));
        QVERIFY(window.PathOfRow(8).endsWith(sweep.damaged));
        QVERIFY(table->item(8, history::Label)->text().startsWith(sweep.damaged + ": damaged ("));

        windows::SweepView* view = window.Sweep();
        QCOMPARE(view->PointCount(), 8);
        QCOMPARE(view->HighestCleanClock(), std::optional<double>(1950));
        const QPointF clean = *view->PointOf(sweep.files[3]);
        const QPointF bad = *view->PointOf(sweep.files[6]);
        const QPointF stopped = *view->PointOf(sweep.files[7]);
        QVERIFY(clean.x() < bad.x() && bad.x() < stopped.x());
        QVERIFY(bad.y() < clean.y()); // more errors, higher up

        // The pointer over the run with 40 errors: its label beside it.
        const QPointF hovered = *view->PointOf(sweep.files[5]);
        QTest::mouseMove(view, hovered.toPoint());
        QTRY_COMPARE(view->HoveredFile(), sweep.files[5]);

        // What the X server shows: each point in its verdict's colour, the
        // line at the highest clean clock, and the hover box.
        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT(
            (shot = onScreen(view),
             near(shot.pixel(clean.toPoint()), windows::SweepView::VerdictColour("clean")) &&
                 near(shot.pixel(bad.toPoint()), windows::SweepView::VerdictColour("artifacts")) &&
                 near(shot.pixel(stopped.toPoint()),
                      windows::SweepView::VerdictColour("stopped")) &&
                 countColour(shot, qRgb(0, 40, 0)) > 2000),
            10000);
        keepPicture(shot, "history-sweep.png");
        keepPicture(onScreen(window.Widget()), "history-window.png");

        // A click on "Errors": 0, ..., 40, 100, 800 (by value, not text),
        // the damaged file's unknown first.
        QHeaderView* header = table->horizontalHeader();
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(history::Errors) + 5, header->height() / 2));
        QStringList errors;
        for (int row = 0; row < table->rowCount(); ++row)
            errors << table->item(row, history::Errors)->text();
        QCOMPARE(errors, (QStringList{"-", "0", "0", "0", "0", "0", "40", "100", "800"}));

        // By the memory clock, chosen in the window.
        QComboBox* clock = window.ClockChoice();
        clock->setFocus();
        QTest::keyClick(clock, Qt::Key_Down);
        QCOMPARE(view->clock(), windows::SweepView::Clock::Memory);
        QCOMPARE(view->HighestCleanClock(), std::optional<double>(1075));
    }

    // A double click opens the run's chart and its maps, read back from the
    // kept file; a damaged run says so.
    void doubleClickOpensChartAndMaps() {
        Sweep sweep;
        windows::frmHistory window(sweep.folder);
        window.Show();
        QVERIFY(QTest::qWaitForWindowExposed(window.Widget()));
        QTableWidget* table = window.Table();
        const int row = rowOf(table, window, sweep.mapped);
        QVERIFY(row >= 0);
        doubleClick(table, row);
        QTRY_VERIFY(window.ChartWindow() && window.ChartWindow()->IsVisible());
        QTRY_VERIFY(window.MapsWindow() && window.MapsWindow()->IsVisible());
        auto* chartView = window.ChartWindow()->Widget()->findChild<QChartView*>();
        QVERIFY(chartView);
        QVERIFY2(chartView->chart()->title().contains("100 QuorrelMarks"),
                 qPrintable(chartView->chart()->title()));
        // The errors and the three sensors.
        QCOMPARE(chartView->chart()->series().size(), 4);

        const run::RunRecord record = recordWithArtifacts(48);
        QLabel* map = window.MapsWindow()->Widget()->findChild<QLabel*>("map");
        QLabel* overlay = window.MapsWindow()->Widget()->findChild<QLabel*>("overlay");
        QVERIFY(map && overlay);
        QCOMPARE(map->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
                 report::MapImage(record.maps[0]));
        QCOMPARE(overlay->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
                 report::OverlayImage(record.maps[0], testsupport::Pattern(48, 48)));
        QVERIFY(QTest::qWaitForWindowExposed(window.MapsWindow()->Widget()));
        // The map's artifacts, red on the screen.
        QTRY_VERIFY(countColour(onScreen(map), qRgb(255, 0, 0)) == 100);

        const int damaged = rowOf(table, window, sweep.damaged);
        QVERIFY(damaged >= 0);
        QSignalSpy doubleClicked(table, &QTableWidget::cellDoubleClicked);
        testsupport::MessageBoxCatcher box;
        doubleClick(table, damaged);
        QVERIFY(box.Wait());
        QCOMPARE(doubleClicked.size(), 1);
        QVERIFY2(
            box.text.startsWith("The run " + sweep.damaged + " cannot be opened: it is damaged"),
            qPrintable(box.text));
    }

    // Delete asks, and removes the selected runs only on Yes.
    void deleteRemovesSelectedRuns() {
        Sweep sweep;
        windows::frmHistory window(sweep.folder);
        window.Show();
        QVERIFY(QTest::qWaitForWindowExposed(window.Widget()));
        QTableWidget* table = window.Table();
        const auto click = [&](const QString& file, Qt::KeyboardModifiers keys) {
            const int row = rowOf(table, window, file);
            table->scrollToItem(table->item(row, 1));
            QTest::mouseClick(table->viewport(), Qt::LeftButton, keys,
                              table->visualItemRect(table->item(row, 1)).center());
        };
        click(sweep.files[1], {});
        click(sweep.files[6], Qt::ControlModifier);
        QCOMPARE(table->selectionModel()->selectedRows().size(), 2);
        {
            BoxAnswer no(QMessageBox::No);
            QTest::mouseClick(window.cmdDelete->Button(), Qt::LeftButton);
            QTRY_VERIFY(no.answered);
            QCOMPARE(no.text, QStringLiteral("Delete the 2 selected runs?"));
        }
        QCOMPARE(table->rowCount(), 9);
        BoxAnswer yes(QMessageBox::Yes);
        QTest::mouseClick(window.cmdDelete->Button(), Qt::LeftButton);
        QTRY_COMPARE(table->rowCount(), 7);
        QVERIFY(!QFileInfo::exists(QDir(sweep.folder).filePath(sweep.files[1])));
        QVERIFY(!QFileInfo::exists(QDir(sweep.folder).filePath(sweep.files[6])));
        QCOMPARE(history::List(sweep.folder).size(), std::size_t(7));
        QCOMPARE(window.Sweep()->PointCount(), 6);
    }

    // The main window's "History..." opens the kept runs of
    // $XDG_STATE_HOME, read again each time.
    void mainWindowOpensHistory() {
        Sweep sweep;
        const QByteArray saved = qgetenv("XDG_STATE_HOME");
        const QString state = sweep.dir.filePath("state");
        QVERIFY(QDir().mkpath(state + "/quorrel"));
        QVERIFY(QFile::rename(sweep.folder, state + "/quorrel/runs"));
        qputenv("XDG_STATE_HOME", state.toLocal8Bit());
        QTemporaryDir app;
        testsupport::WriteBitmap(app.filePath("a.bmp"), testsupport::Pattern(20, 20));
        platform::testing::SetAppPath(app.path());
        {
            windows::frmMain main;
            main.Show();
            QVERIFY(QTest::qWaitForWindowExposed(main.Widget()));
            QVERIFY(main.lblHistory->Widget()->isVisible());
            QTest::mouseClick(main.lblHistory->Widget(), Qt::LeftButton);
            windows::frmHistory& history = main.HistoryWindow();
            QTRY_VERIFY(history.IsVisible());
            QCOMPARE(history.Table()->rowCount(), 9);
            QVERIFY(QFile::remove(state + "/quorrel/runs/" + sweep.files[0]));
            QTest::mouseClick(main.lblHistory->Widget(), Qt::LeftButton);
            QCOMPARE(history.Table()->rowCount(), 8);
        }
        qputenv("XDG_STATE_HOME", saved);
    }

    // The page to share in a real browser engine: it asks for nothing but
    // itself, its chart and both maps are drawn, and it prints.
    void pageInTheBrowserEngine() {
        const run::RunRecord record = recordWithArtifacts(48);
        QJsonObject report{
            {"program", QJsonObject{{"name", "quorrel"}, {"version", "3 (Corvane 9 Engine)"}}},
            {"instrument", "display"},
            {"options", QJsonArray{"--test", "--minutes", "1"}},
            {"started", kStart.toString(Qt::ISODate)},
            {"seconds", 40.0},
            {"total", qint64(record.Total())},
            {"verdict", "artifacts"},
            {"label", "core +150, mem +800"},
            {"device", QJsonObject{{"name", "Radeon Test 7000"}, {"software", false}}},
            {"sensors",
             QJsonArray{series("card0 edge", "°C", 70), series("card0 sclk", "MHz", 2100)}}};
        // The temperature climbs while the clock holds: two lines apart.
        report["sensors"] = QJsonArray{
            QJsonObject{
                {"name", "card0 edge"},
                {"unit", "°C"},
                {"samples", QJsonArray{QJsonArray{0, 45}, QJsonArray{10, 58}, QJsonArray{20, 66},
                                       QJsonArray{30, 70}, QJsonArray{40, 71}}}},
            QJsonObject{{"name", "card0 sclk"},
                        {"unit", "MHz"},
                        {"samples", QJsonArray{QJsonArray{0, 800}, QJsonArray{2, 2100},
                                               QJsonArray{20, 2080}, QJsonArray{40, 2100}}}}};
        add(report, report::Evidence(record, [](int) { return testsupport::Pattern(48, 48); }));
        QTemporaryDir dir;
        const QString path = dir.filePath("run.html");
        QString error;
        QVERIFY2(report::WriteHtml(path, report, &error), qPrintable(error));

        platform::PrepareBrowserEngine();
        QWebEngineProfile profile;
        RequestLog requests;
        profile.setUrlRequestInterceptor(&requests);
        QWebEngineView view;
        // The view's, so that it goes before the profile.
        QWebEnginePage* page = new QWebEnginePage(&profile, &view);
        view.setPage(page);
        view.resize(900, 700);
        view.move(0, 0);
        QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        page->load(QUrl::fromLocalFile(path));
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 30000);
        QVERIFY(loaded.first().first().toBool());

        // Every picture decoded: both of them, from the page itself.
        QVariant decoded;
        page->runJavaScript(
            "Array.from(document.images).filter(i => i.complete && i.naturalWidth > 0).length",
            [&](const QVariant& v) { decoded = v; });
        QTRY_VERIFY_WITH_TIMEOUT(decoded.isValid(), 10000);
        QCOMPARE(decoded.toInt(), 2);
        for (const QUrl& url : requests.urls)
            QVERIFY2(url.isLocalFile() && url.toLocalFile() == path, qPrintable(url.toString()));

        // The chart on the screen: the errors' red line and its points.
        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT(
            (shot = onScreen(&view), countColour(shot, qRgb(0xd0, 0, 0), 24) > 300), 20000);
        keepPicture(shot, "history-page-chart.png");

        // The maps, brought into view: the map's black square with its red
        // artifacts, drawn four times as large, and the overlay's square of
        // them nine times as large.
        page->runJavaScript("document.querySelector('.maps').scrollIntoView()");
        QTRY_VERIFY_WITH_TIMEOUT(
            (shot = onScreen(&view),
             countColour(shot, qRgb(255, 0, 0), 8) >= 40 * 40 + 90 * 90 &&
                 countColour(shot, qRgb(0, 0, 0)) >= 192 * 192 - 40 * 40 - 400),
            20000);
        keepPicture(shot, "history-page-maps.png");

        // Printed: a PDF of the page.
        QSignalSpy printed(page, &QWebEnginePage::pdfPrintingFinished);
        page->printToPdf(dir.filePath("run.pdf"));
        QTRY_COMPARE_WITH_TIMEOUT(printed.size(), 1, 30000);
        QVERIFY(printed.first().at(1).toBool());
        QFile pdf(dir.filePath("run.pdf"));
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        QVERIFY(pdf.read(5) == "%PDF-");
        view.close();
        profile.setUrlRequestInterceptor(nullptr);
    }
};

QUORREL_TEST_MAIN(HistoryWindowTest)
#include "test_history_window.moc"
