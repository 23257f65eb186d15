#pragma once

// Encapsulated video through FFmpeg: building a Video Photographic object
// from a video file (H.264 and MPEG-2 kept as they are, remuxed where the
// container must change, anything else transcoded to H.264), writing the
// stream of such an object back out as MP4, and decoding one of its frames.

#include "plugins/dcmtk_bridge/method_channel.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

class DcmFileFormat;

namespace dcmtk_plugin {
class PluginHost;

// The MPEG-2, H.264 and HEVC transfer syntaxes.
bool isVideoTransferSyntax(const QString &uid);

struct VideoObjectRequest {
    QString videoPath;
    QString outputPath;  // the DICOM file to write
    QString patientId;
    QString patientName;
    QString patientBirthDate;
    QString studyDescription;
    QString seriesDescription;
    QString imageComments;
    // No modality: the object is always XC, the one its IOD allows.
};

// Writes the object; returns sopInstanceUID, studyInstanceUID,
// seriesInstanceUID and transferSyntaxUID. Throws PluginError with a message
// that says why a video cannot be stored; nothing is written then.
QVariantMap buildVideoObject(const VideoObjectRequest &request);

// Writes the video stream of the object to outputPath as MP4 (through a
// temporary file in the same folder); outputPath, mimeType and fileSize.
QVariantMap extractVideo(const QString &dicomPath, const QString &outputPath);

struct VideoFrame {
    int width = 0;
    int height = 0;
    QByteArray rgba;  // width * height * 4
    qint64 totalFrames = 1;
};

// Decodes frame frameIndex (counted from 0) of a loaded encapsulated-video
// object. Throws PluginError.
VideoFrame decodeVideoFrame(DcmFileFormat &file, const QString &filePath, qint64 frameIndex);

// Registers extractVideo.
void registerVideoOperations(PluginHost &host);

}  // namespace dcmtk_plugin
