/*
 * Paints the magnifier lens: the fitted frame magnified around the focus, the marks as outlines
 * drawn in image pixels, and a crosshair at the focus. shouldRepaint decides when the lens paints
 * again.
 */
#include "pages/dicom_viewer/image/magnifier_painter.h"

#include "pages/dicom_viewer/image/dicom_image_painter.h"
#include "pages/dicom_viewer/kit/viewer_geometry.h"

#include <QPainter>

AnnotationShapes::Style MagnifierPainter::markStyle(double fitScale)
{
    AnnotationShapes::Style style;
    style.outlinesOnly = true;
    // Strokes keep their width on screen before the lens's zoom.
    style.strokeScale = 1 / fitScale;
    return style;
}

void MagnifierPainter::paint(QPainter &p, const QSizeF &size) const
{
    if (!image || image->isNull()) return;
    const ViewerGeometry::ContainFit fit = ViewerGeometry::containFit(image->size(), viewerSize);
    if (!fit.valid()) return;
    const double s = fit.scale;
    const QPointF offset = fit.rect.topLeft();
    // The focus is moved into viewer coordinates: focus (100, 50), fit scale 0.5 and offset (20,
    // 0) give (70, 25).
    const QPointF focusInViewer(focus.x() * s + offset.x(), focus.y() * s + offset.y());

    p.save();
    // These three steps put focusInViewer at the lens centre, magnified zoom times.
    p.translate(size.width() / 2, size.height() / 2);
    p.scale(zoom, zoom);
    p.translate(-focusInViewer);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    ViewerPaint::drawFrame(p, fit.rect, *image, invert, frames);

    p.setRenderHint(QPainter::Antialiasing);
    // Marks are kept in image pixels, so the fit offset and scale are applied only after the frame
    // is drawn.
    p.translate(offset);
    p.scale(s, s);
    const AnnotationShapes::Style style = markStyle(s);
    for (const DrawnPathPtr &path : paths)
        if (path) AnnotationShapes::draw(p, *path, style);
    if (currentPath) AnnotationShapes::draw(p, *currentPath, style);

    // Back in viewer coordinates, the crosshair is 12 units long, which is 30 on screen at zoom
    // 2.5.
    p.scale(1 / s, 1 / s);
    p.translate(-offset);
    p.setPen(QPen(QColor::fromRgba(ViewerPaint::amber), 0.5));
    p.drawLine(focusInViewer - QPointF(6, 0), focusInViewer + QPointF(6, 0));
    p.drawLine(focusInViewer - QPointF(0, 6), focusInViewer + QPointF(0, 6));
    p.restore();
}

// Compares only the focus, the current path handle and the number of marks.
bool MagnifierPainter::shouldRepaint(const MagnifierPainter &previous) const
{
    return !(focus == previous.focus && currentPath == previous.currentPath && paths.size() == previous.paths.size());
}
