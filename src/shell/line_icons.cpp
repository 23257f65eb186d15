#include "shell/line_icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

namespace {
// The annotation toolbar's icons.
void drawAnnotationIcon(QPainter &p, LineIcon icon, QPen pen)
{
    const QColor color = pen.color();
    switch (icon) {
    case LineIcon::NearMe: {
        QPainterPath arrow;
        arrow.moveTo(20, 4);
        arrow.lineTo(4, 11);
        arrow.lineTo(11, 13);
        arrow.lineTo(13, 20);
        arrow.closeSubpath();
        p.drawPath(arrow);
        break;
    }
    case LineIcon::Gesture: {
        QPainterPath squiggle;
        squiggle.moveTo(3, 15);
        squiggle.cubicTo(6, 6, 9, 6, 9, 11);
        squiggle.cubicTo(9, 17, 13, 18, 15, 12);
        squiggle.cubicTo(17, 7, 20, 9, 21, 13);
        p.drawPath(squiggle);
        break;
    }
    case LineIcon::HorizontalRule:
        p.drawLine(QPointF(4, 12), QPointF(20, 12));
        break;
    case LineIcon::ArrowForward: {
        p.drawLine(QPointF(4, 12), QPointF(19.5, 12));
        QPainterPath head;
        head.moveTo(13, 5.5);
        head.lineTo(19.5, 12);
        head.lineTo(13, 18.5);
        p.drawPath(head);
        break;
    }
    case LineIcon::CropSquare:
        p.drawRoundedRect(QRectF(4.5, 4.5, 15, 15), 1.5, 1.5);
        break;
    case LineIcon::CircleOutline:
        p.drawEllipse(QRectF(4, 4, 16, 16));
        break;
    case LineIcon::RadioButtonChecked:
        p.drawEllipse(QRectF(3.5, 3.5, 17, 17));
        p.setBrush(color);
        p.drawEllipse(QRectF(8, 8, 8, 8));
        p.setBrush(Qt::NoBrush);
        break;
    case LineIcon::TextFields:
        p.drawLine(QPointF(3, 5), QPointF(14, 5));
        p.drawLine(QPointF(8.5, 5), QPointF(8.5, 19));
        p.drawLine(QPointF(13, 11), QPointF(21, 11));
        p.drawLine(QPointF(17, 11), QPointF(17, 19));
        break;
    case LineIcon::Straighten: {
        p.drawRect(QRectF(2.5, 8, 19, 8));
        for (double x : {6.5, 10.5, 14.5, 18.5}) p.drawLine(QPointF(x, 8), QPointF(x, x == 10.5 || x == 18.5 ? 13 : 11));
        break;
    }
    case LineIcon::Architecture:
        p.drawEllipse(QRectF(10, 2.5, 4, 4));
        p.drawLine(QPointF(11, 6.5), QPointF(5, 21));
        p.drawLine(QPointF(13, 6.5), QPointF(19, 21));
        p.drawArc(QRectF(5, 9, 14, 10), 200 * 16, 140 * 16);
        break;
    case LineIcon::Undo:
    case LineIcon::Redo: {
        p.save();
        if (icon == LineIcon::Redo) {
            p.translate(24, 0);
            p.scale(-1, 1);
        }
        QPainterPath arc;
        arc.moveTo(5, 10);
        arc.lineTo(15, 10);
        arc.cubicTo(22, 10, 22, 19, 15, 19);
        arc.lineTo(9, 19);
        p.drawPath(arc);
        QPainterPath head;
        head.moveTo(9, 6);
        head.lineTo(5, 10);
        head.lineTo(9, 14);
        p.drawPath(head);
        p.restore();
        break;
    }
    case LineIcon::Delete:
        p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
        p.drawLine(QPointF(9.5, 6.5), QPointF(10, 3.5));
        p.drawLine(QPointF(10, 3.5), QPointF(14, 3.5));
        p.drawLine(QPointF(14, 3.5), QPointF(14.5, 6.5));
        p.drawRoundedRect(QRectF(6.5, 6.5, 11, 14), 1.5, 1.5);
        p.drawLine(QPointF(10.5, 10), QPointF(10.5, 17));
        p.drawLine(QPointF(13.5, 10), QPointF(13.5, 17));
        break;
    case LineIcon::DeleteSweep:
        p.drawLine(QPointF(14, 7), QPointF(21, 7));
        p.drawLine(QPointF(14, 12), QPointF(19, 12));
        p.drawLine(QPointF(14, 17), QPointF(17, 17));
        p.drawLine(QPointF(2.5, 6), QPointF(11.5, 6));
        p.drawRoundedRect(QRectF(4, 6, 6, 13), 1, 1);
        p.drawLine(QPointF(5.5, 6), QPointF(6, 3.5));
        p.drawLine(QPointF(6, 3.5), QPointF(8, 3.5));
        p.drawLine(QPointF(8, 3.5), QPointF(8.5, 6));
        break;
    case LineIcon::CloudUpload: {
        QPainterPath cloud;
        cloud.moveTo(7, 19);
        cloud.cubicTo(2, 19, 2, 12, 6.5, 11.5);
        cloud.cubicTo(7, 5, 16, 4, 17.5, 10);
        cloud.cubicTo(22.5, 10.5, 22.5, 19, 17, 19);
        p.drawPath(cloud);
        p.drawLine(QPointF(12, 17.5), QPointF(12, 11));
        QPainterPath head;
        head.moveTo(9.5, 13.5);
        head.lineTo(12, 11);
        head.lineTo(14.5, 13.5);
        p.drawPath(head);
        break;
    }
    case LineIcon::ArrowDropDown: {
        QPainterPath triangle;
        triangle.moveTo(7, 10);
        triangle.lineTo(17, 10);
        triangle.lineTo(12, 15);
        triangle.closeSubpath();
        p.setBrush(color);
        p.drawPath(triangle);
        p.setBrush(Qt::NoBrush);
        break;
    }
    default:
        break;
    }
}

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
    case LineIcon::ChevronLeft: {
        QPainterPath chevron;
        chevron.moveTo(14.5, 6.5);
        chevron.lineTo(9, 12);
        chevron.lineTo(14.5, 17.5);
        p.drawPath(chevron);
        break;
    }
    case LineIcon::PlayArrow: {
        QPainterPath play;
        play.moveTo(8, 5);
        play.lineTo(19, 12);
        play.lineTo(8, 19);
        play.closeSubpath();
        p.setBrush(color);
        p.drawPath(play);
        p.setBrush(Qt::NoBrush);
        break;
    }
    case LineIcon::Pause:
        p.setBrush(color);
        p.drawRect(QRectF(7, 5.5, 3, 13));
        p.drawRect(QRectF(14, 5.5, 3, 13));
        p.setBrush(Qt::NoBrush);
        break;
    case LineIcon::SkipPrevious: {
        p.drawLine(QPointF(6.5, 6), QPointF(6.5, 18));
        QPainterPath head;
        head.moveTo(18, 6);
        head.lineTo(9.5, 12);
        head.lineTo(18, 18);
        head.closeSubpath();
        p.setBrush(color);
        p.drawPath(head);
        p.setBrush(Qt::NoBrush);
        break;
    }
    case LineIcon::SkipNext: {
        p.drawLine(QPointF(17.5, 6), QPointF(17.5, 18));
        QPainterPath head;
        head.moveTo(6, 6);
        head.lineTo(14.5, 12);
        head.lineTo(6, 18);
        head.closeSubpath();
        p.setBrush(color);
        p.drawPath(head);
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
    default:
        drawAnnotationIcon(p, icon, pen);
        break;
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
