#pragma once

#include "run/Instrument.h"

#include <QElapsedTimer>

namespace run {

// A context for an instrument that runs to its end and says nothing on the
// way: the self-test's own runs and the benchmarks.
class QuietContext : public RunContext {
public:
    QuietContext() { clock_.start(); }
    bool StopRequested() override { return false; }
    double Elapsed() const override { return double(clock_.nsecsElapsed()) / 1e9; }
    void Progress(const QString&) override {}
    void Line(const QString&) override {}
    void Checkpoint() override {}

private:
    QElapsedTimer clock_;
};

} // namespace run
