#pragma once

// Converts a video that DICOM cannot carry as it is: the video stream is
// decoded and encoded again as H.264 High Profile level 4.1 in MP4, scaled
// down to fit 1920 x 1080 where it is larger. Sound is not carried over.

#include <QString>

namespace dcmtk_plugin {

// Throws PluginError; outPath may be left half written then.
void transcodeToH264(const QString &inPath, const QString &outPath);

}  // namespace dcmtk_plugin
