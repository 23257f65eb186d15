#pragma once

// CPU ray casting of an MPR volume: maximum-intensity projection and volume
// rendering with the presets of the 3D view, spread over all cores.
//
// The camera looks at the centre of the volume along parallel rays. Azimuth 0
// and elevation 0 look from behind the patient (posterior), head up, the
// patient's left on the left of the picture; azimuth 90 looks from the
// patient's right, 180 from the front and -90 from the left; elevation 90
// looks down from above the head with the front of the patient at the top.

#include "plugins/dcmtk_bridge/native/mpr_volume.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace dcmtk_plugin {

struct RenderedImage {
    int width = 0;
    int height = 0;
    int samplesPerPixel = 1;  // 1: one grey byte a pixel; 4: RGBA
    QByteArray data;
};

struct RenderView {
    double rotationX = 0.0;  // elevation, degrees
    double rotationY = 0.0;  // azimuth, degrees
    double windowCenter = 0.0;
    double windowWidth = 0.0;  // 0 or less: the volume's own window
    bool preview = false;      // the quick form: half the picture size and the samples, nearest voxels
};

// The long side of a rendered picture.
constexpr int FinalRenderSize = 512;
constexpr int PreviewRenderSize = 256;

// The quick MIP is drawn at PreviewRenderSize and doubled: its picture has
// the final's size, for the callers that rely on it.
RenderedImage renderMip(const MprVolume &volume, const RenderView &view);
RenderedImage renderVolume(const MprVolume &volume, const QString &preset, const RenderView &view);

// The presets renderVolume knows; any other name renders as DefaultVolumePreset.
QStringList volumePresets();
inline constexpr const char *DefaultVolumePreset = "Muscle";

}  // namespace dcmtk_plugin
