/*
 * Pure functions behind the 3D view's rules, with no state of their own: each result comes only
 * from the arguments and the header's constants. They cover the mode and preset names, a lookup in
 * one fixed table of named views, the drag, pinch and wheel arithmetic clamped to the header's
 * limits, the label texts built from rounded numbers, and where the fitted, zoomed picture is
 * placed.
 */
#include "pages/dicom_viewer/view3d/view3d_logic.h"

#include <algorithm>
#include <cmath>

namespace View3d {

QString modeName(VolumeRenderMode mode)
{
    return mode == VolumeRenderMode::volume ? QStringLiteral("volume") : QStringLiteral("mip");
}

QString modeLabel(VolumeRenderMode mode)
{
    return mode == VolumeRenderMode::volume ? QStringLiteral("Volume") : QStringLiteral("MIP");
}

QList<VolumeRenderMode> renderModes()
{
    return {VolumeRenderMode::mip, VolumeRenderMode::volume};
}

QStringList volumePresets()
{
    return {QStringLiteral("MR Brain"), QStringLiteral("Soft Tissue"), QStringLiteral("Muscle"),
            QStringLiteral("Bone"),     QStringLiteral("Lung"),        QStringLiteral("Vessel")};
}

namespace {
struct NamedView {
    const char *name;
    Angles angles;
};
constexpr NamedView namedViews[] = {
    {"Axial", {0, 90}},     {"Coronal", {0, 0}},    {"Sagittal", {90, 0}},  {"Left", {-90, 0}},
    {"Right", {90, 0}},     {"Anterior", {180, 0}}, {"Posterior", {0, 0}},
};
}  // namespace

// A linear search of the table in order with an exact, case-sensitive match, so "axial" finds
// nothing and gives nullopt.
std::optional<Angles> viewPreset(const QString &name)
{
    for (const NamedView &view : namedViews)
        if (name == QLatin1String(view.name)) return view.angles;
    return std::nullopt;
}

// The names come back in the table's order, so any list built from them follows that order.
QStringList viewPresetNames()
{
    QStringList names;
    for (const NamedView &view : namedViews) names << QString::fromLatin1(view.name);
    return names;
}

// Example: from (10, 20) with delta (10, -20) gives azimuth 10 + 7 = 17 and elevation 20 + 14 =
// 34. A delta.y of -200 from elevation 0 gives 140, which is clamped to 90.
Angles drag(Angles from, QPointF delta)
{
    return {from.azimuth + delta.x() * degreesPerPixel,
            std::clamp(from.elevation - delta.y() * degreesPerPixel, minElevation, maxElevation)};
}

// Example: a start of 2 and a scale of 5 give 10, which is clamped to 8. A product that is not
// finite keeps the start zoom, clamped, instead.
double pinchZoom(double startZoom, double scale)
{
    const double zoom = startZoom * scale;
    if (!std::isfinite(zoom)) return std::clamp(startZoom, minZoom, maxZoom);
    return std::clamp(zoom, minZoom, maxZoom);
}

// Example: 240 units is two notches, so 1.1² = 1.21; -120 gives 1 / 1.1 ≈ 0.909.
double wheelScale(double angleDelta)
{
    return std::pow(wheelStep, angleDelta / wheelNotch);
}

bool isCompact(QSizeF window)
{
    return window.width() > window.height() && window.height() <= compactMaxHeight;
}

QString wholeNumber(double value)
{
    // llround has no defined result for NaN or infinity, so those values are formatted as they
    // are.
    if (!std::isfinite(value)) return QString::number(value);
    return QString::number(std::llround(value));
}

QString oneDecimal(double value)
{
    QString text = QString::number(value, 'f', 1);
    // A small negative value such as -0.04 rounds to "-0.0"; it is shown as "0.0".
    if (text == QStringLiteral("-0.0")) text = QStringLiteral("0.0");
    return text;
}

QString viewLabel(VolumeRenderMode mode, const QString &preset, double azimuth, double elevation, double zoom)
{
    QString text = QStringLiteral("3D ") + modeLabel(mode);
    if (mode == VolumeRenderMode::volume) text += QStringLiteral(" (") + preset + QLatin1Char(')');
    text += QStringLiteral("  •  Az: ") + wholeNumber(azimuth) + QStringLiteral("°  El: ") + wholeNumber(elevation) +
            QStringLiteral("°  ×") + oneDecimal(zoom);
    return text;
}

QString windowLabel(double centre, double width)
{
    return QStringLiteral("WC: ") + wholeNumber(centre) + QStringLiteral("  WW: ") + wholeNumber(width);
}

QString volumeSize(qint64 width, qint64 height, qint64 depth, double spacingX, double spacingY, double spacingZ)
{
    const QChar times(0x00D7);
    return QString::number(width) + times + QString::number(height) + times + QString::number(depth) +
           QStringLiteral("  Spacing: ") + oneDecimal(spacingX) + times + oneDecimal(spacingY) + times +
           oneDecimal(spacingZ) + QStringLiteral("mm");
}

QString panelHint(VolumeRenderMode mode)
{
    const QString hint = QStringLiteral("Drag or use Az/El sliders  •  Pinch/slider for zoom");
    if (mode == VolumeRenderMode::volume) return hint + QStringLiteral("  •  Preset controls color/opacity");
    return hint;
}

QRectF pictureRect(QSizeF view, QSizeF picture, double zoom)
{
    // Any side that is zero or negative gives an empty rect, and the caller then paints only
    // black.
    if (view.width() <= 0 || view.height() <= 0 || picture.width() <= 0 || picture.height() <= 0) return {};
    // Example: a view of 800×600 and a picture of 400×400 give fit = min(2, 1.5) = 1.5. A zoom of
    // 2 makes the picture 1200×1200 at (-200, -300), which spills past the view.
    const double fit = std::min(view.width() / picture.width(), view.height() / picture.height());
    // A zoom that is not finite, or is zero or below, is treated as 1.
    const double z = std::isfinite(zoom) && zoom > 0 ? zoom : 1;
    const QSizeF size = picture * (fit * z);
    const QPointF centre(view.width() / 2, view.height() / 2);
    return QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
}

int sliderPosition(double value, double minimum, double maximum, double unit)
{
    // A value that is not finite shows as the minimum. Example: 4500 on 1..4000 shows 4000; 1.55
    // with a unit of 0.1 gives lround(15.5) = 16.
    const double v = std::isfinite(value) ? std::clamp(value, minimum, maximum) : minimum;
    return int(std::lround(v / unit));
}

}  // namespace View3d
