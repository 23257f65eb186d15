#include "pages/dicom_viewer/mpr/mpr_painters.h"

#include "pages/dicom_viewer/image/dicom_image_painter.h"
#include "pages/dicom_viewer/annotations/measurement_labels.h"
#include "pages/dicom_viewer/mpr/mpr_geometry.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {
constexpr double labelSize = 12;
constexpr quint32 tapYellow = 0xFFFFEB3B;
constexpr quint32 selectionCyan = 0xFF00BCD4;

QColor colourOf(quint32 argb, double opacity = 1)
{
    QColor colour = QColor::fromRgba(argb);
    colour.setAlphaF(colour.alphaF() * opacity);
    return colour;
}

QPointF onScreen(const QPointF &fraction, const QSizeF &size)
{
    return {fraction.x() * size.width(), fraction.y() * size.height()};
}

void drawText(QPainter &p, const QString &text, const QPointF &topLeft, double pixelSize, quint32 colour)
{
    QFont font = p.font();
    font.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    font.setWeight(QFont::Normal);
    p.setFont(font);
    p.setPen(colourOf(colour));
    p.drawText(topLeft + QPointF(0, QFontMetricsF(font).ascent()), text);
}

double distance(const QPointF &a, const QPointF &b)
{
    return std::hypot(b.x() - a.x(), b.y() - a.y());
}
}  // namespace

void MprCrosshairPainter::paint(QPainter &p, const QSizeF &size) const
{
    const MprGeometry::Volume volume{volumeWidth, volumeHeight, volumeDepth};
    const MprGeometry::Lines l =
        MprGeometry::lines(plane, volume, MprGeometry::Slices{axialSlice, sagittalSlice, coronalSlice});
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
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
    return plane != old.plane || axialSlice != old.axialSlice || sagittalSlice != old.sagittalSlice ||
           coronalSlice != old.coronalSlice;
}

double MprAnnotationPainter::millimetres(const QPointF &d) const
{
    // Each axis at its own voxel size: a sagittal panel is often far
    // coarser down than across.
    const double x = d.x() * double(voxelsX) * spacingX;
    const double y = d.y() * double(voxelsY) * spacingY;
    return std::sqrt(x * x + y * y);
}

std::optional<QString> MprAnnotationPainter::rulerLabel(const DrawnPath &path) const
{
    if (!(spacingX > 0) || path.points.size() < 2) return std::nullopt;
    const double mm = millimetres(path.points.last() - path.points.first());
    return MeasurementLabels::fixed(mm, 1) + QStringLiteral(" mm");
}

std::optional<QString> MprAnnotationPainter::circleLabel(const DrawnPath &path) const
{
    if (!(spacingX > 0) || path.points.size() < 2) return std::nullopt;
    const double r = millimetres(path.points.last() - path.points.first());
    const double area = 3.14159 * r * r;
    return MeasurementLabels::fixed(r, 1) + QStringLiteral("mm  A=") + MeasurementLabels::fixed(area, 1) +
           QStringLiteral("mm\u00B2");
}

void MprAnnotationPainter::drawAnnotation(QPainter &p, const DrawnPath &path, const QSizeF &size) const
{
    if (path.points.isEmpty()) return;
    QList<QPointF> pts;
    pts.reserve(path.points.size());
    for (const QPointF &f : path.points) pts << onScreen(f, size);
    const QPointF first = pts.first(), last = pts.last();
    // Unscaled: the panel is never zoomed.
    QPen pen = ViewerPaint::strokePen(path, path.strokeWidth);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);

    switch (path.tool) {
    case AnnotationTool::freehand: {
        if (pts.size() < 2) return;
        QPainterPath line(first);
        for (qsizetype i = 1; i < pts.size(); ++i) line.lineTo(pts.at(i));
        p.drawPath(line);
        break;
    }
    case AnnotationTool::line:
        if (pts.size() < 2) return;
        p.drawLine(first, last);
        break;
    case AnnotationTool::arrow: {
        if (pts.size() < 2) return;
        p.drawLine(first, last);
        const double length = distance(first, last);
        if (length < 1) break;
        const QPointF u = (last - first) / length;
        const QPointF n(-u.y(), u.x());
        p.drawLine(last, last - 12 * u + 4.8 * n);
        p.drawLine(last, last - 12 * u - 4.8 * n);
        break;
    }
    case AnnotationTool::rectangle:
        if (pts.size() < 2) return;
        p.drawRect(QRectF(first, last).normalized());
        break;
    case AnnotationTool::circle: {
        if (pts.size() < 2) return;
        const double r = distance(first, last);
        p.drawEllipse(first, r, r);
        break;
    }
    case AnnotationTool::text:
        if (!path.text) return;
        drawText(p, *path.text, first, path.fontSize, path.color);
        break;
    case AnnotationTool::ruler: {
        if (pts.size() < 2) return;
        p.drawLine(first, last);
        if (const std::optional<QString> label = rulerLabel(path))
            drawText(p, *label, (first + last) / 2 + QPointF(4, -16), labelSize, path.color);
        break;
    }
    case AnnotationTool::angle: {
        if (pts.size() < 3) return;
        const QPointF vertex = pts.at(1), end = pts.at(2);
        p.drawLine(first, vertex);
        p.drawLine(vertex, end);
        const QPointF a = first - vertex, b = end - vertex;
        if (distance(first, vertex) > 0 && distance(end, vertex) > 0)
            drawText(p, MeasurementLabels::fixed(MeasurementLabels::angleDegrees(a, b), 1) + QStringLiteral("\u00B0"),
                     vertex + QPointF(8, -16), labelSize, path.color);
        break;
    }
    case AnnotationTool::measureCircle: {
        if (pts.size() < 2) return;
        const double r = distance(first, last);
        p.drawEllipse(first, r, r);
        if (const std::optional<QString> label = circleLabel(path))
            drawText(p, *label, first + QPointF(4, 4), labelSize, path.color);
        break;
    }
    case AnnotationTool::select: break;
    }
}

void MprAnnotationPainter::paint(QPainter &p, const QSizeF &size) const
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const DrawnPathPtr &path = paths.at(i);
        if (!path) continue;
        drawAnnotation(p, *path, size);
        if (!selectedIndices.contains(i)) continue;
        p.setPen(QPen(colourOf(selectionCyan, 0.6), 1));
        p.setBrush(Qt::NoBrush);
        for (const QPointF &f : path->points) p.drawEllipse(onScreen(f, size), 5, 5);
    }
    if (currentPath) drawAnnotation(p, *currentPath, size);
    p.setPen(Qt::NoPen);
    p.setBrush(colourOf(tapYellow));
    for (const QPointF &tap : angleTapPoints) p.drawEllipse(onScreen(tap, size), 4, 4);
    p.restore();
}
