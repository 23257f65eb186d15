#pragma once

// The texts of the measuring tools. Numbers are fixed point with a point,
// no grouping, and an exact tie rounds up (2.5 px reads "3 px"), whatever
// the default locale.

#include <QPointF>
#include <QString>

namespace MeasurementLabels {

QString fixed(double value, int decimals);

// The length of a ruler of (dx, dy) image pixels: cm from 10 mm on, else mm,
// and px unless both spacings are known (greater than 0).
QString rulerLabel(double dx, double dy, double pixelSpacingRow, double pixelSpacingCol);

// The unsigned angle between the legs p and q (from the vertex), 0 to 180.
double angleDegrees(const QPointF &p, const QPointF &q);
QString angleLabel(const QPointF &p, const QPointF &q);

// Area and circumference of a circle of radius r image pixels: two lines in
// cm from 100 mm² on, else in mm; only the area in px² unless both spacings
// are known.
QString circleLabel(double radius, double pixelSpacingRow, double pixelSpacingCol);

}  // namespace MeasurementLabels
