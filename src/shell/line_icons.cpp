/*
 * Draws the program's icons as vector strokes on a 24-unit grid and renders them into transparent
 * pixmaps at the requested size and the screen's device pixel ratio. lineIconPixmap hands drawIcon
 * to gridIconPixmap, which scales the painter so that 24 units span the pixmap. drawIcon sets a
 * round-capped 2-unit pen with no brush and handles most icons itself; any other icon goes to
 * drawSourceBannerIcon and, if that declines, to drawAnnotationIcon. Filled shapes set the brush
 * to the icon colour and clear it again, so later strokes stay outlines.
 */
#include "shell/line_icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

namespace {
// The viewer's annotation-source banner icons; false for any other icon.
bool drawSourceBannerIcon(QPainter &p, LineIcon icon, const QColor &color)
{
    // Shared cloud outline for the two cloud icons below; closing the subpath joins the base from
    // (17,19) back to (7,19).
    const auto cloud = [&p] {
        QPainterPath path;
        path.moveTo(7, 19);
        path.cubicTo(2, 19, 2, 12, 6.5, 11.5);
        path.cubicTo(7, 5, 16, 4, 17.5, 10);
        path.cubicTo(22.5, 10.5, 22.5, 19, 17, 19);
        path.closeSubpath();
        p.drawPath(path);
    };
    // Returns true only for the four icons it draws, which tells drawIcon to stop there.
    switch (icon) {
    case LineIcon::EditNote: {
        // Lines of a note and a pen over them.
        p.drawLine(QPointF(3, 6), QPointF(14, 6));
        p.drawLine(QPointF(3, 10.5), QPointF(14, 10.5));
        p.drawLine(QPointF(3, 15), QPointF(9, 15));
        QPainterPath pen;
        pen.moveTo(12, 21);
        pen.lineTo(12.5, 18);
        pen.lineTo(19, 11.5);
        pen.lineTo(21.5, 14);
        pen.lineTo(15, 20.5);
        pen.closeSubpath();
        p.drawPath(pen);
        return true;
    }
    case LineIcon::CloudDone: {
        cloud();
        QPainterPath tick;
        tick.moveTo(9, 14.5);
        tick.lineTo(11.2, 16.7);
        tick.lineTo(15.5, 12.2);
        p.drawPath(tick);
        return true;
    }
    case LineIcon::CloudDownload: {
        cloud();
        p.drawLine(QPointF(12, 11), QPointF(12, 17));
        QPainterPath head;
        head.moveTo(9.5, 14.5);
        head.lineTo(12, 17);
        head.lineTo(14.5, 14.5);
        p.drawPath(head);
        return true;
    }
    // Three filled dots of radius 2, 7 units apart; the pen is switched off so the stroke does not
    // enlarge them, and is left off since nothing more is drawn for this icon.
    case LineIcon::MoreVert: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        for (const double y : {5.0, 12.0, 19.0}) p.drawEllipse(QPointF(12, y), 2, 2);
        p.setBrush(Qt::NoBrush);
        return true;
    }
    // Declining here makes drawIcon try the annotation icons.
    default:
        return false;
    }
}

// The annotation toolbar's icons.
void drawAnnotationIcon(QPainter &p, LineIcon icon, QPen pen)
{
    // The pen comes as a copy and is used only for its colour, which fills the solid parts.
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
        // Ticks at x 6.5, 10.5, 14.5 and 18.5 alternate in length: 10.5 and 18.5 reach y 13, the
        // others y 11. The exact comparison holds because these halves are exactly representable
        // doubles.
        for (double x : {6.5, 10.5, 14.5, 18.5}) p.drawLine(QPointF(x, 8), QPointF(x, x == 10.5 || x == 18.5 ? 13 : 11));
        break;
    }
    case LineIcon::Architecture:
        p.drawEllipse(QRectF(10, 2.5, 4, 4));
        p.drawLine(QPointF(11, 6.5), QPointF(5, 21));
        p.drawLine(QPointF(13, 6.5), QPointF(19, 21));
        // Angles are in sixteenths of a degree: the arc runs from 200° to 340°, the lower part of
        // the ellipse, between the two legs.
        p.drawArc(QRectF(5, 9, 14, 10), 200 * 16, 140 * 16);
        break;
    // Redo is Undo mirrored: translate(24,0) then scale(-1,1) maps x to 24 − x, so the arrow tip
    // at x 5 lands at x 19. save and restore keep the flip from reaching later drawing.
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
        // The brush is cleared after the fill so it does not stay set on the painter.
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
    // The width of 2 is in grid units and scales with the painter, e.g. 4 pixels for a 48-pixel
    // icon.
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
        // The pen must be set again because the painter holds its own copy of the earlier pen.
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
    case LineIcon::PhotoLibrary: {
        p.drawRoundedRect(QRectF(7, 3, 14, 14), 2, 2);
        p.drawLine(QPointF(3, 7), QPointF(3, 19));
        p.drawLine(QPointF(3, 21), QPointF(17, 21));
        QPainterPath hills;
        hills.moveTo(9, 15);
        hills.lineTo(12.5, 10.5);
        hills.lineTo(15, 13.5);
        hills.lineTo(16.5, 12);
        hills.lineTo(19, 15);
        p.drawPath(hills);
        break;
    }
    case LineIcon::Videocam: {
        p.drawRoundedRect(QRectF(2.5, 6.5, 13, 11), 2, 2);
        QPainterPath lens;
        lens.moveTo(15.5, 10.5);
        lens.lineTo(21.5, 7);
        lens.lineTo(21.5, 17);
        lens.lineTo(15.5, 13.5);
        p.drawPath(lens);
        break;
    }
    // Both share the back outline; the open folder starts a new subpath at the bottom left for the
    // tilted front, while the closed one runs down to (20,19) and closes back to (2.5,19).
    case LineIcon::FolderOpen:
    case LineIcon::Folder: {
        QPainterPath folder;
        folder.moveTo(2.5, 19);
        folder.lineTo(2.5, 5);
        folder.lineTo(9, 5);
        folder.lineTo(11, 7.5);
        folder.lineTo(20, 7.5);
        folder.lineTo(20, 10);
        if (icon == LineIcon::FolderOpen) {
            folder.moveTo(2.5, 19);
            folder.lineTo(6, 10.5);
            folder.lineTo(22, 10.5);
            folder.lineTo(18.5, 19);
            folder.closeSubpath();
        } else {
            folder.lineTo(20, 19);
            folder.closeSubpath();
        }
        p.drawPath(folder);
        break;
    }
    // The frame leaves its top-right corner open between (14,3.5) and (20.5,10); the plus or the
    // crack fills that gap.
    case LineIcon::AddPhoto:
    case LineIcon::BrokenImage: {
        QPainterPath frame;
        frame.moveTo(14, 3.5);
        frame.lineTo(3.5, 3.5);
        frame.lineTo(3.5, 20.5);
        frame.lineTo(20.5, 20.5);
        frame.lineTo(20.5, 10);
        p.drawPath(frame);
        QPainterPath hills;
        hills.moveTo(6, 17.5);
        hills.lineTo(10, 12);
        hills.lineTo(13, 15.5);
        hills.lineTo(15, 13.5);
        hills.lineTo(18, 17.5);
        p.drawPath(hills);
        if (icon == LineIcon::AddPhoto) {
            p.drawLine(QPointF(19, 2.5), QPointF(19, 8.5));
            p.drawLine(QPointF(16, 5.5), QPointF(22, 5.5));
        } else {
            QPainterPath crack;
            crack.moveTo(14, 3.5);
            crack.lineTo(16, 6);
            crack.lineTo(18, 4.5);
            crack.lineTo(20.5, 7);
            crack.lineTo(20.5, 10);
            p.drawPath(crack);
        }
        break;
    }
    case LineIcon::Close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case LineIcon::Search:
        p.drawEllipse(QRectF(4, 4, 11, 11));
        p.drawLine(QPointF(13.5, 13.5), QPointF(20, 20));
        break;
    case LineIcon::Person:
        p.drawEllipse(QRectF(8, 3.5, 8, 8));
        // Angles 0 to 180·16 draw the upper half of the ellipse, which forms the shoulders below
        // the head.
        p.drawArc(QRectF(4, 13.5, 16, 13), 0, 180 * 16);
        break;
    case LineIcon::Badge:
        p.drawRoundedRect(QRectF(2.5, 5.5, 19, 14), 2, 2);
        p.drawEllipse(QRectF(6, 9, 4.5, 4.5));
        p.drawLine(QPointF(5.5, 16.5), QPointF(11, 16.5));
        p.drawLine(QPointF(13.5, 10), QPointF(18.5, 10));
        p.drawLine(QPointF(13.5, 14), QPointF(18.5, 14));
        break;
    case LineIcon::Calendar:
        p.drawRoundedRect(QRectF(3.5, 5, 17, 15.5), 2, 2);
        p.drawLine(QPointF(3.5, 9.5), QPointF(20.5, 9.5));
        p.drawLine(QPointF(8, 3), QPointF(8, 6.5));
        p.drawLine(QPointF(16, 3), QPointF(16, 6.5));
        break;
    case LineIcon::Label: {
        QPainterPath tag;
        tag.moveTo(3, 6);
        tag.lineTo(15.5, 6);
        tag.lineTo(21, 12);
        tag.lineTo(15.5, 18);
        tag.lineTo(3, 18);
        tag.closeSubpath();
        p.drawPath(tag);
        break;
    }
    case LineIcon::Layers: {
        QPainterPath top;
        top.moveTo(12, 3.5);
        top.lineTo(21, 9);
        top.lineTo(12, 14.5);
        top.lineTo(3, 9);
        top.closeSubpath();
        p.drawPath(top);
        QPainterPath under;
        under.moveTo(3, 13.5);
        under.lineTo(12, 19);
        under.lineTo(21, 13.5);
        p.drawPath(under);
        break;
    }
    case LineIcon::Upload: {
        p.drawLine(QPointF(12, 16), QPointF(12, 4));
        QPainterPath head;
        head.moveTo(6.5, 9.5);
        head.lineTo(12, 4);
        head.lineTo(17.5, 9.5);
        p.drawPath(head);
        p.drawLine(QPointF(4.5, 20), QPointF(19.5, 20));
        break;
    }
    case LineIcon::Warning: {
        QPainterPath sign;
        sign.moveTo(12, 3);
        sign.lineTo(22, 20.5);
        sign.lineTo(2, 20.5);
        sign.closeSubpath();
        p.drawPath(sign);
        p.drawLine(QPointF(12, 9.5), QPointF(12, 14.5));
        // With a round-capped 2-unit pen the point appears as a dot of diameter 2.
        p.drawPoint(QPointF(12, 17.5));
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
        // Each moveTo starts a separate L-shaped corner, so the four corners are drawn in one call
        // without lines joining them.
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
        // The arc begins at the top (90°) and sweeps 180° clockwise through the right side to the
        // bottom; closeSubpath draws the vertical diameter, so the fill covers the right half.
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
        // The knobs sit at different x positions so the three sliders look set to different
        // values.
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
    case LineIcon::SkipPrevious:
    case LineIcon::SkipNext: {
        // One drawing, mirrored for the other direction.
        p.save();
        // Same mirroring as Redo: x becomes 24 − x, so the bar at x 6.5 moves to x 17.5.
        if (icon == LineIcon::SkipNext) {
            p.translate(24, 0);
            p.scale(-1, 1);
        }
        p.drawLine(QPointF(6.5, 6), QPointF(6.5, 18));
        QPainterPath head;
        head.moveTo(18, 6);
        head.lineTo(9.5, 12);
        head.lineTo(18, 18);
        head.closeSubpath();
        p.setBrush(color);
        p.drawPath(head);
        p.restore();
        break;
    }
    case LineIcon::FullscreenExit: {
        // Corners pointing inwards.
        QPainterPath corners;
        // Each moveTo starts a separate corner, drawn together in one call.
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
        // The dash pattern counts in pen widths: {2,2} with a 2-unit pen gives 4-unit dashes and
        // 4-unit gaps.
        dashed.setDashPattern({2, 2});
        p.setPen(dashed);
        p.drawRoundedRect(QRectF(3.5, 3.5, 17, 17), 2, 2);
        // The solid pen is restored before the cross is drawn.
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
    default:
        // An icon handled by neither helper draws nothing, leaving the pixmap transparent.
        if (!drawSourceBannerIcon(p, icon, color)) drawAnnotationIcon(p, icon, pen);
        break;
    }
}
}  // namespace

// Runs any drawing written for the 24-unit grid at the given size: the scale size/24 makes a size
// of 16 map grid point (12,12) to (8,8), and at ratio 2 the buffer is 32×32 pixels.
QPixmap gridIconPixmap(int size, const std::function<void(QPainter &)> &draw)
{
    // With no QGuiApplication the ratio falls back to 1.
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 24.0, size / 24.0);
    draw(p);
    return pixmap;
}

QPixmap lineIconPixmap(LineIcon icon, const QColor &color, int size)
{
    // The lambda captures by reference, which holds because gridIconPixmap calls it before
    // returning.
    return gridIconPixmap(size, [&](QPainter &p) { drawIcon(p, icon, color); });
}

// Registers the same drawing for Normal and Active so hovering does not change the icon; modes
// such as Disabled are left for QIcon to derive from Normal.
QIcon lineIcon(LineIcon icon, const QColor &color, int size)
{
    QIcon result;
    result.addPixmap(lineIconPixmap(icon, color, size), QIcon::Normal);
    result.addPixmap(lineIconPixmap(icon, color, size), QIcon::Active);
    return result;
}
