#pragma once

// FFmpeg for the plug-in's video work: owners of FFmpeg's objects, opening
// files and streams, stream copy into another container, and decoding the
// frames of a stream in order. Every failure is a PluginError with a message.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "plugins/dcmtk_bridge/native/plugin_host.h"

#include <QString>

#include <memory>

namespace dcmtk_plugin::ffmpeg {

[[noreturn]] inline void fail(const QString &code, const QString &message) { throw PluginError(code, message); }

// Sends FFmpeg's errors to the debug log, once per process.
void initFfmpeg();
QString avError(int err);
QString codecName(AVCodecID id);

struct InputCloser {
    void operator()(AVFormatContext *ctx) const { avformat_close_input(&ctx); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

struct OutputCloser {
    void operator()(AVFormatContext *ctx) const
    {
        if (!ctx) return;
        if (ctx->pb && !(ctx->oformat->flags & AVFMT_NOFILE)) avio_closep(&ctx->pb);
        avformat_free_context(ctx);
    }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;

struct CodecCloser {
    void operator()(AVCodecContext *ctx) const { avcodec_free_context(&ctx); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;

struct FrameCloser {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;

struct PacketCloser {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketCloser>;

struct SwsCloser {
    void operator()(SwsContext *ctx) const { sws_freeContext(ctx); }
};
using SwsPtr = std::unique_ptr<SwsContext, SwsCloser>;

struct IoCloser {
    void operator()(AVIOContext *io) const
    {
        if (!io) return;
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
using IoPtr = std::unique_ptr<AVIOContext, IoCloser>;

PacketPtr newPacket();
FramePtr newFrame();

InputPtr openInputFile(const QString &path);
// The best video stream's index; `what` names the input in the error.
int videoStreamOf(AVFormatContext *ctx, const QString &what);
// The stream's frame rate, 25 when FFmpeg cannot tell.
AVRational frameRateOf(AVFormatContext *ctx, AVStream *stream);
OutputPtr openOutput(const char *muxer, const QString &path);
// Opens the file (unless the muxer needs none) and writes the header.
void startOutput(AVFormatContext *out, const QString &path);

// Stream copy of the video stream (and the audio streams the target takes)
// into another container.
void remux(AVFormatContext *in, int videoIndex, const char *muxer, const QString &outPath);

CodecPtr openDecoder(AVStream *stream);

// Decodes the stream's frames in order; the callback returns false to stop.
template <typename OnFrame>
void decodeFrames(AVFormatContext *in, int videoIndex, AVCodecContext *decoder, OnFrame onFrame)
{
    PacketPtr packet = newPacket();
    FramePtr frame = newFrame();
    bool stop = false;
    const auto drain = [&]() {
        while (!stop) {
            const int err = avcodec_receive_frame(decoder, frame.get());
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
            if (err < 0) fail(QStringLiteral("bad-video"), QStringLiteral("Decoding the video failed (%1)").arg(avError(err)));
            stop = !onFrame(frame.get());
            av_frame_unref(frame.get());
        }
    };
    while (!stop && av_read_frame(in, packet.get()) >= 0) {
        if (packet->stream_index == videoIndex) {
            const int err = avcodec_send_packet(decoder, packet.get());
            if (err < 0 && err != AVERROR(EAGAIN) && err != AVERROR_INVALIDDATA)
                fail(QStringLiteral("bad-video"), QStringLiteral("Decoding the video failed (%1)").arg(avError(err)));
        }
        av_packet_unref(packet.get());
        drain();
    }
    if (stop) return;
    avcodec_send_packet(decoder, nullptr);
    drain();
}


}  // namespace dcmtk_plugin::ffmpeg
