/*
 * Maps each annotation tool to a constant Shape record bundling how it takes input, which points
 * it keeps while drawn, which handles it offers, and the functions that hit-test and paint it. The
 * public functions look the tool up with shapeOf and dispatch through that record. draw sets the
 * pen and restores the painter, leaving each shape to stroke its lines; labels and text go through
 * letter, which picks boxed, scaled or whole-pixel lettering. Hit tests take a tolerance in the
 * mark's own units.
 */
#include "pages/dicom_viewer/annotations/annotation_shapes.h"

#include "pages/dicom_viewer/annotations/annotation_geometry.h"
#include "models/annotation_tools.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace AnnotationShapes {

namespace {

// The top byte 0x8A is 138 of 255, about 54 % opacity, over black.
constexpr quint32 black54 = 0x8A000000;

// The value is read as 0xAARRGGBB, alpha in the top byte.
QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}

double distance(const QPointF &a, const QPointF &b)
{
    return QLineF(a, b).length();
}

using AnnotationGeometry::distToSegment;

// Blurs the alpha of a black premultiplied image: three box passes, close
// to a Gaussian of the given sigma.
void blurBlack(QImage &image, double sigma)
{
    // Sigma rounds to the box radius: 2.4 gives radius 2, a 5-wide box; below 0.5 it rounds to 0
    // and the image is left as is.
    const int radius = std::max(0, int(std::lround(sigma)));
    if (radius == 0) return;
    const int w = image.width();
    const int h = image.height();
    // Only alpha is kept; the output is rewritten as black, so colour channels need no blur.
    std::vector<int> alpha(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) alpha[size_t(y) * w + x] = qAlpha(line[x]);
    }
    std::vector<int> tmp(alpha.size());
    // One sliding-box pass along rows or columns: a running sum over [i - radius, i + radius]
    // drops the sample leaving and adds the one entering, so the cost does not grow with the
    // radius. Samples outside the image count as 0, which fades the edges toward transparent.
    auto pass = [&](bool horizontal) {
        const int outer = horizontal ? h : w;
        const int inner = horizontal ? w : h;
        for (int o = 0; o < outer; ++o) {
            auto at = [&](int i) -> int & {
                return horizontal ? alpha[size_t(o) * w + i] : alpha[size_t(i) * w + o];
            };
            int sum = 0;
            // Primes the window for i = 0, covering -radius to radius.
            for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < inner) ? at(i) : 0;
            for (int i = 0; i < inner; ++i) {
                (horizontal ? tmp[size_t(o) * w + i] : tmp[size_t(i) * w + o]) = sum / (2 * radius + 1);
                const int out = i - radius;
                const int in = i + radius + 1;
                if (out >= 0) sum -= at(out);
                if (in < inner) sum += at(in);
            }
        }
        // The swap makes this pass's output the next pass's input; tmp is fully rewritten each
        // pass.
        alpha.swap(tmp);
    };
    // Three box passes per axis, one after another, build the near-Gaussian falloff.
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
    for (int y = 0; y < h; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        // Premultiplied black keeps RGB at 0 for any alpha; the clamp bounds the result to a byte.
        for (int x = 0; x < w; ++x) line[x] = qRgba(0, 0, 0, std::clamp(alpha[size_t(y) * w + x], 0, 255));
    }
}

// Bold text on a rounded black 54 % box padded by pad, with a black shadow of blur.
void boxed(QPainter &p, const QString &text, const QPointF &topLeft, double size, const QColor &color, double blur,
           double radius, double pad)
{
    // Laid out at a fixed pixel size and scaled, so any fractional size works.
    constexpr int base = 64;
    // Size 16 gives f = 0.25, so the 64 px layout is drawn at quarter scale.
    const double f = size / base;
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(base);
    font.setWeight(QFont::Bold);
    const QFontMetricsF metrics(font);
    // The huge rect lets multi-line text lay out unclipped; the box is then moved to the origin to
    // coincide with topLeft.
    QRectF box = metrics.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::AlignTop, text);
    box.moveTopLeft(QPointF(0, 0));

    p.save();
    p.translate(topLeft);
    p.scale(f, f);
    // Pad and radius are divided by f because they are drawn inside the scaled painter: pad 4 at f
    // 0.25 becomes 16 units, 4 px on the device.
    const double padU = pad / f;
    const double radiusU = radius / f;
    p.setPen(Qt::NoPen);
    p.setBrush(argb(black54));
    p.drawRoundedRect(box.adjusted(-padU, -padU, padU, padU), radiusU, radiusU);

    // Shadow: the text in black, blurred, at the device's resolution.
    const QTransform &wt = p.worldTransform();
    // k is the geometric mean of the world transform's scales, device pixels per layout unit: a
    // scale of 0.5 on both axes gives determinant 0.25 and k 0.5.
    const double k = std::sqrt(std::abs(wt.determinant()));
    const double blurU = blur / f;
    // Sigma in shadow-image pixels. With blur 6, f 0.25 and no other transform, k = 0.25, blurU =
    // 24 and sigma = (24 * 0.57735 + 2) * 0.25 ≈ 3.96, a box radius of 4.
    const double sigma = (blurU * 0.57735 + 0.5 / std::max(k, 1e-6)) * k;
    // A margin of 3 blurU on every side leaves room for the blurred tails.
    const QRectF area = box.adjusted(-3 * blurU, -3 * blurU, 3 * blurU, 3 * blurU);
    const QSize pixels(int(std::ceil(area.width() * k)), int(std::ceil(area.height() * k)));
    // With a degenerate transform or more than 4096 pixels on a side, the shadow is skipped and
    // the text is drawn without it.
    if (k > 0 && pixels.width() > 0 && pixels.height() > 0 && pixels.width() <= 4096 && pixels.height() <= 4096) {
        QImage shadow(pixels, QImage::Format_ARGB32_Premultiplied);
        shadow.fill(Qt::transparent);
        QPainter sp(&shadow);
        sp.setRenderHint(QPainter::TextAntialiasing);
        // The shadow painter maps layout units onto its pixels, so the text is rasterised at
        // device resolution; drawImage then scales the image back into area.
        sp.scale(k, k);
        sp.translate(-area.topLeft());
        sp.setFont(font);
        sp.setPen(Qt::black);
        sp.drawText(box, Qt::AlignLeft | Qt::AlignTop, text);
        sp.end();
        blurBlack(shadow, sigma);
        p.drawImage(area, shadow);
    }

    // The text goes last, over the box and the shadow.
    p.setFont(font);
    p.setPen(color);
    p.drawText(box, Qt::AlignLeft | Qt::AlignTop, text);
    p.restore();
}

// Laid out at 64 px and scaled like boxed, so fractional sizes work, but with normal weight, no
// box and no shadow.
void scaledText(QPainter &p, const QString &text, const QPointF &topLeft, const QColor &color, double size)
{
    constexpr int base = 64;
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(base);
    font.setWeight(QFont::Normal);
    p.save();
    p.translate(topLeft);
    p.scale(size / base, size / base);
    p.setFont(font);
    p.setPen(color);
    p.drawText(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::AlignTop, text);
    p.restore();
}

void wholePixelText(QPainter &p, const QString &text, const QPointF &topLeft, const QColor &color, double size)
{
    // The size rounds to a whole pixel, at least 1: 11.6 gives 12, 0.3 gives 1.
    QFont font = p.font();
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setWeight(QFont::Normal);
    p.setFont(font);
    p.setPen(color);
    // drawText with a point puts the baseline there, so adding the ascent makes topLeft the text's
    // top.
    p.drawText(topLeft + QPointF(0, QFontMetricsF(font).ascent()), text);
}

LabelBox times(const LabelBox &box, double unit)
{
    return {box.blur * unit, box.radius * unit, box.pad * unit};
}

void label(QPainter &p, const Style &style, const LabelPlace &place, const QPointF &anchor,
           const std::optional<QString> &text, quint32 color)
{
    // No label when the measure gives nothing; offset and size are scaled by style.unit.
    if (!text) return;
    letter(p, *text, anchor + place.offset * style.unit, color, place.size * style.unit, style.lettering,
           times(style.labelBox, style.unit));
}

std::optional<QString> measured(const Measure &measure, const DrawnPath &path, const QList<QPointF> &at)
{
    // No measure function yields no text, so no label is drawn.
    return measure ? measure(path.points, at) : std::nullopt;
}

// ---- hit tests, in the mark's own units --------------------------------

bool hitNothing(const DrawnPath &, const QPointF &, double, double, bool)
{
    return false;
}

bool hitPolyline(const DrawnPath &path, const QPointF &p, double t, double, bool)
{
    const QList<QPointF> &pts = path.points;
    // A single point is hit within t of it; otherwise any segment within t counts.
    if (pts.size() == 1) return distance(pts.first(), p) <= t;
    for (qsizetype i = 1; i < pts.size(); ++i)
        if (distToSegment(p, pts[i - 1], pts[i]) <= t) return true;
    return false;
}

bool hitSegment(const DrawnPath &path, const QPointF &p, double t, double, bool)
{
    const QList<QPointF> &pts = path.points;
    // Only the first and last points count, matching the two points firstAndLast keeps.
    return pts.size() >= 2 && distToSegment(p, pts.first(), pts.last()) <= t;
}

bool hitBox(const DrawnPath &path, const QPointF &p, double t, double, bool)
{
    const QList<QPointF> &pts = path.points;
    if (pts.size() < 2) return false;
    const QRectF box = QRectF(pts.first(), pts.last()).normalized();
    const QPointF tl = box.topLeft(), tr = box.topRight(), br = box.bottomRight(), bl = box.bottomLeft();
    // The four edges count within t on either side.
    if (distToSegment(p, tl, tr) <= t || distToSegment(p, tr, br) <= t || distToSegment(p, br, bl) <= t ||
        distToSegment(p, bl, tl) <= t)
        return true;
    // The box grown by 0.3 t also counts, so the whole interior is a hit: t 10 grows it by 3 on
    // each side.
    const double g = 0.3 * t;
    const QRectF grown = box.adjusted(-g, -g, g, g);
    return p.x() >= grown.left() && p.x() <= grown.right() && p.y() >= grown.top() && p.y() <= grown.bottom();
}

bool hitCentred(const DrawnPath &path, const QPointF &p, double t, double, bool)
{
    const QList<QPointF> &pts = path.points;
    if (pts.size() < 2) return false;
    const double r = distance(pts.first(), pts.last());
    const double d = distance(pts.first(), p);
    // Anywhere inside the disc centred on the first point, or within t outside its rim.
    return d <= r || std::abs(d - r) <= t;
}

bool hitEllipse(const DrawnPath &path, const QPointF &p, double t, double textUnit, bool inscribed)
{
    if (!inscribed) return hitCentred(path, p, t, textUnit, inscribed);
    const QList<QPointF> &pts = path.points;
    if (pts.size() < 2) return false;
    const QRectF box = QRectF(pts.first(), pts.last()).normalized();
    const double a = box.width() / 2, b = box.height() / 2;
    // Semi-axes under 1 never hit, which keeps the divisions below away from tiny values.
    if (a < 1 || b < 1) return false;
    const QPointF c = box.center();
    const double dx = (p.x() - c.x()) / a, dy = (p.y() - c.y()) / b;
    const double value = dx * dx + dy * dy;
    // The tolerance is measured against the smaller semi-axis: a = 50, b = 20, t = 4 lets the
    // ellipse value exceed 1 by up to 0.2.
    return value <= 1 || value - 1 <= t / std::min(a, b);
}

bool hitText(const DrawnPath &path, const QPointF &p, double t, double textUnit, bool)
{
    // The box estimates the text at 0.6 of the font size per character, 3 u of padding, t / 2 more
    // on each side, and 3 characters when there is no text. "abcd" at font 20, u 1, t 10 gives a
    // box from the anchor minus 8, 64 wide and 36 tall.
    const double u = textUnit > 0 ? textUnit : 1;
    const QPointF anchor = path.points.first();
    const qsizetype characters = path.text ? path.text->size() : 0;
    const double n = characters > 0 ? double(characters) : 3.0;
    const double fontSize = path.fontSize * u;
    const double g = 0.5 * t;
    const QRectF box(anchor.x() - 3 * u - g, anchor.y() - 3 * u - g, n * fontSize * 0.6 + 6 * u + 2 * g,
                     fontSize + 6 * u + 2 * g);
    return p.x() >= box.left() && p.x() <= box.right() && p.y() >= box.top() && p.y() <= box.bottom();
}

bool hitArms(const DrawnPath &path, const QPointF &p, double t, double, bool)
{
    const QList<QPointF> &pts = path.points;
    // With three points the two arms are tested; an angle still being tapped is hit near any
    // tapped point.
    if (pts.size() >= 3) return distToSegment(p, pts[0], pts[1]) <= t || distToSegment(p, pts[1], pts[2]) <= t;
    return std::any_of(pts.begin(), pts.end(), [&](const QPointF &h) { return distance(h, p) <= t; });
}

// ---- drawings, at the points given, with the pen set -------------------

void drawNothing(QPainter &, const DrawnPath &, const QList<QPointF> &, const Style &) {}

void drawFreehand(QPainter &p, const DrawnPath &, const QList<QPointF> &at, const Style &)
{
    // A single point draws nothing; the stroke runs through every point in order.
    if (at.size() < 2) return;
    QPainterPath line(at.first());
    for (qsizetype i = 1; i < at.size(); ++i) line.lineTo(at[i]);
    p.drawPath(line);
}

void drawLine(QPainter &p, const DrawnPath &, const QList<QPointF> &at, const Style &)
{
    if (at.size() >= 2) p.drawLine(at.first(), at.last());
}

void drawArrow(QPainter &p, const DrawnPath &, const QList<QPointF> &at, const Style &style)
{
    if (at.size() < 2) return;
    const QPointF first = at.first(), last = at.last();
    p.drawLine(first, last);
    // No head in outlines, with a non-positive or NaN head length, or on a shaft shorter than
    // headMinLength.
    if (style.outlinesOnly || !(style.headLength > 0) || distance(first, last) < style.headMinLength) return;
    // a points from first to last; subtracting the rotated vectors draws the two barbs back from
    // the tip at plus and minus headSpread.
    const double a = std::atan2(last.y() - first.y(), last.x() - first.x());
    const double head = style.headLength * style.unit;
    for (const double spread : {style.headSpread, -style.headSpread})
        p.drawLine(last, last - head * QPointF(std::cos(a + spread), std::sin(a + spread)));
}

void drawRectangle(QPainter &p, const DrawnPath &, const QList<QPointF> &at, const Style &)
{
    if (at.size() >= 2) p.drawRect(QRectF(at.first(), at.last()).normalized());
}

void drawEllipse(QPainter &p, const DrawnPath &, const QList<QPointF> &at, const Style &style)
{
    if (at.size() < 2) return;
    // Inscribed fills the box of the two points; otherwise a circle centred on the first point
    // passes through the last.
    if (style.circleInscribed) {
        p.drawEllipse(QRectF(at.first(), at.last()).normalized());
        return;
    }
    const double r = distance(at.first(), at.last());
    p.drawEllipse(at.first(), r, r);
}

void drawText(QPainter &p, const DrawnPath &path, const QList<QPointF> &at, const Style &style)
{
    // Nothing in outlines or for empty text; the font size scales by style.unit like the stroke.
    if (style.outlinesOnly || !path.text || path.text->isEmpty()) return;
    letter(p, *path.text, at.first(), path.color, path.fontSize * style.unit, style.lettering,
           times(style.textBox, style.unit));
}

void drawRuler(QPainter &p, const DrawnPath &path, const QList<QPointF> &at, const Style &style)
{
    if (at.size() < 2) return;
    const QPointF a = at.first(), b = at.last();
    p.drawLine(a, b);
    if (style.outlinesOnly) return;
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double d = std::hypot(dx, dy);
    // Ticks cross both ends perpendicular to the ruler, rulerTick * unit to each side: from (0,0)
    // to (10,0), n is (0, tick).
    if (style.rulerTick > 0 && d > 0) {
        const QPointF n = QPointF(-dy, dx) / d * (style.rulerTick * style.unit);
        p.drawLine(a + n, a - n);
        p.drawLine(b + n, b - n);
    }
    // The label is anchored at the ruler's midpoint.
    label(p, style, style.rulerLabel, (a + b) / 2, measured(style.rulerText, path, at), path.color);
}

void drawAngle(QPainter &p, const DrawnPath &path, const QList<QPointF> &at, const Style &style)
{
    const qsizetype n = at.size();
    // With fewer than 3 points nothing is drawn unless partialAngle or outlines allow it; then 2
    // points draw only the first arm.
    if (n < 3 && !(style.partialAngle || style.outlinesOnly)) return;
    if (n >= 2) p.drawLine(at[0], at[1]);
    if (n < 3) return;
    p.drawLine(at[1], at[2]);
    if (style.outlinesOnly) return;
    const QPointF v = at[1];
    const QPointF P = at[0] - v;
    const QPointF Q = at[2] - v;
    const double shorter = std::min(std::hypot(P.x(), P.y()), std::hypot(Q.x(), Q.y()));
    // The arc is capped at 0.3 of the shorter arm: arms 50 and 200 with arcRadius 20 at unit 1
    // give r = min(20, 15) = 15.
    const double r = std::min(style.arcRadius * style.unit, 0.3 * shorter);
    if (style.arcRadius > 0 && r > 0) {
        const double cross = P.x() * Q.y() - P.y() * Q.x();
        const double dot = P.x() * Q.x() + P.y() * Q.y();
        // Degrees on screen (y down, clockwise positive); Qt counts the other way.
        const double start = std::atan2(P.y(), P.x()) * 180 / std::numbers::pi;
        // atan2 of cross and dot is the signed angle from P to Q within ±180°, so the arc always
        // takes the smaller side.
        const double sweep = std::atan2(cross, dot) * 180 / std::numbers::pi;
        QPainterPath arc;
        const QRectF box(v.x() - r, v.y() - r, 2 * r, 2 * r);
        arc.arcMoveTo(box, -start);
        arc.arcTo(box, -start, -sweep);
        p.save();
        p.setBrush(Qt::NoBrush);
        p.drawPath(arc);
        p.restore();
    }
    // The label is anchored at the vertex.
    label(p, style, style.angleLabel, v, measured(style.angleText, path, at), path.color);
}

void drawMeasureCircle(QPainter &p, const DrawnPath &path, const QList<QPointF> &at, const Style &style)
{
    if (at.size() < 2) return;
    const QPointF centre = at.first();
    const double r = distance(centre, at.last());
    p.drawEllipse(centre, r, r);
    if (style.outlinesOnly) return;
    // The label sits at perRadius times the radius from the centre: perRadius (0.7, -0.7) with r
    // 100 places it at (70, -70).
    const QPointF rim(style.circleLabel.perRadius.x() * r, style.circleLabel.perRadius.y() * r);
    label(p, style, style.circleLabel, centre + rim, measured(style.circleText, path, at), path.color);
}

// ---- the shapes, in the tools' stored order ----------------------------

constexpr const char *angleTapNames[]{"start point", "vertex", "end point"};

constexpr Shape freehandShape{.input = Input::drawn, .points = Points::every, .handles = Handles::none,
                              .hit = hitPolyline, .draw = drawFreehand,
                              .label = "Free", .icon = Icon::Gesture, .place = 1};
constexpr Shape lineShape{.input = Input::drawn, .points = Points::firstAndLast, .handles = Handles::every,
                          .hit = hitSegment, .draw = drawLine,
                          .label = "Line", .icon = Icon::HorizontalRule, .place = 2};
constexpr Shape arrowShape{.input = Input::drawn, .points = Points::firstAndLast, .handles = Handles::every,
                           .hit = hitSegment, .draw = drawArrow,
                           .label = "Arrow", .icon = Icon::ArrowForward, .place = 3};
constexpr Shape rectangleShape{.input = Input::drawn, .points = Points::firstAndLast, .handles = Handles::corners,
                               .hit = hitBox, .draw = drawRectangle,
                               .label = "Rect", .icon = Icon::CropSquare, .place = 4};
constexpr Shape circleShape{.input = Input::drawn, .points = Points::firstAndLast, .handles = Handles::corners,
                            .hit = hitEllipse, .draw = drawEllipse,
                            .label = "Ellipse", .icon = Icon::CircleOutline, .place = 5};
constexpr Shape textShape{.input = Input::text, .points = Points::tapped, .handles = Handles::first,
                          .hit = hitText, .draw = drawText,
                          .label = "Text", .icon = Icon::TextFields, .place = 7};
constexpr Shape rulerShape{.input = Input::drawn, .points = Points::firstAndLast, .handles = Handles::every,
                           .hit = hitSegment, .draw = drawRuler,
                           .label = "Ruler", .icon = Icon::Straighten, .place = 8};
constexpr Shape angleShape{.input = Input::taps, .points = Points::tapped, .handles = Handles::every,
                           .hit = hitArms, .draw = drawAngle, .tapNames = angleTapNames,
                           .label = "Angle", .icon = Icon::Architecture, .place = 9};
constexpr Shape measureCircleShape{.input = Input::drawn, .points = Points::firstAndLast, .handles = Handles::every,
                                   .hit = hitCentred, .draw = drawMeasureCircle,
                                   .label = "M.Circle", .icon = Icon::RadioButtonChecked, .place = 6};
constexpr Shape selectShape{.input = Input::select, .points = Points::tapped, .handles = Handles::every,
                            .hit = hitNothing, .draw = drawNothing,
                            .label = "Select", .icon = Icon::NearMe, .place = 0};

// shapeOf indexes this array by int(tool), so the entries must follow the tools' stored order; the
// static_assert checks only the count. place sets the toolbar order separately.
constexpr Shape shapes[]{freehandShape, lineShape,  arrowShape, rectangleShape,     circleShape,
                         textShape,     rulerShape, angleShape, measureCircleShape, selectShape};
static_assert(std::size(shapes) == annotationToolCount, "one shape per tool");

}  // namespace

const Shape &shapeOf(AnnotationTool tool)
{
    const int index = int(tool);
    // A value out of range falls back to the select shape, which hits and draws nothing.
    return index >= 0 && index < annotationToolCount ? shapes[index] : selectShape;
}

QList<AnnotationTool> toolbarOrder()
{
    QList<AnnotationTool> tools;
    for (int i = 0; i < annotationToolCount; ++i) tools << AnnotationTool(i);
    // The places are distinct, 0 to 9, giving Select, Free, Line, Arrow, Rect, Ellipse, M.Circle,
    // Text, Ruler, Angle.
    std::sort(tools.begin(), tools.end(),
              [](AnnotationTool a, AnnotationTool b) { return shapeOf(a).place < shapeOf(b).place; });
    return tools;
}

QPen strokePen(const DrawnPath &path, double width, Qt::PenJoinStyle join)
{
    // Round caps finish line ends and freehand strokes.
    return QPen(argb(path.color), width, Qt::SolidLine, Qt::RoundCap, join);
}

void draw(QPainter &p, const DrawnPath &path, const QList<QPointF> &at, const Style &style)
{
    // Nothing for no points, nor for a lone point in outlines; save and restore keep pen and brush
    // changes local to one mark.
    if (at.isEmpty() || (style.outlinesOnly && at.size() < 2)) return;
    p.save();
    p.setPen(strokePen(path, path.strokeWidth * style.strokeScale, style.join));
    p.setBrush(Qt::NoBrush);
    shapeOf(path.tool).draw(p, path, at, style);
    p.restore();
}

bool hitTest(const DrawnPath &path, const QPointF &p, double tolerance, double textUnit, bool circleInscribed)
{
    // The empty check lets every hit function read the first point.
    if (path.points.isEmpty()) return false;
    return shapeOf(path.tool).hit(path, p, tolerance, textUnit, circleInscribed);
}

QList<QPointF> handles(const DrawnPath &path)
{
    const QList<QPointF> &pts = path.points;
    switch (shapeOf(path.tool).handles) {
    case Handles::none: return {};
    case Handles::every: return pts;
    case Handles::first: return pts.isEmpty() ? QList<QPointF>{} : QList<QPointF>{pts.first()};
    // Corners run around the box from the first two points: (0,0) and (10,5) give (0,0), (10,0),
    // (10,5), (0,5). Fewer than two points come back as they are.
    case Handles::corners: {
        if (pts.size() < 2) return pts;
        const QPointF a = pts[0];
        const QPointF b = pts[1];
        return {a, QPointF(b.x(), a.y()), b, QPointF(a.x(), b.y())};
    }
    }
    return {};
}

void dragHandle(DrawnPath &path, qint64 handle, const QPointF &delta)
{
    QList<QPointF> &pts = path.points;
    // Shapes without corner handles move the point with that index; an out-of-range handle is
    // ignored.
    if (shapeOf(path.tool).handles != Handles::corners || pts.size() < 2) {
        if (handle >= 0 && handle < pts.size()) pts[handle] += delta;
        return;
    }
    // The corners as handles() lists them: 0 = p0, 1 = (p1.x, p0.y), 2 = p1, 3 = (p0.x, p1.y).
    switch (handle) {
    case 0: pts[0] += delta; break;
    // A mixed corner moves one coordinate of each point: handle 1 at (10,0) dragged by (2,3) sets
    // p1.x to 12 and p0.y to 3, so that corner lands at (12,3).
    case 1:
        pts[1].rx() += delta.x();
        pts[0].ry() += delta.y();
        break;
    case 2: pts[1] += delta; break;
    case 3:
        pts[0].rx() += delta.x();
        pts[1].ry() += delta.y();
        break;
    default: break;
    }
}

int tapCount(AnnotationTool tool)
{
    // Only tapped tools count taps, taken from the tool info's neededPoints; a tool without info
    // gives 0.
    if (shapeOf(tool).input != Input::taps) return 0;
    const AnnotationToolInfo *info = annotationToolInfo(tool);
    return info ? info->neededPoints : 0;
}

std::optional<QString> tapHint(AnnotationTool tool, qsizetype pending)
{
    const int taps = tapCount(tool);
    // No hint before the first tap or once all are in; with 3 taps needed and 1 pending it reads
    // "Tap 2 more point(s): vertex", the name of the next point.
    if (pending <= 0 || pending >= taps) return std::nullopt;
    return QStringLiteral("Tap ") + QString::number(taps - pending) + QStringLiteral(" more point(s): ") +
           QString::fromLatin1(shapeOf(tool).tapNames[pending]);
}

void extend(QList<QPointF> &points, AnnotationTool tool, const QPointF &at)
{
    switch (shapeOf(tool).points) {
    case Points::every: points << at; break;
    case Points::firstAndLast:
        // firstAndLast appends the second point once and then moves the last, so the list stays at
        // two; an empty list stays empty, and tapped points never grow while dragging.
        if (points.size() == 1)
            points << at;
        else if (!points.isEmpty())
            points.last() = at;
        break;
    case Points::tapped: break;
    }
}

void letter(QPainter &p, const QString &text, const QPointF &topLeft, quint32 color, double size, Lettering lettering,
            const LabelBox &box)
{
    switch (lettering) {
    case Lettering::boxed:
        // Boxed and scaled lettering skip non-positive, NaN or infinite sizes and empty text;
        // whole pixels round the size to at least 1 instead.
        if (!(size > 0) || !std::isfinite(size) || text.isEmpty()) return;
        boxed(p, text, topLeft, size, argb(color), box.blur, box.radius, box.pad);
        break;
    case Lettering::scaled:
        if (!(size > 0) || !std::isfinite(size) || text.isEmpty()) return;
        scaledText(p, text, topLeft, argb(color), size);
        break;
    case Lettering::wholePixels: wholePixelText(p, text, topLeft, argb(color), size); break;
    }
}

}  // namespace AnnotationShapes
