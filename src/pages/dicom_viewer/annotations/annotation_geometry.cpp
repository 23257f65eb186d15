#include "pages/dicom_viewer/annotations/annotation_geometry.h"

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
    const QList<QPointF> handles = ViewerGeometry::handlePositions(path);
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
    const QPointF unzoomed = invertible ? inverse.map(viewerPoint) : viewerPoint;
    if (!image || viewerSize.isEmpty()) return unzoomed;
    const ViewerGeometry::ContainFit fit = ViewerGeometry::containFit(*image, viewerSize);
    if (!fit.valid()) return unzoomed;
    return {(unzoomed.x() - fit.rect.left()) / fit.scale, (unzoomed.y() - fit.rect.top()) / fit.scale};
}

double imageRadius(double screenRadius, const QTransform &matrix, double displayScale)
{
    const double z = std::clamp(matrix.m11(), 0.1, 10.0);
    const double s = displayScale > 0 ? displayScale : 1;
    return screenRadius / (z * s);
}

double distToSegment(const QPointF &p, const QPointF &a, const QPointF &b)
{
    const QPointF v = b - a;
    const double length2 = QPointF::dotProduct(v, v);
    QPointF closest = a;
    if (length2 >= 0.001) {
        const double k = std::clamp(QPointF::dotProduct(p - a, v) / length2, 0.0, 1.0);
        closest = a + v * k;
    }
    return distance(p, closest);
}

bool hitTestAnnotation(const DrawnPath &path, const QPointF &p, double t, double textUnit)
{
    const QList<QPointF> &pts = path.points;
    if (pts.isEmpty()) return false;
    switch (path.tool) {
    case AnnotationTool::freehand:
        if (pts.size() == 1) return distance(pts.first(), p) <= t;
        for (qsizetype i = 1; i < pts.size(); ++i)
            if (distToSegment(p, pts[i - 1], pts[i]) <= t) return true;
        return false;
    case AnnotationTool::line:
    case AnnotationTool::arrow:
    case AnnotationTool::ruler:
        return pts.size() >= 2 && distToSegment(p, pts.first(), pts.last()) <= t;
    case AnnotationTool::rectangle: {
        if (pts.size() < 2) return false;
        const QRectF box = QRectF(pts.first(), pts.last()).normalized();
        const QPointF tl = box.topLeft(), tr = box.topRight(), br = box.bottomRight(), bl = box.bottomLeft();
        if (distToSegment(p, tl, tr) <= t || distToSegment(p, tr, br) <= t || distToSegment(p, br, bl) <= t ||
            distToSegment(p, bl, tl) <= t)
            return true;
        const double g = 0.3 * t;
        const QRectF grown = box.adjusted(-g, -g, g, g);
        return p.x() >= grown.left() && p.x() <= grown.right() && p.y() >= grown.top() && p.y() <= grown.bottom();
    }
    case AnnotationTool::circle: {
        if (pts.size() < 2) return false;
        const QRectF box = QRectF(pts.first(), pts.last()).normalized();
        const double a = box.width() / 2, b = box.height() / 2;
        if (a < 1 || b < 1) return false;
        const QPointF c = box.center();
        const double dx = (p.x() - c.x()) / a, dy = (p.y() - c.y()) / b;
        const double value = dx * dx + dy * dy;
        return value <= 1 || value - 1 <= t / std::min(a, b);
    }
    case AnnotationTool::text: {
        const double u = textUnit > 0 ? textUnit : 1;
        const QPointF anchor = pts.first();
        const qsizetype characters = path.text ? path.text->size() : 0;
        const double n = characters > 0 ? double(characters) : 3.0;
        const double fontSize = path.fontSize * u;
        const double g = 0.5 * t;
        const QRectF box(anchor.x() - 3 * u - g, anchor.y() - 3 * u - g, n * fontSize * 0.6 + 6 * u + 2 * g,
                         fontSize + 6 * u + 2 * g);
        return p.x() >= box.left() && p.x() <= box.right() && p.y() >= box.top() && p.y() <= box.bottom();
    }
    case AnnotationTool::angle:
        if (pts.size() >= 3) return distToSegment(p, pts[0], pts[1]) <= t || distToSegment(p, pts[1], pts[2]) <= t;
        return withinAny(pts, p, t);
    case AnnotationTool::measureCircle: {
        if (pts.size() < 2) return false;
        const double r = distance(pts.first(), pts.last());
        const double d = distance(pts.first(), p);
        return d <= r || std::abs(d - r) <= t;
    }
    case AnnotationTool::select:
        return false;
    }
    return false;
}

QRectF boundingBox(const QList<QPointF> &points)
{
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
    return box.left() < r.right() && box.right() > r.left() && box.top() < r.bottom() && box.bottom() > r.top();
}

void applyHandleDrag(DrawnPath &path, qint64 handle, const QPointF &delta)
{
    QList<QPointF> &pts = path.points;
    const bool corners =
        (path.tool == AnnotationTool::rectangle || path.tool == AnnotationTool::circle) && pts.size() >= 2;
    if (!corners) {
        if (handle >= 0 && handle < pts.size()) pts[handle] += delta;
        return;
    }
    // The corners of the painter: 0 = p0, 1 = (p1.x, p0.y), 2 = p1, 3 = (p0.x, p1.y).
    switch (handle) {
    case 0: pts[0] += delta; break;
    case 1:
        pts[1].rx() += delta.x();
        pts[0].ry() += delta.y();
        break;
    case 2: pts[1] += delta; break;
    case 3:
        pts[0].rx() += delta.x();
        pts[1].ry() += delta.y();
        break;
    default: break;
    }
}

bool validIndex(const DrawnPathList &paths, qint64 index)
{
    return index >= 0 && index < paths.size() && paths[index];
}

void selectTap(const DrawnPathList &paths, IndexSet &selection, const QPointF &p, const Radii &radii)
{
    for (qint64 index : std::as_const(selection))
        if (validIndex(paths, index) && withinAny(ViewerGeometry::handlePositions(*paths[index]), p, radii.handle))
            return;
    for (qint64 i = paths.size() - 1; i >= 0; --i) {
        if (!paths[i] || !hitTestAnnotation(*paths[i], p, radii.body, radii.textUnit)) continue;
        toggleSelection(selection, i);
        return;
    }
    selection.clear();
}

DragGrab selectDragStart(const DrawnPathList &paths, IndexSet &selection, const QPointF &p, const Radii &radii)
{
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
        for (QPointF &pt : paths[index]->points) pt += delta;
    }
}

}  // namespace AnnotationGeometry
