#pragma once

// What each annotation tool is outside the viewer's drawing, for everything
// that reads or writes marks (the page, the sibling camera app's import, the
// presentation-state reader and the plug-in that writes them): its stored
// name, the camera app's name for it, the points a mark of it is drawn from,
// how another program's graphic object reads as one, and the graphic and
// text objects a presentation state holds of a mark.

#include "models/annotation_data.h"

#include <QList>
#include <QPointF>
#include <QString>

#include <optional>

// Which of a mark's points its tool is drawn from.
enum class ToolPoints {
    all,         // every point: a stroke
    anchor,      // the first: a text's top-left corner
    ends,        // the first and the last: two ends, two corners, a centre and its rim
    firstThree,  // the first three: an angle's arms and vertex
};

// One object of a mark in a presentation state.
struct ToolPart {
    enum class Kind { polyline, ellipse, circle, text };
    Kind kind = Kind::polyline;
    // polyline: its points; ellipse: the ends of the major axis, then of the
    // minor one; circle: centre, then a point on it; text: its anchor.
    QList<QPointF> points;
    bool operator==(const ToolPart &) const = default;
};

// What a mark's parts depend on besides its points.
struct ToolPartStyle {
    double strokeWidth = 2;
    bool displayUnits = false;  // fractions of the shown box (video frames), not image pixels
};

struct AnnotationToolInfo {
    AnnotationTool tool;
    const char *name;         // stored and logged: "freehand", "line", ...
    const char *siblingName;  // the camera app's name for it; null when the app has none
    ToolPoints points;
    int neededPoints;  // a mark with fewer points is no mark of this tool
    // The presentation-state objects of a mark; none when it is too small to draw.
    QList<ToolPart> (*parts)(const QList<QPointF> &points, const ToolPartStyle &style);
    // The mark's points from those of its written outline; null: the same points.
    QList<QPointF> (*fromOutline)(const QList<QPointF> &points);
};

// The entry of a tool; null for a value outside the enum.
const AnnotationToolInfo *annotationToolInfo(AnnotationTool tool);

// The tool the camera app calls by this name.
std::optional<AnnotationTool> annotationToolOfSiblingName(const QString &name);

// The points a mark of the tool is drawn from; none when it has too few.
std::optional<QList<QPointF>> annotationToolPoints(AnnotationTool tool, const QList<QPointF> &points);

// The presentation-state objects of a mark, in the order they are written.
QList<ToolPart> annotationToolParts(AnnotationTool tool, const QList<QPointF> &points, const ToolPartStyle &style);

// The tool another program's graphic object is read as, from its type as
// parseGsps gives it ("POLYLINE", "CIRCLE") and its points: a circle, a line
// of two points, an angle of three, a closed outline of five is a rectangle,
// anything else a freehand stroke.
AnnotationTool annotationToolOfGraphic(const QString &type, const QList<QPointF> &points);

// The mark's points read from a written outline of the tool (a rectangle's
// closed outline gives its opposite corners).
QList<QPointF> annotationToolPointsOfOutline(AnnotationTool tool, const QList<QPointF> &points);
