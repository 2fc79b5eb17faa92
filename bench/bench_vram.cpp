// The VRAM test's speed beside its floor: the bytes it checks per second
// against the rate at which the same device reads and writes the same bytes
// with the plainest compute pass (VramFloor.h), the two run in turn pair by
// pair; beside them the rate at which the device copies memory with
// vkCmdCopyBuffer, measured in each run of the test. Reports each pair, then
// the medians and their spread.
//
//   bench_vram [--repetitions N] [--size MiB] [--passes N]
#include "bench/Pairs.h"
#include "bench/VramFloor.h"
#include "run/QuietContext.h"
#include "vram/VramTest.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

double median(const std::vector<double>& v) {
    return SpreadOf(v).median;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int repetitions = 7, sizeMiB = 256, passes = 6;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const int value = args[i + 1].toInt();
        if (args[i] == QLatin1String("--repetitions"))
            repetitions = value;
        else if (args[i] == QLatin1String("--size"))
            sizeMiB = value;
        else if (args[i] == QLatin1String("--passes"))
            passes = value;
    }
    if (repetitions < 1 || sizeMiB < 1 || passes < 1) {
        std::fprintf(stderr, "usage: bench_vram [--repetitions N] [--size MiB] [--passes N]\n");
        return 2;
    }

    // The benchmark measures the device the suite has, lavapipe where there
    // is no card; it is named in the output.
    std::vector<double> checked, copied, ratios, unchecked, hostShare, plain, overPlain;
    QString device;
    // Each repetition runs twice, with and without the host's check of a
    // slice after each pass, in turn: what that check costs the run.
    for (int r = 0; r < 2 * repetitions; ++r) {
        const bool hostCheck = r % 2 == 0;
        vram::VramSettings settings;
        settings.allowSoftware = true;
        settings.bytes = static_cast<std::uint64_t>(sizeMiB) << 20;
        vram::VramLimits limits;
        limits.passes = passes;
        limits.hostCheck = hostCheck;
        auto test = std::make_unique<vram::VramTest>(settings, limits);
        if (const auto refusal = test->Refusal()) {
            std::fprintf(stderr, "bench_vram: %s: figures would mean nothing\n",
                         qPrintable(*refusal));
            return 1;
        }
        device = test->Device()->name;
        run::QuietContext ctx;
        test->Run(ctx);
        if (test->Fault() || test->Errors() != 0 || !test->CheckedRate() || !test->CopyRate()) {
            std::fprintf(stderr,
                         "bench_vram: the run failed (%s, %llu errors): figures would mean "
                         "nothing\n",
                         qPrintable(test->Fault().value_or(QStringLiteral("no fault"))),
                         static_cast<unsigned long long>(test->Errors()));
            return 1;
        }
        if (!hostCheck) {
            unchecked.push_back(*test->CheckedRate());
            continue;
        }
        // The host's own time on its slices beside the device's on the passes.
        hostShare.push_back(test->HostChecked().seconds /
                            (double(test->Passes()) * double(test->Taken().taken) /
                             *test->CheckedRate()));
        checked.push_back(*test->CheckedRate());
        copied.push_back(*test->CopyRate());
        ratios.push_back(checked.back() / copied.back());
        // The floor on the same bytes, between this run and the next, once
        // this run's memory was given back.
        const std::uint64_t taken = test->Taken().taken;
        test.reset();
        const VramFloorRate floor = PlainComputeRate(device, taken, passes);
        if (!floor.bytesPerSecond) {
            std::fprintf(stderr, "bench_vram: the plain compute pass failed (%s): figures would "
                                 "mean nothing\n",
                         qPrintable(floor.failure));
            return 1;
        }
        plain.push_back(*floor.bytesPerSecond);
        overPlain.push_back(checked.back() / plain.back());
        std::printf("run %d: checked %.2f GiB/s, plain read and write %.2f GiB/s (ratio %.3f), "
                    "copied %.2f GiB/s (ratio %.3f)\n",
                    r / 2 + 1, checked.back() / (1 << 30), plain.back() / (1 << 30),
                    overPlain.back(), copied.back() / (1 << 30), ratios.back());
    }
    std::printf("%s, %d MiB, %d passes per run, %d runs\n", qPrintable(device), sizeMiB, passes,
                repetitions);
    std::printf("checked bytes per second: median %.2f GiB/s (%.2f to %.2f)\n",
                median(checked) / (1 << 30),
                *std::min_element(checked.begin(), checked.end()) / (1 << 30),
                *std::max_element(checked.begin(), checked.end()) / (1 << 30));
    std::printf("vkCmdCopyBuffer: median %.2f GiB/s (%.2f to %.2f)\n", median(copied) / (1 << 30),
                *std::min_element(copied.begin(), copied.end()) / (1 << 30),
                *std::max_element(copied.begin(), copied.end()) / (1 << 30));
    std::printf("ratio to the copy: median %.3f (%.3f to %.3f)\n", median(ratios),
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    const Spread p = SpreadOf(plain), o = SpreadOf(overPlain);
    std::printf("plain compute read and write of the same bytes: median %.2f GiB/s (%.2f to "
                "%.2f)\n",
                p.median / (1 << 30), p.low / (1 << 30), p.high / (1 << 30));
    std::printf("ratio to the plain read and write: median %.3f (%.3f to %.3f), %d pairs; goal "
                "0.85\n",
                o.median, o.low, o.high, repetitions);
    std::vector<double> withWithout;
    for (std::size_t i = 0; i < std::min(checked.size(), unchecked.size()); ++i)
        withWithout.push_back(checked[i] / unchecked[i]);
    std::printf("host check of a slice after each pass: checked rate with / without it: median "
                "%.3f (%.3f to %.3f); the host's own time: median %.4f of the device's "
                "(%.4f to %.4f)\n",
                median(withWithout), *std::min_element(withWithout.begin(), withWithout.end()),
                *std::max_element(withWithout.begin(), withWithout.end()), median(hostShare),
                *std::min_element(hostShare.begin(), hostShare.end()),
                *std::max_element(hostShare.begin(), hostShare.end()));
    return 0;
}
