/*
 * Factory helpers that make the small controls of the viewer's bars. Each helper names its widget,
 * makes a label plain text, and gives the widget a look from the app style, adding an inline font
 * size only where asked. The tint and plane helpers go through setStyleState, so the sheet's
 * property rules restyle the widget. showOn updates a slider's range and value with its signals
 * blocked.
 */
#include "pages/dicom_viewer/kit/bar_controls.h"

#include "shell/app_style.h"
#include "shell/icons.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTransform>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace BarControls {

void setStyleState(QWidget *widget, const char *property, const QVariant &value)
{
    // The tint and plane helpers below all route through this one call.
    AppStyle::setLookState(widget, property, value);
}

QVBoxLayout *barColumn(QWidget *bar, const QString &name, const char *look, const QMargins &margins, int spacing)
{
    bar->setObjectName(name);
    // Without WA_StyledBackground a plain QWidget does not paint the background its look sets.
    bar->setAttribute(Qt::WA_StyledBackground);
    AppStyle::setLook(bar, look);
    // The layout is installed on the bar itself; the caller fills the returned column.
    auto *layout = new QVBoxLayout(bar);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    return layout;
}

void tintSlider(QSlider *slider, const char *tint)
{
    setStyleState(slider, "tint", QString::fromLatin1(tint));
}

QSlider *tintedSlider(QWidget *parent, const QString &name, const char *tint, bool thin)
{
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(name);
    AppStyle::setLook(slider, thin ? "viewerThinSlider" : "viewerSlider");
    tintSlider(slider, tint);
    return slider;
}

QLabel *chip(QWidget *parent, const QString &name, int fontSize)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    // Plain text makes a name that contains markup show literally.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    AppStyle::setLook(label, "viewerPlaneChip");
    // The inline sheet sets only the font size; the colours still come from the look.
    label->setStyleSheet(QStringLiteral("QLabel { font-size: %1px; }").arg(fontSize));
    return label;
}

void tintChip(QLabel *label, const char *plane)
{
    setStyleState(label, "plane", QString::fromLatin1(plane));
}

QLabel *numberLabel(QWidget *parent, const QString &name, int minimumWidth)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    // The minimum width stops the label from narrowing when the number is short.
    label->setMinimumWidth(minimumWidth);
    label->setAlignment(Qt::AlignCenter);
    AppStyle::setLook(label, "viewerNumber");
    return label;
}

QLabel *panelText(QWidget *parent, const QString &name, const QString &text, int fontSize)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    AppStyle::setLook(label, "viewerPanelText");
    label->setStyleSheet(QStringLiteral("QLabel { font-size: %1px; }").arg(fontSize));
    return label;
}

QPushButton *pillButton(QWidget *parent, const QString &name, const QString &text, int fontSize)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    AppStyle::setLook(button, "viewerPill");
    // With fontSize 0 or below, no inline sheet is set, so the look's size holds.
    if (fontSize > 0) button->setStyleSheet(QStringLiteral("QPushButton { font-size: %1px; }").arg(fontSize));
    return button;
}

QComboBox *dropDown(QWidget *parent, const QString &name, const QStringList &items)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(name);
    box->addItems(items);
    AppStyle::setLook(box, "viewerDropDown");
    return box;
}

QPixmap chevron(bool down)
{
    // One right-pointing icon serves both cases: rotated 90 degrees it points down, and rotated
    // -90 degrees it points up.
    return Icons::pixmap(Icon::ChevronRight, Qt::white, 24).transformed(QTransform().rotate(down ? 90 : -90));
}

void showOn(QSlider *slider, qint64 minimum, qint64 maximum, qint64 value)
{
    // Blocking signals keeps this update from reaching listeners of valueChanged as if the user
    // had moved the slider.
    const QSignalBlocker block(slider);
    // An inverted range collapses to the minimum: minimum 5 and maximum 2 give the range 5..5, and
    // any value shows as 5.
    const qint64 top = std::max(minimum, maximum);
    slider->setRange(int(minimum), int(top));
    slider->setValue(int(std::clamp(value, minimum, top)));
}

}  // namespace BarControls
