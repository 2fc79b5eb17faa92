#pragma once

#include "run/Instrument.h"
#include "selftest/SelfTest.h"

#include <functional>
#include <vector>

namespace selftest {

// One instrument the self-test proves: its name and how to put faults in.
struct Check {
    QString name;
    std::function<InstrumentResult(const std::function<bool()>& stop)> run;
};

// The instruments the self-test proves, in the order it proves them. A new
// instrument adds its check here.
std::vector<Check> Checks();

// The self-test as an instrument of the runner: each check in turn, its line
// on the console as it ends. Errors are faults an instrument missed or
// counted where none was put. It proves the instruments, not the card, so
// it runs on a software renderer and names it.
class SelfTestInstrument : public run::Instrument {
public:
    explicit SelfTestInstrument(std::vector<Check> checks = Checks());

    void Run(run::RunContext& ctx) override;
    std::uint64_t Errors() const override;
    bool Concluded() const override;
    std::optional<run::DeviceInfo> Device() const override;
    QJsonObject Section() const override;
    QStringList Summary() const override { return {}; }

    const std::vector<InstrumentResult>& Results() const { return results_; }

private:
    std::vector<Check> checks_;
    std::vector<InstrumentResult> results_;
};

} // namespace selftest
