/*
 * Builds the measuring tools' texts from image-pixel quantities. When both pixel spacings are
 * positive, lengths are converted to millimetres; otherwise they are reported in pixels. Every
 * number goes through fixed, so the output does not depend on the locale.
 */
#include "pages/dicom_viewer/annotations/measurement_labels.h"

#include <cmath>
#include <numbers>

namespace MeasurementLabels {

namespace {
// A zero or negative spacing counts as unknown.
bool spacingKnown(double row, double col)
{
    return row > 0 && col > 0;
}
}  // namespace

QString fixed(double value, int decimals)
{
    // QString::number is locale-free and rounds an exact tie away from zero.
    return QString::number(value, 'f', decimals);
}

QString rulerLabel(double dx, double dy, double pixelSpacingRow, double pixelSpacingCol)
{
    if (spacingKnown(pixelSpacingRow, pixelSpacingCol)) {
        // The column spacing scales x and the row spacing scales y; for example, dx 30 and dy 40
        // at 0.5 mm each give hypot(15, 20) = 25 mm, which reads "2.5 cm".
        const double mm = std::hypot(dx * pixelSpacingCol, dy * pixelSpacingRow);
        if (mm >= 10) return fixed(mm / 10, 1) + QStringLiteral(" cm");
        return fixed(mm, 1) + QStringLiteral(" mm");
    }
    return fixed(std::hypot(dx, dy), 0) + QStringLiteral(" px");
}

double angleDegrees(const QPointF &p, const QPointF &q)
{
    const double cross = p.x() * q.y() - p.y() * q.x();
    const double dot = p.x() * q.x() + p.y() * q.y();
    // Taking the absolute cross product keeps the result between 0 and 180, whichever way the legs
    // turn.
    return std::atan2(std::abs(cross), dot) * 180 / std::numbers::pi;
}

QString angleLabel(const QPointF &p, const QPointF &q)
{
    return fixed(angleDegrees(p, q), 1) + QStringLiteral("\u00B0");
}

QString circleLabel(double radius, double pixelSpacingRow, double pixelSpacingCol)
{
    constexpr double pi = std::numbers::pi;
    if (spacingKnown(pixelSpacingRow, pixelSpacingCol)) {
        // The two spacings are averaged into one radius in mm; for example, r 10 with spacings 0.5
        // and 0.7 gives 6 mm, an area of 113.1 mm² that reads "1.1 cm²", and a circumference of
        // 37.7 mm that reads "3.8 cm".
        const double rmm = radius * (pixelSpacingRow + pixelSpacingCol) / 2;
        const double area = pi * rmm * rmm;
        const double circumference = 2 * pi * rmm;
        if (area >= 100)
            return QStringLiteral("A: ") + fixed(area / 100, 1) + QStringLiteral(" cm\u00B2\nC: ") +
                   fixed(circumference / 10, 1) + QStringLiteral(" cm");
        return QStringLiteral("A: ") + fixed(area, 1) + QStringLiteral(" mm\u00B2\nC: ") + fixed(circumference, 1) +
               QStringLiteral(" mm");
    }
    // Without spacings, only the pixel area is shown, rounded to a whole number.
    return QStringLiteral("A: ") + fixed(pi * radius * radius, 0) + QStringLiteral(" px\u00B2");
}

}  // namespace MeasurementLabels
