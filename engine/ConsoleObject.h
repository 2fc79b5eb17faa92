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

    // Adds one line and its line break at the end and shows the end. This is
    // the classic way: the whole text is read and written again, so the cost
    // grows with the text. A console that can add at its end overrides it.
    virtual void AppendLine(const QString& line) {
        setText(Text() + line + QStringLiteral("\r\n"));
        setSelStart(static_cast<int>(Text().size()));
    }
};

} // namespace engine
