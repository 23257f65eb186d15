#pragma once

// The rules of the MPR view without widgets: what differs by plane (0 axial,
// 1 sagittal, 2 coronal, numbered as on the plug-in channel), slice limits,
// the drag accumulator, cross-linking, the reference lines, the thumbnail
// indices and the keys of the annotations kept per slice.
//
// Sagittal and coronal images carry the last axial slice in their top row,
// so a vertical fraction maps to the axial slice upside down.

#include "shell/viewer_colours.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace MprGeometry {

inline constexpr int planeCount = 3;
inline constexpr double scrollStep = 8;  // logical pixels of drag per slice
inline constexpr quint32 axialColour = ViewerColours::axialPlane;
inline constexpr quint32 sagittalColour = ViewerColours::sagittalPlane;
inline constexpr quint32 coronalColour = ViewerColours::coronalPlane;

struct Volume {
    qint64 width = 0;  // voxels along x
    qint64 height = 0;  // along y
    qint64 depth = 0;   // along z, the axial slices
    double spacingX = 1;  // mm
    double spacingY = 1;
    double spacingZ = 1;
};

struct Slices {
    qint64 axial = 0;
    qint64 sagittal = 0;
    qint64 coronal = 0;

    qint64 at(int plane) const;
    void set(int plane, qint64 index);
    bool operator==(const Slices &) const = default;
};

struct Letters {
    QString top, bottom, left, right;
};

QString planeName(int plane);
quint32 planeColour(int plane);
Letters letters(int plane);

// The plane's number of slices: depth, width or height; 0 for another number.
qint64 sliceCount(int plane, const Volume &volume);
// The highest slice index; 0 for another number (and for an empty volume).
qint64 maxSlice(int plane, const Volume &volume);
qint64 clampSlice(int plane, qint64 index, const Volume &volume);

// Width over height of the shown image in millimetres; 1 when that is not a
// finite number above 0 (a spacing or size of 0 or below).
double aspectRatio(int plane, const Volume &volume);
// The largest box of the ratio centred in the area.
QRectF fittedBox(const QSizeF &area, double aspect);

// (x / width, y / height), each clamped to 0..1; (0, 0) for an empty size.
QPointF normalized(const QPointF &point, const QSizeF &size);

// One drag update: the slices moved (positive towards index 0, as a drag
// down) and what remains. Below one step in either direction nothing moves;
// the remainder keeps its sign.
struct Scroll {
    qint64 steps = 0;
    double accumulator = 0;
};
Scroll scroll(double accumulator, double dy);

// The slices after a tap at fractions (fx, fy) of the plane's box: the
// other two planes move, the plane's own slice stays.
Slices crossLink(int plane, double fx, double fy, const Volume &volume, const Slices &slices);

// index / (dimension - 1), or the middle when the dimension is below 2.
double lineFraction(qint64 index, qint64 dimension);
struct Lines {
    double vertical = 0.5;  // fraction of the width
    quint32 verticalColour = 0;
    double horizontal = 0.5;  // fraction of the height
    quint32 horizontalColour = 0;
};
Lines lines(int plane, const Volume &volume, const Slices &slices);

// The slices that get a thumbnail: every one up to 20, else 20 evenly
// spaced and the last; none for a plane of one slice.
QList<qint64> thumbnailIndices(qint64 maxSlice);

// Millimetres and voxels along the shown image's horizontal and vertical axes.
struct PlaneScale {
    double spacingX = 1;
    double spacingY = 1;
    qint64 voxelsX = 0;
    qint64 voxelsY = 0;
};
PlaneScale planeScale(int plane, const Volume &volume);

// "plane:slice", the in-memory key of a slice's annotations.
QString annotationKey(int plane, qint64 slice);
struct SliceKey {
    int plane = 0;
    qint64 slice = 0;
};
// None for a text that is not two whole numbers around one ":".
std::optional<SliceKey> parseAnnotationKey(const QString &key);

}  // namespace MprGeometry
