#pragma once

#include "history/History.h"
#include "platform/Controls.h"
#include "platform/Form.h"

#include <QPointer>
#include <memory>

class QComboBox;
class QTableWidget;

namespace windows {

class SweepView;

// Every kept run: a table of them that sorts by any column, the sweep of
// clock against errors below it, and the commands. A double click on a run
// opens its chart and maps; Delete removes the selected runs.
class frmHistory : public platform::Form {
public:
    explicit frmHistory(QString folder = history::Folder());
    ~frmHistory() override;

    std::shared_ptr<platform::CommandButton> cmdOpen;
    std::shared_ptr<platform::CommandButton> cmdSaveReport;
    std::shared_ptr<platform::CommandButton> cmdDelete;

    static QString Caption();

    // Reads the folder again.
    void Reload();
    QTableWidget* Table() const;
    SweepView* Sweep() const;
    QComboBox* ClockChoice() const;
    const std::vector<history::Summary>& Runs() const { return runs_; }
    // The kept file of a row of the table as it is sorted now.
    QString PathOfRow(int row) const;

    // Opens a kept run's chart and maps; false, with a message, when it
    // cannot be read.
    bool OpenRun(const QString& path);
    platform::Form* ChartWindow() const { return chart_.get(); }
    platform::Form* MapsWindow() const { return maps_.get(); }

    void cmdOpen_Click();
    void cmdSaveReport_Click();
    void cmdDelete_Click();

protected:
    void InitializeComponent() override;
    void Form_Load() override;
    void Form_Resize() override;

private:
    QStringList selectedPaths() const;

    QString folder_;
    std::vector<history::Summary> runs_;
    QPointer<QTableWidget> table_;
    QPointer<SweepView> sweep_;
    QPointer<QComboBox> clock_;
    std::unique_ptr<platform::Form> chart_;
    std::unique_ptr<platform::Form> maps_;
};

} // namespace windows
