#pragma once

#include "platform/Controls.h"
#include "platform/Form.h"
#include "run/RunRecord.h"

#include <QJsonObject>
#include <QPointer>
#include <memory>

class QChartView;

namespace chart {

// The results of an endurance run: the artifacts each pass counted, over the
// time of the run, with the series other instruments took beside them. It
// can be saved as a PNG picture, and the run's report as JSON.
class frmChart : public platform::Form {
public:
    frmChart(const run::RunRecord& record, const QJsonObject& report);
    ~frmChart() override;

    // The run's verdict from its report, plainly: absent when the report
    // names none.
    std::shared_ptr<platform::Label> lblVerdict;
    std::shared_ptr<platform::CommandButton> cmdSaveReport;
    std::shared_ptr<platform::CommandButton> cmdSave;

    void cmdSave_Click();
    void cmdSaveReport_Click();
    // Saves the chart as it is shown; false when the file cannot be written.
    bool SaveChart(const QString& path) const;

    static QString Caption();
    // The step between the count axis' labels: a whole number, so that the
    // axis counts in whole artifacts, with at most eight steps to the top.
    static qint64 CountStep(qint64 most);

protected:
    void InitializeComponent() override;
    void Form_Resize() override;

private:
    struct Pass {
        double endSeconds;
        double artifacts;
    };
    std::vector<Pass> passes_;
    int passesDone_ = 0;
    std::vector<run::Series> series_;
    double seconds_ = 0;
    bool gpu_ = false;
    bool stopped_ = false;
    qint64 total_ = 0;
    QJsonObject report_;
    QPointer<QChartView> view_;
};

} // namespace chart
