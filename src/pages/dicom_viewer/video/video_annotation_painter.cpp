#include "pages/dicom_viewer/video/video_annotation_painter.h"

#include "pages/dicom_viewer/image/dicom_image_painter.h"
#include "pages/dicom_viewer/annotations/annotation_geometry.h"
#include "pages/dicom_viewer/annotations/measurement_labels.h"
#include "pages/dicom_viewer/video/video_geometry.h"

#include <QFontDatabase>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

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
    p.drawRect(AnnotationGeometry::boundingBox(points).adjusted(-6, -6, 6, 6));
    p.setPen(Qt::NoPen);
    p.setBrush(argb(ViewerPaint::amber));
    for (const QPointF &point : points) p.drawEllipse(point, 4, 4);
    p.restore();
}

}  // namespace

void VideoAnnotationPainter::drawLabel(QPainter &p, const QString &text, const QPointF &topLeft, quint32 color,
                                       double size)
{
    if (!(size > 0) || !std::isfinite(size) || text.isEmpty()) return;
    // Laid out at a fixed pixel size and scaled, so any fractional size works.
    constexpr int base = 64;
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(base);
    font.setWeight(QFont::Normal);
    p.save();
    p.translate(topLeft);
    p.scale(size / base, size / base);
    p.setFont(font);
    p.setPen(argb(color));
    p.drawText(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::AlignTop, text);
    p.restore();
}

void VideoAnnotationPainter::drawAnnotation(QPainter &p, const DrawnPath &path, const QSizeF &size)
{
    const qsizetype n = path.points.size();
    if (n == 0) return;
    QList<QPointF> pts;
    pts.reserve(n);
    for (const QPointF &point : path.points) pts << VideoGeometry::toBox(point, size);
    const QPointF first = pts.first();
    const QPointF last = pts.last();

    p.save();
    QPen pen = ViewerPaint::strokePen(path, path.strokeWidth);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (path.tool) {
    case AnnotationTool::freehand:
        if (n >= 2) {
            QPainterPath line(first);
            for (qsizetype i = 1; i < n; ++i) line.lineTo(pts[i]);
            p.drawPath(line);
        }
        break;
    case AnnotationTool::line:
        if (n >= 2) p.drawLine(first, last);
        break;
    case AnnotationTool::arrow:
        if (n >= 2) {
            const auto [left, right] = VideoGeometry::arrowBarbs(first, last);
            p.drawLine(first, last);
            p.drawLine(last, left);
            p.drawLine(last, right);
        }
        break;
    case AnnotationTool::rectangle:
        if (n >= 2) p.drawRect(QRectF(first, last).normalized());
        break;
    case AnnotationTool::circle:
        if (n >= 2) {
            const double r = QLineF(first, last).length();
            p.drawEllipse(first, r, r);
        }
        break;
    case AnnotationTool::text:
        if (path.text && !path.text->isEmpty()) drawLabel(p, *path.text, first, path.color, path.fontSize);
        break;
    case AnnotationTool::ruler:
        if (n >= 2) {
            p.drawLine(first, last);
            drawLabel(p, VideoGeometry::rulerLabel(first, last), (first + last) / 2 - QPointF(0, 14), path.color, 12);
        }
        break;
    case AnnotationTool::angle:
        if (n >= 2) p.drawLine(first, pts[1]);
        if (n >= 3) {
            p.drawLine(pts[1], pts[2]);
            drawLabel(p, MeasurementLabels::angleLabel(first - pts[1], pts[2] - pts[1]), pts[1] + QPointF(8, -16),
                      path.color, 12);
        }
        break;
    case AnnotationTool::measureCircle:
        if (n >= 2) {
            const double r = QLineF(first, last).length();
            p.drawEllipse(first, r, r);
            const double fraction = QLineF(path.points.first(), path.points.last()).length();
            drawLabel(p, VideoGeometry::measureCircleLabel(fraction), first + QPointF(r + 4, -8), path.color, 11);
        }
        break;
    case AnnotationTool::select:
        break;
    }
    p.restore();
}

void VideoAnnotationPainter::paint(QPainter &p, const QSizeF &size) const
{
    if (size.width() <= 0 || size.height() <= 0) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const DrawnPathPtr &path = paths[i];
        if (!path || path->points.isEmpty()) continue;
        drawAnnotation(p, *path, size);
        if (selectedIndices.contains(i)) {
            QList<QPointF> shown;
            for (const QPointF &point : path->points) shown << VideoGeometry::toBox(point, size);
            drawSelectionBox(p, shown);
        }
    }
    if (currentPath) drawAnnotation(p, *currentPath, size);
    if (marqueeRect) {
        const QRectF r(VideoGeometry::toBox(marqueeRect->topLeft(), size),
                       VideoGeometry::toBox(marqueeRect->bottomRight(), size));
        p.setBrush(argb(ViewerPaint::amber, 0.3));
        p.setPen(QPen(argb(ViewerPaint::amber), 1));
        p.drawRect(r.normalized());
    }
    p.restore();
}
