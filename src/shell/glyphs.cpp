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
    p.addEllipse(QPointF(cx, cy), r, r);
    return p;
}

QPainterPath roundRect(qreal x, qreal y, qreal w, qreal h, qreal r)
{
    QPainterPath p;
    p.addRoundedRect(QRectF(x, y, w, h), r, r);
    return p;
}

QPainterPath stroked(const QPainterPath &path, qreal width)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path);
}

QPainterPath polyline(std::initializer_list<QPointF> points)
{
    QPainterPath p;
    bool first = true;
    for (const QPointF &pt : points) {
        if (first) p.moveTo(pt);
        else p.lineTo(pt);
        first = false;
    }
    return p;
}

QPainterPath pageOutline()
{
    QPainterPath p;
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
        for (int i = 0; i < 8; ++i) {
            QTransform t;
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
        QPainterPath p = stroked(pageOutline(), 2);
        p = p.united(stroked(polyline({{13.5, 3}, {13.5, 8.5}, {19, 8.5}}), 1.8));
        p = p.united(stroked(polyline({{12.75, 18}, {12.75, 11.5}}), 2));
        p = p.united(stroked(polyline({{9.75, 14.25}, {12.75, 11.25}, {15.75, 14.25}}), 2));
        return p;
    }
    case Glyph::Camera: {
        QPainterPath body = roundRect(2, 7, 20, 14, 2.5).united(roundRect(8, 4, 8, 5, 1.2));
        body = body.subtracted(circle(12, 14, 4.6));
        return body.united(circle(12, 14, 2.8));
    }
    case Glyph::Cloud: {
        QPainterPath p = circle(8, 14.5, 4.5).united(circle(13, 10.5, 5.8)).united(circle(18, 15, 4));
        p = p.united(roundRect(8, 13, 10, 6, 0));
        return p;
    }
    case Glyph::Server: {
        QPainterPath p = roundRect(3, 3.5, 18, 7.5, 1.5).united(roundRect(3, 13, 18, 7.5, 1.5));
        p = p.subtracted(circle(7, 7.25, 1.4)).subtracted(circle(7, 16.75, 1.4));
        p = p.subtracted(roundRect(11, 6.4, 7, 1.7, 0.8)).subtracted(roundRect(11, 15.9, 7, 1.7, 0.8));
        return p;
    }
    case Glyph::Add:
        return stroked(polyline({{12, 4.5}, {12, 19.5}}), 2.4).united(stroked(polyline({{4.5, 12}, {19.5, 12}}), 2.4));
    case Glyph::CheckCircle:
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
        p = p.subtracted(roundRect(9.3, 10.5, 1.6, 8.5, 0.8)).subtracted(roundRect(13.1, 10.5, 1.6, 8.5, 0.8));
        return p;
    }
    case Glyph::Document: {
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
    }
    return path;
}

class GlyphEngine : public QIconEngine {
public:
    GlyphEngine(Glyph glyph, QColor color) : m_glyph(glyph), m_color(color) {}
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor color = m_color;
        if (mode == QIcon::Disabled) color.setAlphaF(color.alphaF() * 0.38);
        paintGlyph(*painter, rect, m_glyph, color);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        QPixmap pm(size * scale);
        pm.fill(Qt::transparent);
        pm.setDevicePixelRatio(scale);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }
    QIconEngine *clone() const override { return new GlyphEngine(m_glyph, m_color); }

private:
    Glyph m_glyph;
    QColor m_color;
};
}  // namespace

void paintGlyph(QPainter &painter, const QRectF &rect, Glyph glyph, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(rect.width(), rect.height());
    painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
    painter.scale(side / 24.0, side / 24.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(glyphPath(glyph));
    painter.restore();
}

QIcon glyphIcon(Glyph glyph, const QColor &color)
{
    return QIcon(new GlyphEngine(glyph, color));
}
