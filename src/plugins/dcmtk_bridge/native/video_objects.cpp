#include "plugins/dcmtk_bridge/native/video_objects.h"

#include "plugins/dcmtk_bridge/native/dcmtk_setup.h"
#include "plugins/dcmtk_bridge/native/dicom_files.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfcache.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <vector>

namespace dcmtk_plugin {

namespace {

// Fragments of the stored stream; any even size below 4 GiB would do.
constexpr qint64 fragmentBytes = qint64(16) * 1024 * 1024;
// The largest picture H.264 High Profile level 4.1 carries.
constexpr int maxVideoWidth = 1920;
constexpr int maxVideoHeight = 1080;

[[noreturn]] void fail(const QString &code, const QString &message) { throw PluginError(code, message); }

// FFmpeg writes its notes to the console; its errors go to the debug log
// instead, and the rest is dropped (the plug-in reports failures itself).
void logFromFfmpeg(void *avClass, int level, const char *format, va_list args)
{
    if (level > AV_LOG_ERROR) return;
    char line[1024];
    int prefix = 1;
    av_log_format_line(avClass, level, format, args, line, sizeof line, &prefix);
    qDebug().noquote() << QStringLiteral("ffmpeg: ") + QString::fromLocal8Bit(line).trimmed();
}

void initFfmpeg()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&logFromFfmpeg); });
}

QString avError(int err)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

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

PacketPtr newPacket()
{
    PacketPtr p(av_packet_alloc());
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
    int err = avformat_open_input(&raw, name.constData(), nullptr, nullptr);
    if (err < 0)
        fail(QStringLiteral("bad-video"),
             QStringLiteral("Not a video file that can be read (%1): %2").arg(avError(err), path));
    InputPtr ctx(raw);
    err = avformat_find_stream_info(ctx.get(), nullptr);
    if (err < 0)
        fail(QStringLiteral("bad-video"), QStringLiteral("The video cannot be read (%1): %2").arg(avError(err), path));
    return ctx;
}

int videoStreamOf(AVFormatContext *ctx, const QString &what)
{
    const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) fail(QStringLiteral("bad-video"), QStringLiteral("No video stream in ") + what);
    return index;
}

AVRational frameRateOf(AVFormatContext *ctx, AVStream *stream)
{
    AVRational rate = av_guess_frame_rate(ctx, stream, nullptr);
    if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
    return rate;
}

OutputPtr openOutput(const char *muxer, const QString &path)
{
    AVFormatContext *raw = nullptr;
    const QByteArray name = QFile::encodeName(path);
    const int err = avformat_alloc_output_context2(&raw, nullptr, muxer, name.constData());
    if (err < 0 || !raw)
        fail(QStringLiteral("video-error"), QStringLiteral("FFmpeg cannot write %1 (%2)").arg(QLatin1String(muxer), avError(err)));
    return OutputPtr(raw);
}

void startOutput(AVFormatContext *out, const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    int err = 0;
    if (!(out->oformat->flags & AVFMT_NOFILE)) {
        err = avio_open(&out->pb, name.constData(), AVIO_FLAG_WRITE);
        if (err < 0) fail(QStringLiteral("bad-output"), QStringLiteral("Cannot write %1 (%2)").arg(path, avError(err)));
    }
    err = avformat_write_header(out, nullptr);
    if (err < 0) fail(QStringLiteral("video-error"), QStringLiteral("Cannot start the video file (%1)").arg(avError(err)));
}

// Stream copy of the video stream (and the audio streams the target takes)
// into another container.
void remux(AVFormatContext *in, int videoIndex, const char *muxer, const QString &outPath)
{
    OutputPtr out = openOutput(muxer, outPath);
    std::vector<int> mapping(in->nb_streams, -1);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodecParameters *par = in->streams[i]->codecpar;
        const bool wanted = int(i) == videoIndex ||
                            (par->codec_type == AVMEDIA_TYPE_AUDIO &&
                             avformat_query_codec(out->oformat, par->codec_id, FF_COMPLIANCE_NORMAL) == 1);
        if (!wanted) continue;
        AVStream *stream = avformat_new_stream(out.get(), nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, par) < 0)
            fail(QStringLiteral("video-error"), QStringLiteral("Cannot set up the remuxed video"));
        stream->codecpar->codec_tag = 0;
        stream->time_base = in->streams[i]->time_base;
        mapping[i] = stream->index;
    }
    startOutput(out.get(), outPath);
    PacketPtr packet = newPacket();
    int err = 0;
    while ((err = av_read_frame(in, packet.get())) >= 0) {
        const int target = packet->stream_index < int(mapping.size()) ? mapping[packet->stream_index] : -1;
        if (target < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        if (packet->pts == AV_NOPTS_VALUE) packet->pts = packet->dts;
        av_packet_rescale_ts(packet.get(), in->streams[packet->stream_index]->time_base,
                             out->streams[target]->time_base);
        packet->stream_index = target;
        packet->pos = -1;
        err = av_interleaved_write_frame(out.get(), packet.get());
        if (err < 0) fail(QStringLiteral("video-error"), QStringLiteral("Remuxing the video failed (%1)").arg(avError(err)));
    }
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
    ctx->pkt_timebase = stream->time_base;
    const int err = avcodec_open2(ctx.get(), decoder, nullptr);
    if (err < 0) fail(QStringLiteral("video-error"), QStringLiteral("Cannot open the video decoder (%1)").arg(avError(err)));
    return ctx;
}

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

void encodeAndWrite(AVCodecContext *encoder, const AVFrame *frame, AVFormatContext *out, AVPacket *packet)
{
    int err = avcodec_send_frame(encoder, frame);
    if (err < 0) fail(QStringLiteral("video-error"), QStringLiteral("Encoding the video failed (%1)").arg(avError(err)));
    while ((err = avcodec_receive_packet(encoder, packet)) >= 0) {
        // Without durations MP4's edit list ends before the last frame shows.
        if (packet->duration <= 0) packet->duration = 1;
        av_packet_rescale_ts(packet, encoder->time_base, out->streams[0]->time_base);
        packet->stream_index = 0;
        err = av_interleaved_write_frame(out, packet);
        if (err < 0) fail(QStringLiteral("video-error"), QStringLiteral("Writing the video failed (%1)").arg(avError(err)));
    }
    if (err != AVERROR(EAGAIN) && err != AVERROR_EOF)
        fail(QStringLiteral("video-error"), QStringLiteral("Encoding the video failed (%1)").arg(avError(err)));
}

// Re-encodes the video stream as H.264 High Profile level 4.1 in MP4, scaled
// down to fit 1920 x 1080 where it is larger. Sound is not carried over.
void transcodeToH264(const QString &inPath, const QString &outPath)
{
    InputPtr in = openInputFile(inPath);
    const int videoIndex = videoStreamOf(in.get(), inPath);
    AVStream *source = in->streams[videoIndex];
    const AVCodec *h264 = avcodec_find_encoder_by_name("libx264");
    if (!h264) h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!h264)
        fail(QStringLiteral("unsupported"),
             QStringLiteral("%1 video cannot be stored, and this FFmpeg has no H.264 encoder to convert it")
                 .arg(codecName(source->codecpar->codec_id)));
    CodecPtr decoder = openDecoder(source);
    if (decoder->width <= 0 || decoder->height <= 0) fail(QStringLiteral("bad-video"), QStringLiteral("The video has no frame size"));

    double scale = std::min({1.0, double(maxVideoWidth) / decoder->width, double(maxVideoHeight) / decoder->height});
    const int width = std::max(2, int(std::lround(decoder->width * scale)) & ~1);
    const int height = std::max(2, int(std::lround(decoder->height * scale)) & ~1);
    const AVRational rate = frameRateOf(in.get(), source);

    OutputPtr out = openOutput("mp4", outPath);
    CodecPtr encoder(avcodec_alloc_context3(h264));
    if (!encoder) fail(QStringLiteral("video-error"), QStringLiteral("Cannot set up the H.264 encoder"));
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = av_inv_q(rate);
    encoder->framerate = rate;
    encoder->sample_aspect_ratio = AVRational{1, 1};
    encoder->profile = FF_PROFILE_H264_HIGH;
    encoder->level = 41;
    if (out->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(encoder->priv_data, "preset", "veryfast", 0);
    av_opt_set(encoder->priv_data, "profile", "high", 0);
    av_opt_set(encoder->priv_data, "crf", "18", 0);
    int err = avcodec_open2(encoder.get(), h264, nullptr);
    if (err < 0) fail(QStringLiteral("video-error"), QStringLiteral("Cannot open the H.264 encoder (%1)").arg(avError(err)));
    AVStream *stream = avformat_new_stream(out.get(), nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, encoder.get()) < 0)
        fail(QStringLiteral("video-error"), QStringLiteral("Cannot set up the converted video"));
    stream->time_base = encoder->time_base;
    startOutput(out.get(), outPath);

    FramePtr converted = newFrame();
    converted->format = AV_PIX_FMT_YUV420P;
    converted->width = width;
    converted->height = height;
    if (av_frame_get_buffer(converted.get(), 0) < 0) fail(QStringLiteral("video-error"), QStringLiteral("Out of memory"));
    SwsPtr sws;
    PacketPtr packet = newPacket();
    int64_t pts = 0;
    decodeFrames(in.get(), videoIndex, decoder.get(), [&](AVFrame *frame) {
        sws.reset(sws_getCachedContext(sws.release(), frame->width, frame->height, AVPixelFormat(frame->format), width,
                                       height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!sws) fail(QStringLiteral("video-error"), QStringLiteral("Cannot convert the video's pictures"));
        if (av_frame_make_writable(converted.get()) < 0) fail(QStringLiteral("video-error"), QStringLiteral("Out of memory"));
        sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, converted->data, converted->linesize);
        converted->pts = pts++;
        encodeAndWrite(encoder.get(), converted.get(), out.get(), packet.get());
        return true;
    });
    if (pts == 0) fail(QStringLiteral("bad-video"), QStringLiteral("The video has no frames that can be decoded"));
    encodeAndWrite(encoder.get(), nullptr, out.get(), packet.get());
    err = av_write_trailer(out.get());
    if (err < 0) fail(QStringLiteral("video-error"), QStringLiteral("Cannot finish the video file (%1)").arg(avError(err)));
}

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

StreamFacts probe(const QString &path)
{
    InputPtr in = openInputFile(path);
    const int index = videoStreamOf(in.get(), path);
    AVStream *stream = in->streams[index];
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
    while (av_read_frame(in.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) ++facts.frames;
        av_packet_unref(packet.get());
    }
    return facts;
}

// The transfer syntax that carries the stream as it is, or empty when it
// must be converted first.
QString transferSyntaxFor(const StreamFacts &f)
{
    const bool fitsHd = f.width <= maxVideoWidth && f.height <= maxVideoHeight;
    if (f.codec == AV_CODEC_ID_H264) {
        const int profile = f.profile & ~FF_PROFILE_H264_CONSTRAINED;
        const bool profileOk = profile == FF_PROFILE_H264_BASELINE || profile == FF_PROFILE_H264_MAIN ||
                               profile == FF_PROFILE_H264_EXTENDED || profile == FF_PROFILE_H264_HIGH ||
                               f.profile == FF_PROFILE_UNKNOWN;
        if (!profileOk || !fitsHd) return {};
        if (f.level == FF_LEVEL_UNKNOWN || f.level <= 41) return QString::fromLatin1(UID_MPEG4HighProfileLevel4_1TransferSyntax);
        if (f.level == 42) return QString::fromLatin1(UID_MPEG4HighProfileLevel4_2_For2DVideoTransferSyntax);
        return {};
    }
    if (f.codec == AV_CODEC_ID_MPEG2VIDEO) {
        // FFmpeg's numbers: profiles 4 main, 5 simple; levels 8 main, 6 high 1440, 4 high.
        const bool profileOk = f.profile == 4 || f.profile == 5 || f.profile == FF_PROFILE_UNKNOWN;
        if (!profileOk || !fitsHd) return {};
        const bool mainLevel = f.level == 8 || f.level == 10 ||
                               (f.level == FF_LEVEL_UNKNOWN && f.width <= 720 && f.height <= 576);
        return QString::fromLatin1(mainLevel ? UID_MPEG2MainProfileAtMainLevelTransferSyntax
                                             : UID_MPEG2MainProfileAtHighLevelTransferSyntax);
    }
    return {};
}

bool isMp4File(const StreamFacts &f)
{
    return f.container.contains(QLatin1String("mp4")) && f.majorBrand.trimmed() != QLatin1String("qt");
}

// Reads the fragments of an encapsulated pixel data element as one stream,
// without loading them all into memory.
class FragmentReader {
public:
    FragmentReader(DcmFileFormat &file, const QString &filePath)
    {
        DcmDataset *dataset = file.getDataset();
        const E_TransferSyntax xfer = dataset->getOriginalXfer();
        _transferSyntax = QString::fromLatin1(DcmXfer(xfer).getXferID());
        if (!isVideoTransferSyntax(_transferSyntax))
            fail(QStringLiteral("not-video"), QStringLiteral("The file holds no encapsulated video: ") + filePath);
        DcmElement *element = nullptr;
        if (dataset->findAndGetElement(DCM_PixelData, element).bad() || !element)
            fail(QStringLiteral("no-pixel-data"), QStringLiteral("The file has no pixel data: ") + filePath);
        DcmPixelSequence *sequence = nullptr;
        if (static_cast<DcmPixelData *>(element)->getEncapsulatedRepresentation(xfer, nullptr, sequence).bad() ||
            !sequence)
            fail(QStringLiteral("bad-image"), QStringLiteral("The video's pixel data is not encapsulated: ") + filePath);
        // Item 0 is the offset table.
        for (unsigned long i = 1; i < sequence->card(); ++i) {
            DcmPixelItem *item = nullptr;
            if (sequence->getItem(item, i).bad() || !item) continue;
            const Uint32 length = item->getLengthField();
            if (length == 0 || length == DCM_UndefinedLength) continue;
            _items.push_back(item);
            _starts.push_back(_size);
            _size += length;
        }
        if (_size == 0) fail(QStringLiteral("bad-image"), QStringLiteral("The video stream is empty: ") + filePath);
    }

    qint64 size() const { return _size; }
    const QString &transferSyntax() const { return _transferSyntax; }

    qint64 read(qint64 offset, char *buffer, qint64 length)
    {
        if (offset >= _size || length <= 0) return 0;
        auto it = std::upper_bound(_starts.begin(), _starts.end(), offset);
        size_t index = size_t(it - _starts.begin()) - 1;
        qint64 done = 0;
        while (done < length && index < _items.size()) {
            const qint64 inItem = offset + done - _starts[index];
            const qint64 itemLength = qint64(_items[index]->getLengthField());
            const qint64 n = std::min(length - done, itemLength - inItem);
            if (_items[index]->getPartialValue(buffer + done, Uint32(inItem), Uint32(n), &_cache).bad())
                fail(QStringLiteral("unreadable"), QStringLiteral("The video stream cannot be read from the file"));
            done += n;
            ++index;
        }
        return done;
    }

private:
    QString _transferSyntax;
    std::vector<DcmPixelItem *> _items;
    std::vector<qint64> _starts;
    qint64 _size = 0;
    DcmFileCache _cache;
};

// FFmpeg reading the fragments through a custom I/O context.
struct FragmentInput {
    explicit FragmentInput(FragmentReader &r) : reader(r) {}
    FragmentReader &reader;
    qint64 position = 0;
    IoPtr io;
    InputPtr ctx;
    bool failed = false;

    static int readPacket(void *opaque, uint8_t *buffer, int size)
    {
        auto *self = static_cast<FragmentInput *>(opaque);
        try {
            const qint64 n = self->reader.read(self->position, reinterpret_cast<char *>(buffer), size);
            if (n <= 0) return AVERROR_EOF;
            self->position += n;
            return int(n);
        } catch (const PluginError &) {
            self->failed = true;
            return AVERROR(EIO);
        }
    }

    static int64_t seek(void *opaque, int64_t offset, int whence)
    {
        auto *self = static_cast<FragmentInput *>(opaque);
        const qint64 size = self->reader.size();
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return size;
        case SEEK_SET: self->position = offset; break;
        case SEEK_CUR: self->position += offset; break;
        case SEEK_END: self->position = size + offset; break;
        default: return -1;
        }
        self->position = std::clamp<qint64>(self->position, 0, size);
        return self->position;
    }

    void open(const QString &filePath)
    {
        constexpr int bufferSize = 64 * 1024;
        auto *buffer = static_cast<unsigned char *>(av_malloc(bufferSize));
        if (!buffer) fail(QStringLiteral("video-error"), QStringLiteral("Out of memory"));
        io.reset(avio_alloc_context(buffer, bufferSize, 0, this, &readPacket, nullptr, &seek));
        if (!io) {
            av_free(buffer);
            fail(QStringLiteral("video-error"), QStringLiteral("Out of memory"));
        }
        AVFormatContext *raw = avformat_alloc_context();
        if (!raw) fail(QStringLiteral("video-error"), QStringLiteral("Out of memory"));
        raw->pb = io.get();
        raw->flags |= AVFMT_FLAG_CUSTOM_IO;
        int err = avformat_open_input(&raw, nullptr, nullptr, nullptr);
        if (err < 0)
            fail(QStringLiteral("bad-video"),
                 QStringLiteral("The video stream of the file cannot be read (%1): %2").arg(avError(err), filePath));
        ctx.reset(raw);
        err = avformat_find_stream_info(ctx.get(), nullptr);
        if (err < 0)
            fail(QStringLiteral("bad-video"),
                 QStringLiteral("The video stream of the file cannot be read (%1): %2").arg(avError(err), filePath));
    }

    ~FragmentInput() { ctx.reset(); }  // before io
};

void put(DcmDataset *d, const DcmTagKey &key, const QString &value)
{
    d->putAndInsertString(key, value.toUtf8().constData());
}

// The pixel data element with the stream file's bytes as fragments, read
// from that file only when the object is written.
void insertStreamFragments(DcmDataset *d, const QString &streamPath, E_TransferSyntax xfer)
{
    const qint64 total = QFileInfo(streamPath).size();
    auto *sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
    auto pixels = std::make_unique<DcmPixelData>(DCM_PixelData);
    sequence->insert(new DcmPixelItem(DCM_PixelItemTag));  // empty offset table
    const OFFilename name(QFile::encodeName(streamPath).constData());
    for (qint64 offset = 0; offset < total; offset += fragmentBytes) {
        const qint64 length = std::min(fragmentBytes, total - offset);
        auto *item = new DcmPixelItem(DCM_PixelItemTag);
        sequence->insert(item);
        if (length % 2 == 0) {
            item->createValueFromTempFile(new DcmInputFileStreamFactory(name, offile_off_t(offset)), Uint32(length),
                                          EBO_LittleEndian);
            continue;
        }
        // Fragments have even lengths: the last odd byte count gets a zero.
        QFile f(streamPath);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(offset))
            fail(QStringLiteral("unreadable"), QStringLiteral("Cannot read the video file"));
        QByteArray tail = f.read(length);
        if (tail.size() != length) fail(QStringLiteral("unreadable"), QStringLiteral("Cannot read the video file"));
        tail.append('\0');
        item->putUint8Array(reinterpret_cast<const Uint8 *>(tail.constData()), Uint32(tail.size()));
    }
    pixels->putOriginalRepresentation(xfer, nullptr, sequence);
    d->insert(pixels.release(), OFTrue);
}

}  // namespace

bool isVideoTransferSyntax(const QString &uid)
{
    static const QStringList video{
        QString::fromLatin1(UID_MPEG2MainProfileAtMainLevelTransferSyntax),
        QString::fromLatin1(UID_MPEG2MainProfileAtHighLevelTransferSyntax),
        QString::fromLatin1(UID_MPEG4HighProfileLevel4_1TransferSyntax),
        QString::fromLatin1(UID_MPEG4BDcompatibleHighProfileLevel4_1TransferSyntax),
        QString::fromLatin1(UID_MPEG4HighProfileLevel4_2_For2DVideoTransferSyntax),
        QString::fromLatin1(UID_MPEG4HighProfileLevel4_2_For3DVideoTransferSyntax),
        QString::fromLatin1(UID_MPEG4StereoHighProfileLevel4_2TransferSyntax),
        QString::fromLatin1(UID_HEVCMainProfileLevel5_1TransferSyntax),
        QString::fromLatin1(UID_HEVCMain10ProfileLevel5_1TransferSyntax)};
    return video.contains(uid);
}

QVariantMap buildVideoObject(const VideoObjectRequest &r)
{
    ensureDcmtkReady();
    initFfmpeg();
    const QFileInfo info(r.videoPath);
    if (r.videoPath.isEmpty() || !info.isFile())
        fail(QStringLiteral("not-found"), QStringLiteral("Video not found: ") + r.videoPath);
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/velmora_video_XXXXXX"));
    if (!work.isValid()) fail(QStringLiteral("video-error"), QStringLiteral("Cannot make a temporary folder"));

    // Kept as it is where DICOM takes stream and container, else remuxed or converted.
    QString streamPath = r.videoPath;
    StreamFacts facts = probe(streamPath);
    QString ts = transferSyntaxFor(facts);
    if (ts.isEmpty()) {
        streamPath = work.filePath(QStringLiteral("converted.mp4"));
        transcodeToH264(r.videoPath, streamPath);
    } else if (facts.codec == AV_CODEC_ID_H264 && !isMp4File(facts) && facts.container != QLatin1String("mpegts")) {
        streamPath = work.filePath(QStringLiteral("remuxed.mp4"));
        InputPtr in = openInputFile(r.videoPath);
        remux(in.get(), videoStreamOf(in.get(), r.videoPath), "mp4", streamPath);
    } else if (facts.codec == AV_CODEC_ID_MPEG2VIDEO && facts.container != QLatin1String("mpeg") &&
               facts.container != QLatin1String("mpegts")) {
        streamPath = work.filePath(QStringLiteral("remuxed.mpg"));
        InputPtr in = openInputFile(r.videoPath);
        remux(in.get(), videoStreamOf(in.get(), r.videoPath), "vob", streamPath);
    }
    if (streamPath != r.videoPath) {
        facts = probe(streamPath);
        ts = transferSyntaxFor(facts);
        if (ts.isEmpty()) fail(QStringLiteral("video-error"), QStringLiteral("The converted video does not fit a DICOM video"));
    }
    if (facts.frames <= 0) fail(QStringLiteral("bad-video"), QStringLiteral("The video has no frames: ") + r.videoPath);
    if (facts.width <= 0 || facts.height <= 0 || facts.width > 65535 || facts.height > 65535)
        fail(QStringLiteral("bad-video"), QStringLiteral("The video has no usable frame size: ") + r.videoPath);

    const E_TransferSyntax xfer = DcmXfer(ts.toLatin1().constData()).getXfer();
    DcmFileFormat file;
    DcmDataset *d = file.getDataset();
    const QString study = newUid();
    const QString series = newUid();
    const QString instance = newUid();
    const QDateTime now = QDateTime::currentDateTime();
    const QString date = now.toString(QStringLiteral("yyyyMMdd")), time = now.toString(QStringLiteral("HHmmss"));
    const double fps = av_q2d(facts.rate);
    put(d, DCM_SpecificCharacterSet, QStringLiteral("ISO_IR 192"));
    put(d, DCM_SOPClassUID, QString::fromLatin1(UID_VideoPhotographicImageStorage));
    put(d, DCM_SOPInstanceUID, instance);
    put(d, DCM_StudyInstanceUID, study);
    put(d, DCM_SeriesInstanceUID, series);
    put(d, DCM_PatientID, r.patientId);
    put(d, DCM_PatientName, r.patientName);
    put(d, DCM_PatientBirthDate, r.patientBirthDate);
    put(d, DCM_PatientSex, QString());
    put(d, DCM_StudyDescription, r.studyDescription);
    put(d, DCM_SeriesDescription, r.seriesDescription);
    put(d, DCM_ImageComments, r.imageComments);
    // The Video Photographic IOD allows XC alone, whatever the caller asks for.
    put(d, DCM_Modality, QStringLiteral("XC"));
    // Type 2C while no Image Laterality and no orientation are known: present, empty.
    put(d, DCM_Laterality, QString());
    put(d, DCM_PatientOrientation, QString());
    put(d, DCM_StudyID, QStringLiteral("1"));
    put(d, DCM_AccessionNumber, QString());
    put(d, DCM_ReferringPhysicianName, QString());
    put(d, DCM_Manufacturer, QString());
    put(d, DCM_SeriesNumber, QStringLiteral("1"));
    put(d, DCM_InstanceNumber, QStringLiteral("1"));
    put(d, DCM_ImageType, QStringLiteral("ORIGINAL\\PRIMARY"));
    for (const DcmTagKey &key : {DCM_StudyDate, DCM_SeriesDate, DCM_ContentDate}) put(d, key, date);
    for (const DcmTagKey &key : {DCM_StudyTime, DCM_SeriesTime, DCM_ContentTime}) put(d, key, time);
    d->insertEmptyElement(DCM_AcquisitionContextSequence);
    put(d, DCM_LossyImageCompression, QStringLiteral("01"));
    put(d, DCM_LossyImageCompressionMethod,
        facts.codec == AV_CODEC_ID_MPEG2VIDEO ? QStringLiteral("ISO_13818_2") : QStringLiteral("ISO_14496_10"));
    put(d, DCM_NumberOfFrames, QString::number(facts.frames));
    d->putAndInsertTagKey(DCM_FrameIncrementPointer, DCM_FrameTime);
    put(d, DCM_FrameTime, QString::number(1000.0 / fps, 'f', 4));
    put(d, DCM_CineRate, QString::number(std::lround(fps)));
    put(d, DCM_RecommendedDisplayFrameRate, QString::number(std::lround(fps)));
    d->putAndInsertUint16(DCM_SamplesPerPixel, 3);
    put(d, DCM_PhotometricInterpretation, QStringLiteral("YBR_PARTIAL_420"));
    d->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    d->putAndInsertUint16(DCM_Rows, Uint16(facts.height));
    d->putAndInsertUint16(DCM_Columns, Uint16(facts.width));
    d->putAndInsertUint16(DCM_BitsAllocated, 8);
    d->putAndInsertUint16(DCM_BitsStored, 8);
    d->putAndInsertUint16(DCM_HighBit, 7);
    d->putAndInsertUint16(DCM_PixelRepresentation, 0);
    insertStreamFragments(d, streamPath, xfer);
    saveDicom(file, r.outputPath, xfer);
    return QVariantMap{{QStringLiteral("sopInstanceUID"), instance},
                       {QStringLiteral("studyInstanceUID"), study},
                       {QStringLiteral("seriesInstanceUID"), series},
                       {QStringLiteral("transferSyntaxUID"), ts}};
}

QVariantMap extractVideo(const QString &dicomPath, const QString &outputPath)
{
    initFfmpeg();
    const QFileInfo target(outputPath);
    if (outputPath.isEmpty() || target.fileName().isEmpty() || target.isDir())
        fail(QStringLiteral("bad-output"), QStringLiteral("No output file given"));
    if (!target.absoluteDir().exists())
        fail(QStringLiteral("bad-output"), QStringLiteral("The output folder does not exist: ") + target.absolutePath());
    std::unique_ptr<DcmFileFormat> file = loadDicom(dicomPath);
    FragmentReader reader(*file, dicomPath);

    char head[12] = {0};
    reader.read(0, head, sizeof head);
    const bool mp4 = QByteArray(head + 4, 4) == "ftyp" && QByteArray(head + 8, 4) != "qt  ";
    if (mp4) {
        // Streamed fragment by fragment; the target appears only when complete.
        QSaveFile out(target.absoluteFilePath());
        if (!out.open(QIODevice::WriteOnly)) fail(QStringLiteral("bad-output"), QStringLiteral("Cannot write ") + outputPath);
        std::vector<char> buffer(size_t(1) << 20);
        for (qint64 offset = 0; offset < reader.size();) {
            const qint64 n = reader.read(offset, buffer.data(), qint64(buffer.size()));
            if (n <= 0 || out.write(buffer.data(), n) != n)
                fail(QStringLiteral("bad-output"), QStringLiteral("Cannot write ") + outputPath);
            offset += n;
        }
        if (!out.commit()) fail(QStringLiteral("bad-output"), QStringLiteral("Cannot write ") + outputPath);
    } else {
        QTemporaryFile part(target.absoluteDir().filePath(QStringLiteral(".velmora_XXXXXX.mp4")));
        if (!part.open()) fail(QStringLiteral("bad-output"), QStringLiteral("Cannot write into ") + target.absolutePath());
        part.close();
        {
            FragmentInput input(reader);
            input.open(dicomPath);
            remux(input.ctx.get(), videoStreamOf(input.ctx.get(), dicomPath), "mp4", part.fileName());
        }
        QFile::remove(target.absoluteFilePath());
        if (!QFile::rename(part.fileName(), target.absoluteFilePath()))
            fail(QStringLiteral("bad-output"), QStringLiteral("Cannot write ") + outputPath);
        part.setAutoRemove(false);
    }
    return QVariantMap{{QStringLiteral("outputPath"), outputPath},
                       {QStringLiteral("mimeType"), QStringLiteral("video/mp4")},
                       {QStringLiteral("fileSize"), QFileInfo(target.absoluteFilePath()).size()}};
}

VideoFrame decodeVideoFrame(DcmFileFormat &file, const QString &filePath, qint64 frameIndex)
{
    initFfmpeg();
    FragmentReader reader(file, filePath);
    Sint32 frames = 0;
    if (file.getDataset()->findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1) frames = 1;
    if (frameIndex < 0 || frameIndex >= frames)
        fail(QStringLiteral("frame-out-of-range"),
             QStringLiteral("Frame %1 is out of range: the video has %2 frames").arg(frameIndex).arg(frames));
    FragmentInput input(reader);
    input.open(filePath);
    const int videoIndex = videoStreamOf(input.ctx.get(), filePath);
    CodecPtr decoder = openDecoder(input.ctx->streams[videoIndex]);

    VideoFrame out;
    out.totalFrames = frames;
    qint64 seen = 0;
    decodeFrames(input.ctx.get(), videoIndex, decoder.get(), [&](AVFrame *frame) {
        if (seen++ < frameIndex) return true;
        const qint64 bytes = qint64(frame->width) * frame->height * 4;
        if (frame->width <= 0 || frame->height <= 0 || bytes > qint64(1) << 30)
            fail(QStringLiteral("bad-video"), QStringLiteral("The video frame has no usable size"));
        SwsPtr sws(sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                  frame->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!sws) fail(QStringLiteral("render-failed"), QStringLiteral("Cannot convert the video frame"));
        out.width = frame->width;
        out.height = frame->height;
        out.rgba = QByteArray(bytes, Qt::Uninitialized);
        uint8_t *planes[4] = {reinterpret_cast<uint8_t *>(out.rgba.data()), nullptr, nullptr, nullptr};
        int strides[4] = {frame->width * 4, 0, 0, 0};
        sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
        return false;
    });
    if (input.failed) fail(QStringLiteral("unreadable"), QStringLiteral("The video stream cannot be read from ") + filePath);
    if (out.rgba.isEmpty())
        fail(QStringLiteral("render-failed"),
             QStringLiteral("Frame %1 of the video could not be decoded: %2").arg(frameIndex).arg(filePath));
    return out;
}

void registerVideoOperations(PluginHost &host)
{
    host.add(QStringLiteral("extractVideo"), Pool::Cpu, [](const ChannelArgs &args) -> QVariant {
        return extractVideo(textArg(args, QStringLiteral("dicomPath")), textArg(args, QStringLiteral("outputPath")));
    });
}

}  // namespace dcmtk_plugin
