/*
 * Builds the MPR bottom bar once and then refreshes it from a Content value. The constructor
 * stacks the given strip, a slice row (plane chip, 1-based number, slider, count), a thin row of
 * sagittal and coronal sliders with fixed planes, and a size label. Each slider's valueChanged
 * becomes sliceChosen with its plane; the slice row's slider reads m_plane when it emits.
 * setContent shows or hides each row, retints the slice row only when its plane changes, and puts
 * each range and value on its slider through showOn.
 */
#include "pages/dicom_viewer/mpr/mpr_bar.h"

#include "pages/dicom_viewer/kit/bar_controls.h"
#include "pages/dicom_viewer/mpr/mpr_geometry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

using namespace BarControls;

namespace {
// The plane as the sheet's chip and slider rules name it.
const char *tintOf(qint64 plane)
{
    // Any value other than 1 or 2 takes the axial tint, including -1 and out-of-range planes.
    switch (plane) {
    case 1: return "sagittal";
    case 2: return "coronal";
    default: return "axial";
    }
}
}  // namespace

MprBar::MprBar(QWidget *strip, QWidget *parent) : QWidget(parent)
{
    QVBoxLayout *layout = barColumn(this, QStringLiteral("mprBar"), "viewerBar", QMargins(0, 4, 0, 6), 4);
    layout->addWidget(strip);

    m_sliceRow = new QWidget(this);
    m_sliceRow->setObjectName(QStringLiteral("mprSliceRow"));
    auto *row = new QHBoxLayout(m_sliceRow);
    row->setContentsMargins(8, 0, 8, 0);
    m_planeChip = chip(m_sliceRow, QStringLiteral("mprPlaneChip"));
    m_sliceNumber = numberLabel(m_sliceRow, QStringLiteral("mprSliceNumber"));
    // The slider starts with the axial tint while m_plane is -1. Since -1 never equals a shown
    // plane, the first setContent always retints it and sets the chip.
    m_slider = tintedSlider(m_sliceRow, QStringLiteral("mprSliceSlider"), tintOf(0));
    // m_plane is read when the signal fires, not when it is connected, so after a plane change
    // this one connection reports the new plane.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) { Q_EMIT sliceChosen(m_plane, value); });
    m_sliceCount = numberLabel(m_sliceRow, QStringLiteral("mprSliceCount"));
    row->addWidget(m_planeChip);
    row->addWidget(m_sliceNumber);
    row->addWidget(m_slider, 1);
    row->addWidget(m_sliceCount);
    layout->addWidget(m_sliceRow);

    m_thinRow = new QWidget(this);
    m_thinRow->setObjectName(QStringLiteral("mprThinRow"));
    auto *thin = new QHBoxLayout(m_thinRow);
    thin->setContentsMargins(8, 0, 8, 0);
    thin->setSpacing(6);
    QLabel *sagittalChip = chip(m_thinRow, QStringLiteral("mprSagittalChip"), 10);
    sagittalChip->setText(QStringLiteral("Sag"));
    tintChip(sagittalChip, tintOf(1));
    m_sagittal = tintedSlider(m_thinRow, QStringLiteral("mprSagittalSlider"), tintOf(1), true);
    QLabel *coronalChip = chip(m_thinRow, QStringLiteral("mprCoronalChip"), 10);
    coronalChip->setText(QStringLiteral("Cor"));
    tintChip(coronalChip, tintOf(2));
    m_coronal = tintedSlider(m_thinRow, QStringLiteral("mprCoronalSlider"), tintOf(2), true);
    // These two always report planes 1 and 2, whatever the slice row shows.
    connect(m_sagittal, &QSlider::valueChanged, this, [this](int value) { Q_EMIT sliceChosen(1, value); });
    connect(m_coronal, &QSlider::valueChanged, this, [this](int value) { Q_EMIT sliceChosen(2, value); });
    thin->addWidget(sagittalChip);
    thin->addWidget(m_sagittal, 1);
    thin->addSpacing(8);
    thin->addWidget(coronalChip);
    thin->addWidget(m_coronal, 1);
    layout->addWidget(m_thinRow);

    m_size = panelText(this, QStringLiteral("mprVolumeSize"), QString(), 11);
    m_size->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_size);
}

void MprBar::setContent(const Content &content)
{
    // last is an index, not a count: a plane of one slice has last 0, so its row hides.
    m_sliceRow->setVisible(content.last > 0);
    if (content.last > 0) {
        if (m_plane != content.plane) {
            // Another plane: the slider's colour and target change together.
            tintSlider(m_slider, tintOf(content.plane));
            m_plane = content.plane;
            m_planeChip->setText(MprGeometry::planeName(int(content.plane)));
            tintChip(m_planeChip, tintOf(content.plane));
        }
        // The labels are 1-based: slice 0 of a plane whose last index is 99 reads "1" and "100".
        m_sliceNumber->setText(QString::number(content.slice + 1));
        m_sliceCount->setText(QString::number(content.last + 1));
        showOn(m_slider, 0, int(content.last), int(content.slice));
    }

    m_thinRow->setVisible(content.thin);
    if (content.thin) {
        // The thin sliders are only filled while their row is visible. A hidden row keeps its old
        // values until it is shown again.
        showOn(m_sagittal, 0, int(content.sagittalLast), int(content.sagittal));
        showOn(m_coronal, 0, int(content.coronalLast), int(content.coronal));
    }
    m_size->setText(content.size);
}
