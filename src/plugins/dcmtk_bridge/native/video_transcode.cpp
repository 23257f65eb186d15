/*
 * Re-encodes a video's stream as H.264 in MP4 so DICOM can carry it. transcodeToH264 opens the
 * input, picks libx264 or else any H.264 encoder, and decodes the stream frame by frame. Each
 * frame is scaled with swscale into one reusable YUV 4:2:0 frame sized to fit 1920 x 1080, and
 * handed to encodeAndWrite, which sends it and drains every packet ready into the muxer. The
 * encoder is opened before its parameters are copied to the output stream, and the header is
 * written before the first packet. A final call with no frame flushes the encoder before the
 * trailer.
 */
#include "plugins/dcmtk_bridge/native/video_transcode.h"

#include "plugins/dcmtk_bridge/native/ffmpeg_support.h"
#include "plugins/dcmtk_bridge/native/video_probe.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>

namespace dcmtk_plugin {

using namespace ffmpeg;

namespace {

void encodeAndWrite(AVCodecContext *encoder, const AVFrame *frame, AVFormatContext *out, AVPacket *packet)
{
    // A null frame switches the encoder to draining, after which receive runs until AVERROR_EOF.
    int err = avcodec_send_frame(encoder, frame);
    if (err < 0) fail(QStringLiteral("video-error"), QStringLiteral("Encoding the video failed (%1)").arg(avError(err)));
    // One sent frame may yield zero or several packets; all those available are written now.
    while ((err = avcodec_receive_packet(encoder, packet)) >= 0) {
        // Without durations MP4's edit list ends before the last frame shows.
        if (packet->duration <= 0) packet->duration = 1;
        // Packets come in encoder ticks (1/frame rate) and are rescaled to the muxer's stream time
        // base, which the muxer may have changed when the header was written.
        av_packet_rescale_ts(packet, encoder->time_base, out->streams[0]->time_base);
        packet->stream_index = 0;
        err = av_interleaved_write_frame(out, packet);
        if (err < 0) fail(QStringLiteral("video-error"), QStringLiteral("Writing the video failed (%1)").arg(avError(err)));
    }
    // EAGAIN (more input needed) and EOF (fully flushed) are the normal ways out of the loop; any
    // other code is an error.
    if (err != AVERROR(EAGAIN) && err != AVERROR_EOF)
        fail(QStringLiteral("video-error"), QStringLiteral("Encoding the video failed (%1)").arg(avError(err)));
}

}  // namespace

void transcodeToH264(const QString &inPath, const QString &outPath)
{
    InputPtr in = openInputFile(inPath);
    const int videoIndex = videoStreamOf(in.get(), inPath);
    AVStream *source = in->streams[videoIndex];
    // libx264 is preferred by name; otherwise whatever encoder FFmpeg registers for H.264 is used.
    const AVCodec *h264 = avcodec_find_encoder_by_name("libx264");
    if (!h264) h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!h264)
        fail(QStringLiteral("unsupported"),
             QStringLiteral("%1 video cannot be stored, and this FFmpeg has no H.264 encoder to convert it")
                 .arg(codecName(source->codecpar->codec_id)));
    CodecPtr decoder = openDecoder(source);
    if (decoder->width <= 0 || decoder->height <= 0) fail(QStringLiteral("bad-video"), QStringLiteral("The video has no frame size"));

    // Examples: 3840 x 2160 gives scale 0.5 and 1920 x 1080; 1000 x 3000 gives 0.36 and 360 x
    // 1080; smaller videos keep scale 1.
    double scale = std::min({1.0, double(maxVideoWidth) / decoder->width, double(maxVideoHeight) / decoder->height});
    // Rounded down to even, at least 2, because 4:2:0 chroma halves each dimension. Example: 641
    // becomes 640.
    const int width = std::max(2, int(std::lround(decoder->width * scale)) & ~1);
    const int height = std::max(2, int(std::lround(decoder->height * scale)) & ~1);
    const AVRational rate = frameRateOf(in.get(), source);

    OutputPtr out = openOutput("mp4", outPath);
    CodecPtr encoder(avcodec_alloc_context3(h264));
    if (!encoder) fail(QStringLiteral("video-error"), QStringLiteral("Cannot set up the H.264 encoder"));
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    // A time base of one frame means each pts below is simply the frame number.
    encoder->time_base = av_inv_q(rate);
    encoder->framerate = rate;
    encoder->sample_aspect_ratio = AVRational{1, 1};
    encoder->profile = FF_PROFILE_H264_HIGH;
    encoder->level = 41;
    if (out->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The return values are not checked, so an encoder without these private options opens with
    // its own defaults.
    av_opt_set(encoder->priv_data, "preset", "veryfast", 0);
    av_opt_set(encoder->priv_data, "profile", "high", 0);
    av_opt_set(encoder->priv_data, "crf", "18", 0);
    int err = avcodec_open2(encoder.get(), h264, nullptr);
    if (err < 0) fail(QStringLiteral("video-error"), QStringLiteral("Cannot open the H.264 encoder (%1)").arg(avError(err)));
    AVStream *stream = avformat_new_stream(out.get(), nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, encoder.get()) < 0)
        fail(QStringLiteral("video-error"), QStringLiteral("Cannot set up the converted video"));
    // Only a request; the muxer may pick another time base in startOutput, which encodeAndWrite's
    // rescale handles.
    stream->time_base = encoder->time_base;
    startOutput(out.get(), outPath);

    // One output frame is reused for every picture.
    FramePtr converted = newFrame();
    converted->format = AV_PIX_FMT_YUV420P;
    converted->width = width;
    converted->height = height;
    if (av_frame_get_buffer(converted.get(), 0) < 0) fail(QStringLiteral("video-error"), QStringLiteral("Out of memory"));
    SwsPtr sws;
    PacketPtr packet = newPacket();
    int64_t pts = 0;
    decodeFrames(in.get(), videoIndex, decoder.get(), [&](AVFrame *frame) {
        // sws_getCachedContext reuses the context while source size and format stay the same, else
        // frees it and returns a new one; release and reset pass ownership through the call.
        sws.reset(sws_getCachedContext(sws.release(), frame->width, frame->height, AVPixelFormat(frame->format), width,
                                       height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!sws) fail(QStringLiteral("video-error"), QStringLiteral("Cannot convert the video's pictures"));
        // The encoder may still hold a reference to the previous picture's buffer, so a fresh
        // buffer is taken before it is overwritten.
        if (av_frame_make_writable(converted.get()) < 0) fail(QStringLiteral("video-error"), QStringLiteral("Out of memory"));
        sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, converted->data, converted->linesize);
        // Timestamps count decoded frames and ignore the source's, so output runs at a constant
        // rate.
        converted->pts = pts++;
        encodeAndWrite(encoder.get(), converted.get(), out.get(), packet.get());
        return true;
    });
    // No frame decoded: nothing would be encoded, so the half-written file is reported as bad
    // video.
    if (pts == 0) fail(QStringLiteral("bad-video"), QStringLiteral("The video has no frames that can be decoded"));
    encodeAndWrite(encoder.get(), nullptr, out.get(), packet.get());
    err = av_write_trailer(out.get());
    if (err < 0) fail(QStringLiteral("video-error"), QStringLiteral("Cannot finish the video file (%1)").arg(avError(err)));
}


}  // namespace dcmtk_plugin
