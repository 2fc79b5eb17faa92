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

} // namespace windows
