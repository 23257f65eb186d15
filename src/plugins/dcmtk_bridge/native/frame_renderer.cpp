/*
 * Renders one frame of a DICOM file as 8-bit pixels and answers the extractImage channel call.
 * renderFrame first asks a two-entry cache of parsed multi-frame files; otherwise it loads the
 * file and caches it when it holds several non-video frames. renderParsed checks the image
 * attributes and the stored data length, then picks a path: video syntaxes go through FFmpeg as
 * RGBA, uncompressed greyscale tries renderGreyFrame, and the rest goes through DCMTK's
 * DicomImage, which yields one grey byte per pixel or RGB widened to RGBA. Each refusal throws
 * PluginError with its own code.
 */
#include "plugins/dcmtk_bridge/native/frame_renderer.h"

#include "plugins/dcmtk_bridge/native/dcmtk_setup.h"
#include "plugins/dcmtk_bridge/native/dicom_files.h"
#include "plugins/dcmtk_bridge/native/grey_frames.h"
#include "plugins/dcmtk_bridge/native/jpeg2000_codec.h"
#include "plugins/dcmtk_bridge/native/pixel_limits.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/video_decoding.h"
#include "plugins/dcmtk_bridge/native/video_objects.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <QDateTime>
#include <QFileInfo>
#include <QVariantMap>

#include <cmath>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace dcmtk_plugin {

namespace {

[[noreturn]] void cannotRender(const QString &code, const QString &why)
{
    throw PluginError(code, why);
}

// For attributes rendering cannot do without; a missing one, or one not readable as Uint16, is
// reported as "bad-image" naming the attribute.
Uint16 requiredUint16(DcmDataset *dataset, const DcmTagKey &key, const char *name)
{
    Uint16 value = 0;
    if (dataset->findAndGetUint16(key, value).bad())
        cannotRender(QStringLiteral("bad-image"), QStringLiteral("The image has no %1").arg(QLatin1String(name)));
    return value;
}

// A multi-frame file parsed once: cine, the frame strip and the slider ask
// for its frames one after another, and parsing a file of hundreds of frames
// cost more than decoding one. A dataset is not safe to share, so a call
// holds the file's lock while it renders; the file is parsed again when its
// size or time changes.
struct ParsedFile {
    // Path, size and modification time identify the parse; a change in either of the last two
    // makes find drop the entry.
    QString path;
    qint64 size = 0;
    QDateTime modified;
    // Held for the whole render, so two calls on the same file run one after the other while
    // different files render in parallel.
    std::mutex lock;
    std::unique_ptr<DcmFileFormat> file;
};

// A most-recently-used list of at most kept entries, guarded by its own mutex, which is held only
// for list operations and never during a render. Entries are shared_ptrs, so one evicted while a
// render still holds it stays alive until that render ends.
class ParsedFiles {
public:
    static constexpr std::size_t kept = 2;

    std::shared_ptr<ParsedFile> find(const QString &path, const QFileInfo &info)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_files.begin(); it != m_files.end(); ++it) {
            if ((*it)->path != path) continue;
            // A stale entry is erased and reported as absent, so the caller parses again and keep
            // stores the fresh result.
            if ((*it)->size != info.size() || (*it)->modified != info.lastModified()) {
                m_files.erase(it);
                return nullptr;
            }
            // A hit moves to the front; splice relinks the node without copying it.
            m_files.splice(m_files.begin(), m_files, it);
            return m_files.front();
        }
        return nullptr;
    }

    void keep(const std::shared_ptr<ParsedFile> &parsed)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // An older entry for the same path is removed first, so two threads that parsed the same
        // file at once leave a single entry.
        m_files.remove_if([&](const std::shared_ptr<ParsedFile> &f) { return f->path == parsed->path; });
        // The newest entry goes first and the oldest beyond two are dropped: after A, B, C only C
        // and B remain.
        m_files.push_front(parsed);
        while (m_files.size() > kept) m_files.pop_back();
    }

private:
    std::mutex m_lock;
    std::list<std::shared_ptr<ParsedFile>> m_files;  // the latest first
};

ParsedFiles &parsedFiles()
{
    // A function-local static, created on first use; C++ runs that initialisation once even when
    // threads race.
    static ParsedFiles files;
    return files;
}

RenderedFrame renderParsed(DcmFileFormat *file, const QString &filePath, qint64 frameIndex, double windowCenter,
                           double windowWidth);

}  // namespace

RenderedFrame renderFrame(const QString &filePath, qint64 frameIndex, double windowCenter, double windowWidth)
{
    const QFileInfo info(filePath);
    // Only a regular file can hit the cache; anything else goes to loadDicom, which reports the
    // exact problem.
    if (info.isFile()) {
        if (const std::shared_ptr<ParsedFile> parsed = parsedFiles().find(filePath, info)) {
            std::lock_guard<std::mutex> guard(parsed->lock);
            return renderParsed(parsed->file.get(), filePath, frameIndex, windowCenter, windowWidth);
        }
    }
    std::unique_ptr<DcmFileFormat> file = loadDicom(filePath);
    DcmDataset *dataset = file->getDataset();
    Sint32 frames = 1;
    // Video files are never cached, because their frames come from FFmpeg and not from the
    // dataset.
    const bool video =
        isVideoTransferSyntax(QString::fromLatin1(DcmXfer(dataset->getOriginalXfer()).getXferID()));
    // Only files with more than one frame are cached: NumberOfFrames 120 is kept, while a single
    // image is parsed again on every call.
    if (!video && dataset->findAndGetSint32(DCM_NumberOfFrames, frames).good() && frames > 1) {
        auto parsed = std::make_shared<ParsedFile>();
        parsed->path = filePath;
        parsed->size = info.size();
        parsed->modified = info.lastModified();
        parsed->file = std::move(file);
        // The lock is taken before keep makes the entry visible, so another thread that finds it
        // waits until this first render is done.
        std::lock_guard<std::mutex> guard(parsed->lock);
        parsedFiles().keep(parsed);
        return renderParsed(parsed->file.get(), filePath, frameIndex, windowCenter, windowWidth);
    }
    // A single-frame or video file is owned by this call and freed when it returns.
    return renderParsed(file.get(), filePath, frameIndex, windowCenter, windowWidth);
}

namespace {

RenderedFrame renderParsed(DcmFileFormat *file, const QString &filePath, qint64 frameIndex, double windowCenter,
                           double windowWidth)
{
    DcmDataset *dataset = file->getDataset();
    if (!dataset->tagExists(DCM_PixelData))
        cannotRender(QStringLiteral("no-pixel-data"), QStringLiteral("The file has no pixel data: ") + filePath);
    // DCMTK has no video decoder: an encapsulated video goes through FFmpeg.
    if (isVideoTransferSyntax(QString::fromLatin1(DcmXfer(dataset->getOriginalXfer()).getXferID()))) {
        // The video path returns RGBA at 8 bits per sample, so the reply has four samples per
        // pixel, like the colour path below.
        VideoFrame video = decodeVideoFrame(*file, filePath, frameIndex);
        RenderedFrame out;
        out.width = video.width;
        out.height = video.height;
        out.data = std::move(video.rgba);
        out.samplesPerPixel = 4;
        out.bitsStored = 8;
        out.totalFrames = video.totalFrames;
        return out;
    }
    alignWithCodeStream(dataset);

    const Uint16 rows = requiredUint16(dataset, DCM_Rows, "Rows");
    const Uint16 columns = requiredUint16(dataset, DCM_Columns, "Columns");
    const Uint16 bitsAllocated = requiredUint16(dataset, DCM_BitsAllocated, "Bits Allocated");
    // Samples per Pixel defaults to 1 and Bits Stored to Bits Allocated when they are absent.
    Uint16 samples = 1;
    dataset->findAndGetUint16(DCM_SamplesPerPixel, samples);
    Uint16 bitsStored = bitsAllocated;
    dataset->findAndGetUint16(DCM_BitsStored, bitsStored);
    if (rows == 0 || columns == 0)
        cannotRender(QStringLiteral("bad-image"), QStringLiteral("The image has no rows or columns"));
    // Only 1, 8, 16 and 32 bits per sample are rendered; 12, for example, is refused as
    // "unsupported".
    if (bitsAllocated != 1 && bitsAllocated != 8 && bitsAllocated != 16 && bitsAllocated != 32)
        cannotRender(QStringLiteral("unsupported"),
                     QStringLiteral("Bits Allocated %1 is not supported").arg(bitsAllocated));
    if (samples != 1 && samples != 3)
        cannotRender(QStringLiteral("unsupported"), QStringLiteral("%1 samples per pixel are not supported").arg(samples));
    const PixelGeometry geometry = pixelGeometry(dataset);
    const QString sizeProblem = frameSizeProblem(geometry);
    // frameSizeProblem returns an empty text when the geometry is acceptable.
    if (!sizeProblem.isEmpty()) cannotRender(QStringLiteral("too-large"), sizeProblem);

    Sint32 frames = 1;
    // A missing, unreadable or non-positive Number of Frames counts as one frame.
    if (dataset->findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1) frames = 1;
    // Frames count from 0: with 10 frames, index 9 is the last and 10 is refused.
    if (frameIndex < 0 || frameIndex >= frames)
        cannotRender(QStringLiteral("frame-out-of-range"),
                     QStringLiteral("Frame %1 is out of range: the image has %2 frame%3")
                         .arg(frameIndex)
                         .arg(frames)
                         .arg(frames == 1 ? "" : "s"));

    // Data that stops short of the frame cannot show it: uncompressed data
    // by its length, compressed data by the least its coding needs.
    const StoredPixels stored = storedPixels(dataset, QFileInfo(filePath).size());
    if (!stored.encapsulated) {
        // Example: if one frame takes 524288 bytes, frame 2 needs 3 × 524288 = 1572864 stored
        // bytes; less data is refused before any decoding.
        const double needed = uncompressedFrameBytes(geometry) * double(frameIndex + 1);
        if (stored.bytes < needed)
            cannotRender(QStringLiteral("bad-image"),
                         QStringLiteral("The pixel data ends before frame %1 (%2 of %3 bytes)")
                             .arg(frameIndex)
                             .arg(qint64(stored.bytes))
                             .arg(qint64(needed)));
    } else {
        // For compressed data, pixelDataShortfall returns an empty text when the data could hold
        // frameIndex + 1 frames, and the reason otherwise.
        const QString shortfall = pixelDataShortfall(geometry, stored, dataset->getOriginalXfer(), frameIndex + 1);
        if (!shortfall.isEmpty()) cannotRender(QStringLiteral("bad-image"), shortfall);
    }

    RenderedFrame out;
    out.width = qint64(columns);
    out.height = qint64(rows);
    out.bitsStored = bitsStored;
    // Uncompressed greyscale tries renderGreyFrame first; when it returns false, the frame falls
    // through to DicomImage below.
    if (!stored.encapsulated && samples == 1) {
        const GreyFrameRequest grey{frameIndex, frames,      rows,         columns,     bitsAllocated,
                                    bitsStored, stored.bytes, windowCenter, windowWidth};
        if (renderGreyFrame(dataset, grey, out)) return out;
    }

    // Only the asked frame is read and decoded, whatever the file's size.
    // The decoder's reason for a failure is taken from DCMTK's log, so the
    // frame is decoded once whatever happens.
    DcmtkErrorCapture decoderErrors;
    // Partial access with start frameIndex and count 1 loads just that frame, so frame 0 of the
    // loaded image is the requested one.
    DicomImage image(file, dataset->getOriginalXfer(), CIF_UsePartialAccessToPixelData,
                     static_cast<unsigned long>(frameIndex), 1);
    if (image.getStatus() != EIS_Normal) {
        // The status name comes from DCMTK, and the first captured log line, if any, is appended
        // in brackets.
        const QString reason = decoderErrors.firstError();
        cannotRender(QStringLiteral("render-failed"),
                     QStringLiteral("Cannot render the image: %1%2")
                         .arg(QLatin1String(DicomImage::getString(image.getStatus())),
                              reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason)));
    }
    // A decoded size that differs from Rows and Columns would make the copies below read the wrong
    // number of bytes, so it is refused.
    if (image.getWidth() != columns || image.getHeight() != rows)
        cannotRender(QStringLiteral("render-failed"), QStringLiteral("Cannot render the image: size mismatch"));

    out.totalFrames = qint64(image.getNumberOfFrames());
    const qsizetype pixels = qsizetype(columns) * rows;

    if (image.isMonochrome()) {
        bool windowed = false;
        // An explicit window needs a positive, finite width and a finite center, such as center 40
        // with width 400. A width of 0, extractImage's default, falls back to the file's first
        // stored window; if there is none or it fails, the frame's minimum and maximum are used.
        if (windowWidth > 0.0 && std::isfinite(windowWidth) && std::isfinite(windowCenter))
            windowed = image.setWindow(windowCenter, windowWidth) != 0;
        else if (image.getWindowCount() > 0)
            windowed = image.setWindow(0) != 0;
        if (!windowed) image.setMinMaxWindow(0);
        // Eight bits per sample from frame 0 of the loaded image, with colour samples interleaved
        // (planar 0).
        const void *pixelsOut = image.getOutputData(8, 0, 0);
        // Grey output must hold one byte per pixel, so a 512 × 512 frame needs 262144 bytes.
        if (!pixelsOut || image.getOutputDataSize(8) < size_t(pixels))
            cannotRender(QStringLiteral("render-failed"),
                         QStringLiteral("Cannot render the image: the frame's pixel data could not be decoded"));
        out.data = QByteArray(static_cast<const char *>(pixelsOut), pixels);
        out.samplesPerPixel = 1;
    } else {
        const void *pixelsOut = image.getOutputData(8, 0, 0);
        // Colour output must hold three bytes per pixel.
        if (!pixelsOut || image.getOutputDataSize(8) < size_t(pixels) * 3)
            cannotRender(QStringLiteral("render-failed"),
                         QStringLiteral("Cannot render the image: the frame's pixel data could not be decoded"));
        const auto *rgb = static_cast<const unsigned char *>(pixelsOut);
        out.data = QByteArray(pixels * 4, Qt::Uninitialized);
        auto *rgba = reinterpret_cast<unsigned char *>(out.data.data());
        // Widens RGB to RGBA with an opaque alpha of 255, so a 2 × 2 frame becomes 16 bytes.
        for (qsizetype i = 0; i < pixels; ++i) {
            rgba[4 * i] = rgb[3 * i];
            rgba[4 * i + 1] = rgb[3 * i + 1];
            rgba[4 * i + 2] = rgb[3 * i + 2];
            rgba[4 * i + 3] = 0xFF;
        }
        out.samplesPerPixel = 4;
    }
    return out;
}

}  // namespace

QVariant extractImage(const ChannelArgs &args)
{
    const QString filePath = textArg(args, QStringLiteral("filePath"));
    // Missing arguments default to frame 0 and a 0, 0 window, which rendering treats as no
    // explicit window.
    const qint64 frameIndex = args.contains(QStringLiteral("frameIndex")) ? wholeArg(args, QStringLiteral("frameIndex")) : 0;
    const double center = args.contains(QStringLiteral("windowCenter")) ? realArg(args, QStringLiteral("windowCenter")) : 0.0;
    const double width = args.contains(QStringLiteral("windowWidth")) ? realArg(args, QStringLiteral("windowWidth")) : 0.0;
    const RenderedFrame frame = renderFrame(filePath, frameIndex, center, width);
    // The reply carries RenderedFrame field by field; data holds the pixel bytes, one byte per
    // sample.
    QVariantMap reply;
    reply.insert(QStringLiteral("width"), frame.width);
    reply.insert(QStringLiteral("height"), frame.height);
    reply.insert(QStringLiteral("data"), frame.data);
    reply.insert(QStringLiteral("samplesPerPixel"), frame.samplesPerPixel);
    reply.insert(QStringLiteral("bitsStored"), frame.bitsStored);
    reply.insert(QStringLiteral("totalFrames"), frame.totalFrames);
    return reply;
}

}  // namespace dcmtk_plugin
