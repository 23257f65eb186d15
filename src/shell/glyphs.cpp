/*
 * Draws each icon as one filled QPainterPath on a 24-unit grid. glyphPath builds the path from
 * circles, rounded rectangles and straight or curved outlines, joined by union, subtraction and
 * intersection. Lines are first turned into filled outlines by stroked(), so every glyph is
 * painted with a brush alone. paintGlyph maps the grid onto the largest square centred in a
 * rectangle, and GlyphEngine wraps this in a QIcon drawn at whatever size and pixel ratio it is
 * asked for.
 */
#include "shell/glyphs.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPixmap>
#include <QtMath>

namespace {
QPainterPath circle(qreal cx, qreal cy, qreal r)
{
    QPainterPath p;
    // Takes a centre and a radius, so circle(12, 12, 10) fills 2 to 22 on both axes.
    p.addEllipse(QPointF(cx, cy), r, r);
    return p;
}

QPainterPath roundRect(qreal x, qreal y, qreal w, qreal h, qreal r)
{
    QPainterPath p;
    // The corner radius is in grid units, because addRoundedRect measures it absolutely by
    // default; a radius of half the height gives fully round ends.
    p.addRoundedRect(QRectF(x, y, w, h), r, r);
    return p;
}

QPainterPath stroked(const QPainterPath &path, qreal width)
{
    QPainterPathStroker stroker;
    // The stroke becomes the outline of a band this wide, half on each side of the line, which can
    // then be united with filled shapes or cut from them.
    stroker.setWidth(width);
    // Round caps reach half the width past each end: a 2.4-wide stroke from 4.5 to 19.5 covers 3.3
    // to 20.7.
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path);
}

QPainterPath polyline(std::initializer_list<QPointF> points)
{
    QPainterPath p;
    bool first = true;
    for (const QPointF &pt : points) {
        // The first point starts the path and each later point extends it. The path stays open, so
        // stroking gives a line rather than a loop, and an empty list gives an empty path.
        if (first) p.moveTo(pt);
        else p.lineTo(pt);
        first = false;
    }
    return p;
}

QPainterPath pageOutline()
{
    QPainterPath p;
    // A page with its top right corner cut off along the diagonal from (14, 2.5) to (19.5, 8);
    // FileOpen and Document both start from it.
    p.moveTo(6, 2.5);
    p.lineTo(14, 2.5);
    p.lineTo(19.5, 8);
    p.lineTo(19.5, 21.5);
    p.lineTo(6, 21.5);
    p.closeSubpath();
    return p;
}

QPainterPath glyphPath(Glyph glyph)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    switch (glyph) {
    case Glyph::Settings: {
        QPainterPath gear = circle(12, 12, 7.2);
        // Eight teeth, one every 45 degrees. Each spans 5.5 to 10.5 from the centre, so it
        // overlaps the body of radius 7.2 and the union merges them.
        for (int i = 0; i < 8; ++i) {
            QTransform t;
            // Translating before rotating means each point is rotated about the origin first and
            // then moved to the centre, so a tooth drawn above the origin ends up around (12, 12).
            t.translate(12, 12);
            t.rotate(i * 45.0);
            gear = gear.united(t.map(roundRect(-2, -10.5, 4, 5, 1)));
        }
        return gear.subtracted(circle(12, 12, 3.2));
    }
    case Glyph::FolderOpen: {
        QPainterPath back;
        back.moveTo(2, 5);
        back.lineTo(9, 5);
        back.lineTo(11, 7);
        back.lineTo(20, 7);
        back.lineTo(20, 10);
        back.lineTo(4, 10);
        back.lineTo(2, 18);
        back.closeSubpath();
        QPainterPath front;
        front.moveTo(5.5, 11.5);
        front.lineTo(23, 11.5);
        front.lineTo(20, 19.5);
        front.lineTo(2, 19.5);
        front.closeSubpath();
        return back.united(front);
    }
    case Glyph::FileOpen: {
        // The stroked outline draws the page as a frame of width 2 rather than a filled sheet; the
        // fold and the upward arrow are added as further strokes.
        QPainterPath p = stroked(pageOutline(), 2);
        p = p.united(stroked(polyline({{13.5, 3}, {13.5, 8.5}, {19, 8.5}}), 1.8));
        p = p.united(stroked(polyline({{12.75, 18}, {12.75, 11.5}}), 2));
        p = p.united(stroked(polyline({{9.75, 14.25}, {12.75, 11.25}, {15.75, 14.25}}), 2));
        return p;
    }
    case Glyph::Camera: {
        QPainterPath body = roundRect(2, 7, 20, 14, 2.5).united(roundRect(8, 4, 8, 5, 1.2));
        body = body.subtracted(circle(12, 14, 4.6));
        // Cutting a hole of radius 4.6 and filling a disk of radius 2.8 inside it leaves a lens
        // ring with a gap 1.8 wide.
        return body.united(circle(12, 14, 2.8));
    }
    case Glyph::Cloud: {
        QPainterPath p = circle(8, 14.5, 4.5).united(circle(13, 10.5, 5.8)).united(circle(18, 15, 4));
        // The rectangle fills the space under the three circles, whose lowest points touch y 19,
        // so the cloud gets a flat base there.
        p = p.united(roundRect(8, 13, 10, 6, 0));
        return p;
    }
    case Glyph::Server: {
        QPainterPath p = roundRect(3, 3.5, 18, 7.5, 1.5).united(roundRect(3, 13, 18, 7.5, 1.5));
        // Two holes and two slots per unit let the background show through as lights and vents.
        p = p.subtracted(circle(7, 7.25, 1.4)).subtracted(circle(7, 16.75, 1.4));
        p = p.subtracted(roundRect(11, 6.4, 7, 1.7, 0.8)).subtracted(roundRect(11, 15.9, 7, 1.7, 0.8));
        return p;
    }
    case Glyph::Add:
        return stroked(polyline({{12, 4.5}, {12, 19.5}}), 2.4).united(stroked(polyline({{4.5, 12}, {19.5, 12}}), 2.4));
    case Glyph::CheckCircle:
        // The check is cut out of the disk, so it shows in the background colour.
        return circle(12, 12, 10).subtracted(stroked(polyline({{7, 12.5}, {10.5, 16}, {17, 9}}), 2.4));
    case Glyph::Delete: {
        QPainterPath p = roundRect(4.5, 4.5, 15, 2.2, 0.6).united(roundRect(9, 2.5, 6, 3, 0.8));
        QPainterPath can;
        can.moveTo(6, 8);
        can.lineTo(18, 8);
        can.lineTo(17, 21.5);
        can.lineTo(7, 21.5);
        can.closeSubpath();
        p = p.united(can);
        // Two slots inside the can let the background show through.
        p = p.subtracted(roundRect(9.3, 10.5, 1.6, 8.5, 0.8)).subtracted(roundRect(13.1, 10.5, 1.6, 8.5, 0.8));
        return p;
    }
    case Glyph::Document: {
        // The fold is a stroke removed from a filled page, leaving a thin line between the dog-ear
        // and the sheet. Three text lines, the last one shorter, are cut below it.
        QPainterPath p = pageOutline().subtracted(stroked(polyline({{14, 1.5}, {14, 8}, {20.5, 8}}), 1.4));
        p = p.subtracted(roundRect(8.5, 11.5, 8, 1.6, 0.8));
        p = p.subtracted(roundRect(8.5, 14.7, 8, 1.6, 0.8));
        p = p.subtracted(roundRect(8.5, 17.9, 5, 1.6, 0.8));
        return p;
    }
    case Glyph::ChevronRight:
        return stroked(polyline({{9.5, 6}, {15.5, 12}, {9.5, 18}}), 2.4);
    case Glyph::MoreVert:
        return circle(12, 5.5, 2).united(circle(12, 12, 2)).united(circle(12, 18.5, 2));
    case Glyph::History: {
        QPainterPath p = stroked(circle(12, 12, 9), 2);
        return p.united(stroked(polyline({{12, 7}, {12, 12}, {15.5, 14.5}}), 2));
    }
    case Glyph::Person:
        // The shoulders are a rounded rectangle from y 13.5 to 21.5, trimmed at y 21 so that their
        // bottom edge is flat.
        return circle(12, 7.5, 4).united(roundRect(4, 13.5, 16, 8, 4).intersected(roundRect(0, 13.5, 24, 7.5, 0)));
    case Glyph::Male: {
        QPainterPath p = stroked(circle(10, 14, 5.5), 2.2);
        p = p.united(stroked(polyline({{14, 10}, {20, 4}}), 2.2));
        return p.united(stroked(polyline({{14.5, 4}, {20, 4}, {20, 9.5}}), 2.2));
    }
    case Glyph::Female: {
        QPainterPath p = stroked(circle(12, 9, 5.5), 2.2);
        p = p.united(stroked(polyline({{12, 14.5}, {12, 22}}), 2.2));
        return p.united(stroked(polyline({{8.5, 18.5}, {15.5, 18.5}}), 2.2));
    }
    case Glyph::People: {
        QPainterPath p = circle(9, 8, 3.5).united(roundRect(2, 13.5, 14, 7, 3.5));
        return p.united(circle(16.5, 8.5, 3)).united(roundRect(14, 14, 8.5, 6.5, 3));
    }
    case Glyph::PersonSearch: {
        QPainterPath p = circle(9, 7.5, 4).united(roundRect(1.5, 13.5, 13, 7.5, 3.5));
        p = p.united(stroked(circle(17, 14.5, 3.2), 1.8));
        return p.united(stroked(polyline({{19.3, 16.8}, {22.5, 20}}), 2));
    }
    case Glyph::Search:
        return stroked(circle(10, 10, 6), 2.2).united(stroked(polyline({{14.5, 14.5}, {20.5, 20.5}}), 2.6));
    case Glyph::Close:
        return stroked(polyline({{6, 6}, {18, 18}}), 2.4).united(stroked(polyline({{18, 6}, {6, 18}}), 2.4));
    case Glyph::Refresh: {
        QPainterPath arc;
        // Qt's angles start at three o'clock and run counterclockwise; starting at 60 degrees and
        // sweeping 300 degrees leaves the top right sixth open for the arrow head.
        arc.arcMoveTo(QRectF(4.5, 4.5, 15, 15), 60);
        arc.arcTo(QRectF(4.5, 4.5, 15, 15), 60, 300);
        QPainterPath head;
        head.moveTo(14, 2.5);
        head.lineTo(20, 5.5);
        head.lineTo(14.5, 9.5);
        head.closeSubpath();
        // The head is a filled triangle rather than a stroke, so it keeps a sharp point.
        return stroked(arc, 2.2).united(head);
    }
    case Glyph::Error:
        return circle(12, 12, 10).subtracted(roundRect(10.8, 6, 2.4, 8, 1.2)).subtracted(circle(12, 17.2, 1.4));
    case Glyph::Touch: {
        QPainterPath p = roundRect(10, 3, 3.6, 12, 1.8);
        p = p.united(roundRect(6, 11, 13, 10.5, 4));
        return p.united(stroked(polyline({{8, 12}, {5.5, 9.5}}), 2.4));
    }
    case Glyph::Layers: {
        QPainterPath top;
        top.moveTo(12, 3);
        top.lineTo(21.5, 9);
        top.lineTo(12, 15);
        top.lineTo(2.5, 9);
        top.closeSubpath();
        return top.united(stroked(polyline({{3, 13.5}, {12, 19.5}, {21, 13.5}}), 2));
    }
    case Glyph::Folder: {
        QPainterPath p;
        p.moveTo(2, 5);
        p.lineTo(9, 5);
        p.lineTo(11, 7);
        p.lineTo(22, 7);
        p.lineTo(22, 19.5);
        p.lineTo(2, 19.5);
        p.closeSubpath();
        return p;
    }
    case Glyph::Calendar: {
        QPainterPath p = roundRect(3, 4.5, 18, 17, 2).subtracted(roundRect(5, 10, 14, 9.5, 0.5));
        p = p.united(roundRect(7, 2, 2.2, 5, 1)).united(roundRect(14.8, 2, 2.2, 5, 1));
        return p.united(roundRect(7, 12, 4, 3.5, 0.5));
    }
    case Glyph::Medical: {
        QPainterPath p = roundRect(3, 3, 18, 18, 3);
        return p.subtracted(roundRect(10.5, 6.5, 3, 11, 0.8)).subtracted(roundRect(6.5, 10.5, 11, 3, 0.8));
    }
    case Glyph::Image: {
        QPainterPath p = roundRect(3, 3, 18, 18, 2).subtracted(roundRect(5, 5, 14, 14, 0.5));
        QPainterPath hill;
        hill.moveTo(6, 18);
        hill.lineTo(10, 12);
        hill.lineTo(13, 15.5);
        hill.lineTo(15.5, 12.5);
        hill.lineTo(18, 18);
        hill.closeSubpath();
        return p.united(hill).united(circle(15, 8.5, 1.6));
    }
    case Glyph::Tag: {
        QPainterPath p;
        p.moveTo(3, 3);
        p.lineTo(12, 3);
        p.lineTo(21.5, 12.5);
        p.lineTo(12.5, 21.5);
        p.lineTo(3, 12);
        p.closeSubpath();
        return p.subtracted(circle(7.5, 7.5, 1.8));
    }
    case Glyph::Badge: {
        QPainterPath p = roundRect(2, 6, 20, 15, 2).subtracted(roundRect(4, 8, 16, 11, 0.5));
        p = p.united(roundRect(9.5, 3, 5, 5, 1)).united(circle(9, 12.5, 2));
        p = p.united(roundRect(5.5, 15.5, 7, 2, 1));
        return p.united(roundRect(13.5, 11.5, 5, 1.8, 0.9)).united(roundRect(13.5, 14.8, 5, 1.8, 0.9));
    }
    case Glyph::Body: {
        QPainterPath p = circle(12, 4.5, 2.5).united(roundRect(4, 8, 16, 2.6, 1.3));
        p = p.united(roundRect(10, 8, 4, 8, 1));
        p = p.united(stroked(polyline({{10.8, 15}, {9.5, 21.5}}), 2.4));
        return p.united(stroked(polyline({{13.2, 15}, {14.5, 21.5}}), 2.4));
    }
    case Glyph::Eye: {
        QPainterPath eye;
        eye.moveTo(1.5, 12);
        // Two quadratic curves between the corner points at x 1.5 and x 22.5 bulge up towards a
        // control point at y 1 and down towards one at y 23, which gives the almond outline.
        eye.quadTo(12, 1, 22.5, 12);
        eye.quadTo(12, 23, 1.5, 12);
        eye.closeSubpath();
        // Cutting a disk of radius 4.5 and filling one of radius 2.6 inside it leaves the iris as
        // a ring around the pupil.
        return eye.subtracted(circle(12, 12, 4.5)).united(circle(12, 12, 2.6));
    }
    case Glyph::Download: {
        QPainterPath p = stroked(polyline({{12, 3}, {12, 15}}), 2.4);
        p = p.united(stroked(polyline({{7, 10.5}, {12, 15.5}, {17, 10.5}}), 2.4));
        return p.united(roundRect(4.5, 18.5, 15, 2.4, 1.2));
    }
    case Glyph::Upload: {
        QPainterPath p = stroked(polyline({{12, 16}, {12, 4}}), 2.4);
        p = p.united(stroked(polyline({{7, 8.5}, {12, 3.5}, {17, 8.5}}), 2.4));
        return p.united(roundRect(4.5, 18.5, 15, 2.4, 1.2));
    }
    case Glyph::ArrowBack: {
        QPainterPath p = stroked(polyline({{20, 12}, {5, 12}}), 2.4);
        return p.united(stroked(polyline({{11, 5.5}, {4.5, 12}, {11, 18.5}}), 2.4));
    }
    case Glyph::ArrowUp: {
        QPainterPath p = stroked(polyline({{12, 20}, {12, 5}}), 2.4);
        return p.united(stroked(polyline({{5.5, 11}, {12, 4.5}, {18.5, 11}}), 2.4));
    }
    case Glyph::ArrowDown: {
        QPainterPath p = stroked(polyline({{12, 4}, {12, 19}}), 2.4);
        return p.united(stroked(polyline({{5.5, 13}, {12, 19.5}, {18.5, 13}}), 2.4));
    }
    }
    // Reached only by icons that have no case above; the empty path paints nothing.
    return path;
}

class GlyphEngine : public QIconEngine {
public:
    GlyphEngine(Glyph glyph, QColor color) : m_glyph(glyph), m_color(color) {}
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor color = m_color;
        // A disabled icon keeps its hue and has its alpha multiplied by 0.38, so an opaque colour
        // becomes 38 percent opaque.
        if (mode == QIcon::Disabled) color.setAlphaF(color.alphaF() * 0.38);
        paintGlyph(*painter, rect, m_glyph, color);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // The pixmap has size times scale device pixels but is painted in logical units: 24
        // logical pixels at scale 2 give a 48 by 48 pixmap drawn at full resolution.
        QPixmap pm(size * scale);
        pm.fill(Qt::transparent);
        pm.setDevicePixelRatio(scale);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }
    // QIcon copies its engine through clone, so the copy needs the same glyph and colour.
    QIconEngine *clone() const override { return new GlyphEngine(m_glyph, m_color); }

private:
    Glyph m_glyph;
    QColor m_color;
};
}  // namespace

void paintGlyph(QPainter &painter, const QRectF &rect, Glyph glyph, const QColor &color)
{
    // Save and restore leave the caller's transform, pen and brush unchanged after the call.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(rect.width(), rect.height());
    // For a 40 by 30 rectangle at the origin, side is 30, the square starts at (5, 0) and the
    // scale is 1.25, so the 24-unit grid fills 30 pixels.
    painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
    painter.scale(side / 24.0, side / 24.0);
    // No pen is used: strokes are already part of the path as filled area, and a pen would thicken
    // every edge.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(glyphPath(glyph));
    painter.restore();
}

QIcon glyphIcon(Glyph glyph, const QColor &color)
{
    // QIcon takes ownership of the engine and deletes it.
    return QIcon(new GlyphEngine(glyph, color));
}
