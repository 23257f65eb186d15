#pragma once

// The viewer's geometry without widgets: the contain fit of the image, the
// overlay unit, zooming about a point, the zoom badge, the angle hint, where
// the lens and the zoom pill go, and the handle positions of a mark.

#include "pages/dicom_viewer/kit/drawn_path.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>

namespace ViewerGeometry {

// Scale limits of the image view's gestures; the fullscreen view's are tighter.
inline constexpr double minScale = 0.5;
inline constexpr double maxScale = 5.0;
inline constexpr double fullscreenMinScale = 0.8;
inline constexpr double fullscreenMaxScale = 2.5;
inline constexpr double zoomInFactor = 1.25;
inline constexpr double zoomOutFactor = 0.8;
inline constexpr double zoomPillMinHeight = 132;
inline constexpr double lensSize = 100;

// The image's place in an area: scale s and the centred rectangle. An empty
// image or an area without size has no fit (s would be 0 and 1/s infinite).
struct ContainFit {
    double scale = 0;
    QRectF rect;
    bool valid() const { return scale > 0; }
};
ContainFit containFit(const QSizeF &image, const QSizeF &area);

// The overlay unit u = exportScale / s: overlay sizes are multiples of it so
// they look the same on screen whatever the image size.
double overlayUnit(const ContainFit &fit, double exportScale = 1);

// The fit scale the hit tests use: 1 without a fit.
double displayScale(const QSizeF &image, const QSizeF &area);

// The matrix scaled by factor about the point (view coordinates), the new
// scale clamped to the limits; the point stays where it is.
QTransform zoomAround(const QTransform &matrix, double factor, const QPointF &focal,
                      double lowest = minScale, double highest = maxScale);
// The matrix moved by delta (view coordinates).
QTransform panBy(const QTransform &matrix, const QPointF &delta);

struct ZoomBadge {
    QString text;
    bool resets = false;  // false: dim and inert
};
ZoomBadge zoomBadge(double scale);

// Top-left corner of the lens for the pointer at pos: centred above it,
// never off the top or left edge.
QPointF lensTopLeft(const QPointF &pos);

bool zoomPillShown(bool tabletop, double areaHeight);
bool zoomBadgeShown(bool tabletop);

}  // namespace ViewerGeometry
