#pragma once

// The small controls the bottom bars share (the 2D navigator, the W/L
// toolbar, the MPR bar, the 3D panel): one look for their sliders, chips,
// labels and drop-downs. Fixed dark colours: the viewer does not follow the
// app theme.

#include <QColor>
#include <QMargins>
#include <QPixmap>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;
class QWidget;

namespace BarControls {

// The colour with another alpha, as a style sheet's rgba() writes it.
QColor withAlpha(quint32 argb, int alpha);
QString rgba(const QColor &colour);

// Names the bar, paints its background and gives it its column.
QVBoxLayout *barColumn(QWidget *bar, const QString &name, const QString &background, const QMargins &margins,
                       int spacing, const QString &extraStyle = QString());

// A horizontal slider whose groove fills and whose handle is round in the colour.
void colourSlider(QSlider *slider, const QColor &colour, int grooveHeight = 4);
QSlider *colouredSlider(QWidget *parent, const QString &name, const QColor &colour, int grooveHeight = 4);

// A rounded label; colourChip tints it in a plane colour at its font size.
QLabel *chip(QWidget *parent, const QString &name, int fontSize = 12);
void colourChip(QLabel *label, quint32 planeColour);

// The dim centred number beside a slider.
QLabel *numberLabel(QWidget *parent, const QString &name, int minimumWidth = 28);
QLabel *panelText(QWidget *parent, const QString &name, const QString &text = QString(), int fontSize = 12);

// The translucent round-cornered push button; fontSize 0 keeps the style's size.
QPushButton *pillButton(QWidget *parent, const QString &name, const QString &text = QString(), int fontSize = 0);

QComboBox *dropDown(QWidget *parent, const QString &name, const QStringList &items);

// Pointing down when open, up when closed.
QPixmap chevron(bool down);

// Sets a slider without it reporting a move; a value outside shows clamped.
void showOn(QSlider *slider, qint64 minimum, qint64 maximum, qint64 value);

// Four pixels wide, no arrows, on a transparent track.
QString thinScrollBars();

}  // namespace BarControls
