/*
 * Paints an on/off switch as a rounded track with a round knob. A click emits changeRequested with
 * the opposite of the shown value, and the shown value moves only when the owner calls setValue.
 */
#include "shell/toggle_switch.h"

#include "shell/clickable.h"

#include <QPainter>

ToggleSwitch::ToggleSwitch(QWidget *parent) : QWidget(parent), m_onColour(QColor::fromRgba(0xFF4CAF50))
{
    setObjectName(QStringLiteral("toggleSwitch"));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    // The request is only sent: m_value stays as it is until setValue, so a change the owner
    // refuses leaves the switch unchanged.
    Clickable::attach(this, [this] { Q_EMIT changeRequested(!m_value); });
}

void ToggleSwitch::setValue(bool on)
{
    if (m_value == on) return;
    m_value = on;
    update();
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 3, -1, -3);
    QColor trackColour = m_value ? m_onColour : palette().color(QPalette::Mid);
    // A disabled switch draws its track at 40 % alpha in either state.
    if (!isEnabled()) trackColour.setAlphaF(0.4);
    p.setPen(Qt::NoPen);
    p.setBrush(trackColour);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal d = height() - 4;
    // At 44×24 the knob is 20 across, at x = 44 − 20 − 2 = 22 when on and x = 2 when off.
    const QRectF knob(m_value ? width() - d - 2 : 2, 2, d, d);
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor(0, 0, 0, 40), 1));
    p.drawEllipse(knob);
}
