#pragma once

// Building a Video Photographic object from a video file: H.264 and MPEG-2
// kept as they are (video_probe), remuxed where the container must change,
// anything else converted to H.264 (video_transcode). Reading such an object
// back is video_decoding's.

#include "plugins/dcmtk_bridge/method_channel.h"
#include "plugins/dcmtk_bridge/native/object_attributes.h"

#include <QString>
#include <QVariantMap>

namespace dcmtk_plugin {
class PluginHost;

// The MPEG-2, H.264 and HEVC transfer syntaxes.
bool isVideoTransferSyntax(const QString &uid);

// The modality is not read: the object is always XC, the one its IOD allows.
struct VideoObjectRequest : ObjectAttributes {
    QString videoPath;
    QString outputPath;  // the DICOM file to write
};

// Writes the object; returns sopInstanceUID, studyInstanceUID,
// seriesInstanceUID and transferSyntaxUID. Throws PluginError with a message
// that says why a video cannot be stored; nothing is written then.
QVariantMap buildVideoObject(const VideoObjectRequest &request);

// Registers extractVideo.
void registerVideoOperations(PluginHost &host);

}  // namespace dcmtk_plugin
