#include "pages/dicom_viewer/mpr/mpr_bar.h"

#include "pages/dicom_viewer/mpr/mpr_geometry.h"

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The bar's look matches the 2D bar and the 3D panel beside it.
QColor withAlpha(quint32 argb, int alpha)
{
    QColor colour = QColor::fromRgba(argb);
    colour.setAlpha(alpha);
    return colour;
}

QString rgba(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

void colourSlider(QSlider *slider, const QColor &colour, int grooveHeight = 4)
{
    const int handle = grooveHeight + 10;
    slider->setStyleSheet(QStringLiteral("QSlider::groove:horizontal { height: %1px; background: rgba(255,255,255,50);"
                                         " border-radius: %2px; }"
                                         " QSlider::sub-page:horizontal { background: %3; border-radius: %2px; }"
                                         " QSlider::handle:horizontal { width: %4px; margin: -5px 0;"
                                         " border-radius: %5px; background: %3; }")
                              .arg(grooveHeight)
                              .arg(grooveHeight / 2)
                              .arg(rgba(colour))
                              .arg(handle)
                              .arg(handle / 2));
}

QSlider *colouredSlider(QWidget *parent, const QString &name, const QColor &colour, int grooveHeight = 4)
{
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(name);
    colourSlider(slider, colour, grooveHeight);
    return slider;
}

QLabel *chip(QWidget *parent, const QString &name, int fontSize = 12)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setProperty("fontSize", fontSize);
    return label;
}

void colourChip(QLabel *label, quint32 planeColour)
{
    const int fontSize = label->property("fontSize").toInt();
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; padding: 2px 8px;"
                                        " font-size: %3px; font-weight: bold; }")
                             .arg(rgba(QColor::fromRgba(planeColour)), rgba(withAlpha(planeColour, 38)))
                             .arg(fontSize));
}

QLabel *numberLabel(QWidget *parent, const QString &name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setMinimumWidth(28);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("QLabel { color: rgba(255,255,255,178); font-size: 12px; }"));
    return label;
}

QLabel *panelText(QWidget *parent, const QString &name, int fontSize)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("QLabel { color: rgba(255,255,255,200); font-size: %1px; }").arg(fontSize));
    return label;
}

// Sets a slider without it reporting a move; a value outside shows clamped.
void showOn(QSlider *slider, int minimum, int maximum, int value)
{
    const QSignalBlocker block(slider);
    slider->setRange(minimum, std::max(minimum, maximum));
    slider->setValue(std::clamp(value, minimum, std::max(minimum, maximum)));
}
}  // namespace

MprBar::MprBar(QWidget *strip, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mprBar"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#mprBar { background: #141414; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 6);
    layout->setSpacing(4);
    layout->addWidget(strip);

    m_sliceRow = new QWidget(this);
    m_sliceRow->setObjectName(QStringLiteral("mprSliceRow"));
    auto *row = new QHBoxLayout(m_sliceRow);
    row->setContentsMargins(8, 0, 8, 0);
    m_planeChip = chip(m_sliceRow, QStringLiteral("mprPlaneChip"));
    m_sliceNumber = numberLabel(m_sliceRow, QStringLiteral("mprSliceNumber"));
    m_slider = colouredSlider(m_sliceRow, QStringLiteral("mprSliceSlider"), QColor::fromRgba(MprGeometry::axialColour));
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
    colourChip(sagittalChip, MprGeometry::sagittalColour);
    m_sagittal = colouredSlider(m_thinRow, QStringLiteral("mprSagittalSlider"),
                                withAlpha(MprGeometry::sagittalColour, 153), 2);
    QLabel *coronalChip = chip(m_thinRow, QStringLiteral("mprCoronalChip"), 10);
    coronalChip->setText(QStringLiteral("Cor"));
    colourChip(coronalChip, MprGeometry::coronalColour);
    m_coronal = colouredSlider(m_thinRow, QStringLiteral("mprCoronalSlider"),
                               withAlpha(MprGeometry::coronalColour, 153), 2);
    connect(m_sagittal, &QSlider::valueChanged, this, [this](int value) { Q_EMIT sliceChosen(1, value); });
    connect(m_coronal, &QSlider::valueChanged, this, [this](int value) { Q_EMIT sliceChosen(2, value); });
    thin->addWidget(sagittalChip);
    thin->addWidget(m_sagittal, 1);
    thin->addSpacing(8);
    thin->addWidget(coronalChip);
    thin->addWidget(m_coronal, 1);
    layout->addWidget(m_thinRow);

    m_size = panelText(this, QStringLiteral("mprVolumeSize"), 11);
    m_size->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_size);
}

void MprBar::setContent(const Content &content)
{
    m_sliceRow->setVisible(content.last > 0);
    if (content.last > 0) {
        const quint32 colour = MprGeometry::planeColour(int(content.plane));
        if (m_plane != content.plane) {
            // Another plane: the slider's colour and target change together.
            colourSlider(m_slider, QColor::fromRgba(colour));
            m_plane = content.plane;
            m_planeChip->setText(MprGeometry::planeName(int(content.plane)));
            colourChip(m_planeChip, colour);
        }
        m_sliceNumber->setText(QString::number(content.slice + 1));
        m_sliceCount->setText(QString::number(content.last + 1));
        showOn(m_slider, 0, int(content.last), int(content.slice));
    }

    m_thinRow->setVisible(content.thin);
    if (content.thin) {
        showOn(m_sagittal, 0, int(content.sagittalLast), int(content.sagittal));
        showOn(m_coronal, 0, int(content.coronalLast), int(content.coronal));
    }
    m_size->setText(content.size);
}
