/*
 * Implements the widget-free MPR rules declared in the header as pure functions that share no
 * state. Each per-plane lookup switches on 0, 1 and 2 and gives a neutral value for any other
 * number: 0, an empty text, opaque white or a ratio of 1. crossLink and lines use the same mapping
 * between a slice index and a fraction of the box, index over (dimension - 1), with the axial
 * slice flipped in both. So a tap lands close to the reference line it produces.
 */
#include "pages/dicom_viewer/mpr/mpr_geometry.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace MprGeometry {

namespace {
// Halves away from zero, then into 0..dimension - 1.
qint64 roundedInto(double value, qint64 dimension)
{
    // Example: value 2.5 with dimension 4 gives llround 3, kept within 0..3. A dimension of 0 or
    // below narrows the range to 0..0, so the result is 0.
    return std::clamp<qint64>(qint64(std::llround(value)), 0, std::max<qint64>(0, dimension - 1));
}

double clamp01(double v)
{
    // NaN and infinities become 0 here, because std::clamp gives no meaningful result for NaN.
    if (!std::isfinite(v)) return 0;
    return std::clamp(v, 0.0, 1.0);
}
}  // namespace

qint64 Slices::at(int plane) const
{
    switch (plane) {
    case 0: return axial;
    case 1: return sagittal;
    case 2: return coronal;
    default: return 0;
    }
}

void Slices::set(int plane, qint64 index)
{
    switch (plane) {
    case 0: axial = index; break;
    case 1: sagittal = index; break;
    case 2: coronal = index; break;
    default: break;
    }
}

QString planeName(int plane)
{
    switch (plane) {
    case 0: return QStringLiteral("Axial");
    case 1: return QStringLiteral("Sagittal");
    case 2: return QStringLiteral("Coronal");
    default: return {};
    }
}

quint32 planeColour(int plane)
{
    switch (plane) {
    case 0: return axialColour;
    case 1: return sagittalColour;
    case 2: return coronalColour;
    default: return 0xFFFFFFFF;
    }
}

Letters letters(int plane)
{
    switch (plane) {
    // Order is top, bottom, left, right, as the Letters fields are declared.
    case 0: return {QStringLiteral("A"), QStringLiteral("P"), QStringLiteral("R"), QStringLiteral("L")};
    case 1: return {QStringLiteral("S"), QStringLiteral("I"), QStringLiteral("A"), QStringLiteral("P")};
    case 2: return {QStringLiteral("S"), QStringLiteral("I"), QStringLiteral("R"), QStringLiteral("L")};
    default: return {};
    }
}

qint64 sliceCount(int plane, const Volume &volume)
{
    switch (plane) {
    // Axial slices step through z, sagittal slices through x and coronal slices through y.
    case 0: return volume.depth;
    case 1: return volume.width;
    case 2: return volume.height;
    default: return 0;
    }
}

qint64 maxSlice(int plane, const Volume &volume)
{
    if (plane < 0 || plane >= planeCount) return 0;
    // An empty volume has a count of 0, and the max keeps the result at 0 instead of -1.
    return std::max<qint64>(0, sliceCount(plane, volume) - 1);
}

qint64 clampSlice(int plane, qint64 index, const Volume &volume)
{
    // maxSlice is never below 0, so the bounds passed to std::clamp are never inverted.
    return std::clamp<qint64>(index, 0, maxSlice(plane, volume));
}

double aspectRatio(int plane, const Volume &v)
{
    double across = 0, down = 0;
    switch (plane) {
    case 0:
        // Example: sagittal with height 512 at 0.5 mm gives 256 across; depth 100 at 2.5 mm gives
        // 250 down; the ratio is 1.024.
        across = double(v.width) * v.spacingX;
        down = double(v.height) * v.spacingY;
        break;
    case 1:
        across = double(v.height) * v.spacingY;
        down = double(v.depth) * v.spacingZ;
        break;
    case 2:
        across = double(v.width) * v.spacingX;
        down = double(v.depth) * v.spacingZ;
        break;
    default: return 1;
    }
    // Two negative factors would make a positive ratio out of nonsense.
    if (!(across > 0) || !(down > 0)) return 1;
    const double ratio = across / down;
    // Two positive finite factors can still overflow to infinity or underflow to 0 when divided;
    // both fall back to 1.
    return std::isfinite(ratio) && ratio > 0 ? ratio : 1;
}

QRectF fittedBox(const QSizeF &area, double aspect)
{
    if (area.width() <= 0 || area.height() <= 0 || !(aspect > 0)) return {};
    // The box first fits the width, then the height if it comes out too tall. For a 400x300 area
    // at aspect 2 the box is (0, 50, 400, 200). At aspect 1 it is (50, 0, 300, 300).
    double w = area.width(), h = w / aspect;
    if (h > area.height()) {
        h = area.height();
        w = h * aspect;
    }
    return QRectF((area.width() - w) / 2, (area.height() - h) / 2, w, h);
}

QPointF normalized(const QPointF &point, const QSizeF &size)
{
    if (size.width() <= 0 || size.height() <= 0) return {};
    return {clamp01(point.x() / size.width()), clamp01(point.y() / size.height())};
}

Scroll scroll(double accumulator, double dy)
{
    Scroll out;
    out.accumulator = accumulator + (std::isfinite(dy) ? dy : 0);
    if (std::abs(out.accumulator) < scrollStep) return out;
    // trunc rounds towards zero, so the remainder keeps its sign. Example: 3 + 18 = 21 gives 2
    // steps and leaves 5. -3 - 18 = -21 gives -2 steps and leaves -5.
    out.steps = qint64(std::trunc(out.accumulator / scrollStep));
    out.accumulator -= double(out.steps) * scrollStep;
    return out;
}

Slices crossLink(int plane, double fx, double fy, const Volume &v, const Slices &slices)
{
    fx = clamp01(fx);
    fy = clamp01(fy);
    Slices out = slices;
    // With depth 100, fy 0 gives 99 and fy 1 gives 0; fy 0.25 gives 74.25, which becomes slice 74.
    const auto fromTop = [&](double f) { return double(v.depth - 1) - f * double(v.depth - 1); };
    switch (plane) {
    case 0:
        // Width 512 with fx 0.5 gives 255.5, which llround makes 256. A width of 0 gives a
        // negative product, which is clamped to 0.
        out.sagittal = roundedInto(fx * double(v.width - 1), v.width);
        out.coronal = roundedInto(fy * double(v.height - 1), v.height);
        break;
    case 1:
        out.coronal = roundedInto(fx * double(v.height - 1), v.height);
        out.axial = roundedInto(fromTop(fy), v.depth);
        break;
    case 2:
        out.sagittal = roundedInto(fx * double(v.width - 1), v.width);
        out.axial = roundedInto(fromTop(fy), v.depth);
        break;
    default: break;
    }
    return out;
}

double lineFraction(qint64 index, qint64 dimension)
{
    if (dimension < 2) return 0.5;
    return double(index) / double(dimension - 1);
}

Lines lines(int plane, const Volume &v, const Slices &s)
{
    // Depth 100 with axial slice 74 gives 25/99, about 0.25 from the top, which matches
    // crossLink's flip.
    const double axialFromTop = lineFraction(v.depth - s.axial - 1, v.depth);
    switch (plane) {
    case 0: return {lineFraction(s.sagittal, v.width), sagittalColour, lineFraction(s.coronal, v.height), coronalColour};
    case 1: return {lineFraction(s.coronal, v.height), coronalColour, axialFromTop, axialColour};
    case 2: return {lineFraction(s.sagittal, v.width), sagittalColour, axialFromTop, axialColour};
    default: return {};
    }
}

QList<qint64> thumbnailIndices(qint64 maxSlice)
{
    // Covers a plane of one slice (maxSlice 0).
    if (maxSlice <= 0) return {};
    const qint64 count = maxSlice + 1;
    // Example: 22 slices give a step of 1.1. Then k = 15 gives 16.5, which rounds to 17, and k =
    // 19 gives 21, the last slice.
    const double step = count > 20 ? double(count) / 20 : 1;
    QList<qint64> indices;
    // Each v as k x step: a running sum drifts below the halves (16.5 of 22
    // slices would sum to 16.4999... and round down).
    for (qint64 k = 0; double(k) * step < double(count); ++k) {
        const qint64 index = std::clamp<qint64>(qint64(std::round(double(k) * step)), 0, maxSlice);
        if (indices.isEmpty() || indices.last() != index) indices << index;
    }
    // The loop always runs for k = 0, so the list is not empty here. Example: 40 slices, step 2,
    // give 0..38, then 39 is added, 21 indices in all.
    if (indices.last() != maxSlice) indices << maxSlice;
    return indices;
}

PlaneScale planeScale(int plane, const Volume &v)
{
    switch (plane) {
    // The axes match those aspectRatio uses for each plane.
    case 0: return {v.spacingX, v.spacingY, v.width, v.height};
    case 1: return {v.spacingY, v.spacingZ, v.height, v.depth};
    case 2: return {v.spacingX, v.spacingZ, v.width, v.depth};
    default: return {};
    }
}

QString annotationKey(int plane, qint64 slice)
{
    return QString::number(plane) + QLatin1Char(':') + QString::number(slice);
}

std::optional<SliceKey> parseAnnotationKey(const QString &key)
{
    const QStringList parts = key.split(QLatin1Char(':'));
    // Exactly one ":" splits into two parts. "1:42" gives plane 1, slice 42; "1:42:3" gives none.
    // The plane's range is not checked.
    if (parts.size() != 2) return std::nullopt;
    bool planeOk = false, sliceOk = false;
    const int plane = parts.at(0).toInt(&planeOk);
    const qint64 slice = parts.at(1).toLongLong(&sliceOk);
    if (!planeOk || !sliceOk) return std::nullopt;
    return SliceKey{plane, slice};
}

}  // namespace MprGeometry
