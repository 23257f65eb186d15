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
    case LineIcon::PersonAdd: {
        p.drawEllipse(QPointF(9.5, 8), 3.5, 3.5);
        QPainterPath body;
        body.moveTo(3, 20);
        body.cubicTo(3, 15.5, 6, 14, 9.5, 14);
        body.cubicTo(13, 14, 16, 15.5, 16, 20);
        body.closeSubpath();
        p.drawPath(body);
        p.drawLine(QPointF(19, 7.5), QPointF(19, 13.5));
        p.drawLine(QPointF(16, 10.5), QPointF(22, 10.5));
        break;
    }
    case LineIcon::Person: {
        p.drawEllipse(QPointF(12, 8), 3.8, 3.8);
        QPainterPath body;
        body.moveTo(4.5, 20.5);
        body.cubicTo(4.5, 15.5, 8, 14, 12, 14);
        body.cubicTo(16, 14, 19.5, 15.5, 19.5, 20.5);
        body.closeSubpath();
        p.drawPath(body);
        break;
    }
    case LineIcon::Badge: {
        p.drawRoundedRect(QRectF(3, 6.5, 18, 14), 2, 2);
        p.drawRoundedRect(QRectF(9.5, 3.5, 5, 4.5), 1, 1);
        p.drawEllipse(QPointF(8.5, 12.5), 2, 2);
        p.drawLine(QPointF(5.5, 17.5), QPointF(11.5, 17.5));
        p.drawLine(QPointF(14, 12), QPointF(18.5, 12));
        p.drawLine(QPointF(14, 15.5), QPointF(18.5, 15.5));
        break;
    }
    case LineIcon::Calendar: {
        p.drawRoundedRect(QRectF(3.5, 5, 17, 15.5), 2, 2);
        p.drawLine(QPointF(3.5, 9.5), QPointF(20.5, 9.5));
        p.drawLine(QPointF(8, 3), QPointF(8, 6.5));
        p.drawLine(QPointF(16, 3), QPointF(16, 6.5));
        p.drawLine(QPointF(7.5, 13.5), QPointF(9, 13.5));
        p.drawLine(QPointF(11.25, 13.5), QPointF(12.75, 13.5));
        p.drawLine(QPointF(15, 13.5), QPointF(16.5, 13.5));
        p.drawLine(QPointF(7.5, 17), QPointF(9, 17));
        break;
    }
    case LineIcon::Save: {
        QPainterPath disk;
        disk.moveTo(4, 4);
        disk.lineTo(16.5, 4);
        disk.lineTo(20, 7.5);
        disk.lineTo(20, 20);
        disk.lineTo(4, 20);
        disk.closeSubpath();
        p.drawPath(disk);
        p.drawRect(QRectF(7.5, 4, 7.5, 4.5));
        p.drawEllipse(QPointF(12, 14.5), 2.5, 2.5);
        break;
    }
    case LineIcon::Pen: {
        QPainterPath pen;
        pen.moveTo(4, 20);
        pen.lineTo(4.8, 16);
        pen.lineTo(15.5, 5.3);
        pen.lineTo(18.7, 8.5);
        pen.lineTo(8, 19.2);
        pen.closeSubpath();
        p.drawPath(pen);
        p.drawLine(QPointF(13.5, 7.3), QPointF(16.7, 10.5));
        break;
    }
    case LineIcon::VideoCamera: {
        p.drawRoundedRect(QRectF(2.5, 6.5, 13, 11), 2, 2);
        QPainterPath lens;
        lens.moveTo(15.5, 10.5);
        lens.lineTo(21.5, 7);
        lens.lineTo(21.5, 17);
        lens.lineTo(15.5, 13.5);
        p.drawPath(lens);
        break;
    }
    case LineIcon::File: {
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
        break;
    }
    case LineIcon::Share: {
        p.drawEllipse(QPointF(18, 5.5), 2.5, 2.5);
        p.drawEllipse(QPointF(6, 12), 2.5, 2.5);
        p.drawEllipse(QPointF(18, 18.5), 2.5, 2.5);
        p.drawLine(QPointF(8.2, 10.8), QPointF(15.8, 6.7));
        p.drawLine(QPointF(8.2, 13.2), QPointF(15.8, 17.3));
        break;
    }
    case LineIcon::CloudUpload: {
        QPainterPath cloud;
        cloud.moveTo(7, 18.5);
        cloud.cubicTo(3.5, 18.5, 2.5, 15.5, 3.5, 13.5);
        cloud.cubicTo(4.3, 12, 5.5, 11.5, 6.5, 11.5);
        cloud.cubicTo(7, 7.5, 10, 5.5, 12.5, 5.5);
        cloud.cubicTo(15.5, 5.5, 18, 7.5, 18.3, 10.5);
        cloud.cubicTo(20.5, 10.8, 22, 12.5, 21.5, 15);
        cloud.cubicTo(21, 17.5, 19.5, 18.5, 17, 18.5);
        p.drawPath(cloud);
        p.drawLine(QPointF(12, 17.5), QPointF(12, 10.5));
        QPainterPath head;
        head.moveTo(9.5, 13);
        head.lineTo(12, 10.5);
        head.lineTo(14.5, 13);
        p.drawPath(head);
        break;
    }
    case LineIcon::SelectAll: {
        p.drawRoundedRect(QRectF(3.5, 3.5, 17, 17), 2, 2);
        QPainterPath tick;
        tick.moveTo(7.5, 12);
        tick.lineTo(10.5, 15);
        tick.lineTo(16.5, 9);
        p.drawPath(tick);
        break;
    }
    case LineIcon::Deselect: {
        QPen dashed = pen;
        dashed.setDashPattern({2, 2});
        p.setPen(dashed);
        p.drawRoundedRect(QRectF(3.5, 3.5, 17, 17), 2, 2);
        p.setPen(pen);
        p.drawLine(QPointF(8, 8), QPointF(16, 16));
        p.drawLine(QPointF(16, 8), QPointF(8, 16));
        break;
    }
    case LineIcon::Picture: {
        p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
        p.drawEllipse(QPointF(8.5, 9), 1.8, 1.8);
        QPainterPath hills;
        hills.moveTo(3.5, 18);
        hills.lineTo(9, 12.5);
        hills.lineTo(12.5, 16);
        hills.lineTo(15.5, 13);
        hills.lineTo(20.5, 18);
        p.drawPath(hills);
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
