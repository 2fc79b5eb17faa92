#pragma once

// The floor of the VRAM figures: the plainest compute pass over the same
// bytes on the same device. Each pass reads every quad of the memory and
// writes it back plus one, with no pattern and no check, in chunks, work
// groups and dispatches laid out as the VRAM test's own; its rate is taken as
// the test's is, from the submission of a pass to its fence.

#include <QString>

#include <cstdint>
#include <optional>

struct VramFloorRate {
    std::optional<double> bytesPerSecond; // none when the floor could not run
    QString failure;
};

// `device` is the name the driver gives the device the test ran on.
VramFloorRate PlainComputeRate(const QString& device, std::uint64_t bytes, int passes);
