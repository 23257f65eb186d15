#pragma once

// The rules of the 3D view without widgets: the render modes and presets,
// the named views, what a drag or a pinch does to the angles and the zoom,
// the texts of the view's labels and of the 3D panel, and where the picture
// goes in the view.

#include "pages/dicom_viewer/kit/dicom_viewer_model.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

namespace View3d {

inline constexpr int debounceMs = 30;
// A quick MIP shown this long after the view's last change is rendered
// again, as the final picture.
inline constexpr int settleMs = 200;
inline constexpr double degreesPerPixel = 0.7;
inline constexpr double minElevation = -90;
inline constexpr double maxElevation = 90;
inline constexpr double minZoom = 0.5;
inline constexpr double maxZoom = 8;
inline constexpr double wheelStep = 1.1;  // scale of one wheel notch
inline constexpr int wheelNotch = 120;    // units of angle delta in a notch
inline constexpr int wheelEndMs = 250;    // a wheel pinch ends this long after its last notch
inline constexpr int compactMaxHeight = 500;

// Where the reset button puts the view; window, mode and preset stay.
inline constexpr double resetElevation = 20;
inline constexpr double resetAzimuth = 0;
inline constexpr double resetZoom = 1;

// The panel sliders' ranges.
inline constexpr double minWindowWidth = 1;
inline constexpr double maxWindowWidth = 4000;
inline constexpr double minWindowCenter = -1000;
inline constexpr double maxWindowCenter = 3000;
inline constexpr double minAzimuth = -180;
inline constexpr double maxAzimuth = 180;

// "mip" or "volume", as the log lines name them.
QString modeName(VolumeRenderMode mode);
// "MIP" or "Volume", as the user sees them.
QString modeLabel(VolumeRenderMode mode);
QList<VolumeRenderMode> renderModes();
// The presets the panel offers, in its order; the name goes to the plug-in as it is.
QStringList volumePresets();

struct Angles {
    double azimuth = 0;
    double elevation = 0;
    bool operator==(const Angles &) const = default;
};
// The named views; none for a name that is not one of them.
std::optional<Angles> viewPreset(const QString &name);
QStringList viewPresetNames();

// A one-pointer drag by delta logical pixels since the last update: right
// turns the azimuth up (never wrapped), up raises the elevation (kept in -90..90).
Angles drag(Angles from, QPointF delta);
// The zoom during a pinch that began at startZoom, clamped to 0.5..8.
double pinchZoom(double startZoom, double scale);
// The pinch scale of the wheel after angleDelta units since the pinch began.
double wheelScale(double angleDelta);

// A window wider than high and at most 500 high starts the 3D panel collapsed.
bool isCompact(QSizeF window);

// Whole degrees and window values as the labels show them ("-0" is "0").
QString wholeNumber(double value);
QString oneDecimal(double value);
// "3D Volume (Bone)  •  Az: 90°  El: 0°  ×1.5"
QString viewLabel(VolumeRenderMode mode, const QString &preset, double azimuth, double elevation, double zoom);
// "WC: 40  WW: 400"
QString windowLabel(double centre, double width);
// "W×H×D  Spacing: x×y×zmm", after "Volume: " in the 3D panel and "MPR: " in the MPR bar.
QString volumeSize(qint64 width, qint64 height, qint64 depth, double spacingX, double spacingY, double spacingZ);
QString panelHint(VolumeRenderMode mode);

// The picture fitted inside the view keeping its proportions, centred, then
// scaled about the view's centre by zoom. Empty for an empty picture or view.
QRectF pictureRect(QSizeF view, QSizeF picture, double zoom);

// A value shown on a slider of the range: clamped and rounded; the model keeps its own.
int sliderPosition(double value, double minimum, double maximum, double unit = 1);

}  // namespace View3d
