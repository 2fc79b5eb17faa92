#pragma once

#include "engine/ConsoleObject.h"

#include <QString>

namespace selftest {

// A console that keeps nothing: for runs whose console lines are nobody's
// output.
class SilentConsole : public engine::ConsoleObject {
public:
    void setLocked(bool) override {}
    QString Text() const override { return {}; }
    void setText(const QString&) override {}
    void setSelStart(int) override {}
};

} // namespace selftest
