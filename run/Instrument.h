#pragma once

#include "run/Verdict.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace run {

// How long a run lasts, as the command line or a dialog gave it. An
// instrument reads the part it understands: the display run counts passes
// or minutes, the GPU and VRAM tests count seconds.
struct Length {
    std::optional<int> passes;
    std::optional<double> seconds;
};

// The device an instrument works on, for the report and for the refusal of
// software devices.
struct DeviceInfo {
    QString name; // "AMD Radeon RX 6800 (radeonsi, ...)", "llvmpipe (LLVM 15.0.6, 256 bits)"
    QString type; // "discrete", "integrated", "virtual", "cpu", or empty when unknown
    bool software = false;
    QString pci = {};              // "0000:03:00.0"; empty when it is on no PCI bus or none says
    QString driver = {};           // "amdgpu 6.1.0", "Mesa llvmpipe 22.3.6"; empty when unknown
    std::uint64_t memoryBytes = 0; // its own memory; 0 when unknown or it has none
};

// What the runner lends an instrument while it works. Every call comes from
// the run's own thread.
class RunContext {
public:
    virtual ~RunContext() = default;
    // Asked at every event point: true when the work must end there (Escape,
    // a close request, SIGINT, SIGTERM, SIGHUP), keeping what was measured.
    virtual bool StopRequested() = 0;
    // Seconds since the run started.
    virtual double Elapsed() const = 0;
    // Where the run stands, for the progress line, for example
    // "VRAM 7.2 GiB · pass 14 · 0 errors · 1:10 of 5:00". The runner adds the
    // sensors and "Esc stops" and shows it on the terminal or the window.
    virtual void Progress(const QString& where) = 0;
    // A line for the console: standard output on the command line, the
    // console or the results window on the desktop.
    virtual void Line(const QString& text) = 0;
    // What the instrument measured changed; the runner rewrites the report on
    // disk when it is due. Cheap: call it at every event point.
    virtual void Checkpoint() = 0;
    // What the runner adds to the progress line (the sensors), for an
    // instrument that shows the line on a window of its own.
    virtual QString Notes() const { return {}; }
};

// One instrument of the runner: the display run, the GPU test, the VRAM test,
// the self-test. It brings only its own work and its own section of the
// report; the runner owns the plan, stopping, progress, sensors, the report
// file and the exit status.
class Instrument {
public:
    virtual ~Instrument() = default;

    // Why it must not run here, before anything is started: a software
    // device without --allow-software, no usable device. Empty when it may.
    virtual std::optional<QString> Refusal() { return std::nullopt; }

    // The work, until its length is done or ctx.StopRequested(). Throws
    // platform::Error (or another std::exception) when it cannot go on;
    // what it measured until then is kept and reported.
    virtual void Run(RunContext& ctx) = 0;

    // Hardware errors found so far (artifacts, mismatched pixels, bad words).
    virtual std::uint64_t Errors() const = 0;
    // A finding that ended the run by itself, such as a device that stopped
    // responding: its line, "The graphics card stopped responding at 37.2 s."
    // It counts as an error.
    virtual std::optional<QString> Fault() const { return std::nullopt; }
    // Whether it did enough to conclude anything: compared a frame, checked
    // a pass. A run that did not is never clean.
    virtual bool Concluded() const = 0;
    // Whether it went to its end but could not compare all it claims to
    // test (points no pass compared): then it concludes nothing, and the
    // report's verdict says "unchecked" rather than "stopped".
    virtual bool Unchecked() const { return false; }

    // The device it tested, when it tests one.
    virtual std::optional<DeviceInfo> Device() const { return std::nullopt; }

    // Its own keys of the report ("gpu", "vram", ...), as they stand now,
    // mid-run too. Bounded in size whatever the length of the run.
    virtual QJsonObject Section() const = 0;
    // The lines the console gets at the end: what was found.
    virtual QStringList Summary() const = 0;
    // What the report to share and the history carry beside the report: the
    // errors over the run's time and the maps (report::Evidence). Asked once,
    // when the run has ended; empty for an instrument that has neither.
    virtual QJsonObject Evidence() const { return {}; }
};

} // namespace run
