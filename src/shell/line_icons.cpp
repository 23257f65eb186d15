#include "shell/line_icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

namespace {
void drawIcon(QPainter &p, LineIcon icon, const QColor &color)
{
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case LineIcon::Update: {
        // A circular arrow around a clock hand.
        p.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 280 * 16);
        QPainterPath head;
        head.moveTo(20.5, 3.5);
        head.lineTo(20.5, 8.5);
        head.lineTo(15.5, 8.5);
        p.drawPath(head);
        p.drawLine(QPointF(12, 8), QPointF(12, 12.5));
        p.drawLine(QPointF(12, 12.5), QPointF(15, 14.5));
        break;
    }
    case LineIcon::Privacy: {
        QPainterPath shield;
        shield.moveTo(12, 2.5);
        shield.lineTo(19.5, 5.5);
        shield.lineTo(19.5, 11);
        shield.cubicTo(19.5, 16, 16.2, 19.8, 12, 21.5);
        shield.cubicTo(7.8, 19.8, 4.5, 16, 4.5, 11);
        shield.lineTo(4.5, 5.5);
        shield.closeSubpath();
        p.drawPath(shield);
        QPainterPath tick;
        tick.moveTo(8.5, 12);
        tick.lineTo(11, 14.5);
        tick.lineTo(15.5, 9.5);
        p.drawPath(tick);
        break;
    }
    case LineIcon::Document: {
        QPainterPath page;
        page.moveTo(14, 2.5);
        page.lineTo(6, 2.5);
        page.lineTo(6, 21.5);
        page.lineTo(18, 21.5);
        page.lineTo(18, 6.5);
        page.closeSubpath();
        p.drawPath(page);
        p.drawLine(QPointF(14, 2.5), QPointF(14, 6.5));
        p.drawLine(QPointF(14, 6.5), QPointF(18, 6.5));
        p.drawLine(QPointF(9, 12), QPointF(15, 12));
        p.drawLine(QPointF(9, 15.5), QPointF(15, 15.5));
        p.drawLine(QPointF(9, 19), QPointF(13, 19));
        break;
    }
    case LineIcon::MedicalInformation: {
        p.drawRoundedRect(QRectF(3, 6, 18, 14), 2, 2);
        p.drawLine(QPointF(9, 6), QPointF(9, 3.5));
        p.drawLine(QPointF(9, 3.5), QPointF(15, 3.5));
        p.drawLine(QPointF(15, 3.5), QPointF(15, 6));
        p.drawLine(QPointF(12, 9.5), QPointF(12, 16.5));
        p.drawLine(QPointF(8.5, 13), QPointF(15.5, 13));
        break;
    }
    case LineIcon::Mail: {
        p.drawRoundedRect(QRectF(3, 5.5, 18, 13), 2, 2);
        QPainterPath flap;
        flap.moveTo(3.5, 7);
        flap.lineTo(12, 13);
        flap.lineTo(20.5, 7);
        p.drawPath(flap);
        break;
    }
    case LineIcon::Check: {
        pen.setWidthF(2.6);
        p.setPen(pen);
        QPainterPath tick;
        tick.moveTo(5, 12.5);
        tick.lineTo(9.5, 17);
        tick.lineTo(19, 7.5);
        p.drawPath(tick);
        break;
    }
    case LineIcon::ChevronRight: {
        QPainterPath chevron;
        chevron.moveTo(9.5, 6.5);
        chevron.lineTo(15, 12);
        chevron.lineTo(9.5, 17.5);
        p.drawPath(chevron);
        break;
    }
    case LineIcon::ArrowBack: {
        p.drawLine(QPointF(20, 12), QPointF(4.5, 12));
        QPainterPath head;
        head.moveTo(11, 5.5);
        head.lineTo(4.5, 12);
        head.lineTo(11, 18.5);
        p.drawPath(head);
        break;
    }
    case LineIcon::Add:
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    case LineIcon::Remove:
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    case LineIcon::FitScreen: {
        // Four corners around a frame.
        QPainterPath corners;
        corners.moveTo(3.5, 8);
        corners.lineTo(3.5, 3.5);
        corners.lineTo(8, 3.5);
        corners.moveTo(16, 3.5);
        corners.lineTo(20.5, 3.5);
        corners.lineTo(20.5, 8);
        corners.moveTo(20.5, 16);
        corners.lineTo(20.5, 20.5);
        corners.lineTo(16, 20.5);
        corners.moveTo(8, 20.5);
        corners.lineTo(3.5, 20.5);
        corners.lineTo(3.5, 16);
        p.drawPath(corners);
        p.drawRoundedRect(QRectF(7.5, 8.5, 9, 7), 1, 1);
        break;
    }
    case LineIcon::Tonality: {
        // A circle, its right half filled.
        p.drawEllipse(QRectF(3.5, 3.5, 17, 17));
        QPainterPath half;
        half.moveTo(12, 3.5);
        half.arcTo(QRectF(3.5, 3.5, 17, 17), 90, -180);
        half.closeSubpath();
        p.setBrush(color);
        p.drawPath(half);
        p.setBrush(Qt::NoBrush);
        break;
    }
    case LineIcon::Tune: {
        // Three sliders with their knobs.
        p.drawLine(QPointF(3.5, 6), QPointF(20.5, 6));
        p.drawLine(QPointF(3.5, 12), QPointF(20.5, 12));
        p.drawLine(QPointF(3.5, 18), QPointF(20.5, 18));
        p.setBrush(color);
        p.drawEllipse(QPointF(15, 6), 2, 2);
        p.drawEllipse(QPointF(8, 12), 2, 2);
        p.drawEllipse(QPointF(13, 18), 2, 2);
        p.setBrush(Qt::NoBrush);
        break;
    }
    case LineIcon::FullscreenExit: {
        // Corners pointing inwards.
        QPainterPath corners;
        corners.moveTo(4, 9);
        corners.lineTo(9, 9);
        corners.lineTo(9, 4);
        corners.moveTo(15, 4);
        corners.lineTo(15, 9);
        corners.lineTo(20, 9);
        corners.moveTo(20, 15);
        corners.lineTo(15, 15);
        corners.lineTo(15, 20);
        corners.moveTo(9, 20);
        corners.lineTo(9, 15);
        corners.lineTo(4, 15);
        p.drawPath(corners);
        break;
    }
    }
}
}  // namespace

QPixmap lineIconPixmap(LineIcon icon, const QColor &color, int size)
{
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 24.0, size / 24.0);
    drawIcon(p, icon, color);
    return pixmap;
}

QIcon lineIcon(LineIcon icon, const QColor &color, int size)
{
    QIcon result;
    result.addPixmap(lineIconPixmap(icon, color, size), QIcon::Normal);
    result.addPixmap(lineIconPixmap(icon, color, size), QIcon::Active);
    return result;
}
