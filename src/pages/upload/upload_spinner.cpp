/*
 * Draws a 270-degree arc that turns 30 degrees every 60 milliseconds, a full turn in 12 ticks (720
 * ms). The timer runs only between show and hide events.
 */
#include "pages/upload/upload_spinner.h"

#include <QPainter>

UploadSpinner::UploadSpinner(QWidget *parent, int size) : QWidget(parent)
{
    setObjectName(QStringLiteral("spinner"));
    setFixedSize(size, size);
    m_timer.setInterval(60);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void UploadSpinner::showEvent(QShowEvent *)
{
    m_timer.start();
}

void UploadSpinner::hideEvent(QHideEvent *)
{
    m_timer.stop();
}

void UploadSpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 2.0, Qt::SolidLine, Qt::RoundCap));
    // Inset by the 2-pixel pen width so the stroke is not clipped. Qt measures angles in
    // sixteenths of a degree, and a negative start makes the arc advance clockwise as m_angle
    // grows.
    p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
}
