#pragma once

#include "cli/CommandLine.h"
#include "devices/Cards.h"
#include "run/Runner.h"

#include <optional>

namespace cli {

// Prints the machine's graphics devices (--list-devices).
int ListDevices();

// The card a run tests: the one --device names, or the default one. When
// --device names none (unknown, ambiguous), the run cannot start: the reason
// and the list go to standard error, the report says why, and `exit` holds
// the exit status. A machine with no device at all and no --device gives
// neither, and the instrument finds out for itself.
struct CardChoice {
    std::optional<devices::Card> card;
    std::optional<int> exit;
    std::vector<devices::Card> cards; // the machine's
};
CardChoice ChooseCard(const Options& options, const run::RunSettings& settings);

// The device that drives the screen: the card the X server names (DRI3);
// none where it does not say, and the display run then names the screen's
// OpenGL renderer once it is over.
std::optional<devices::Card> ScreenCard(const std::vector<devices::Card>& cards);
std::optional<run::DeviceInfo> ScreenDevice(const std::vector<devices::Card>& cards);

} // namespace cli
