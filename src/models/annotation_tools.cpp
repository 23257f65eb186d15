/*
 * Holds one table entry per annotation tool, indexed by its stored position, together with the
 * lookups that read it. Each entry names the tool, says which of a mark's points it keeps and how
 * many it needs, and gives the function that builds its presentation-state parts. For the
 * rectangle, the entry also says how its points are recovered from a written outline. Two
 * static_asserts tie the table to the enum's count and order, and a second table maps another
 * program's graphic objects back to tools.
 */
#include "models/annotation_tools.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

namespace {

using Points = QList<QPointF>;
using Kind = ToolPart::Kind;

QList<ToolPart> polylineOfAll(const Points &points, const ToolPartStyle &)
{
    // Fewer than two points draws nothing; otherwise one polyline runs through every point.
    if (points.size() < 2) return {};
    return {{Kind::polyline, points}};
}

QList<ToolPart> polylineOfEnds(const Points &points, const ToolPartStyle &)
{
    if (points.size() < 2) return {};
    return {{Kind::polyline, {points.first(), points.last()}}};
}

// The shaft, and a head of two strokes at the end, each a sixth of a turn
// off the shaft.
QList<ToolPart> arrow(const Points &points, const ToolPartStyle &style)
{
    if (points.size() < 2) return {};
    const QPointF p0 = points.first(), p1 = points.last();
    QList<ToolPart> parts{{Kind::polyline, {p0, p1}}};
    const double length = std::hypot(p1.x() - p0.x(), p1.y() - p0.y());
    // A zero-length shaft has no direction, so it is drawn without a head.
    if (length <= 0) return parts;
    // The head is at most a third of the shaft. In display units it is 0.03 of the box; otherwise
    // it is at least 10 pixels or three stroke widths. A shaft 60 long with stroke 2 gives min(20,
    // 10) = 10.
    const double head = std::min(length / 3, style.displayUnits ? 0.03 : std::max(10.0, 3 * style.strokeWidth));
    const double angle = std::atan2(p1.y() - p0.y(), p1.x() - p0.x());
    // Each barb ends one head length back from the tip, along the shaft turned by pi/6 either way.
    const QPointF w1(p1.x() - head * std::cos(angle - std::numbers::pi / 6),
                     p1.y() - head * std::sin(angle - std::numbers::pi / 6));
    const QPointF w2(p1.x() - head * std::cos(angle + std::numbers::pi / 6),
                     p1.y() - head * std::sin(angle + std::numbers::pi / 6));
    parts.append({Kind::polyline, {w1, p1, w2}});
    return parts;
}

// The closed outline of two opposite corners.
QList<ToolPart> rectangle(const Points &points, const ToolPartStyle &)
{
    if (points.size() < 2) return {};
    const QPointF p0 = points.first(), p1 = points.last();
    // Five points, the last repeating the first, so the outline closes; cornersOfOutline reads
    // corners 0 and 2 back from it.
    return {{Kind::polyline, {p0, QPointF(p1.x(), p0.y()), p1, QPointF(p0.x(), p1.y()), p0}}};
}

// The ellipse inscribed in the box of two opposite corners, its major axis
// first; a box without height or width is a line.
QList<ToolPart> ellipse(const Points &points, const ToolPartStyle &)
{
    if (points.size() < 2) return {};
    const QPointF p0 = points.first(), p1 = points.last();
    const QPointF c((p0.x() + p1.x()) / 2, (p0.y() + p1.y()) / 2);
    const double rx = std::abs(p1.x() - p0.x()) / 2, ry = std::abs(p1.y() - p0.y()) / 2;
    // A flat box would give a zero axis, so it falls back to its diagonal drawn as a line.
    if (rx <= 0 || ry <= 0) return {{Kind::polyline, {p0, p1}}};
    // Corners (0,0) and (10,4) give centre (5,2), rx 5 and ry 2, so the major axis runs from (0,2)
    // to (10,2) and the minor from (5,0) to (5,4).
    if (rx >= ry)
        return {{Kind::ellipse,
                 {QPointF(c.x() - rx, c.y()), QPointF(c.x() + rx, c.y()), QPointF(c.x(), c.y() - ry),
                  QPointF(c.x(), c.y() + ry)}}};
    return {{Kind::ellipse,
             {QPointF(c.x(), c.y() - ry), QPointF(c.x(), c.y() + ry), QPointF(c.x() - rx, c.y()),
              QPointF(c.x() + rx, c.y())}}};
}

// Centre, then a point on the circle.
QList<ToolPart> circle(const Points &points, const ToolPartStyle &)
{
    if (points.size() < 2) return {};
    return {{Kind::circle, {points.first(), points.last()}}};
}

QList<ToolPart> text(const Points &points, const ToolPartStyle &)
{
    if (points.isEmpty()) return {};
    return {{Kind::text, {points.first()}}};
}

// A closed outline's opposite corners.
Points cornersOfOutline(const Points &points)
{
    if (points.size() < 4) return points;
    // Points 0 and 2 of the five-point outline are its two opposite corners.
    return {points.at(0), points.at(2)};
}

using T = AnnotationTool;
using P = ToolPoints;

// In the stored order of the tools.
constexpr AnnotationToolInfo tools[] = {
    {T::freehand, "freehand", "freehand", P::all, 2, polylineOfAll, nullptr},
    {T::line, "line", "line", P::ends, 2, polylineOfEnds, nullptr},
    {T::arrow, "arrow", "arrow", P::ends, 2, arrow, nullptr},
    {T::rectangle, "rectangle", "rectangle", P::ends, 2, rectangle, cornersOfOutline},
    {T::circle, "circle", "ellipse", P::ends, 2, ellipse, nullptr},
    {T::text, "text", "text", P::anchor, 1, text, nullptr},
    {T::ruler, "ruler", "ruler", P::ends, 2, polylineOfEnds, nullptr},
    {T::angle, "angle", "angle", P::firstThree, 3, polylineOfAll, nullptr},
    {T::measureCircle, "measureCircle", nullptr, P::ends, 2, circle, nullptr},
    {T::select, "select", nullptr, P::ends, 2, polylineOfAll, nullptr},
};
static_assert(std::size(tools) == annotationToolCount, "one entry per tool");

// Evaluated at compile time: the table must list tool i at index i, because annotationToolInfo
// indexes it by position.
constexpr bool inStoredOrder()
{
    for (int i = 0; i < annotationToolCount; ++i)
        if (int(tools[i].tool) != i) return false;
    return true;
}
static_assert(inStoredOrder(), "entries in the stored order of the tools");

// How another program's graphic object reads as a mark, the first match
// winning; anything else is a freehand stroke.
struct GraphicForm {
    AnnotationTool tool;
    const char *type;  // null: any type
    int pointCount;    // 0: any count
    bool closed;       // the last point is the first
};
// Order matters: a CIRCLE with any count matches before the count tests are reached, and an open
// five-point object falls through to freehand.
constexpr GraphicForm graphicForms[] = {
    {T::circle, "CIRCLE", 0, false},
    {T::line, nullptr, 2, false},
    {T::angle, nullptr, 3, false},
    {T::rectangle, nullptr, 5, true},
};

}  // namespace

const AnnotationToolInfo *annotationToolInfo(AnnotationTool tool)
{
    const int position = int(tool);
    if (position < 0 || position >= annotationToolCount) return nullptr;
    return &tools[position];
}

std::optional<AnnotationTool> annotationToolOfSiblingName(const QString &name)
{
    for (const AnnotationToolInfo &info : tools)
        if (info.siblingName && name == QLatin1String(info.siblingName)) return info.tool;
    return std::nullopt;
}

std::optional<QList<QPointF>> annotationToolPoints(AnnotationTool tool, const QList<QPointF> &points)
{
    const AnnotationToolInfo *info = annotationToolInfo(tool);
    // Too few points gives none; for example, an angle with two points.
    if (!info || points.size() < info->neededPoints) return std::nullopt;
    switch (info->points) {
    case ToolPoints::all:
        return points;
    case ToolPoints::anchor:
        return QList<QPointF>{points.first()};
    case ToolPoints::ends:
        return QList<QPointF>{points.first(), points.last()};
    case ToolPoints::firstThree:
        return points.mid(0, 3);
    }
    return std::nullopt;
}

QList<ToolPart> annotationToolParts(AnnotationTool tool, const QList<QPointF> &points, const ToolPartStyle &style)
{
    const AnnotationToolInfo *info = annotationToolInfo(tool);
    return info ? info->parts(points, style) : QList<ToolPart>{};
}

AnnotationTool annotationToolOfGraphic(const QString &type, const QList<QPointF> &points)
{
    // An empty object is a freehand stroke before any form is tried.
    if (points.isEmpty()) return AnnotationTool::freehand;
    for (const GraphicForm &form : graphicForms) {
        if (form.type && type != QLatin1String(form.type)) continue;
        if (form.pointCount && points.size() != form.pointCount) continue;
        // Closed means the last point equals the first exactly, with no tolerance.
        if (form.closed && points.first() != points.last()) continue;
        return form.tool;
    }
    return AnnotationTool::freehand;
}

QList<QPointF> annotationToolPointsOfOutline(AnnotationTool tool, const QList<QPointF> &points)
{
    const AnnotationToolInfo *info = annotationToolInfo(tool);
    // Without a fromOutline function the points are returned as they are.
    return info && info->fromOutline ? info->fromOutline(points) : points;
}
