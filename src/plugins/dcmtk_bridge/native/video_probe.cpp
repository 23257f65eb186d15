/*
 * Inspects a video with FFmpeg and decides whether DICOM can carry its stream unchanged. probe
 * records the video stream's codec parameters, rate, demuxer name and MP4 major brand, then reads
 * every packet to count frames. transferSyntaxFor maps those facts to a transfer syntax UID, or to
 * empty when conversion is needed. isMp4File tells MP4 apart from QuickTime by brand.
 */
#include "plugins/dcmtk_bridge/native/video_probe.h"

#include "plugins/dcmtk_bridge/native/ffmpeg_support.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace dcmtk_plugin {

using namespace ffmpeg;

StreamFacts probe(const QString &path)
{
    InputPtr in = openInputFile(path);
    const int index = videoStreamOf(in.get(), path);
    AVStream *stream = in->streams[index];
    // StreamFacts starts at its defaults; frames is 0 until packets are counted.
    StreamFacts facts;
    facts.codec = stream->codecpar->codec_id;
    facts.profile = stream->codecpar->profile;
    facts.level = stream->codecpar->level;
    facts.width = stream->codecpar->width;
    facts.height = stream->codecpar->height;
    facts.rate = frameRateOf(in.get(), stream);
    facts.container = QString::fromLatin1(in->iformat->name);
    if (const AVDictionaryEntry *brand = av_dict_get(in->metadata, "major_brand", nullptr, 0))
        facts.majorBrand = QString::fromLatin1(brand->value);
    // Every packet of the parsed video stream is one frame.
    PacketPtr packet = newPacket();
    // Reading every packet to the end makes probe a full pass over the file; packets of other
    // streams are read and dropped.
    while (av_read_frame(in.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) ++facts.frames;
        av_packet_unref(packet.get());
    }
    return facts;
}

QString transferSyntaxFor(const StreamFacts &f)
{
    const bool fitsHd = f.width <= maxVideoWidth && f.height <= maxVideoHeight;
    if (f.codec == AV_CODEC_ID_H264) {
        // The constrained flag is masked off, so Constrained Baseline counts as Baseline.
        const int profile = f.profile & ~FF_PROFILE_H264_CONSTRAINED;
        const bool profileOk = profile == FF_PROFILE_H264_BASELINE || profile == FF_PROFILE_H264_MAIN ||
                               profile == FF_PROFILE_H264_EXTENDED || profile == FF_PROFILE_H264_HIGH ||
                               f.profile == FF_PROFILE_UNKNOWN;
        if (!profileOk || !fitsHd) return {};
        // An unknown level is taken as 4.1. Example: level 40 gives the 4.1 UID, 42 the 4.2 2D
        // UID, and 50 falls through to empty and is transcoded.
        if (f.level == FF_LEVEL_UNKNOWN || f.level <= 41) return QString::fromLatin1(UID_MPEG4HighProfileLevel4_1TransferSyntax);
        if (f.level == 42) return QString::fromLatin1(UID_MPEG4HighProfileLevel4_2_For2DVideoTransferSyntax);
        return {};
    }
    if (f.codec == AV_CODEC_ID_MPEG2VIDEO) {
        // FFmpeg's numbers: profiles 4 main, 5 simple; levels 8 main, 6 high 1440, 4 high.
        const bool profileOk = f.profile == 4 || f.profile == 5 || f.profile == FF_PROFILE_UNKNOWN;
        if (!profileOk || !fitsHd) return {};
        // With the level unknown, Main Level is assumed only up to 720 x 576. Example: an
        // unknown-level 1280 x 720 stream gets the High Level UID.
        const bool mainLevel = f.level == 8 || f.level == 10 ||
                               (f.level == FF_LEVEL_UNKNOWN && f.width <= 720 && f.height <= 576);
        return QString::fromLatin1(mainLevel ? UID_MPEG2MainProfileAtMainLevelTransferSyntax
                                             : UID_MPEG2MainProfileAtHighLevelTransferSyntax);
    }
    return {};
}

bool isMp4File(const StreamFacts &f)
{
    // The demuxer name is matched by substring because FFmpeg's MOV/MP4 demuxer reports several
    // names together; a "qt" brand marks a QuickTime file.
    return f.container.contains(QLatin1String("mp4")) && f.majorBrand.trimmed() != QLatin1String("qt");
}


}  // namespace dcmtk_plugin
