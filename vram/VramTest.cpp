// The VRAM test as an instrument of the runner: the run from start to end,
// and what it says of it (the progress line, the report section, the summary).
#include "vram/VramTest.h"

#include "run/RunPlan.h"
#include "vram/VulkanState.h"

#include <QJsonArray>
#include <cmath>
#include <stdexcept>

namespace vram {

// Carries a VRAM test from choosing the device to reporting on it. The constructor turns a Vulkan
// failure into refusal_ instead of throwing, and Run throws it if called all the same. Run needs
// its order: device, memory, pipeline, copy rate, the plain write of pass 0, then passes that
// check the last pattern and write the next. passes_, writes_, seconds_ and the tally fill up
// along the way, and the report methods read them afterwards, also when a run ended early.
VramTest::VramTest(VramSettings settings, VramLimits limits)
    : settings_(std::move(settings)), limits_(limits) {
    try {
        vk_ = std::make_unique<Vk>();
        chooseDevice();
    } catch (const std::exception& e) {
        refusal_ =
            QStringLiteral("Vulkan cannot be used: %1").arg(QString::fromLocal8Bit(e.what()));
    }
}

// Defined here because the header only declares Vk, and unique_ptr needs the complete type to
// delete it.
VramTest::~VramTest() = default;

void VramTest::Run(run::RunContext& ctx) {
    if (refusal_)
        throw std::runtime_error(refusal_->toStdString());
    // ProgressText uses the same default of 60; the two must agree, or the progress line shows
    // another length than the run has.
    const double seconds = settings_.seconds.value_or(60);
    createDevice();
    allocate(ctx);
    // A stop during the allocation ends the run before buffers are made for memory that may be
    // incomplete.
    if (stopped_)
        return;
    createPipeline();
    QString taken =
        QStringLiteral("Testing %1 of %2 in %3 %4")
            .arg(sizeText(allocation_.taken), device_.name)
            .arg(allocation_.chunks)
            .arg(allocation_.chunks == 1 ? QStringLiteral("chunk") : QStringLiteral("chunks"));
    // A size asked for that the device cannot hold is cut, and the user is
    // told: a run must not seem to have tested more than it did.
    if (settings_.bytes && *settings_.bytes > allocation_.target)
        taken += QStringLiteral(" (%1 was asked for; the device's memory holds %2)")
                     .arg(sizeText(*settings_.bytes), sizeText(vk_->facts.heapBytes));
    if (allocation_.refused)
        taken += QStringLiteral(" (the driver refused more memory; %1 was the target)")
                     .arg(sizeText(allocation_.target));
    ctx.Line(taken + QLatin1Char('.'));

    // Before pass 0, as the copies would destroy the pattern.
    measureCopyRate(ctx);
    // Nothing has been checked at this point, so passes_ is 0 and Concluded() stays false.
    if (fault_ || ctx.StopRequested())
        return;
    // The memory holds no known pattern yet, so the first step can only write.
    bool ok = step(ctx, 0, false);
    // Counts pass 0 as well, so it runs one ahead of passes_: a write and two checks give 3 writes
    // and 2 passes.
    if (ok)
        ++writes_;
    // With 60 s asked and steps of 40 s, pass 1 ends at 80 s, but only one pattern was checked, so
    // pass 2 still runs and the loop ends at 120 s. A limit on passes replaces the time
    // altogether. A stop noticed during a wait lets that pass finish and be counted, then ends the
    // loop.
    for (std::uint64_t pass = 1; ok && !stopped_; ++pass) {
        ctx.Progress(ProgressText(ctx.Elapsed()));
        ctx.Checkpoint();
        // The time is up only once the pattern and its complement were both
        // checked everywhere.
        if (limits_.passes ? passes_ >= *limits_.passes
                           : ctx.Elapsed() >= seconds && passes_ >= kPassesToConclude)
            break;
        if (ctx.StopRequested())
            break;
        ok = step(ctx, pass, true);
        if (ok)
            ++writes_;
        seconds_ = ctx.Elapsed();
    }
    // Set once more for the ways out that skip the line in the loop, such as a device lost during
    // pass 0.
    seconds_ = ctx.Elapsed();
    ctx.Progress(ProgressText(seconds_));
    ctx.Checkpoint();
}

std::optional<QString> VramTest::Fault() const {
    // A card that stopped responding comes before a disagreement found earlier by the host.
    if (fault_)
        return fault_;
    return host_.first;
}

std::optional<double> VramTest::CheckedRate() const {
    // No value instead of zero, so the report can tell "not measured" from slow.
    if (passes_ == 0 || checkSeconds_ <= 0)
        return std::nullopt;
    // Ten passes over 8 GiB in 4 s give 20 GiB/s; a byte counts once per pass though it is read
    // and rewritten. The cast comes first, so the product is worked out in double and cannot wrap.
    return static_cast<double>(passes_) * allocation_.taken / checkSeconds_;
}

QString VramTest::ProgressText(double elapsed) const {
    run::Progress progress;
    progress.at = QStringLiteral("VRAM %1").arg(sizeText(allocation_.taken));
    progress.pass = passes_;
    progress.errors = tally_.Errors();
    progress.elapsed = elapsed;
    progress.length = settings_.seconds.value_or(60);
    return run::ProgressWhere(progress);
}

QJsonObject VramTest::Section() const {
    // A missing value becomes JSON null, so its key is still there.
    auto optional = [](std::optional<double> v) { return v ? QJsonValue(*v) : QJsonValue(); };
    QJsonObject vram = tally_.ToJson();
    vram[QStringLiteral("device")] = device_.name;
    vram[QStringLiteral("type")] = device_.type;
    vram[QStringLiteral("software")] = device_.software;
    // JSON numbers are doubles here, which hold byte counts exactly up to 2^53.
    vram[QStringLiteral("bytes_tested")] = static_cast<double>(allocation_.taken);
    vram[QStringLiteral("memory")] =
        QJsonObject{{QStringLiteral("asked_bytes"),
                     settings_.bytes ? QJsonValue(static_cast<double>(*settings_.bytes))
                                     : QJsonValue()},
                    {QStringLiteral("target_bytes"), static_cast<double>(allocation_.target)},
                    {QStringLiteral("from"), allocation_.source},
                    {QStringLiteral("chunks"), allocation_.chunks},
                    {QStringLiteral("refused"), allocation_.refused}};
    vram[QStringLiteral("passes")] = static_cast<double>(passes_);
    vram[QStringLiteral("bytes_written")] = static_cast<double>(writes_ * allocation_.taken);
    vram[QStringLiteral("bytes_read")] = static_cast<double>(passes_ * allocation_.taken);
    vram[QStringLiteral("seconds")] = seconds_;
    vram[QStringLiteral("host_check")] =
        QJsonObject{{QStringLiteral("slices"), static_cast<double>(host_.slices)},
                    {QStringLiteral("bytes"), static_cast<double>(host_.bytes)},
                    {QStringLiteral("last_chunk_slices"),
                     static_cast<double>(host_.lastChunkSlices)},
                    {QStringLiteral("disagreements"), static_cast<double>(host_.disagreements)}};
    vram[QStringLiteral("rates")] =
        QJsonObject{{QStringLiteral("checked_bytes_per_second"), optional(CheckedRate())},
                    {QStringLiteral("copy_bytes_per_second"), optional(copyRate_)}};
    return QJsonObject{{QStringLiteral("vram"), vram}};
}

QStringList VramTest::Summary() const {
    auto rate = [](std::optional<double> r) {
        return r ? QStringLiteral("%1 GiB/s").arg(*r / kGiB, 0, 'f', 2)
                 : QStringLiteral("not measured");
    };
    QStringList lines;
    lines << QStringLiteral("VRAM test on %1: %2, %3, %4 errors in %5 s")
                 .arg(device_.name, sizeText(allocation_.taken))
                 .arg(passes_ == 1 ? QStringLiteral("1 pass")
                                   : QStringLiteral("%1 passes").arg(passes_))
                 .arg(static_cast<qulonglong>(tally_.Errors()))
                 .arg(seconds_, 0, 'f', 1)
          << QStringLiteral("Checked %1; the device copies %2")
                 .arg(rate(CheckedRate()), rate(copyRate_));
    // The time of the first error is dereferenced below without a test, so the tally must have one
    // whenever it keeps a word.
    if (!tally_.Kept().empty()) {
        const BadWord& w = tally_.Kept().front();
        // Padded with zeros to ten hex digits for the address and eight for the 32-bit words:
        // address 4108 prints as 0x000000100c.
        lines << QStringLiteral("First error at %1 s: address 0x%2, expected 0x%3, found 0x%4, "
                                "pass %5")
                     .arg(*tally_.FirstErrorSeconds(), 0, 'f', 1)
                     .arg(w.address, 10, 16, QLatin1Char('0'))
                     .arg(w.expected, 8, 16, QLatin1Char('0'))
                     .arg(w.actual, 8, 16, QLatin1Char('0'))
                     .arg(w.pass);
    }
    // Said only if slices were really compared and none disagreed; with the host's check off the
    // line is left out.
    if (host_.slices > 0 && !host_.first)
        lines << QStringLiteral("The host read back %1 in %2 slices and agreed with the card's "
                                "check on every one.")
                     .arg(sizeText(host_.bytes))
                     .arg(host_.slices);
    // Left out after a lost card, where the fault already says why the run ended early.
    if (passes_ < kPassesToConclude && !fault_)
        lines << QStringLiteral("The pattern and its complement were not both checked: no "
                                "conclusion.");
    lines << tally_.BitTable();
    return lines;
}

} // namespace vram
