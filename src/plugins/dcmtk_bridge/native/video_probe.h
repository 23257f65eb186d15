#pragma once

// What a video file holds, and whether DICOM can carry its stream as it is:
// H.264 up to 1920 x 1080 (High Profile level 4.1 or 4.2) and MPEG-2 Main
// Profile are kept; anything else must be converted first.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QString>

namespace dcmtk_plugin {

// The largest picture H.264 High Profile level 4.1 carries.
constexpr int maxVideoWidth = 1920;
constexpr int maxVideoHeight = 1080;

struct StreamFacts {
    AVCodecID codec = AV_CODEC_ID_NONE;
    int profile = FF_PROFILE_UNKNOWN;
    int level = FF_LEVEL_UNKNOWN;
    int width = 0;
    int height = 0;
    qint64 frames = 0;
    AVRational rate{25, 1};
    QString container;   // the demuxer's name
    QString majorBrand;  // of MP4 and MOV files
};

// Reads the file's video stream to its end (frames are counted). Throws PluginError.
StreamFacts probe(const QString &path);

// The transfer syntax that carries the stream as it is, or empty when it
// must be converted first.
QString transferSyntaxFor(const StreamFacts &f);

// An MP4 file proper (a QuickTime file is not one).
bool isMp4File(const StreamFacts &f);

}  // namespace dcmtk_plugin
