/*
 * Finds the graphics card a command is about, in three ways: by printing the machine's list, by
 * picking a run's card, and by asking which card drives the screen. ListDevices and ChooseCard
 * each enumerate the machine afresh. The screen lookups search a list the caller passes in, such
 * as the one ChooseCard returns in `cards`.
 */
#include "cli/CardCommand.h"

#include "devices/Enumerate.h"
#include "gpu/GpuTest.h"
#include "platform/ScreenDevice.h"
#include "sensors/DrmCards.h"
#include "run/Verdict.h"

#include <cstdio>

namespace cli {

namespace {

void toStderr(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stderr);
}

} // namespace

int ListDevices() {
    const devices::Machine machine = devices::Enumerate();
    // What one interface could not say is worth a line only when the list
    // lacks a device because of it.
    for (const QString& problem : machine.problems)
        toStderr(QStringLiteral("quorrel: %1\n").arg(problem));
    if (machine.cards.empty()) {
        toStderr(QStringLiteral("quorrel: no graphics device was found.\n"));
        return run::ExitStatus(run::Outcome::NoConclusion);
    }
    std::fputs(devices::Table(machine.cards).toLocal8Bit().constData(), stdout);
    return run::ExitStatus(run::Outcome::Clean);
}

CardChoice ChooseCard(const Options& options, const run::RunSettings& settings) {
    const devices::Machine machine = devices::Enumerate();
    devices::Choice choice = devices::Choose(machine.cards, options.device.value_or(QString()));
    // Without --device `card` may be empty here while `exit` stays unset, so test `exit`, not
    // `card`, to learn that the run cannot start.
    if (choice.card || !options.device)
        return {choice.card, std::nullopt, machine.cards};
    CardChoice out;
    out.cards = machine.cards;
    out.exit = run::Runner::CannotStart(settings, choice.error);
    toStderr(machine.cards.empty()
                 ? QStringLiteral("This machine has no graphics device.\n")
                 : QStringLiteral("The devices:\n%1").arg(devices::Table(machine.cards)));
    return out;
}

std::optional<devices::Card> ScreenCard(const std::vector<devices::Card>& cards) {
    // The screen's address is normalised but c.pci is compared as stored, so it must already be in
    // that form. Cards without an address are passed over.
    if (const std::optional<QString> pci = platform::ScreenDrmDevice())
        for (const devices::Card& c : cards)
            if (!c.pci.isEmpty() && c.pci == sensors::NormalPciAddress(*pci))
                return c;
    return std::nullopt;
}

std::optional<run::DeviceInfo> ScreenDevice(const std::vector<devices::Card>& cards) {
    if (const std::optional<devices::Card> card = ScreenCard(cards))
        return card->Info();
    return std::nullopt;
}

} // namespace cli
