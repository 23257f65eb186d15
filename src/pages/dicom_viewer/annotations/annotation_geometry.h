#pragma once

// The annotation geometry without widgets: viewer points to image pixels,
// screen radii in image pixels, the hit tests of the ten tools, the marquee
// test and handle drags, and the selection rules of taps and select drags.
// Points and tolerances are in the annotation's own units (image pixels on
// the 2D image, fractions of the box on video).

#include "pages/dicom_viewer/kit/drawn_path.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include <optional>

namespace AnnotationGeometry {

// Screen radii in logical pixels.
inline constexpr double handleRadius = 28;
inline constexpr double bodyTapRadius = 24;
inline constexpr double dragBodyRadius = 20;

// The image pixel under a viewer point: the inverse of the zoom and pan
// matrix, then the contain fit. Without an image or a laid-out viewer the
// unzoomed point is returned as it is.
QPointF screenToImage(const QTransform &matrix, const QPointF &viewerPoint, const std::optional<QSizeF> &image,
                      const QSizeF &viewerSize);

// R / (z * s), z the matrix's x scale clamped to 0.1..10.
double imageRadius(double screenRadius, const QTransform &matrix, double displayScale);

double distToSegment(const QPointF &p, const QPointF &a, const QPointF &b);

// textUnit scales the text box as the painter scales the drawn text
// (1 / fit scale on the 2D image).
bool hitTestAnnotation(const DrawnPath &path, const QPointF &p, double tolerance, double textUnit = 1);

// The box spanned by the points; points must not be empty.
QRectF boundingBox(const QList<QPointF> &points);

// A tapped mark leaves the selection when in it, else joins it at the end.
void toggleSelection(IndexSet &selection, qint64 index);

// Strict overlap of the points' bounding box with the rectangle.
bool annotationIntersectsRect(const DrawnPath &path, const QRectF &rect);

void applyHandleDrag(DrawnPath &path, qint64 handle, const QPointF &delta);

// The radii of one gesture, in image pixels.
struct Radii {
    double handle = handleRadius;
    double body = bodyTapRadius;
    double textUnit = 1;
};

// A tap with the select tool: on a handle of a selected mark nothing
// changes; else the topmost mark hit toggles; else the selection clears.
void selectTap(const DrawnPathList &paths, IndexSet &selection, const QPointF &p, const Radii &radii);

// What a select drag grabbed: a mark (with a handle, or -1 to move the
// whole selection), or nothing, which starts a marquee.
struct DragGrab {
    qint64 annotation = -1;
    qint64 handle = -1;
    bool marquee() const { return annotation < 0; }
};
DragGrab selectDragStart(const DrawnPathList &paths, IndexSet &selection, const QPointF &p, const Radii &radii);

// Every mark whose box overlaps the rectangle, in list order.
IndexSet marqueeSelection(const DrawnPathList &paths, const QRectF &rect);

// Moves every point of every selected mark.
void moveSelection(const DrawnPathList &paths, const IndexSet &selection, const QPointF &delta);

bool validIndex(const DrawnPathList &paths, qint64 index);

}  // namespace AnnotationGeometry
