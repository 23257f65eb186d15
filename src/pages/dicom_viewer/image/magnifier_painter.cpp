#include "pages/dicom_viewer/image/magnifier_painter.h"

#include "pages/dicom_viewer/image/dicom_image_painter.h"
#include "pages/dicom_viewer/kit/viewer_geometry.h"

#include <QLineF>
#include <QPainter>
#include <QPainterPath>

void MagnifierPainter::drawPathSimple(QPainter &p, const DrawnPath &path, double width)
{
    const qsizetype n = path.points.size();
    if (n < 2) return;
    p.save();
    p.setPen(ViewerPaint::strokePen(path, width));
    p.setBrush(Qt::NoBrush);
    const QPointF first = path.points.first();
    const QPointF last = path.points.last();
    switch (path.tool) {
    case AnnotationTool::freehand: {
        QPainterPath line(first);
        for (qsizetype i = 1; i < n; ++i) line.lineTo(path.points[i]);
        p.drawPath(line);
        break;
    }
    case AnnotationTool::line:
    case AnnotationTool::arrow:
    case AnnotationTool::ruler:
        p.drawLine(first, last);
        break;
    case AnnotationTool::rectangle:
        p.drawRect(QRectF(first, last).normalized());
        break;
    case AnnotationTool::circle:
        p.drawEllipse(QRectF(first, last).normalized());
        break;
    case AnnotationTool::angle:
        p.drawLine(path.points[0], path.points[1]);
        if (n >= 3) p.drawLine(path.points[1], path.points[2]);
        break;
    case AnnotationTool::measureCircle: {
        const double r = QLineF(first, last).length();
        p.drawEllipse(first, r, r);
        break;
    }
    case AnnotationTool::text:
    case AnnotationTool::select:
        break;
    }
    p.restore();
}

void MagnifierPainter::paint(QPainter &p, const QSizeF &size) const
{
    if (!image || image->isNull()) return;
    const ViewerGeometry::ContainFit fit = ViewerGeometry::containFit(image->size(), viewerSize);
    if (!fit.valid()) return;
    const double s = fit.scale;
    const QPointF offset = fit.rect.topLeft();
    const QPointF focusInViewer(focus.x() * s + offset.x(), focus.y() * s + offset.y());

    p.save();
    p.translate(size.width() / 2, size.height() / 2);
    p.scale(zoom, zoom);
    p.translate(-focusInViewer);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    ViewerPaint::drawFrame(p, fit.rect, *image, invert, frames);

    p.setRenderHint(QPainter::Antialiasing);
    p.translate(offset);
    p.scale(s, s);
    for (const DrawnPathPtr &path : paths)
        if (path) drawPathSimple(p, *path, path->strokeWidth / s);
    if (currentPath) drawPathSimple(p, *currentPath, currentPath->strokeWidth / s);

    p.scale(1 / s, 1 / s);
    p.translate(-offset);
    p.setPen(QPen(QColor::fromRgba(ViewerPaint::amber), 0.5));
    p.drawLine(focusInViewer - QPointF(6, 0), focusInViewer + QPointF(6, 0));
    p.drawLine(focusInViewer - QPointF(0, 6), focusInViewer + QPointF(0, 6));
    p.restore();
}

bool MagnifierPainter::shouldRepaint(const MagnifierPainter &previous) const
{
    return !(focus == previous.focus && currentPath == previous.currentPath && paths.size() == previous.paths.size());
}
