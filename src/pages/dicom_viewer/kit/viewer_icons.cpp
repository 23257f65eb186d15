/*
 * Draws the viewer's line icons by hand with QPainter paths, arcs and lines about the centre (12,
 * 12), in one colour with a round-capped pen 2 wide. drawIcon picks each shape by enum value.
 * viewerIconPixmap lets gridIconPixmap hand it the painter. commandIcon turns either kind of
 * command icon into a QIcon.
 */
#include "pages/dicom_viewer/kit/viewer_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// A turning arrow, its head at the upper left (a left turn); mirrored for the right turn.
void drawTurn(QPainter &p, bool left)
{
    // Save and restore keep the mirror from reaching any later drawing.
    p.save();
    if (left) {
        // Maps x to 24 − x, mirroring about x = 12.
        p.translate(24, 0);
        p.scale(-1, 1);
    }
    // Qt angles are in sixteenths of a degree, counter-clockwise from three o'clock: this arc
    // starts at 150° and sweeps 240° clockwise.
    p.drawArc(QRectF(4.5, 5.5, 14, 14), 150 * 16, -240 * 16);
    QPainterPath head;
    head.moveTo(4, 7);
    head.lineTo(5.4, 11.4);
    head.lineTo(9.6, 9.8);
    p.drawPath(head);
    p.restore();
}

void drawIcon(QPainter &p, ViewerIcon icon, const QColor &color)
{
    // Every icon starts from this pen and no brush, whatever the painter held before.
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case ViewerIcon::Invert: {
        // A drop, its right half filled.
        QPainterPath drop;
        drop.moveTo(12, 3);
        drop.cubicTo(15, 7, 18.5, 10, 18.5, 14);
        drop.cubicTo(18.5, 18, 15.5, 21, 12, 21);
        drop.cubicTo(8.5, 21, 5.5, 18, 5.5, 14);
        drop.cubicTo(5.5, 10, 9, 7, 12, 3);
        p.drawPath(drop);
        QPainterPath half;
        // The right half follows the drop's right-hand curves from top to bottom; closeSubpath
        // runs back up x = 12, so the half can be filled.
        half.moveTo(12, 3);
        half.cubicTo(15, 7, 18.5, 10, 18.5, 14);
        half.cubicTo(18.5, 18, 15.5, 21, 12, 21);
        half.closeSubpath();
        p.setBrush(color);
        p.drawPath(half);
        break;
    }
    case ViewerIcon::CropRotate: {
        QPainterPath crop;
        // Two offset corners for the crop marks, plus a quarter arc at the top right that sweeps
        // clockwise from 90° to 0°.
        crop.moveTo(7, 3.5);
        crop.lineTo(7, 17);
        crop.lineTo(20.5, 17);
        crop.moveTo(3.5, 7);
        crop.lineTo(17, 7);
        crop.lineTo(17, 20.5);
        p.drawPath(crop);
        p.drawArc(QRectF(12, 2.5, 9, 9), 90 * 16, -90 * 16);
        break;
    }
    case ViewerIcon::Cube: {
        QPainterPath cube;
        // The outline is a hexagon; the three inner edges meet at (12, 12).
        cube.moveTo(12, 3);
        cube.lineTo(20, 7.5);
        cube.lineTo(20, 16.5);
        cube.lineTo(12, 21);
        cube.lineTo(4, 16.5);
        cube.lineTo(4, 7.5);
        cube.closeSubpath();
        cube.moveTo(4, 7.5);
        cube.lineTo(12, 12);
        cube.lineTo(20, 7.5);
        cube.moveTo(12, 12);
        cube.lineTo(12, 21);
        p.drawPath(cube);
        break;
    }
    case ViewerIcon::Edit:
    case ViewerIcon::EditOff: {
        QPainterPath pencil;
        pencil.moveTo(4, 20);
        pencil.lineTo(4.5, 16);
        pencil.lineTo(15.5, 5);
        pencil.lineTo(19, 8.5);
        pencil.lineTo(8, 19.5);
        pencil.closeSubpath();
        p.drawPath(pencil);
        p.drawLine(QPointF(13, 7.5), QPointF(16.5, 11));
        // EditOff is the same pencil, struck through from corner to corner.
        if (icon == ViewerIcon::EditOff) p.drawLine(QPointF(3, 3), QPointF(21, 21));
        break;
    }
    case ViewerIcon::Fullscreen: {
        QPainterPath corners;
        // Four corner brackets, each with two arms 5 long.
        corners.moveTo(4, 9);
        corners.lineTo(4, 4);
        corners.lineTo(9, 4);
        corners.moveTo(15, 4);
        corners.lineTo(20, 4);
        corners.lineTo(20, 9);
        corners.moveTo(20, 15);
        corners.lineTo(20, 20);
        corners.lineTo(15, 20);
        corners.moveTo(9, 20);
        corners.lineTo(4, 20);
        corners.lineTo(4, 15);
        p.drawPath(corners);
        break;
    }
    case ViewerIcon::Info:
        p.drawEllipse(QRectF(3, 3, 18, 18));
        p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
        p.setBrush(color);
        // The dot is filled with no pen, so it keeps the given radius.
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(12, 7.8), 1.3, 1.3);
        break;
    case ViewerIcon::RotateRight:
        // RotateRight passes true and gets the mirrored arrow.
        drawTurn(p, true);
        break;
    case ViewerIcon::RotateLeft:
        drawTurn(p, false);
        break;
    case ViewerIcon::Flip: {
        // Two halves mirrored about a dashed axis.
        QPen dashed = pen;
        // Qt dash lengths are in pen widths: 1.5 at width 2 gives dashes 3 units long.
        dashed.setDashPattern({1.5, 1.5});
        p.setPen(dashed);
        p.drawLine(QPointF(12, 2.5), QPointF(12, 21.5));
        p.setPen(pen);
        QPainterPath left;
        left.moveTo(9, 5);
        left.lineTo(3.5, 19);
        left.lineTo(9, 19);
        left.closeSubpath();
        // The left half is outlined and the right one filled.
        p.drawPath(left);
        p.setBrush(color);
        QPainterPath right;
        right.moveTo(15, 5);
        right.lineTo(20.5, 19);
        right.lineTo(15, 19);
        right.closeSubpath();
        p.drawPath(right);
        break;
    }
    case ViewerIcon::CameraFlip: {
        p.drawRoundedRect(QRectF(3, 6, 18, 14), 2, 2);
        p.drawLine(QPointF(9, 6), QPointF(10.5, 3.5));
        p.drawLine(QPointF(10.5, 3.5), QPointF(13.5, 3.5));
        p.drawLine(QPointF(13.5, 3.5), QPointF(15, 6));
        // Two 150° arcs about (12, 13) with radius 4 leave gaps from 0° to 30° and from 180° to
        // 210°, where the arrowheads drawn next go.
        p.drawArc(QRectF(8, 9, 8, 8), 30 * 16, 150 * 16);
        p.drawArc(QRectF(8, 9, 8, 8), 210 * 16, 150 * 16);
        QPainterPath heads;
        heads.moveTo(16.5, 10);
        heads.lineTo(15.5, 12.5);
        heads.lineTo(13.5, 11);
        heads.moveTo(7.5, 16);
        heads.lineTo(8.5, 13.5);
        heads.lineTo(10.5, 15);
        p.drawPath(heads);
        break;
    }
    case ViewerIcon::Reset: {
        // Starts at 120° and sweeps 300° counter-clockwise, leaving 60° to 120° open at the top;
        // the head sits at the upper-left end.
        p.drawArc(QRectF(5, 5, 14, 14), 120 * 16, 300 * 16);
        QPainterPath head;
        head.moveTo(4.5, 4);
        head.lineTo(7.5, 7.5);
        head.lineTo(11.5, 5.5);
        p.drawPath(head);
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(12, 12), 1.6, 1.6);
        break;
    }
    }
}

}  // namespace

QPixmap viewerIconPixmap(ViewerIcon icon, const QColor &color, int size)
{
    return gridIconPixmap(size, [&](QPainter &p) { drawIcon(p, icon, color); });
}

QIcon commandIcon(const CommandIcon &icon, const QColor &color, int size)
{
    if (const auto *line = std::get_if<LineIcon>(&icon)) return lineIcon(*line, color, size);
    // Anything that is not a LineIcon is a ViewerIcon here.
    const QPixmap pixmap = viewerIconPixmap(std::get<ViewerIcon>(icon), color, size);
    QIcon result;
    // The same pixmap serves the Normal, Active and Disabled modes, so a disabled icon looks like
    // the normal one instead of the grey version QIcon would otherwise make.
    result.addPixmap(pixmap, QIcon::Normal);
    result.addPixmap(pixmap, QIcon::Active);
    result.addPixmap(pixmap, QIcon::Disabled);
    return result;
}
