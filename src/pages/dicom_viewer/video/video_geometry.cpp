/*
 * Implements the widget-free geometry of the video box: fitting the box to the picture's aspect
 * ratio, converting pointer positions between box pixels and 0..1 fractions, and the select tool's
 * tap, drag and marquee rules over annotations whose points are fractions. Hit tests scale both
 * the annotation and the tap into box pixels with inBox and toBox before calling AnnotationShapes,
 * so the tolerance follows the drawn size. selectDragStart chooses between moving a point, moving
 * a whole annotation or starting a marquee, and moveGrabbed applies the drag delta to match that
 * choice.
 */
#include "pages/dicom_viewer/video/video_geometry.h"

#include "pages/dicom_viewer/annotations/annotation_geometry.h"
#include "pages/dicom_viewer/annotations/annotation_shapes.h"
#include "pages/dicom_viewer/annotations/measurement_labels.h"
#include "pages/dicom_viewer/kit/viewer_geometry.h"

#include <QLineF>

#include <algorithm>
#include <cmath>

namespace VideoGeometry {

double aspectRatioOf(const QSize &size)
{
    // A zero or negative side, such as an unknown 0x0 size, gives 1 instead of dividing by zero;
    // 1920x1080 gives about 1.778.
    if (size.width() <= 0 || size.height() <= 0) return 1;
    return double(size.width()) / double(size.height());
}

QRectF boxRect(const QSizeF &area, double aspectRatio)
{
    // A non-positive, NaN or infinite ratio falls back to a square shape; if the fit is still
    // invalid, the caller gets an empty rectangle.
    const double ratio = aspectRatio > 0 && std::isfinite(aspectRatio) ? aspectRatio : 1;
    const ViewerGeometry::ContainFit fit = ViewerGeometry::containFit(QSizeF(ratio, 1), area);
    return fit.valid() ? fit.rect : QRectF();
}

QPointF normalized(const QPointF &point, const QSizeF &box)
{
    // Dividing by a zero side would give infinities, so the point passes through unchanged.
    // Example: (200, 50) in a 400x100 box gives (0.5, 0.5), and (-10, 150) clamps to (0, 1).
    if (box.width() <= 0 || box.height() <= 0) return point;
    return {std::clamp(point.x() / box.width(), 0.0, 1.0), std::clamp(point.y() / box.height(), 0.0, 1.0)};
}

QPointF toBox(const QPointF &fraction, const QSizeF &box)
{
    // Not clamped; this is the inverse of normalized only for points inside the box.
    return {fraction.x() * box.width(), fraction.y() * box.height()};
}

DrawnPath inBox(const DrawnPath &path, const QSizeF &box)
{
    // Works on a copy, so the caller's path keeps its fractions.
    DrawnPath scaled = path;
    for (QPointF &point : scaled.points) point = toBox(point, box);
    return scaled;
}

bool hitTest(const DrawnPath &path, const QPointF &p, const QSizeF &box)
{
    // Example: a 800x450 box gives 0.04 * 450 = 18 pixels in both directions.
    const double tolerance = tapTolerance * std::min(box.width(), box.height());
    // The video draws a circle around its first point, and hits it so.
    return AnnotationShapes::hitTest(inBox(path, box), toBox(p, box), tolerance, 1, false);
}

void selectAtPoint(const DrawnPathList &paths, IndexSet &selection, const QPointF &p, const QSizeF &box)
{
    // Walks from the end of the list, so the last-listed annotation wins over earlier ones under
    // the same tap; null entries are skipped.
    for (qint64 i = paths.size() - 1; i >= 0; --i) {
        if (!paths[i] || !hitTest(*paths[i], p, box)) continue;
        // Only the first hit toggles, so a tap on an already selected annotation deselects it.
        AnnotationGeometry::toggleSelection(selection, i);
        return;
    }
    // Reached only when no annotation was hit.
    selection.clear();
}

Grab selectDragStart(const DrawnPathList &paths, const IndexSet &selection, const QPointF &p)
{
    // Selected indices outside the list, or indices that point at null entries, are ignored.
    const auto valid = [&](qint64 i) { return i >= 0 && i < paths.size() && paths[i]; };
    // Points are tried before boxes across the whole selection. The distance is measured in
    // fractions, so on a non-square box the grab radius covers different pixel distances in x and
    // y.
    for (const qint64 i : selection) {
        if (!valid(i)) continue;
        const QList<QPointF> &points = paths[i]->points;
        for (qsizetype k = 0; k < points.size(); ++k)
            if (QLineF(points[k], p).length() < grabPointDistance) return {i, k};
    }
    // Second pass: with no point close enough, the first selected annotation whose margin-grown
    // bounding box holds p is grabbed whole.
    for (const qint64 i : selection) {
        if (!valid(i) || paths[i]->points.isEmpty()) continue;
        const QRectF b = AnnotationGeometry::boundingBox(paths[i]->points);
        if (p.x() >= b.left() - grabBoxMargin && p.x() <= b.right() + grabBoxMargin &&
            p.y() >= b.top() - grabBoxMargin && p.y() <= b.bottom() + grabBoxMargin)
            return {i, -1};
    }
    // Default Grab has annotation -1, which marquee() reports as a marquee start.
    return {};
}

void moveGrabbed(DrawnPath &path, qint64 point, const QPointF &delta)
{
    // A negative point index means the whole annotation was grabbed.
    if (point < 0) {
        for (QPointF &each : path.points) each += delta;
        return;
    }
    // An out-of-range point index is silently ignored.
    if (point < path.points.size()) path.points[point] += delta;
}

IndexSet marqueeSelection(const DrawnPathList &paths, const QRectF &rect)
{
    // Normalizing keeps a marquee dragged up or left from having a negative width and selecting
    // nothing.
    const QRectF r = rect.normalized();
    IndexSet selection;
    for (qint64 i = 0; i < paths.size(); ++i) {
        if (!paths[i]) continue;
        const QList<QPointF> &points = paths[i]->points;
        const bool inside = std::any_of(points.begin(), points.end(), [&](const QPointF &point) {
            // Half-open test: a point lying exactly on the right or bottom edge does not count.
            return point.x() >= r.left() && point.x() < r.right() && point.y() >= r.top() && point.y() < r.bottom();
        });
        if (inside) selection << i;
    }
    return selection;
}

std::pair<QPointF, QPointF> arrowBarbs(const QPointF &first, const QPointF &last)
{
    // Barbs run 12 units back from the tip at ±0.4 rad. Example: (0,0) to (100,0) gives a = 0, so
    // the barbs end near (88.95, -4.67) and (88.95, 4.67), in whatever units the caller's points
    // use.
    const double a = std::atan2(last.y() - first.y(), last.x() - first.x());
    constexpr double length = 12;
    constexpr double spread = 0.4;
    return {last - length * QPointF(std::cos(a + spread), std::sin(a + spread)),
            last - length * QPointF(std::cos(a - spread), std::sin(a - spread))};
}

QString rulerLabel(const QPointF &a, const QPointF &b)
{
    // Example: (0,0) to (30,40) gives a length of 50 and the label "50px".
    return MeasurementLabels::fixed(QLineF(a, b).length(), 0) + QStringLiteral("px");
}

QString measureCircleLabel(double radiusFraction)
{
    // The radius is shown times 1000, and the area as pi times that radius squared. Example: 0.25
    // gives r=250 and 3.14159 * 62500 = 196349.375, which shows as A=196349.
    constexpr double pi = 3.14159;
    return QStringLiteral("r=") + MeasurementLabels::fixed(1000 * radiusFraction, 0) + QStringLiteral("  A=") +
           MeasurementLabels::fixed(pi * radiusFraction * radiusFraction * 1000000, 0);
}

}  // namespace VideoGeometry
