#pragma once

// One frame of a DICOM image as display pixels: after the modality LUT and the
// window, one grey byte a pixel for monochrome images (MONOCHROME1 inverted,
// so that low values stay white as the modality meant), RGBA for colour.

#include "plugins/dcmtk_bridge/method_channel.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace dcmtk_plugin {

struct RenderedFrame {
    qint64 width = 0;
    qint64 height = 0;
    QByteArray data;           // width * height bytes, or width * height * 4 (RGBA)
    qint64 samplesPerPixel = 1;  // 1 for grey bytes, 4 for RGBA
    qint64 bitsStored = 8;       // of the source image
    qint64 totalFrames = 1;
};

// windowWidth <= 0 asks for the image's own window: the first in the file,
// else one that spans the frame's values after the modality LUT. Throws
// PluginError with a message that says why a frame cannot be rendered.
RenderedFrame renderFrame(const QString &filePath, qint64 frameIndex, double windowCenter, double windowWidth);

// The channel operation: filePath, frameIndex, windowCenter, windowWidth.
QVariant extractImage(const ChannelArgs &args);

}  // namespace dcmtk_plugin
