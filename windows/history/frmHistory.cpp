/*
 * Runs the history window: a sortable table of the runs kept in one folder, a sweep of the same
 * runs, and buttons to open, export and delete them. Reload() fills runs_, the table and the sweep
 * together, and has to run again when the folder's runs change. Because sorting moves rows, a row
 * is tied to its run by the path stored in its cells, not by its place in runs_. Opening or saving
 * reads that file again, and the chart and maps windows it brings up belong to this window.
 */
#include "windows/history/frmHistory.h"

#include "chart/ChartModule.h"
#include "platform/Application.h"
#include "platform/Error.h"
#include "report/Evidence.h"
#include "report/Report.h"
#include "windows/history/SweepView.h"
#include "windows/history/frmRunMaps.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QTableWidget>

namespace windows {

namespace {

const QColor kGreen(0, 255, 0);
const QColor kTeal(0, 64, 64);
constexpr int kMargin = 8;
// Two separate roles, so that a cell's path and its sort key do not overwrite each other.
constexpr int kPathRole = Qt::UserRole;
constexpr int kSortRole = Qt::UserRole + 1;

// A cell that sorts by its value, not its text: "10" after "9", "1:05:00"
// after "59:00", a run with no reading before every run with one.
class Cell : public QTableWidgetItem {
public:
    Cell(const QString& text, const QVariant& key) : QTableWidgetItem(text) {
        setData(kSortRole, key);
        setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    }
    bool operator<(const QTableWidgetItem& other) const override {
        const QVariant a = data(kSortRole), b = other.data(kSortRole);
        // An empty key stands for no reading and sorts lowest: none, 9, 10. Where neither key is a
        // number, the shown texts are compared in the order of the user's locale.
        if (a.typeId() == QMetaType::Double || b.typeId() == QMetaType::Double) {
            if (!a.isValid() || !b.isValid())
                return !a.isValid() && b.isValid();
            return a.toDouble() < b.toDouble();
        }
        return QString::localeAwareCompare(text(), other.text()) < 0;
    }
};

// A missing reading gives an invalid QVariant, which Cell tells apart from a real 0.
QVariant key(const std::optional<double>& v) {
    return v ? QVariant(*v) : QVariant();
}

} // namespace

frmHistory::frmHistory(QString folder) : folder_(std::move(folder)) {}

frmHistory::~frmHistory() {
    // The windows opened from here go before this one is unloaded.
    maps_.reset();
    chart_.reset();
    Unload();
}

QTableWidget* frmHistory::Table() const {
    return table_;
}

SweepView* frmHistory::Sweep() const {
    return sweep_;
}

QComboBox* frmHistory::ClockChoice() const {
    return clock_;
}

QString frmHistory::Caption() {
    return QStringLiteral("History");
}

void frmHistory::InitializeComponent() {
    SetCaption(Caption());
    SetWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    SetBackColor(kTeal);
    SetClientSize(13500, 9000);
    SetStartUpCentred();
    QWidget* form = platform::ContainerOf(*this);

    table_ = new QTableWidget(form);
    table_->setColumnCount(int(history::Headers().size()));
    table_->setHorizontalHeaderLabels(history::Headers());
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setSortingEnabled(true);
    QObject::connect(table_, &QTableWidget::cellDoubleClicked, table_,
                     [this](int row, int) { OpenRun(PathOfRow(row)); });

    sweep_ = new SweepView(form);

    clock_ = new QComboBox(form);
    clock_->addItems(
        {QStringLiteral("Sweep by core clock"), QStringLiteral("Sweep by memory clock")});
    // Connected after the entries went in, so filling the box does not call this; the sweep starts
    // on the core clock, which is also the first entry. The index follows the order of the entries
    // above.
    QObject::connect(clock_, &QComboBox::currentIndexChanged, clock_, [this](int index) {
        sweep_->setClock(index == 1 ? SweepView::Clock::Memory : SweepView::Clock::Core);
    });

    // Only the size given here matters; Form_Resize() puts each button in its place.
    auto button = [&](const QString& caption, void (frmHistory::*handler)()) {
        auto b = std::make_shared<platform::CommandButton>(
            form, platform::TwipsRect{0, 0, 1800, 375}, caption);
        b->setFaceColor(kGreen);
        b->onClick([this, handler] { (this->*handler)(); });
        return b;
    };
    cmdOpen = button(QStringLiteral("Open"), &frmHistory::cmdOpen_Click);
    cmdSaveReport = button(QStringLiteral("Save report..."), &frmHistory::cmdSaveReport_Click);
    cmdDelete = button(QStringLiteral("Delete"), &frmHistory::cmdDelete_Click);
}

void frmHistory::Form_Load() {
    Reload();
}

void frmHistory::Form_Resize() {
    // A resize can come while the window is still being built. cmdDelete is made last, so once it
    // exists the clock box and the other buttons do too.
    if (!Widget() || !table_ || !sweep_ || !cmdDelete)
        return;
    const QSize size = Widget()->size();
    const QSize button = cmdDelete->Widget()->size();
    const int bottom = size.height() - button.height() - kMargin;
    // Filled from the right: Delete at the edge, then Save report, then Open, a margin apart.
    QRect place(size.width() - button.width() - kMargin, bottom, button.width(), button.height());
    for (const auto& b : {cmdDelete, cmdSaveReport, cmdOpen}) {
        b->setPixelGeometry(place);
        place.translate(-button.width() - kMargin, 0);
    }
    clock_->setGeometry(kMargin, bottom, std::max(160, button.width() * 3 / 2), button.height());
    // In a window 600 pixels high with 25-pixel buttons, bottom is 567 and rest is 551: the table
    // gets 220 and the sweep 323, which ends one margin above the buttons.
    const int rest = bottom - 2 * kMargin;
    const int tableHeight = rest * 2 / 5;
    table_->setGeometry(kMargin, kMargin, size.width() - 2 * kMargin, tableHeight);
    sweep_->setGeometry(kMargin, 2 * kMargin + tableHeight, size.width() - 2 * kMargin,
                        rest - tableHeight - kMargin);
}

void frmHistory::Reload() {
    runs_.clear();
    for (const history::Entry& entry : history::List(folder_))
        runs_.push_back(history::Summarize(entry));
    if (!table_)
        return;
    // With sorting on, setting a cell in the sorted column can move its row at once, and the run's
    // remaining cells would land in another row.
    table_->setSortingEnabled(false);
    table_->clearContents();
    table_->setRowCount(int(runs_.size()));
    for (int row = 0; row < int(runs_.size()); ++row) {
        const history::Summary& run = runs_[std::size_t(row)];
        const QString path = QDir(folder_).filePath(run.file);
        QStringList cells = history::Cells(run);
        // A damaged run keeps its row, with the reason in place of its label, so that it can still
        // be selected and deleted.
        if (!run.damaged.isEmpty()) {
            cells = QStringList(history::Headers().size(), QStringLiteral("-"));
            cells[history::Label] = QStringLiteral("%1: damaged (%2)").arg(run.file, run.damaged);
        }
        // One key for each column, in the order of the headers. A column added to the history
        // needs a key here too, as the lookup below does not check its index. Errors become a
        // double because Cell compares only doubles as numbers.
        const std::vector<QVariant> keys = {QVariant(run.started),
                                            QVariant(),
                                            QVariant(),
                                            key(run.seconds),
                                            key(run.peakCelsius),
                                            key(run.coreMHz),
                                            key(run.memoryMHz),
                                            run.errors ? QVariant(double(*run.errors)) : QVariant(),
                                            QVariant(),
                                            QVariant()};
        for (int column = 0; column < int(cells.size()); ++column) {
            auto* item = new Cell(cells[column], keys[std::size_t(column)]);
            if (history::NumericColumn(column))
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            item->setData(kPathRole, path);
            if (column == history::Verdict)
                item->setForeground(SweepView::VerdictColour(run.verdict).darker(140));
            table_->setItem(row, column, item);
        }
    }
    table_->setSortingEnabled(true);
    // Goes back to this order after every reload, whatever column the user had sorted by.
    table_->sortByColumn(history::When, Qt::DescendingOrder);
    table_->resizeColumnsToContents();
    // The sweep gets a copy of its own, so clearing runs_ at the next reload leaves the addresses
    // in its points good.
    sweep_->setRuns(runs_);
}

QString frmHistory::PathOfRow(int row) const {
    const QTableWidgetItem* item = table_ ? table_->item(row, 0) : nullptr;
    return item ? item->data(kPathRole).toString() : QString();
}

QStringList frmHistory::selectedPaths() const {
    QStringList paths;
    if (!table_)
        return paths;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows())
        paths << PathOfRow(index.row());
    return paths;
}

// Returns false only for a damaged run. A chart that cannot be shown is reported, and the maps
// still open.
bool frmHistory::OpenRun(const QString& path) {
    const history::Entry entry = history::Read(path);
    if (!entry.damaged.isEmpty()) {
        platform::MsgBox(QStringLiteral("The run %1 cannot be opened: it is damaged (%2).")
                             .arg(entry.file, entry.damaged),
                         platform::AppTitle());
        return false;
    }
    const run::RunRecord record = report::RecordFrom(entry.report);
    try {
        // The function is looked up by name at run time and the cast is unchecked, so
        // MakeChartWindow must match what the module exports.
        auto make = reinterpret_cast<chart::MakeChartWindow>(
            platform::ModuleFunction(QLatin1String(chart::kChartModule), chart::kMakeChartWindow));
        chart_.reset(make(record, entry.report));
        chart_->Show();
    } catch (const platform::Error& e) {
        chart_.reset();
        platform::MsgBox(
            QStringLiteral("The results chart could not be shown.\r\n%1").arg(e.Description()),
            platform::AppTitle());
    }
    std::vector<report::MapPicture> maps = report::MapsFrom(entry.report);
    // Closed even when this run has no maps, so that the previous run's pictures do not stay
    // beside the new chart.
    maps_.reset();
    if (!maps.empty()) {
        maps_ = std::make_unique<frmRunMaps>(entry.file, std::move(maps));
        maps_->Show();
    }
    return true;
}

void frmHistory::cmdOpen_Click() {
    const QStringList paths = selectedPaths();
    // With several runs selected, only the first is opened; with none, nothing happens.
    if (!paths.isEmpty())
        OpenRun(paths.constFirst());
}

void frmHistory::cmdSaveReport_Click() {
    const QStringList paths = selectedPaths();
    if (paths.isEmpty())
        return;
    const history::Entry entry = history::Read(paths.constFirst());
    if (!entry.damaged.isEmpty())
        return;
    // Offers the run's own name in the home folder. Only the last suffix is replaced: run.1.json
    // would become run.1.html.
    const QString path = platform::AskSaveFileName(
        QStringLiteral("Save the report"),
        QDir::home().filePath(QFileInfo(entry.file).completeBaseName() + QStringLiteral(".html")),
        QStringLiteral("Web pages to share (*.html);;JSON reports (*.json)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!report::SaveReport(path, entry.report, &error))
        platform::MsgBox(QStringLiteral("The report could not be saved.\r\n%1").arg(error),
                         platform::AppTitle());
}

void frmHistory::cmdDelete_Click() {
    const QStringList paths = selectedPaths();
    if (paths.isEmpty())
        return;
    if (!platform::AskYesNo(paths.size() == 1
                                ? QStringLiteral("Delete the selected run?")
                                : QStringLiteral("Delete the %1 selected runs?").arg(paths.size()),
                            Caption()))
        return;
    // Remove() gives back what it could not delete. The table is reloaded before the message, so
    // it already shows what is left while the user reads it.
    const QStringList left = history::Remove(paths);
    Reload();
    if (!left.isEmpty())
        platform::MsgBox(QStringLiteral("These runs could not be deleted:\r\n%1")
                             .arg(left.join(QStringLiteral("\r\n"))),
                         platform::AppTitle());
}

} // namespace windows
