#pragma once

#include "platform/Controls.h"
#include "platform/Form.h"
#include "run/RunRecord.h"

#include <QPointer>
#include <memory>

class QChartView;

namespace chart {

// The results of an endurance run: the artifacts each pass counted, over the
// time of the run, with the series other instruments took beside them. It
// can be saved as a PNG picture.
class frmChart : public platform::Form {
public:
    explicit frmChart(const run::RunRecord& record);
    ~frmChart() override;

    std::shared_ptr<platform::CommandButton> cmdSave;

    void cmdSave_Click();
    // Saves the chart as it is shown; false when the file cannot be written.
    bool SaveChart(const QString& path) const;

    static QString Caption();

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
    qint64 total_ = 0;
    QPointer<QChartView> view_;
};

} // namespace chart
