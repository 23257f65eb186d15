/*
 * Paints the MPR panels with QPainter. The crosshair painter draws the other two planes' reference
 * lines from MprGeometry::lines. The annotation painter draws a slice's paths, the path being
 * drawn, rings around selected paths and the angle's taps, with ruler, circle and angle labels.
 * Points are kept as fractions of the panel and scaled to its size on every paint. Lengths use
 * each axis's voxel count and spacing.
 */
#include "pages/dicom_viewer/mpr/mpr_painters.h"

#include "pages/dicom_viewer/annotations/measurement_labels.h"
#include "pages/dicom_viewer/mpr/mpr_geometry.h"

#include <QPainter>

#include <cmath>

namespace {
constexpr double labelSize = 12;
constexpr quint32 tapYellow = 0xFFFFEB3B;
constexpr quint32 selectionCyan = 0xFF00BCD4;

QColor colourOf(quint32 argb, double opacity = 1)
{
    // The opacity scales the colour's own alpha, so an alpha of 0.5 painted at 0.7 ends at 0.35.
    QColor colour = QColor::fromRgba(argb);
    colour.setAlphaF(colour.alphaF() * opacity);
    return colour;
}

QPointF onScreen(const QPointF &fraction, const QSizeF &size)
{
    return {fraction.x() * size.width(), fraction.y() * size.height()};
}

double distance(const QPointF &a, const QPointF &b)
{
    return std::hypot(b.x() - a.x(), b.y() - a.y());
}
}  // namespace

void MprCrosshairPainter::paint(QPainter &p, const QSizeF &size) const
{
    // Only voxel counts are set; the lines depend on them and on the slices, not on spacing.
    const MprGeometry::Volume volume{volumeWidth, volumeHeight, volumeDepth};
    const MprGeometry::Lines l =
        MprGeometry::lines(plane, volume, MprGeometry::Slices{axialSlice, sagittalSlice, coronalSlice});
    p.save();
    // With antialiasing off, the one-pixel lines are not blended across two pixels.
    p.setRenderHint(QPainter::Antialiasing, false);
    // Example: a vertical fraction of 0.5 on a 300-wide panel puts the line at x = 150.
    const double x = l.vertical * size.width();
    const double y = l.horizontal * size.height();
    p.setPen(QPen(colourOf(l.verticalColour, 0.7), 1));
    p.drawLine(QPointF(x, 0), QPointF(x, size.height()));
    p.setPen(QPen(colourOf(l.horizontalColour, 0.7), 1));
    p.drawLine(QPointF(0, y), QPointF(size.width(), y));
    p.restore();
}

bool MprCrosshairPainter::shouldRepaint(const MprCrosshairPainter &old) const
{
    // Only the plane and the three slice indices are compared.
    return plane != old.plane || axialSlice != old.axialSlice || sagittalSlice != old.sagittalSlice ||
           coronalSlice != old.coronalSlice;
}

double MprAnnotationPainter::millimetres(const QPointF &d) const
{
    // Each axis at its own voxel size: a sagittal panel is often far
    // coarser down than across.
    const double x = d.x() * double(voxelsX) * spacingX;
    // d is a fraction of the panel. Times voxels it becomes voxels, times spacing it becomes mm.
    // Example: 0.5 across 512 voxels at 0.5 mm gives 128 mm.
    const double y = d.y() * double(voxelsY) * spacingY;
    return std::sqrt(x * x + y * y);
}

std::optional<QString> MprAnnotationPainter::rulerLabel(const DrawnPath &path) const
{
    // Only the first and last points count. Without a positive spacingX there is no label.
    if (!(spacingX > 0) || path.points.size() < 2) return std::nullopt;
    const double mm = millimetres(path.points.last() - path.points.first());
    return MeasurementLabels::fixed(mm, 1) + QStringLiteral(" mm");
}

std::optional<QString> MprAnnotationPainter::circleLabel(const DrawnPath &path) const
{
    if (!(spacingX > 0) || path.points.size() < 2) return std::nullopt;
    const double r = millimetres(path.points.last() - path.points.first());
    // Example: a radius of 10 mm gives an area of 314.159 square mm.
    const double area = 3.14159 * r * r;
    return MeasurementLabels::fixed(r, 1) + QStringLiteral("mm  A=") + MeasurementLabels::fixed(area, 1) +
           QStringLiteral("mm\u00B2");
}

AnnotationShapes::Style MprAnnotationPainter::markStyle() const
{
    using namespace AnnotationShapes;
    Style style;
    // Box pixels, unscaled: the panel is never zoomed.
    style.circleInscribed = false;
    // The head length is the hypotenuse of a 12 by 4.8 triangle, about 12.92. The spread is minus
    // that triangle's angle, about 21.8 degrees.
    style.headLength = std::hypot(12.0, 4.8);
    style.headSpread = -std::atan2(4.8, 12.0);
    style.headMinLength = 1;
    style.lettering = Lettering::wholePixels;
    style.rulerLabel = {QPointF(4, -16), labelSize, {}};
    style.angleLabel = {QPointF(8, -16), labelSize, {}};
    style.circleLabel = {QPointF(4, 4), labelSize, {}};
    // These lambdas capture this, so the style is only valid while the painter lives; paint uses
    // it locally.
    style.rulerText = [this](const QList<QPointF> &own, const QList<QPointF> &) {
        DrawnPath path;
        path.points = own;
        return rulerLabel(path);
    };
    style.circleText = [this](const QList<QPointF> &own, const QList<QPointF> &) {
        DrawnPath path;
        path.points = own;
        return circleLabel(path);
    };
    style.angleText = [](const QList<QPointF> &, const QList<QPointF> &at) -> std::optional<QString> {
        // at[1] is the vertex. An arm of zero length gives no label.
        if (!(distance(at[0], at[1]) > 0) || !(distance(at[2], at[1]) > 0)) return std::nullopt;
        return MeasurementLabels::angleLabel(at[0] - at[1], at[2] - at[1]);
    };
    return style;
}

void MprAnnotationPainter::paint(QPainter &p, const QSizeF &size) const
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const AnnotationShapes::Style style = markStyle();
    const auto draw = [&](const DrawnPath &path) {
        QList<QPointF> at;
        at.reserve(path.points.size());
        for (const QPointF &f : path.points) at << onScreen(f, size);
        AnnotationShapes::draw(p, path, at, style);
    };
    // i is the path's position in paths, matched against selectedIndices. Null entries are skipped
    // but still take a position.
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const DrawnPathPtr &path = paths.at(i);
        if (!path) continue;
        draw(*path);
        if (!selectedIndices.contains(i)) continue;
        p.setPen(QPen(colourOf(selectionCyan, 0.6), 1));
        p.setBrush(Qt::NoBrush);
        // The rings are drawn after the path so they sit on top of it.
        for (const QPointF &f : path->points) p.drawEllipse(onScreen(f, size), 5, 5);
    }
    // The path being drawn goes last, over the stored ones.
    if (currentPath) draw(*currentPath);
    p.setPen(Qt::NoPen);
    p.setBrush(colourOf(tapYellow));
    // Taps are filled dots with no outline.
    for (const QPointF &tap : angleTapPoints) p.drawEllipse(onScreen(tap, size), 4, 4);
    p.restore();
}
