#pragma once

#include "platform/Controls.h"
#include "run/Verdict.h"

namespace windows {

// A results window's verdict, shown on its banner: a clean run on green, a run
// with errors on red, a run that concluded nothing on amber, so that pass and
// fail never look alike, whatever the text.
inline void ShowBanner(platform::Label& banner, run::Verdict verdict, std::uint64_t errors,
                       double seconds, const QString& device) {
    switch (verdict) {
    case run::Verdict::Clean:
        banner.setColors(QColor(0, 160, 0), Qt::white);
        break;
    case run::Verdict::Artifacts:
        banner.setColors(QColor(200, 0, 0), Qt::white);
        break;
    case run::Verdict::Stopped:
    case run::Verdict::Unchecked:
        banner.setColors(QColor(255, 191, 0), Qt::black);
        break;
    }
    banner.setCaption(run::Banner(verdict, errors, seconds, device));
}

} // namespace windows
