/*
 * Maps viewer points into image pixels and finds the annotation marks under the pointer for
 * tapping, dragging and marquee selection. A screen point is first undone through the view matrix,
 * then through the contain fit of the image in the viewer; radii go the other way, divided by zoom
 * and display scale, so a fixed screen size becomes a tolerance in image pixels. Selections are
 * index lists into the paths list. Tap and drag look at the handles of selected marks first, then
 * at marks from the last drawn down, and the lookups skip null entries and out-of-range indices.
 */
#include "pages/dicom_viewer/annotations/annotation_geometry.h"

#include "pages/dicom_viewer/annotations/annotation_shapes.h"

#include "pages/dicom_viewer/kit/viewer_geometry.h"

#include <QLineF>

#include <algorithm>
#include <cmath>

namespace AnnotationGeometry {

namespace {
double distance(const QPointF &a, const QPointF &b)
{
    return QLineF(a, b).length();
}

bool withinAny(const QList<QPointF> &handles, const QPointF &p, double radius)
{
    return std::any_of(handles.begin(), handles.end(), [&](const QPointF &h) { return distance(h, p) <= radius; });
}

qint64 handleAt(const DrawnPath &path, const QPointF &p, double radius)
{
    const QList<QPointF> handles = AnnotationShapes::handles(path);
    for (qsizetype i = 0; i < handles.size(); ++i)
        if (distance(handles[i], p) <= radius) return i;
    return -1;
}
}  // namespace

QPointF screenToImage(const QTransform &matrix, const QPointF &viewerPoint, const std::optional<QSizeF> &image,
                      const QSizeF &viewerSize)
{
    bool invertible = false;
    const QTransform inverse = matrix.inverted(&invertible);
    // A matrix that cannot be inverted leaves the point as it is.
    const QPointF unzoomed = invertible ? inverse.map(viewerPoint) : viewerPoint;
    if (!image || viewerSize.isEmpty()) return unzoomed;
    const ViewerGeometry::ContainFit fit = ViewerGeometry::containFit(*image, viewerSize);
    if (!fit.valid()) return unzoomed;
    // E.g. a fit rect with left 100 and scale 2 maps a point at x 300 to image x 100.
    return {(unzoomed.x() - fit.rect.left()) / fit.scale, (unzoomed.y() - fit.rect.top()) / fit.scale};
}

double imageRadius(double screenRadius, const QTransform &matrix, double displayScale)
{
    // Only the horizontal scale is read, clamped to 0.1..10; a display scale of zero or less
    // counts as 1. E.g. radius 12 at zoom 2 and display scale 3 gives 2 image pixels.
    const double z = std::clamp(matrix.m11(), 0.1, 10.0);
    const double s = displayScale > 0 ? displayScale : 1;
    return screenRadius / (z * s);
}

double distToSegment(const QPointF &p, const QPointF &a, const QPointF &b)
{
    const QPointF v = b - a;
    const double length2 = QPointF::dotProduct(v, v);
    QPointF closest = a;
    // A segment shorter than about 0.03 is treated as its start point, which keeps the division
    // away from zero.
    if (length2 >= 0.001) {
        // The projection is clamped to the segment's ends, so a point beyond them measures to the
        // nearer endpoint.
        const double k = std::clamp(QPointF::dotProduct(p - a, v) / length2, 0.0, 1.0);
        closest = a + v * k;
    }
    return distance(p, closest);
}

bool hitTestAnnotation(const DrawnPath &path, const QPointF &p, double t, double textUnit)
{
    return AnnotationShapes::hitTest(path, p, t, textUnit, true);
}

QRectF boundingBox(const QList<QPointF> &points)
{
    // The first point is read without a check, so the list must not be empty; the intersection
    // test returns early for an empty mark.
    double minX = points.first().x(), maxX = minX;
    double minY = points.first().y(), maxY = minY;
    for (const QPointF &pt : points) {
        minX = std::min(minX, pt.x());
        maxX = std::max(maxX, pt.x());
        minY = std::min(minY, pt.y());
        maxY = std::max(maxY, pt.y());
    }
    return QRectF(QPointF(minX, minY), QPointF(maxX, maxY));
}

void toggleSelection(IndexSet &selection, qint64 index)
{
    if (selection.contains(index))
        selection.removeAll(index);
    else
        selection << index;
}

bool annotationIntersectsRect(const DrawnPath &path, const QRectF &rect)
{
    if (path.points.isEmpty()) return false;
    const QRectF box = boundingBox(path.points);
    const QRectF r = rect.normalized();
    // A marquee that has not grown yet is a point: it selects nothing, even
    // inside a mark's box.
    if (r.width() == 0 && r.height() == 0) return false;
    // Strict comparisons: a box that only touches the marquee's edge does not count.
    return box.left() < r.right() && box.right() > r.left() && box.top() < r.bottom() && box.bottom() > r.top();
}

void applyHandleDrag(DrawnPath &path, qint64 handle, const QPointF &delta)
{
    AnnotationShapes::dragHandle(path, handle, delta);
}

bool validIndex(const DrawnPathList &paths, qint64 index)
{
    return index >= 0 && index < paths.size() && paths[index];
}

void selectTap(const DrawnPathList &paths, IndexSet &selection, const QPointF &p, const Radii &radii)
{
    // A tap on a handle of a selected mark leaves the selection alone, so grabbing a handle never
    // toggles it.
    for (qint64 index : std::as_const(selection))
        if (validIndex(paths, index) && withinAny(AnnotationShapes::handles(*paths[index]), p, radii.handle))
            return;
    // Searches from the last-drawn mark, so only the topmost mark under the tap toggles; a tap
    // that hits nothing clears the selection.
    for (qint64 i = paths.size() - 1; i >= 0; --i) {
        if (!paths[i] || !hitTestAnnotation(*paths[i], p, radii.body, radii.textUnit)) continue;
        toggleSelection(selection, i);
        return;
    }
    selection.clear();
}

DragGrab selectDragStart(const DrawnPathList &paths, IndexSet &selection, const QPointF &p, const Radii &radii)
{
    // Preference order: a handle of a selected mark, then the body of a selected mark (handle -1,
    // a move), then any mark from the top down, which then becomes the only selection.
    for (qint64 index : std::as_const(selection)) {
        if (!validIndex(paths, index)) continue;
        const qint64 handle = handleAt(*paths[index], p, radii.handle);
        if (handle >= 0) return {index, handle};
    }
    for (qint64 index : std::as_const(selection))
        if (validIndex(paths, index) && hitTestAnnotation(*paths[index], p, radii.body, radii.textUnit))
            return {index, -1};
    for (qint64 i = paths.size() - 1; i >= 0; --i) {
        if (!paths[i]) continue;
        const qint64 handle = handleAt(*paths[i], p, radii.handle);
        if (handle >= 0 || hitTestAnnotation(*paths[i], p, radii.body, radii.textUnit)) {
            selection = {i};
            return {i, handle};
        }
    }
    // Nothing under the pointer returns a default-constructed grab and leaves the selection
    // unchanged.
    return {};
}

IndexSet marqueeSelection(const DrawnPathList &paths, const QRectF &rect)
{
    IndexSet selected;
    for (qint64 i = 0; i < paths.size(); ++i)
        if (paths[i] && annotationIntersectsRect(*paths[i], rect)) selected << i;
    return selected;
}

void moveSelection(const DrawnPathList &paths, const IndexSet &selection, const QPointF &delta)
{
    for (qint64 index : selection) {
        if (!validIndex(paths, index)) continue;
        // Every point shifts by the same delta, so the mark keeps its shape; invalid indices are
        // skipped.
        for (QPointF &pt : paths[index]->points) pt += delta;
    }
}

}  // namespace AnnotationGeometry
