#pragma once

#include "run/Instrument.h"

#include <QElapsedTimer>

namespace run {

// A context for an instrument that says nothing on the way: the self-test's
// own runs and the benchmarks. It runs to its end unless given a stop
// source (the self-test's VRAM part stops on Ctrl+C as every run does).
class QuietContext : public RunContext {
public:
    explicit QuietContext(bool (*stop)() = nullptr) : stop_(stop) { clock_.start(); }
    bool StopRequested() override { return stop_ && stop_(); }
    double Elapsed() const override { return double(clock_.nsecsElapsed()) / 1e9; }
    void Progress(const QString&) override {}
    void Line(const QString&) override {}
    void Checkpoint() override {}

private:
    bool (*stop_)();
    QElapsedTimer clock_;
};

} // namespace run
