// The endurance test from the main window, through its real flow: the link,
// the dialog that asks for minutes, the run, the console's lines per pass, the
// score, and the results chart, saved as a PNG picture.
#include "platform/Application.h"
#include "tests/TestSupport.h"
#include "windows/main/frmMain.h"
#include "windows/test/frmTest.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineSeries>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

using windows::frmMain;

namespace {

QStringList linesOf(const QString& text) {
    QStringList lines = text.split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Answers the next modal dialog of type Dialog the moment it is shown.
template <typename Dialog> class DialogAnswer {
public:
    explicit DialogAnswer(std::function<void(Dialog*)> answer) : answer_(std::move(answer)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || answered)
                return;
            answered = true;
            title = dialog->windowTitle();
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

// The libraries a binary needs when it starts.
QString neededLibraries(const QString& binary) {
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), binary});
    readelf.waitForFinished();
    return QString::fromLocal8Bit(readelf.readAllStandardOutput());
}

} // namespace

class EnduranceTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Charts stays out of the program's start; the chart module brings it.
    void chartsLoadOnlyWithTheChart() {
        const QString program = neededLibraries(QStringLiteral(QUORREL_EXECUTABLE));
        QVERIFY2(program.contains("libQt6Widgets"), qPrintable(program));
        QVERIFY(!program.contains("Charts"));
        QVERIFY(neededLibraries(QStringLiteral(QUORREL_APP_DIR "/libquorrel_chart.so"))
                    .contains("libQt6Charts"));
    }

    void enduranceRunFromTheMainWindow() {
        QTemporaryDir dir;
        testsupport::WriteBitmap(dir.filePath("a.bmp"), testsupport::Pattern(60, 60));
        testsupport::WriteBitmap(dir.filePath("b.bmp"), testsupport::Pattern(30, 50));
        platform::testing::SetAppPath(dir.path());
        frmMain main;
        main.Show();
        QVERIFY(QTest::qWaitForWindowExposed(main.Widget()));
        const QStringList buttons = {main.cmdBeginTest->Caption(), main.cmdStartAmbrisk->Caption(),
                                     main.cmdBeginChat->Caption(), main.cmdAbout->Caption()};
        const QList<QRect> places = {
            main.cmdBeginTest->Widget()->geometry(), main.cmdStartAmbrisk->Widget()->geometry(),
            main.cmdBeginChat->Widget()->geometry(), main.cmdAbout->Widget()->geometry()};

        QString prompt;
        DialogAnswer<QInputDialog> minutes([&](QInputDialog* dialog) {
            prompt = dialog->labelText();
            QCOMPARE(dialog->doubleValue(), 5.0);
            dialog->setDoubleValue(0.1);
            dialog->accept();
        });
        QTest::mouseClick(main.lblEndurance->Widget(), Qt::LeftButton);
        QVERIFY(minutes.answered);
        QCOMPARE(minutes.title, QStringLiteral("Endurance test"));
        QCOMPARE(prompt, QStringLiteral("How many minutes should the endurance test run?"));

        // One summary line per pass, then the closing lines; the total is on
        // the score panel.
        const run::RunRecord& record = main.TestWindow().LastRun();
        QVERIFY(record.seconds >= 6.0);
        QVERIFY(record.PassesDone() > 1);
        const QStringList lines = linesOf(main.txtConsole->Text());
        const int n = record.PassesDone();
        QCOMPARE(lines.size(), 2 + n + 3);
        QCOMPARE(lines[1], QStringLiteral("Set corvane test object successful."));
        const QRegularExpression pass("^Pass (\\d+): 0 artifacts in 2 bitmaps, \\d+\\.\\d\\d s$");
        for (int i = 0; i < n; ++i) {
            const auto match = pass.match(lines[2 + i]);
            QVERIFY2(match.hasMatch(), qPrintable(lines[2 + i]));
            QCOMPARE(match.captured(1).toInt(), i + 1);
        }
        QCOMPARE(lines.mid(2 + n), QStringList({"", "Score is 0 QuorrelMarks",
                                                "You have no artifacts...overclock some more!"}));
        QCOMPARE(main.lblScore->Caption(), QStringLiteral("0 QuorrelMarks"));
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
        for (const run::PassResult& p : record.passes)
            QCOMPARE(points[p.pass - 1], QPointF(p.startSeconds + p.seconds, 0.0));

        // Saved through its button and Qt's file dialog.
        const QString saved = dir.filePath("chart.png");
        DialogAnswer<QFileDialog> file([&](QFileDialog* dialog) {
            dialog->selectFile(saved);
            static_cast<QDialog*>(dialog)->accept();
        });
        auto* save = chart->Widget()->findChild<QPushButton*>();
        QVERIFY(save);
        QCOMPARE(save->text(), QStringLiteral("Save as PNG..."));
        QTest::mouseClick(save, Qt::LeftButton);
        QVERIFY(file.answered);
        const QImage picture(saved);
        QCOMPARE(picture.size(), view->size() * view->devicePixelRatio());
        QCOMPARE(picture.convertToFormat(QImage::Format_RGB32),
                 view->grab().toImage().convertToFormat(QImage::Format_RGB32));
    }
};

QUORREL_TEST_MAIN(EnduranceTest)
#include "test_endurance.moc"
