#pragma once

#include <QString>

namespace engine {

// The multi-line text display the engine reports to. The engine uses nothing
// else of it, so any control offering these members can be the console.
class ConsoleObject {
public:
    virtual ~ConsoleObject() = default;

    virtual void setLocked(bool locked) = 0;
    virtual QString Text() const = 0;
    virtual void setText(const QString& text) = 0;
    virtual void setSelStart(int position) = 0;
};

} // namespace engine
