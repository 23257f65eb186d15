#pragma once

// The video box without widgets: its place at the picture's aspect ratio,
// pointer positions as fractions of the box, and the rules of taps, select
// drags and the marquee over video annotations, whose points are fractions.
// Hit tests run in box pixels, where circles and text boxes have their
// drawn sizes.

#include "pages/dicom_viewer/kit/drawn_path.h"

#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <utility>

namespace VideoGeometry {

// A tap hits within this fraction of the box's shorter side.
inline constexpr double tapTolerance = 0.04;
// A select drag grabs a selected point closer than this (fractions).
inline constexpr double grabPointDistance = 0.03;
// ... or a selected annotation whose box, grown by this, holds the point.
inline constexpr double grabBoxMargin = 0.02;
// The progress bar: its height and the gap above it.
inline constexpr int progressBarHeight = 4;
inline constexpr int progressBarGap = 5;

// Width over height, 1 when a side is 0 or the size is unknown.
double aspectRatioOf(const QSize &size);

// The largest box of the aspect ratio inside the area, centred.
QRectF boxRect(const QSizeF &area, double aspectRatio);

// (x / width, y / height) clamped to 0..1; the point as it is while the
// box has no size.
QPointF normalized(const QPointF &point, const QSizeF &box);
QPointF toBox(const QPointF &fraction, const QSizeF &box);

// The annotation with its points in box pixels.
DrawnPath inBox(const DrawnPath &path, const QSizeF &box);

// Whether a tap at the fraction p hits the annotation, tested in box
// pixels with 0.04 of the shorter side. A circle is hit as drawn: centred
// on its first point through its last.
bool hitTest(const DrawnPath &path, const QPointF &p, const QSizeF &box);

// A tap with the select tool: the topmost annotation hit toggles in the
// selection; a tap that hits none clears it.
void selectAtPoint(const DrawnPathList &paths, IndexSet &selection, const QPointF &p, const QSizeF &box);

// What a select drag at p took: a point of a selected annotation, the
// whole of one (point -1), or nothing, which starts a marquee.
struct Grab {
    qint64 annotation = -1;
    qint64 point = -1;
    bool marquee() const { return annotation < 0; }
};
Grab selectDragStart(const DrawnPathList &paths, const IndexSet &selection, const QPointF &p);

// Moves the grabbed point, or every point when point is -1; not clamped.
void moveGrabbed(DrawnPath &path, qint64 point, const QPointF &delta);

// The annotations with a point inside the rectangle (left and top edges
// in, right and bottom edges out), in list order.
IndexSet marqueeSelection(const DrawnPathList &paths, const QRectF &rect);

// The two barbs of an arrow from first to last, as their far ends.
std::pair<QPointF, QPointF> arrowBarbs(const QPointF &first, const QPointF &last);

// "120px": the on-screen length with no decimals.
QString rulerLabel(const QPointF &a, const QPointF &b);
// "r=250  A=196349" for a radius of r fractions of the box.
QString measureCircleLabel(double radiusFraction);

}  // namespace VideoGeometry
