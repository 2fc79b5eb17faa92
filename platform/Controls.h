#pragma once

#include "engine/ConsoleObject.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QGroupBox;

namespace platform {

class Form;

// Where a control sits inside its container, in twips.
struct TwipsRect {
    double left, top, width, height;
};

// The common part of the controls: a thin handle on one Qt widget, which the
// window owns. A handle whose window was unloaded raises error 91.
class Control {
public:
    virtual ~Control() = default;
    QWidget* Widget() const;
    void setVisible(bool visible);
    // Places the control in its container's pixels, for a layout that
    // follows the window's size.
    void setPixelGeometry(const QRect& rect);

protected:
    Control(QWidget* widget, const TwipsRect& rect);
    QWidget* checked() const;

private:
    QPointer<QWidget> widget_;
};

// A container's widget: the form's own or a frame's.
QWidget* ContainerOf(const Form& form);

class Label : public Control {
public:
    Label(QWidget* container, const TwipsRect& rect, const QString& caption);
    QString Caption() const;
    void setCaption(const QString& caption);
    void setForeColor(const QColor& colour);
    // The text on a background of its own, filled.
    void setColors(const QColor& back, const QColor& fore);
    void setFont(const QFont& font);
    void setAlignment(Qt::Alignment alignment);
    // The label takes the size of its text whenever the text changes.
    void setAutoSize(bool on);
    // A label that acts as a link: underlined, a hand cursor, and the handler
    // runs at the dispatch boundary when it is clicked.
    void onClick(std::function<void()> handler);

private:
    QLabel* label() const;
    bool autoSize_ = false;
    std::function<void()> click_;
};

// The multi-line text box. Its text keeps carriage return and line feed as
// written; SelStart counts characters of that text. It keeps the last
// kMaxLines lines, so that a console written to for days neither grows
// without end nor costs more for each new line than for the first.
class TextBox : public Control, public engine::ConsoleObject {
public:
    static constexpr int kMaxLines = 1000;

    TextBox(QWidget* container, const TwipsRect& rect);
    ~TextBox() override;
    TextBox(const TextBox&) = delete;
    TextBox& operator=(const TextBox&) = delete;
    void setLocked(bool locked) override;
    bool Locked() const { return locked_; }
    QString Text() const override { return text_; }
    void setText(const QString& text) override;
    void setSelStart(int position) override;
    void AppendLine(const QString& line) override;
    void setColors(const QColor& back, const QColor& fore);
    void setFont(const QFont& font);

    // Puts the lines added while the window's painting was paused (a
    // window covers it) into the view: run before its painting resumes.
    static void ShowUnshownLines(const QWidget* window);

private:
    QPlainTextEdit* edit() const;
    void keepLastLines();
    void showUnshown();
    void addLine(const QString& line);
    QString text_;
    qsizetype lineBreaks_ = 0; // in text_
    // The end of text_ not yet in the view, and its line breaks.
    QString unshown_;
    qsizetype unshownBreaks_ = 0;
    bool locked_ = false;
};

namespace testing {
// Runs `heard` after every line a text box is given, whether its view shows
// it yet or not: a test acts at the stage of a run that a console line names.
// An empty function ends it.
void SetTextBoxLineHook(std::function<void(const TextBox&)> heard);
} // namespace testing

class CommandButton : public Control {
public:
    CommandButton(QWidget* container, const TwipsRect& rect, const QString& caption);
    QString Caption() const;
    // Graphical style: a flat face of the given colour with a raised edge.
    void setFaceColor(const QColor& colour);
    void setFont(const QFont& font);
    // The Click handler runs at the dispatch boundary.
    void onClick(std::function<void()> handler);
    QPushButton* Button() const;

private:
    std::function<void()> click_;
};

class Frame : public Control {
public:
    Frame(QWidget* container, const TwipsRect& rect, const QString& caption);
    void setColors(const QColor& back, const QColor& fore);
};

class Line : public Control {
public:
    // From (x1, y1) to (x2, y2) in twips.
    Line(QWidget* container, double x1, double y1, double x2, double y2, const QColor& colour,
         int width);
};

class Image : public Control {
public:
    Image(QWidget* container, const TwipsRect& rect, const QImage& picture);
};

// Lists the regular files of a folder whose names match a pattern, in name
// order. A link that points nowhere is listed too, so that a broken bitmap
// gets named rather than silently skipped.
class FileListBox : public Control {
public:
    FileListBox(QWidget* container, const TwipsRect& rect);
    QString Path() const { return path_; }
    void setPath(const QString& path);
    QString Pattern() const { return pattern_; }
    void setPattern(const QString& pattern);
    qint16 ListCount() const;
    QString List(int index) const;

private:
    // The folder is listed when the list is read, once for the path and
    // pattern set together.
    const QStringList& names() const;
    QString path_;
    QString pattern_ = QStringLiteral("*.*");
    mutable QStringList names_;
    mutable bool stale_ = true;
};

// The names of a folder's regular files that match the patterns (separated
// by ';'), in name order, hidden files left out; what a FileListBox lists.
// Raises 76 when the folder cannot be read.
QStringList ListFiles(const QString& folder, const QString& patterns);

// Why a folder cannot be listed ("it does not exist", "permission
// denied"); nothing when it can.
std::optional<QString> FolderProblem(const QString& folder);

// The test bitmaps (*.bmp) of the folders as full paths: each folder's in name
// order, the folders in the order given. Maps and reports name a bitmap by
// its file name, so a name found in an earlier folder is left out of a later
// one. A later folder that does not exist is passed over; one that cannot be
// listed, or a name left out, is told in `notes`. Raises 76 when the first
// folder cannot be read.
QStringList ListBitmaps(const QStringList& folders, QStringList* notes);

} // namespace platform
