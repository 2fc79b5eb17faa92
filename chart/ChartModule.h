#pragma once

class QJsonObject;

namespace platform {
class Form;
}
namespace run {
class RunRecord;
}

namespace chart {

// The results chart ships as a module beside the executable, loaded the first
// time a chart is shown, so that starting the program does not pay for Qt
// Charts.
inline constexpr char kChartModule[] = "quorrel_chart";
inline constexpr char kMakeChartWindow[] = "quorrel_make_chart_window";
// The window shows the record and saves the report it is given, the same JSON
// the command line writes for the run.
using MakeChartWindow = platform::Form* (*)(const run::RunRecord& record,
                                            const QJsonObject& report);

} // namespace chart
