#pragma once

#include <QJsonObject>
#include <QString>
#include <functional>
#include <vector>

namespace selftest {

// How many faults the self-test puts into each instrument.
inline constexpr int kInjected = 25;

// What one instrument found of the faults put into it.
struct InstrumentResult {
    QString instrument; // "display read-back", "GPU", "GPU load passes"
    QString what;       // "points", "pixels"
    int injected = 0;
    int found = 0;       // of the injected faults
    int unexpected = 0;  // faults reported where none was put
    QString error = {};  // the instrument could not run
    QString device = {}; // what it ran on, when it names one

    bool Exact() const { return error.isEmpty() && found == injected && unexpected == 0; }
    // "display read-back: 25 of 25 injected points found"
    QString Line() const;
    QJsonObject ToJson() const;
};

// The display read-back with faults: a run of the test window on one
// picture, into whose surface a second connection to the display server draws
// the given number of points: half after the picture was recorded, half in
// the middle of the orbit, all before it is checked.
// A stop asked for (stop gives true) ends it as an error.
InstrumentResult TestDisplay(int injected = kInjected, const std::function<bool()>& stop = {});

// The GPU test with faults: in one frame, the given number of pixels are
// overwritten after the frame was drawn and before it is read back.
InstrumentResult TestGpu(int injected = kInjected, const std::function<bool()>& stop = {});

// The GPU test's passes checked on the card, with faults: in one such pass,
// the given number of pixels are overwritten after it was drawn and before
// the card checks it.
InstrumentResult TestGpuLoad(int injected = kInjected, const std::function<bool()>& stop = {});

// The VRAM test with faults: between the write of one pass and its check,
// the given number of words are overwritten with their complement. It runs
// on any device, a software one too.
InstrumentResult TestVram(int injected = kInjected, bool (*stop)() = nullptr);

} // namespace selftest
