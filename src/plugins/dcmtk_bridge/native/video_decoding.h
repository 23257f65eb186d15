#pragma once

// Reading an encapsulated-video DICOM object back: its stream written out as
// MP4, and one of its frames decoded to RGBA. The fragments are read from
// the file as FFmpeg asks for them, never all loaded into memory.

#include <QByteArray>
#include <QString>
#include <QVariantMap>

class DcmFileFormat;

namespace dcmtk_plugin {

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

}  // namespace dcmtk_plugin
