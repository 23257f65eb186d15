/*
 * Widget-free geometry for the image view: the contain fit and the scales derived from it, zoom
 * and pan as edits of a QTransform, and the rules for the badge, lens and pill.
 */
#include "pages/dicom_viewer/kit/viewer_geometry.h"

#include <algorithm>
#include <cmath>

namespace ViewerGeometry {

ContainFit containFit(const QSizeF &image, const QSizeF &area)
{
    ContainFit fit;
    // !(x > 0) also rejects NaN; such input returns the default fit of scale 0, which is not
    // valid.
    if (!(image.width() > 0) || !(image.height() > 0) || !(area.width() > 0) || !(area.height() > 0))
        return fit;
    // An image of 512 x 256 in an area of 400 x 400 gives scale 0.78125, size 400 x 200 and rect
    // (0, 100, 400, 200).
    fit.scale = std::min(area.width() / image.width(), area.height() / image.height());
    const double w = image.width() * fit.scale;
    const double h = image.height() * fit.scale;
    fit.rect = QRectF((area.width() - w) / 2, (area.height() - h) / 2, w, h);
    return fit;
}

double overlayUnit(const ContainFit &fit, double exportScale)
{
    return fit.valid() ? exportScale / fit.scale : 0;
}

double displayScale(const QSizeF &image, const QSizeF &area)
{
    const ContainFit fit = containFit(image, area);
    return fit.valid() ? fit.scale : 1;
}

QTransform zoomAround(const QTransform &matrix, double factor, const QPointF &focal, double lowest,
                      double highest)
{
    const double s = matrix.m11();
    if (!(s > 0) || !std::isfinite(factor)) return matrix;
    const double scaled = std::clamp(s * factor, lowest, highest);
    const double r = scaled / s;
    // Keeps focal fixed: at scale 1, focal x 100 and dx 0, factor 1.25 gives tx = 100 − 100 × 1.25
    // = −25, and image x 100 still lands at 100. Clamping shrinks r: 4.8 × 1.25 clamps to 5, so r
    // = 5 / 4.8.
    const double tx = focal.x() - (focal.x() - matrix.dx()) * r;
    const double ty = focal.y() - (focal.y() - matrix.dy()) * r;
    return QTransform(matrix.m11() * r, matrix.m12(), matrix.m13(), matrix.m21(), matrix.m22() * r,
                      matrix.m23(), tx, ty, matrix.m33());
}

QTransform panBy(const QTransform &matrix, const QPointF &delta)
{
    return QTransform(matrix.m11(), matrix.m12(), matrix.m13(), matrix.m21(), matrix.m22(), matrix.m23(),
                      matrix.dx() + delta.x(), matrix.dy() + delta.y(), matrix.m33());
}

ZoomBadge zoomBadge(double scale)
{
    const QString percent = QString::number(scale * 100, 'f', 0);
    // Within 1 % of 100 % the badge is plain and cannot reset: scale 1.004 shows "100%".
    if (std::abs(scale - 1) < 0.01) return {percent + QLatin1Char('%'), false};
    return {percent + QStringLiteral("%  \u2715"), true};
}

QPointF lensTopLeft(const QPointF &pos)
{
    // A pointer at (30, 80) puts the lens at (0, 0) rather than (−20, −40).
    return {std::max(0.0, pos.x() - lensSize / 2), std::max(0.0, pos.y() - 120)};
}

bool zoomPillShown(bool tabletop, double areaHeight)
{
    return !tabletop && areaHeight >= zoomPillMinHeight;
}

bool zoomBadgeShown(bool tabletop)
{
    return !tabletop;
}

}  // namespace ViewerGeometry
