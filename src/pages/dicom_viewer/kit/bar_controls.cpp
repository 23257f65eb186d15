#include "pages/dicom_viewer/kit/bar_controls.h"

#include "shell/line_icons.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTransform>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace BarControls {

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

QVBoxLayout *barColumn(QWidget *bar, const QString &name, const QString &background, const QMargins &margins,
                       int spacing, const QString &extraStyle)
{
    bar->setObjectName(name);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("QWidget#%1 { background: %2; }").arg(name, background) + extraStyle);
    auto *layout = new QVBoxLayout(bar);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    return layout;
}

void colourSlider(QSlider *slider, const QColor &colour, int grooveHeight)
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

QSlider *colouredSlider(QWidget *parent, const QString &name, const QColor &colour, int grooveHeight)
{
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(name);
    colourSlider(slider, colour, grooveHeight);
    return slider;
}

QLabel *chip(QWidget *parent, const QString &name, int fontSize)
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

QLabel *numberLabel(QWidget *parent, const QString &name, int minimumWidth)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setMinimumWidth(minimumWidth);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("QLabel { color: rgba(255,255,255,178); font-size: 12px; }"));
    return label;
}

QLabel *panelText(QWidget *parent, const QString &name, const QString &text, int fontSize)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("QLabel { color: rgba(255,255,255,200); font-size: %1px; }").arg(fontSize));
    return label;
}

QPushButton *pillButton(QWidget *parent, const QString &name, const QString &text, int fontSize)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    const QString font = fontSize > 0 ? QStringLiteral(" font-size: %1px;").arg(fontSize) : QString();
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: rgba(255,255,255,30);"
                                         " border: none; border-radius: 10px; padding: 3px 10px;%1 }")
                              .arg(font));
    return button;
}

QComboBox *dropDown(QWidget *parent, const QString &name, const QStringList &items)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(name);
    box->addItems(items);
    box->setStyleSheet(QStringLiteral("QComboBox { color: white; background: rgba(255,255,255,25); border: none;"
                                      " border-radius: 6px; padding: 3px 8px; font-size: 12px; }"
                                      " QComboBox QAbstractItemView { color: white; background: #262626;"
                                      " selection-background-color: #1E88E5; }"));
    return box;
}

QPixmap chevron(bool down)
{
    return lineIconPixmap(LineIcon::ChevronRight, Qt::white, 24).transformed(QTransform().rotate(down ? 90 : -90));
}

void showOn(QSlider *slider, qint64 minimum, qint64 maximum, qint64 value)
{
    const QSignalBlocker block(slider);
    const qint64 top = std::max(minimum, maximum);
    slider->setRange(int(minimum), int(top));
    slider->setValue(int(std::clamp(value, minimum, top)));
}

QString thinScrollBars()
{
    return QStringLiteral("QScrollBar:horizontal { height: 4px; background: transparent; margin: 0; }"
                          " QScrollBar:vertical { width: 4px; background: transparent; margin: 0; }"
                          " QScrollBar::handle { background: rgba(255,255,255,70); border-radius: 2px; }"
                          " QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
                          " QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }");
}

}  // namespace BarControls
