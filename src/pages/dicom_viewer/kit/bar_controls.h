#pragma once

// The small controls the bottom bars share (the 2D navigator, the W/L
// toolbar, the MPR bar, the 3D panel): one look for their sliders, chips,
// labels and drop-downs. Their colours are looks of the application's sheet
// (the viewer's rules, dark in either theme); a widget keeps only the font
// size its call asks for.

#include <QMargins>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QVariant>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;
class QWidget;

namespace BarControls {

// Sets a property the sheet's rules select on and restyles the widget when
// the value changed.
void setStyleState(QWidget *widget, const char *property, const QVariant &value);

// Names the bar, gives it its look (its background) and its column.
QVBoxLayout *barColumn(QWidget *bar, const QString &name, const char *look, const QMargins &margins, int spacing);

// A horizontal slider whose groove fills and whose handle is round in the
// tint: "white" or a plane's key ("axial", "sagittal", "coronal"). A thin one
// has half the groove and its tint dimmed.
void tintSlider(QSlider *slider, const char *tint);
QSlider *tintedSlider(QWidget *parent, const QString &name, const char *tint, bool thin = false);

// A rounded label at the font size; tintChip colours it as the plane (a key as above).
QLabel *chip(QWidget *parent, const QString &name, int fontSize = 12);
void tintChip(QLabel *label, const char *plane);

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

}  // namespace BarControls
