#pragma once

#include <QString>

namespace engine {
class clsCorvane;
}

namespace windows {

// What the test window needs of whoever shows it: the engine, and a place for
// the score. The main window is one; the command line is another.
class TestHost {
public:
    virtual ~TestHost() = default;
    virtual engine::clsCorvane& Engine() = 0;
    virtual void ShowScore(const QString& caption) = 0;
};

// The host of a run without the main window: an engine of its own, and no
// score panel (the console says the score).
class EngineHost : public TestHost {
public:
    explicit EngineHost(engine::clsCorvane& engine) : engine_(engine) {}
    engine::clsCorvane& Engine() override { return engine_; }
    void ShowScore(const QString&) override {}

private:
    engine::clsCorvane& engine_;
};

} // namespace windows
