/*
 * Paints annotations over the video box. Each stored path has fractional points, which are mapped
 * into box pixels and drawn with one shared style. A selected mark gets an amber box and dots
 * right after it, and the path in progress and the marquee rectangle are drawn last, on top.
 * markStyle fixes how marks look in box pixels, drawAnnotation maps and draws one path, and paint
 * walks the list in order.
 */
#include "pages/dicom_viewer/video/video_annotation_painter.h"

#include "pages/dicom_viewer/image/dicom_image_painter.h"
#include "pages/dicom_viewer/annotations/annotation_geometry.h"
#include "pages/dicom_viewer/annotations/measurement_labels.h"
#include "pages/dicom_viewer/video/video_geometry.h"

#include <QLineF>
#include <QPainter>

namespace {

// The given opacity multiplies the colour's own alpha: an opaque colour at 0.4 comes out at alpha
// 0.4.
QColor argb(quint32 value, double opacity = 1)
{
    QColor c = QColor::fromRgba(value);
    c.setAlphaF(c.alphaF() * opacity);
    return c;
}

void drawSelectionBox(QPainter &p, const QList<QPointF> &points)
{
    p.save();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(argb(ViewerPaint::amber, 0.4), 1));
    // The box around a selected mark is padded by 6 pixels on each side of its points' bounds.
    p.drawRect(AnnotationGeometry::boundingBox(points).adjusted(-6, -6, 6, 6));
    p.setPen(Qt::NoPen);
    p.setBrush(argb(ViewerPaint::amber));
    // Each point of a selected mark gets a filled dot of radius 4 pixels.
    for (const QPointF &point : points) p.drawEllipse(point, 4, 4);
    p.restore();
}

}  // namespace

AnnotationShapes::Style VideoAnnotationPainter::markStyle()
{
    using namespace AnnotationShapes;
    Style style;
    // Box pixels: strokes keep their width whatever the box's size.
    style.join = Qt::RoundJoin;
    style.circleInscribed = false;
    style.partialAngle = true;
    style.headLength = 12;
    style.headSpread = 0.4;
    style.lettering = Lettering::scaled;
    style.rulerLabel = {QPointF(0, -14), 12, {}};
    style.angleLabel = {QPointF(8, -16), 12, {}};
    style.circleLabel = {QPointF(4, -8), 11, QPointF(1, 0)};
    // Ruler and angle labels are measured from the box-pixel points.
    style.rulerText = [](const QList<QPointF> &, const QList<QPointF> &at) -> std::optional<QString> {
        return VideoGeometry::rulerLabel(at.first(), at.last());
    };
    style.angleText = [](const QList<QPointF> &, const QList<QPointF> &at) -> std::optional<QString> {
        return MeasurementLabels::angleLabel(at[0] - at[1], at[2] - at[1]);
    };
    // The radius as a fraction of the box.
    style.circleText = [](const QList<QPointF> &own, const QList<QPointF> &) -> std::optional<QString> {
        return VideoGeometry::measureCircleLabel(QLineF(own.first(), own.last()).length());
    };
    return style;
}

void VideoAnnotationPainter::drawAnnotation(QPainter &p, const DrawnPath &path, const QSizeF &size,
                                            const AnnotationShapes::Style &style)
{
    QList<QPointF> at;
    at.reserve(path.points.size());
    for (const QPointF &point : path.points) at << VideoGeometry::toBox(point, size);
    AnnotationShapes::draw(p, path, at, style);
}

void VideoAnnotationPainter::paint(QPainter &p, const QSizeF &size) const
{
    // A box with no area draws nothing, which also keeps zero sizes out of the point mapping.
    if (size.width() <= 0 || size.height() <= 0) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const AnnotationShapes::Style style = markStyle();
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const DrawnPathPtr &path = paths[i];
        if (!path || path->points.isEmpty()) continue;
        drawAnnotation(p, *path, size, style);
        if (selectedIndices.contains(i)) {
            QList<QPointF> shown;
            // The points are mapped again here, so the selection box sits over the mark as drawn.
            for (const QPointF &point : path->points) shown << VideoGeometry::toBox(point, size);
            drawSelectionBox(p, shown);
        }
    }
    // The path in progress is drawn after the stored ones, so it lies on top of them.
    if (currentPath) drawAnnotation(p, *currentPath, size, style);
    if (marqueeRect) {
        const QRectF r(VideoGeometry::toBox(marqueeRect->topLeft(), size),
                       VideoGeometry::toBox(marqueeRect->bottomRight(), size));
        p.setBrush(argb(ViewerPaint::amber, 0.3));
        p.setPen(QPen(argb(ViewerPaint::amber), 1));
        // A marquee dragged up or left has its corners reversed; normalizing keeps the rectangle
        // drawable.
        p.drawRect(r.normalized());
    }
    p.restore();
}
