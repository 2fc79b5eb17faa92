#include "platform/Controls.h"

#include "platform/Application.h"
#include "platform/Error.h"
#include "platform/Form.h"

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTextCursor>

#include <algorithm>
#include <optional>
#include <utility>

namespace platform {

namespace {

QRect toPixels(const TwipsRect& r) {
    return QRect(TwipsToPixels(r.left), TwipsToPixels(r.top), TwipsToPixels(r.width),
                 TwipsToPixels(r.height));
}

// The display form of a text: Qt's text views break lines on "\n" only.
QString displayText(const QString& text) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

// Where the text's line break number n (from 1) ends, counted as its display
// form counts them: carriage return and line feed together are one break,
// either alone is one too. The text's size when it has fewer.
qsizetype afterLineBreak(const QString& text, qsizetype n) {
    qsizetype i = 0;
    while (n > 0 && i < text.size()) {
        const QChar c = text[i++];
        if (c == QLatin1Char('\r') && i < text.size() && text[i] == QLatin1Char('\n'))
            ++i;
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            --n;
    }
    return i;
}

qsizetype countLineBreaks(const QString& text) {
    return text.count(QLatin1Char('\n')) + text.count(QLatin1Char('\r')) -
           text.count(QStringLiteral("\r\n"));
}

class LineWidget : public QWidget {
public:
    LineWidget(QWidget* parent, QLineF line, QColor colour, int width)
        : QWidget(parent), line_(line), colour_(colour), width_(width) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(QPen(colour_, width_, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(line_.translated(-pos()));
    }

private:
    QLineF line_;
    QColor colour_;
    int width_;
};

// A click on a widget that has no click of its own: the left button pressed
// and released over it.
class ClickFilter : public QObject {
public:
    ClickFilter(QWidget* widget, std::function<void()> clicked)
        : QObject(widget), widget_(widget), clicked_(std::move(clicked)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != widget_)
            return false;
        if (event->type() == QEvent::MouseButtonPress) {
            pressed_ = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const bool click = pressed_ && mouse->button() == Qt::LeftButton &&
                               widget_->rect().contains(mouse->position().toPoint());
            pressed_ = false;
            if (click)
                clicked_();
        }
        return false;
    }

private:
    QWidget* widget_;
    std::function<void()> clicked_;
    bool pressed_ = false;
};

} // namespace

// ---- Control

Control::Control(QWidget* widget, const TwipsRect& rect) : widget_(widget) {
    widget->setGeometry(toPixels(rect));
    widget->show();
}

QWidget* Control::Widget() const {
    return widget_.data();
}

QWidget* Control::checked() const {
    if (widget_.isNull())
        throw Error(err::ObjectNotSet);
    return widget_.data();
}

void Control::setVisible(bool visible) {
    checked()->setVisible(visible);
}

void Control::setPixelGeometry(const QRect& rect) {
    checked()->setGeometry(rect);
}

QWidget* ContainerOf(const Form& form) {
    if (!form.Widget())
        throw Error(err::ObjectNotSet);
    return form.Widget();
}

// ---- Label

Label::Label(QWidget* container, const TwipsRect& rect, const QString& caption)
    : Control(new QLabel(caption, container), rect) {
    label()->setAttribute(Qt::WA_TranslucentBackground);
    label()->setAutoFillBackground(false);
    label()->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label()->setWordWrap(true);
}

QLabel* Label::label() const {
    return static_cast<QLabel*>(checked());
}

QString Label::Caption() const {
    return label()->text();
}

void Label::setCaption(const QString& caption) {
    label()->setText(caption);
    if (autoSize_)
        label()->adjustSize();
}

void Label::setForeColor(const QColor& colour) {
    QPalette palette = label()->palette();
    palette.setColor(QPalette::WindowText, colour);
    label()->setPalette(palette);
}

void Label::setColors(const QColor& back, const QColor& fore) {
    QPalette palette = label()->palette();
    palette.setColor(QPalette::Window, back);
    palette.setColor(QPalette::WindowText, fore);
    label()->setPalette(palette);
    // Made see-through for the captions on a form's colour; this one has a
    // colour of its own.
    label()->setAttribute(Qt::WA_TranslucentBackground, false);
    label()->setAttribute(Qt::WA_NoSystemBackground, false);
    label()->setAutoFillBackground(true);
}

void Label::setFont(const QFont& font) {
    label()->setFont(font);
    if (autoSize_)
        label()->adjustSize();
}

void Label::setAlignment(Qt::Alignment alignment) {
    label()->setAlignment(alignment);
}

void Label::onClick(std::function<void()> handler) {
    QLabel* link = label();
    if (!click_) {
        QFont font = link->font();
        font.setUnderline(true);
        link->setFont(font);
        link->setCursor(Qt::PointingHandCursor);
        link->installEventFilter(new ClickFilter(link, [this] {
            if (click_)
                Dispatch(click_);
        }));
    }
    click_ = std::move(handler);
}

void Label::setAutoSize(bool on) {
    autoSize_ = on;
    label()->setWordWrap(!on);
    if (on)
        label()->adjustSize();
}

// ---- TextBox

TextBox::TextBox(QWidget* container, const TwipsRect& rect)
    : Control(new QPlainTextEdit(container), rect) {
    edit()->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    edit()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit()->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit()->setUndoRedoEnabled(false);
    // The last line break leaves one more (empty) block after the last line.
    edit()->setMaximumBlockCount(kMaxLines + 1);
}

namespace {
// The text boxes holding lines their view does not show yet.
QSet<TextBox*>& withUnshownLines() {
    static QSet<TextBox*> boxes;
    return boxes;
}

std::function<void(const TextBox&)>& lineHook() {
    static std::function<void(const TextBox&)> hook;
    return hook;
}
} // namespace

void testing::SetTextBoxLineHook(std::function<void(const TextBox&)> heard) {
    lineHook() = std::move(heard);
}

TextBox::~TextBox() {
    withUnshownLines().remove(this);
}

void TextBox::ShowUnshownLines(const QWidget* window) {
    for (TextBox* box : withUnshownLines().values())
        if (box->Widget() && box->Widget()->window() == window)
            box->showUnshown();
}

void TextBox::showUnshown() {
    withUnshownLines().remove(this);
    if (unshown_.isEmpty())
        return;
    QPlainTextEdit* view = edit();
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(displayText(std::exchange(unshown_, QString())));
    unshownBreaks_ = 0;
    view->setTextCursor(cursor);
    view->ensureCursorVisible();
}

QPlainTextEdit* TextBox::edit() const {
    return static_cast<QPlainTextEdit*>(checked());
}

void TextBox::setLocked(bool locked) {
    locked_ = locked;
    // Locked text can still be read, selected, copied and scrolled.
    edit()->setReadOnly(locked);
    if (locked)
        edit()->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void TextBox::keepLastLines() {
    if (lineBreaks_ <= kMaxLines)
        return;
    // Qt drops the start of a string it alone holds without moving the rest.
    text_.remove(0, afterLineBreak(text_, lineBreaks_ - kMaxLines));
    lineBreaks_ = kMaxLines;
}

void TextBox::setText(const QString& text) {
    showUnshown();
    QPlainTextEdit* view = edit();
    const QString old = std::exchange(text_, text);
    lineBreaks_ = countLineBreaks(text_);
    keepLastLines();
    // Appending is by far the common change: add only the new part, so a long
    // console is not laid out again for every line.
    if (!old.isEmpty() && text.startsWith(old) && !old.endsWith(QLatin1Char('\r'))) {
        QTextCursor cursor(view->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(displayText(text.mid(old.size())));
    } else {
        view->setPlainText(displayText(text));
    }
}

void TextBox::AppendLine(const QString& line) {
    addLine(line);
    if (lineHook())
        lineHook()(*this);
}

void TextBox::addLine(const QString& line) {
    // A carriage return left at the end would join the new line feed; the
    // text is then shown again whole.
    if (text_.endsWith(QLatin1Char('\r'))) {
        ConsoleObject::AppendLine(line);
        return;
    }
    QPlainTextEdit* view = edit();
    const QString added = line + QStringLiteral("\r\n");
    text_ += added;
    const qsizetype breaks = countLineBreaks(added);
    lineBreaks_ += breaks;
    keepLastLines();
    // Under a window that covers it, nobody sees the view: the lines wait,
    // and go in at once when its painting resumes. A line laid out and
    // scrolled to costs far more than a string added to.
    if (!view->window()->updatesEnabled()) {
        unshown_ += added;
        unshownBreaks_ += breaks;
        // The view keeps its last lines only; so do the waiting ones.
        if (unshownBreaks_ > kMaxLines) {
            unshown_.remove(0, afterLineBreak(unshown_, unshownBreaks_ - kMaxLines));
            unshownBreaks_ = kMaxLines;
        }
        withUnshownLines().insert(this);
        return;
    }
    showUnshown();
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(displayText(added));
    view->setTextCursor(cursor);
    view->ensureCursorVisible();
}

void TextBox::setSelStart(int position) {
    showUnshown();
    position = qBound(0, position, int(text_.size()));
    // A carriage return before a line feed is one line break on the screen.
    int shown = position;
    for (int i = 0; i + 1 < position; ++i)
        if (text_[i] == QLatin1Char('\r') && text_[i + 1] == QLatin1Char('\n'))
            --shown;
    QPlainTextEdit* view = edit();
    QTextCursor cursor(view->document());
    cursor.setPosition(qMin(shown, view->document()->characterCount() - 1));
    view->setTextCursor(cursor);
    view->ensureCursorVisible();
}

void TextBox::setColors(const QColor& back, const QColor& fore) {
    QPalette palette = edit()->palette();
    palette.setColor(QPalette::Base, back);
    palette.setColor(QPalette::Text, fore);
    edit()->setPalette(palette);
}

void TextBox::setFont(const QFont& font) {
    edit()->setFont(font);
}

// ---- CommandButton

CommandButton::CommandButton(QWidget* container, const TwipsRect& rect, const QString& caption)
    : Control(new QPushButton(caption, container), rect) {
    QObject::connect(Button(), &QPushButton::clicked, Button(), [this] {
        if (click_)
            Dispatch(click_);
    });
}

QPushButton* CommandButton::Button() const {
    return static_cast<QPushButton*>(checked());
}

QString CommandButton::Caption() const {
    return Button()->text();
}

void CommandButton::setFaceColor(const QColor& colour) {
    // Through the palette, not a style sheet: a style sheet costs the start
    // of the program more than all the rest of its window.
    QPalette palette = Button()->palette();
    palette.setColor(QPalette::Button, colour);
    palette.setColor(QPalette::ButtonText, Qt::black);
    Button()->setPalette(palette);
}

void CommandButton::setFont(const QFont& font) {
    Button()->setFont(font);
}

void CommandButton::onClick(std::function<void()> handler) {
    click_ = std::move(handler);
}

// ---- Frame

Frame::Frame(QWidget* container, const TwipsRect& rect, const QString& caption)
    : Control(new QGroupBox(caption, container), rect) {}

void Frame::setColors(const QColor& back, const QColor& fore) {
    auto* box = static_cast<QGroupBox*>(checked());
    QPalette palette = box->palette();
    palette.setColor(QPalette::Window, back);
    palette.setColor(QPalette::WindowText, fore);
    box->setPalette(palette);
    box->setAutoFillBackground(true);
}

// ---- Line

Line::Line(QWidget* container, double x1, double y1, double x2, double y2, const QColor& colour,
           int width)
    : Control(new LineWidget(container,
                             QLineF(TwipsToPixels(x1), TwipsToPixels(y1), TwipsToPixels(x2),
                                    TwipsToPixels(y2)),
                             colour, width),
              TwipsRect{qMin(x1, x2) - 45, qMin(y1, y2) - 45, qAbs(x2 - x1) + 90,
                        qAbs(y2 - y1) + 90}) {}

// ---- Image

Image::Image(QWidget* container, const TwipsRect& rect, const QImage& picture)
    : Control(new QLabel(container), rect) {
    auto* label = static_cast<QLabel*>(checked());
    label->setPixmap(QPixmap::fromImage(picture));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

// ---- FileListBox

FileListBox::FileListBox(QWidget* container, const TwipsRect& rect)
    : Control(new QWidget(container), rect) {}

namespace {

void checkFolder(const QDir& dir) {
    if (!dir.exists() || !dir.isReadable())
        throw Error(76, QStringLiteral("Path not found"));
}

// A file name against one wildcard pattern, in any letter case: * stands for
// any run of characters, ? for one, [...] for one of a set (a leading ! or ^
// turns it round). Matched by hand: a regular expression engine would be
// loaded into every start just for this.
bool wildcardMatch(QStringView name, QStringView pattern) {
    qsizetype n = 0, p = 0, starP = -1, starN = 0;
    auto same = [](QChar a, QChar b) { return a.toCaseFolded() == b.toCaseFolded(); };
    // Whether name[n] is in the set at pattern[p] ('['); its end goes to *end.
    auto inSet = [&](QChar c, qsizetype at, qsizetype* end) {
        qsizetype i = at + 1;
        const bool negated = i < pattern.size() &&
                             (pattern[i] == QLatin1Char('!') || pattern[i] == QLatin1Char('^'));
        if (negated)
            ++i;
        bool found = false;
        const qsizetype first = i;
        for (; i < pattern.size() && (i == first || pattern[i] != QLatin1Char(']')); ++i) {
            if (i + 2 < pattern.size() && pattern[i + 1] == QLatin1Char('-') &&
                pattern[i + 2] != QLatin1Char(']')) {
                const QChar f = c.toCaseFolded();
                found |= f >= pattern[i].toCaseFolded() && f <= pattern[i + 2].toCaseFolded();
                i += 2;
            } else {
                found |= same(c, pattern[i]);
            }
        }
        if (i >= pattern.size())
            return std::optional<bool>(); // no closing bracket: a plain '['
        *end = i + 1;
        return std::optional<bool>(found != negated);
    };
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            starP = ++p;
            starN = n;
            continue;
        }
        if (p < pattern.size()) {
            qsizetype end = p + 1;
            std::optional<bool> set;
            if (pattern[p] == QLatin1Char('['))
                set = inSet(name[n], p, &end);
            const bool one =
                set ? *set : pattern[p] == QLatin1Char('?') || same(pattern[p], name[n]);
            if (one) {
                p = end;
                ++n;
                continue;
            }
        }
        if (starP < 0)
            return false;
        p = starP;
        n = ++starN;
    }
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

} // namespace

void FileListBox::setPath(const QString& path) {
    checkFolder(QDir(path));
    path_ = path;
    stale_ = true;
}

void FileListBox::setPattern(const QString& pattern) {
    pattern_ = pattern;
    stale_ = true;
}

const QStringList& FileListBox::names() const {
    if (stale_) {
        names_ = ListFiles(path_, pattern_);
        stale_ = false;
    }
    return names_;
}

QStringList ListFiles(const QString& folder, const QString& patterns) {
    QDir dir(folder);
    checkFolder(dir);
    const QStringList wanted = patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    const QFileInfoList entries = dir.entryInfoList(
        QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    QStringList names;
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        const bool brokenLink = entry.isSymLink() && !entry.exists();
        if (!(entry.isFile() || brokenLink) || name.startsWith(QLatin1Char('.')))
            continue;
        if (wanted.isEmpty() || std::any_of(wanted.begin(), wanted.end(), [&](const QString& w) {
                return wildcardMatch(name, QStringView(w).trimmed());
            }))
            names.append(name);
    }
    return names;
}

std::optional<QString> FolderProblem(const QString& folder) {
    const QFileInfo info(folder);
    if (!info.exists())
        return QStringLiteral("it does not exist");
    if (!info.isDir())
        return QStringLiteral("it is not a folder");
    if (!info.isReadable() || !info.isExecutable())
        return QStringLiteral("permission denied");
    return std::nullopt;
}

QStringList ListBitmaps(const QStringList& folders, QStringList* notes) {
    QStringList paths;
    QHash<QString, QString> firstFolder; // by the name in lower case
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const QString& folder = folders[i];
        QStringList names;
        if (i == 0) {
            names = ListFiles(folder, QStringLiteral("*.bmp"));
        } else {
            if (!QFileInfo::exists(folder))
                continue;
            try {
                names = ListFiles(folder, QStringLiteral("*.bmp"));
            } catch (const Error& e) {
                if (notes)
                    *notes << QStringLiteral("cannot list the folder %1: %2")
                                  .arg(folder, FolderProblem(folder).value_or(e.Description()));
                continue;
            }
        }
        const QDir dir(folder);
        for (const QString& name : names) {
            const QString key = name.toLower();
            if (firstFolder.contains(key)) {
                if (notes)
                    *notes << QStringLiteral("%1 is not tested: a bitmap of the same name comes "
                                             "first from %2")
                                  .arg(dir.filePath(name), firstFolder.value(key));
                continue;
            }
            firstFolder.insert(key, folder);
            paths << dir.filePath(name);
        }
    }
    return paths;
}

qint16 FileListBox::ListCount() const {
    if (names().size() > 32767)
        throw Error(err::Overflow);
    return static_cast<qint16>(names().size());
}

QString FileListBox::List(int index) const {
    if (index < 0 || index >= names().size())
        throw Error(err::SubscriptOutOfRange);
    return names().at(index);
}

} // namespace platform
