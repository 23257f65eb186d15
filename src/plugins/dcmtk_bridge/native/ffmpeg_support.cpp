/*
 * Helpers over FFmpeg's C API. Each call checks FFmpeg's return code and turns a failure into a
 * PluginError through fail, with avError supplying FFmpeg's text. Contexts are handed back in the
 * unique_ptr owners from the header, so a later throw still frees them. A read goes openInputFile,
 * then videoStreamOf, then either remux, which builds an output with openOutput and startOutput
 * and copies packets, or openDecoder followed by decodeFrames. initFfmpeg redirects FFmpeg's
 * logging once per process.
 */
#include "plugins/dcmtk_bridge/native/ffmpeg_support.h"

#include <QDebug>
#include <QFile>

#include <cstdarg>
#include <mutex>
#include <vector>

namespace dcmtk_plugin::ffmpeg {

namespace {

// FFmpeg writes its notes to the console; its errors go to the debug log
// instead, and the rest is dropped (the plug-in reports failures itself).
void logFromFfmpeg(void *avClass, int level, const char *format, va_list args)
{
    // Higher levels are less severe, so this keeps AV_LOG_ERROR and the levels above it (fatal,
    // panic) and drops warnings, info and debug output.
    if (level > AV_LOG_ERROR) return;
    char line[1024];
    // prefix starts at 1 so the line begins with the context's name when avClass is given;
    // av_log_format_line cuts the line to the 1024-byte buffer.
    int prefix = 1;
    av_log_format_line(avClass, level, format, args, line, sizeof line, &prefix);
    qDebug().noquote() << QStringLiteral("ffmpeg: ") + QString::fromLocal8Bit(line).trimmed();
}

}  // namespace

void initFfmpeg()
{
    static std::once_flag once;
    // call_once runs the lambda once even if several threads arrive together; the callback
    // replaces FFmpeg's default console logger for the whole process.
    std::call_once(once, [] { av_log_set_callback(&logFromFfmpeg); });
}

QString avError(int err)
{
    // The buffer is sized by FFmpeg's own maximum and zero-filled, so it is terminated.
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

PacketPtr newPacket()
{
    PacketPtr p(av_packet_alloc());
    // Allocation returns null only when memory runs out, which is reported as a "video-error".
    if (!p) fail(QStringLiteral("video-error"), QStringLiteral("Out of memory"));
    return p;
}

FramePtr newFrame()
{
    FramePtr f(av_frame_alloc());
    if (!f) fail(QStringLiteral("video-error"), QStringLiteral("Out of memory"));
    return f;
}

QString codecName(AVCodecID id) { return QString::fromLatin1(avcodec_get_name(id)); }

InputPtr openInputFile(const QString &path)
{
    AVFormatContext *raw = nullptr;
    const QByteArray name = QFile::encodeName(path);
    // On failure FFmpeg frees the context and leaves raw null, so InputPtr takes ownership only
    // after a successful open, and the closer covers a failure in the step below.
    int err = avformat_open_input(&raw, name.constData(), nullptr, nullptr);
    if (err < 0)
        fail(QStringLiteral("bad-video"),
             QStringLiteral("Not a video file that can be read (%1): %2").arg(avError(err), path));
    InputPtr ctx(raw);
    // Reads ahead to fill in stream parameters that some containers do not store in their header.
    err = avformat_find_stream_info(ctx.get(), nullptr);
    if (err < 0)
        fail(QStringLiteral("bad-video"), QStringLiteral("The video cannot be read (%1): %2").arg(avError(err), path));
    return ctx;
}

int videoStreamOf(AVFormatContext *ctx, const QString &what)
{
    // A negative return means there is no video stream; the related-stream and decoder arguments
    // are not used.
    const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) fail(QStringLiteral("bad-video"), QStringLiteral("No video stream in ") + what);
    return index;
}

AVRational frameRateOf(AVFormatContext *ctx, AVStream *stream)
{
    AVRational rate = av_guess_frame_rate(ctx, stream, nullptr);
    // Falls back when the guess is zero or negative: {0,1} becomes {25,1}, while {30000,1001} is
    // kept.
    if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
    return rate;
}

OutputPtr openOutput(const char *muxer, const QString &path)
{
    AVFormatContext *raw = nullptr;
    const QByteArray name = QFile::encodeName(path);
    // The muxer is named explicitly, so the container does not depend on the file's extension.
    const int err = avformat_alloc_output_context2(&raw, nullptr, muxer, name.constData());
    if (err < 0 || !raw)
        fail(QStringLiteral("video-error"), QStringLiteral("FFmpeg cannot write %1 (%2)").arg(QLatin1String(muxer), avError(err)));
    return OutputPtr(raw);
}

void startOutput(AVFormatContext *out, const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    int err = 0;
    // Muxers with AVFMT_NOFILE do their own I/O and get no pb; for the rest the file is opened
    // here and closed by OutputCloser.
    if (!(out->oformat->flags & AVFMT_NOFILE)) {
        err = avio_open(&out->pb, name.constData(), AVIO_FLAG_WRITE);
        if (err < 0) fail(QStringLiteral("bad-output"), QStringLiteral("Cannot write %1 (%2)").arg(path, avError(err)));
    }
    // Writing the header may change each stream's time_base, so packet times must be rescaled
    // against the output streams afterwards, as remux does.
    err = avformat_write_header(out, nullptr);
    if (err < 0) fail(QStringLiteral("video-error"), QStringLiteral("Cannot start the video file (%1)").arg(avError(err)));
}

void remux(AVFormatContext *in, int videoIndex, const char *muxer, const QString &outPath)
{
    OutputPtr out = openOutput(muxer, outPath);
    // mapping[i] is the output index of input stream i, or -1 for a stream that is not copied.
    std::vector<int> mapping(in->nb_streams, -1);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodecParameters *par = in->streams[i]->codecpar;
        // The video stream is always copied. An audio stream is copied only when the muxer answers
        // 1 (supported), not 0 or a negative code; subtitle and data streams are dropped.
        const bool wanted = int(i) == videoIndex ||
                            (par->codec_type == AVMEDIA_TYPE_AUDIO &&
                             avformat_query_codec(out->oformat, par->codec_id, FF_COMPLIANCE_NORMAL) == 1);
        if (!wanted) continue;
        AVStream *stream = avformat_new_stream(out.get(), nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, par) < 0)
            fail(QStringLiteral("video-error"), QStringLiteral("Cannot set up the remuxed video"));
        // Zero lets the muxer choose its own codec tag, because the input container's tag may not
        // be valid in the new one.
        stream->codecpar->codec_tag = 0;
        // Only a suggestion; startOutput may replace it.
        stream->time_base = in->streams[i]->time_base;
        mapping[i] = stream->index;
    }
    startOutput(out.get(), outPath);
    PacketPtr packet = newPacket();
    int err = 0;
    while ((err = av_read_frame(in, packet.get())) >= 0) {
        // A packet from a stream that has no mapping entry is dropped like an unwanted one.
        const int target = packet->stream_index < int(mapping.size()) ? mapping[packet->stream_index] : -1;
        if (target < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        // A packet with no pts borrows its dts, so the output still has a time to rescale.
        if (packet->pts == AV_NOPTS_VALUE) packet->pts = packet->dts;
        av_packet_rescale_ts(packet.get(), in->streams[packet->stream_index]->time_base,
                             out->streams[target]->time_base);
        packet->stream_index = target;
        // The input's byte position has no meaning in the new file.
        packet->pos = -1;
        // av_interleaved_write_frame takes over the packet's data and blanks it, so the loop
        // reuses the packet without an unref.
        err = av_interleaved_write_frame(out.get(), packet.get());
        if (err < 0) fail(QStringLiteral("video-error"), QStringLiteral("Remuxing the video failed (%1)").arg(avError(err)));
    }
    // av_read_frame ends a complete read with AVERROR_EOF; any other negative code means the input
    // broke off.
    if (err != AVERROR_EOF) fail(QStringLiteral("bad-video"), QStringLiteral("The video cannot be read to its end (%1)").arg(avError(err)));
    err = av_write_trailer(out.get());
    if (err < 0) fail(QStringLiteral("video-error"), QStringLiteral("Cannot finish the video file (%1)").arg(avError(err)));
}

CodecPtr openDecoder(AVStream *stream)
{
    const AVCodec *decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder)
        fail(QStringLiteral("unsupported"),
             QStringLiteral("This FFmpeg cannot decode %1 video").arg(codecName(stream->codecpar->codec_id)));
    CodecPtr ctx(avcodec_alloc_context3(decoder));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0)
        fail(QStringLiteral("video-error"), QStringLiteral("Cannot set up the video decoder"));
    // Tells the decoder the units of the incoming packet times, so decoded frames carry usable
    // timestamps.
    ctx->pkt_timebase = stream->time_base;
    const int err = avcodec_open2(ctx.get(), decoder, nullptr);
    if (err < 0) fail(QStringLiteral("video-error"), QStringLiteral("Cannot open the video decoder (%1)").arg(avError(err)));
    return ctx;
}


}  // namespace dcmtk_plugin::ffmpeg
