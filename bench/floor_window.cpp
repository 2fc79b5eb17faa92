// The floor for start-up: plain Qt widgets showing the main window's captions
// in its fonts, sizes and places, as bench_startup describes them in the file
// named by the one argument. Nothing else: no controls of the program's own,
// no settings, no history.
#include <QApplication>
#include <QFile>
#include <QFont>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QFile file(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString());
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "usage: floor_window DESCRIPTION.json\n");
        return 2;
    }
    const QJsonObject description = QJsonDocument::fromJson(file.readAll()).object();
    const auto fontOf = [](const QJsonObject& o) {
        QFont font;
        font.fromString(o.value(QStringLiteral("font")).toString());
        return font;
    };
    QWidget window;
    window.setWindowTitle(description.value(QStringLiteral("title")).toString());
    window.setFont(fontOf(description));
    window.resize(description.value(QStringLiteral("width")).toInt(),
                  description.value(QStringLiteral("height")).toInt());
    for (const QJsonValue& v : description.value(QStringLiteral("widgets")).toArray()) {
        const QJsonObject o = v.toObject();
        const QString kind = o.value(QStringLiteral("kind")).toString();
        const QString text = o.value(QStringLiteral("text")).toString();
        QWidget* w = nullptr;
        if (kind == QLatin1String("label"))
            w = new QLabel(text, &window);
        else if (kind == QLatin1String("button"))
            w = new QPushButton(text, &window);
        else if (kind == QLatin1String("group"))
            w = new QGroupBox(text, &window);
        else if (kind == QLatin1String("text"))
            w = new QPlainTextEdit(text, &window);
        if (!w)
            continue;
        w->setFont(fontOf(o));
        w->setGeometry(o.value(QStringLiteral("x")).toInt(), o.value(QStringLiteral("y")).toInt(),
                       o.value(QStringLiteral("width")).toInt(),
                       o.value(QStringLiteral("height")).toInt());
    }
    window.show();
    return app.exec();
}
