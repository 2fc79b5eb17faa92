/*
 * Lays a run's artifact maps out in a scrolling two-column grid, each map on the left and its
 * overlay on the right under a caption with the counts. The constructor only stores the data;
 * InitializeComponent builds the widgets from it, and Form_Resize keeps the scroll area as large
 * as the window.
 */
#include "windows/history/frmRunMaps.h"

#include "platform/Controls.h"

#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>

namespace windows {

namespace {
const QColor kGreen(0, 255, 0);
const QColor kBlack(0, 0, 0);
} // namespace

frmRunMaps::frmRunMaps(QString title, std::vector<report::MapPicture> maps)
    : title_(std::move(title)), maps_(std::move(maps)) {}

// Unloads here because, once this destructor ends, the members are gone and virtual calls no
// longer reach this class.
frmRunMaps::~frmRunMaps() {
    Unload();
}

QString frmRunMaps::Caption() {
    return QStringLiteral("Artifact maps");
}

void frmRunMaps::InitializeComponent() {
    SetCaption(QStringLiteral("%1: %2").arg(Caption(), title_));
    SetWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    SetBackColor(kBlack);
    SetClientSize(10800, 7200);
    SetStartUpCentred();
    QWidget* form = platform::ContainerOf(*this);
    auto* area = new QScrollArea(form);
    area->setWidgetResizable(true);
    area->setStyleSheet(QStringLiteral("QScrollArea, QWidget#maps { background: black; } "
                                       "QLabel { color: #00ff00; }"));
    // Made without a parent: setWidget below hands it to the scroll area, which then deletes it.
    auto* inside = new QWidget;
    inside->setObjectName(QStringLiteral("maps"));
    auto* grid = new QGridLayout(inside);
    // Each map takes two rows: the first has its caption in row 0 and pictures in row 1, the
    // second rows 2 and 3.
    int row = 0;
    for (const report::MapPicture& map : maps_) {
        auto* caption = new QLabel(QStringLiteral("%1: %2 artifacts in %3 checks")
                                       .arg(map.file)
                                       .arg(map.artifacts)
                                       .arg(map.checks));
        grid->addWidget(caption, row++, 0, 1, 2);
        auto* picture = new QLabel;
        picture->setObjectName(QStringLiteral("map"));
        picture->setPixmap(QPixmap::fromImage(map.map));
        picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(picture, row, 0);
        auto* overlay = new QLabel;
        overlay->setObjectName(QStringLiteral("overlay"));
        if (map.overlay.isNull())
            overlay->setText(QStringLiteral("(no overlay: the picture was not there)"));
        else
            overlay->setPixmap(QPixmap::fromImage(map.overlay));
        overlay->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(overlay, row++, 1);
    }
    if (maps_.empty())
        grid->addWidget(new QLabel(QStringLiteral("This run kept no maps.")), 0, 0);
    // After two maps row is 4, an empty row that takes the spare height; empty column 2 takes the
    // spare width, so the pictures stay together at the top left.
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(2, 1);
    area->setWidget(inside);
    scroll_ = area;
}

void frmRunMaps::Form_Resize() {
    // A resize that comes before InitializeComponent has set scroll_ finds it null and does
    // nothing.
    if (Widget() && scroll_)
        scroll_->setGeometry(QRect(QPoint(0, 0), Widget()->size()));
}

} // namespace windows
