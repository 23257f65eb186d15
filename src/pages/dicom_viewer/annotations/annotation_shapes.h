#pragma once

// One shape per annotation tool: what a drag keeps of the pointer's path,
// its hit test and handles, and how it is drawn. Everything that differs
// between the surfaces that draw marks (the image, the magnifier's lens, an
// MPR panel, the video box) is a field of the surface's style, so a new tool
// is one entry here and the painters only iterate the marks.

#include "pages/dicom_viewer/kit/drawn_path.h"
#include "shell/icons.h"

#include <QList>
#include <QPen>
#include <QPointF>
#include <QString>

#include <functional>
#include <optional>

class QPainter;

namespace AnnotationShapes {

// What a drag keeps: nothing (the tool is tapped), every point, or the
// first point and the last one followed.
enum class Points { tapped, every, firstAndLast };

// How a label is lettered: bold on a black 54 % rounded box with a shadow
// (the image), regular text scaled from a fixed size (the video), or the
// painter's font at a whole pixel size, placed by its baseline (MPR).
enum class Lettering { boxed, scaled, wholePixels };

// The box and shadow of boxed lettering, before the style's unit.
struct LabelBox {
    double blur = 0;
    double radius = 0;
    double pad = 0;
};

// Where a label goes from its anchor and at what size, before the style's
// unit. The circle's label also moves by radius times perRadius.
struct LabelPlace {
    QPointF offset;
    double size = 12;
    QPointF perRadius;
};

// A measurement's text from the mark's own points and the points drawn;
// none shows no label.
using Measure = std::function<std::optional<QString>(const QList<QPointF> &own, const QList<QPointF> &drawn)>;

struct Style {
    // Multiplies every size below and the label places: the image's overlay
    // unit, 1 on surfaces drawn in their own pixels.
    double unit = 1;
    // Multiplies a mark's stroke width.
    double strokeScale = 1;
    Qt::PenJoinStyle join = Qt::MiterJoin;
    // The lens draws outlines only: no heads, ticks, arcs, texts or labels,
    // and nothing with fewer than two points.
    bool outlinesOnly = false;
    // The ellipse inscribed in the box of the first and last points; else
    // the circle centred on the first point through the last.
    bool circleInscribed = true;
    // An angle of two points shows its first arm.
    bool partialAngle = false;
    // Arrow head: barb length and the spread of each barb from the shaft (the
    // sign orders the two barbs); no head on a shaft shorter than minLength.
    double headLength = 0;
    double headSpread = 0;
    double headMinLength = 0;
    double rulerTick = 0;  // half length of the ticks at a ruler's ends; 0 none
    double arcRadius = 0;  // the angle's arc, at most this; 0 none
    Lettering lettering = Lettering::boxed;
    LabelBox labelBox;
    LabelBox textBox;
    LabelPlace rulerLabel;
    LabelPlace angleLabel;
    LabelPlace circleLabel;
    Measure rulerText;
    Measure angleText;
    Measure circleText;
};

// How the pointer makes a mark: a drag draws it, taps place its points (as
// many as the shape's taps), a tap opens the text dialog; the select tool
// makes none.
enum class Input { drawn, taps, text, select };

// The handles of a selected mark: none, every point, the first point, or
// the four corners of the box of the first and last (dragging a corner
// moves the two coordinates it shares with those points).
enum class Handles { none, every, first, corners };

struct Shape {
    Input input = Input::select;
    Points points = Points::tapped;
    Handles handles = Handles::every;
    // Whether p hits the mark at the tolerance t; textUnit scales a text's box
    // as it is drawn, circleInscribed as in Style.
    bool (*hit)(const DrawnPath &path, const QPointF &p, double t, double textUnit, bool circleInscribed) = nullptr;
    // Draws the mark at the given points (the mark's own, mapped onto the surface).
    void (*draw)(QPainter &canvas, const DrawnPath &path, const QList<QPointF> &at, const Style &style) = nullptr;
    // Tapped tools: what each tap places, for the hint (as many as the
    // tool's vocabulary says its mark needs).
    const char *const *tapNames = nullptr;
    // The tool's button: its label, its icon and its place in the row.
    const char *label = "";
    Icon icon = Icon::NearMe;
    int place = 0;
};

const Shape &shapeOf(AnnotationTool tool);
// Every tool, in the toolbar's order.
QList<AnnotationTool> toolbarOrder();
inline Input inputOf(AnnotationTool tool)
{
    return shapeOf(tool).input;
}

// How many taps make a tapped tool's mark: the points its mark needs; 0 for
// tools placed otherwise.
int tapCount(AnnotationTool tool);

// What the hint says while a tapped tool waits for more taps ("Tap 2 more
// point(s): vertex"); none for other tools, before the first tap and once done.
std::optional<QString> tapHint(AnnotationTool tool, qsizetype pending);

// The stroke of a mark: its colour, round caps, the given width.
QPen strokePen(const DrawnPath &path, double width, Qt::PenJoinStyle join = Qt::MiterJoin);

// One mark at the given points with its pen; nothing when it lacks the
// points its tool needs.
void draw(QPainter &canvas, const DrawnPath &path, const QList<QPointF> &at, const Style &style);
inline void draw(QPainter &canvas, const DrawnPath &path, const Style &style)
{
    draw(canvas, path, path.points, style);
}

bool hitTest(const DrawnPath &path, const QPointF &p, double tolerance, double textUnit, bool circleInscribed);
QList<QPointF> handles(const DrawnPath &path);
void dragHandle(DrawnPath &path, qint64 handle, const QPointF &delta);
// What a drag at `at` makes of the points drawn so far.
void extend(QList<QPointF> &points, AnnotationTool tool, const QPointF &at);

// Text with its top-left corner at topLeft in the lettering, at size.
void letter(QPainter &canvas, const QString &text, const QPointF &topLeft, quint32 color, double size,
            Lettering lettering, const LabelBox &box);

}  // namespace AnnotationShapes
