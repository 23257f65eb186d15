/*
 * Reads the encapsulated video of a DICOM file without loading its fragments into memory.
 * FragmentReader lays the fragments end to end as one stream, and FragmentInput serves that stream
 * to FFmpeg through custom read and seek callbacks. extractVideo copies an MP4 stream out byte for
 * byte and remuxes any other container into MP4 through a temporary file beside the target.
 * decodeVideoFrame decodes frames in order up to the one asked for and converts it to RGBA. The
 * reader must outlive the FFmpeg input, which refers to it.
 */
#include "plugins/dcmtk_bridge/native/video_decoding.h"

#include "plugins/dcmtk_bridge/native/dicom_files.h"
#include "plugins/dcmtk_bridge/native/ffmpeg_support.h"
#include "plugins/dcmtk_bridge/native/video_objects.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfcache.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <algorithm>
#include <vector>

namespace dcmtk_plugin {

using namespace ffmpeg;

namespace {

// Reads the fragments of an encapsulated pixel data element as one stream,
// without loading them all into memory.
class FragmentReader {
public:
    // Fails unless the transfer syntax is a video one and the pixel data is encapsulated.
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
            // Empty and undefined-length items are skipped, so they take no room in the stream.
            if (length == 0 || length == DCM_UndefinedLength) continue;
            _items.push_back(item);
            // Each kept item starts at the running total; for example, fragments of 100, 0 and 50
            // bytes give starts 0 and 100 and a size of 150.
            _starts.push_back(_size);
            _size += length;
        }
        if (_size == 0) fail(QStringLiteral("bad-image"), QStringLiteral("The video stream is empty: ") + filePath);
    }

    qint64 size() const { return _size; }
    const QString &transferSyntax() const { return _transferSyntax; }

    // Copies from the fragment that holds offset and from those after it, until length is filled
    // or the stream ends. It returns the number of bytes copied, and 0 at or past the end.
    qint64 read(qint64 offset, char *buffer, qint64 length)
    {
        if (offset >= _size || length <= 0) return 0;
        // upper_bound finds the first start past offset, so the fragment before it holds offset;
        // with starts 0 and 100, offset 120 gives index 1, 20 bytes into it.
        auto it = std::upper_bound(_starts.begin(), _starts.end(), offset);
        size_t index = size_t(it - _starts.begin()) - 1;
        qint64 done = 0;
        while (done < length && index < _items.size()) {
            // Only the first fragment is entered partway; for each later one, offset plus done
            // lands exactly on its start, so inItem is 0.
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
    // Set when a read threw, because FFmpeg sees only an error code.
    bool failed = false;

    // Turns a PluginError into EIO so no exception crosses FFmpeg's C frames. The caller checks
    // failed afterwards.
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

    // AVSEEK_SIZE reports the size without moving. Every other seek moves position and clamps it
    // to 0..size, so reading past the end gives EOF.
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
        // Once the AVIO context exists, it holds the buffer; the buffer is freed here only when
        // the context cannot be made.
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
        // With custom I/O, closing the format context leaves pb open; io frees it.
        raw->flags |= AVFMT_FLAG_CUSTOM_IO;
        // avformat_open_input frees a caller-made context when it fails, so raw goes into ctx only
        // after success.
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


}  // namespace

QVariantMap extractVideo(const QString &dicomPath, const QString &outputPath)
{
    initFfmpeg();
    const QFileInfo target(outputPath);
    // Rejects an empty path, a path ending in a separator and an existing folder. The target's
    // folder must already exist.
    if (outputPath.isEmpty() || target.fileName().isEmpty() || target.isDir())
        fail(QStringLiteral("bad-output"), QStringLiteral("No output file given"));
    if (!target.absoluteDir().exists())
        fail(QStringLiteral("bad-output"), QStringLiteral("The output folder does not exist: ") + target.absolutePath());
    std::unique_ptr<DcmFileFormat> file = loadDicom(dicomPath);
    FragmentReader reader(*file, dicomPath);

    // The first 12 bytes choose the path: an ISO media stream has "ftyp" at byte 4 and its brand
    // after it, and any brand but "qt  " is copied unchanged. A stream shorter than 12 bytes
    // leaves zeros, so it is remuxed.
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
            // A read of nothing before the end fails here, so the loop cannot spin.
            if (n <= 0 || out.write(buffer.data(), n) != n)
                fail(QStringLiteral("bad-output"), QStringLiteral("Cannot write ") + outputPath);
            offset += n;
        }
        if (!out.commit()) fail(QStringLiteral("bad-output"), QStringLiteral("Cannot write ") + outputPath);
    } else {
        // The temporary file sits in the target's folder, so the final rename stays on one file
        // system. It is closed so the muxer can write it by name.
        QTemporaryFile part(target.absoluteDir().filePath(QStringLiteral(".velmora_XXXXXX.mp4")));
        if (!part.open()) fail(QStringLiteral("bad-output"), QStringLiteral("Cannot write into ") + target.absolutePath());
        part.close();
        {
            FragmentInput input(reader);
            input.open(dicomPath);
            remux(input.ctx.get(), videoStreamOf(input.ctx.get(), dicomPath), "mp4", part.fileName());
        }
        // Any old target is removed first, because QFile::rename does not overwrite.
        QFile::remove(target.absoluteFilePath());
        if (!QFile::rename(part.fileName(), target.absoluteFilePath()))
            fail(QStringLiteral("bad-output"), QStringLiteral("Cannot write ") + outputPath);
        // Auto-removal is turned off only after a successful rename; on any failure, the temporary
        // file is deleted.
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
    // A missing or non-positive frame count counts as 1, so only frame 0 can then be asked for.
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
    // The callback returns true for the frames before frameIndex and false once it has converted
    // the one asked for.
    decodeFrames(input.ctx.get(), videoIndex, decoder.get(), [&](AVFrame *frame) {
        if (seen++ < frameIndex) return true;
        // RGBA takes 4 bytes a pixel; for example, 1920 x 1080 needs 8,294,400 bytes. A size of
        // zero or less, or over 1 GiB, fails.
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
    // A read error reaches FFmpeg only as EIO, so it is checked here, before the empty-frame case.
    if (input.failed) fail(QStringLiteral("unreadable"), QStringLiteral("The video stream cannot be read from ") + filePath);
    // Empty output means no frame reached frameIndex, even though the frame count allowed it.
    if (out.rgba.isEmpty())
        fail(QStringLiteral("render-failed"),
             QStringLiteral("Frame %1 of the video could not be decoded: %2").arg(frameIndex).arg(filePath));
    return out;
}


}  // namespace dcmtk_plugin
