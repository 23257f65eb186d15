/*
 * Turns a video file into a DICOM Video Photographic object, and registers the operation that
 * writes such an object's stream back out. buildVideoObject probes the file and checks whether a
 * transfer syntax fits its stream as stored. Where none fits, the video is transcoded to H.264.
 * Otherwise H.264 is remuxed into MP4 or MPEG-2 into a program stream where the container must
 * change, and the result is probed again. The dataset gets fixed image attributes plus the probed
 * size, frame count and rate. insertStreamFragments then adds pixel data whose fragments DCMTK
 * reads from the stream file only when saveDicom writes the object, so any temporary stream file
 * must still exist at that point.
 */
#include "plugins/dcmtk_bridge/native/video_objects.h"

#include "plugins/dcmtk_bridge/native/dcmtk_setup.h"
#include "plugins/dcmtk_bridge/native/dicom_files.h"
#include "plugins/dcmtk_bridge/native/ffmpeg_support.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/video_decoding.h"
#include "plugins/dcmtk_bridge/native/video_probe.h"
#include "plugins/dcmtk_bridge/native/video_transcode.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <memory>

namespace dcmtk_plugin {

using namespace ffmpeg;

namespace {

// Fragments of the stored stream; any even size below 4 GiB would do.
constexpr qint64 fragmentBytes = qint64(16) * 1024 * 1024;

// The pixel data element with the stream file's bytes as fragments, read
// from that file only when the object is written.
void insertStreamFragments(DcmDataset *d, const QString &streamPath, E_TransferSyntax xfer)
{
    // An empty stream file gives no fragments, only the offset table item.
    const qint64 total = QFileInfo(streamPath).size();
    auto *sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
    auto pixels = std::make_unique<DcmPixelData>(DCM_PixelData);
    // The first item of an encapsulated pixel sequence is the basic offset table, left empty here.
    sequence->insert(new DcmPixelItem(DCM_PixelItemTag));  // empty offset table
    const OFFilename name(QFile::encodeName(streamPath).constData());
    // Example: a 40 MiB stream gives fragments of 16, 16 and 8 MiB at offsets 0, 16 and 32 MiB.
    for (qint64 offset = 0; offset < total; offset += fragmentBytes) {
        const qint64 length = std::min(fragmentBytes, total - offset);
        auto *item = new DcmPixelItem(DCM_PixelItemTag);
        sequence->insert(item);
        if (length % 2 == 0) {
            // The value is read lazily: DCMTK opens the file at this offset during the save, which
            // is why the temporary folder in buildVideoObject must outlive saveDicom.
            item->createValueFromTempFile(new DcmInputFileStreamFactory(name, offile_off_t(offset)), Uint32(length),
                                          EBO_LittleEndian);
            continue;
        }
        // Fragments have even lengths: the last odd byte count gets a zero.
        QFile f(streamPath);
        // Because fragmentBytes is even, only the last fragment can be odd. Example: a 16 MiB + 5
        // byte stream gives a 5 byte tail here, read into memory and stored as 6 bytes.
        if (!f.open(QIODevice::ReadOnly) || !f.seek(offset))
            fail(QStringLiteral("unreadable"), QStringLiteral("Cannot read the video file"));
        QByteArray tail = f.read(length);
        if (tail.size() != length) fail(QStringLiteral("unreadable"), QStringLiteral("Cannot read the video file"));
        tail.append('\0');
        item->putUint8Array(reinterpret_cast<const Uint8 *>(tail.constData()), Uint32(tail.size()));
    }
    // The sequence is handed to the pixel data element, and that element to the dataset, which
    // replaces any pixel data already present.
    pixels->putOriginalRepresentation(xfer, nullptr, sequence);
    d->insert(pixels.release(), OFTrue);
}


}  // namespace

// Exact UID string match against the nine video transfer syntaxes; the list is built on first
// call.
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
    // DCMTK and FFmpeg set up before any probe or write.
    ensureDcmtkReady();
    initFfmpeg();
    const QFileInfo info(r.videoPath);
    if (r.videoPath.isEmpty() || !info.isFile())
        fail(QStringLiteral("not-found"), QStringLiteral("Video not found: ") + r.videoPath);
    // The folder and any converted or remuxed file in it are removed when this function returns,
    // after saveDicom has read the fragments.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/velmora_video_XXXXXX"));
    if (!work.isValid()) fail(QStringLiteral("video-error"), QStringLiteral("Cannot make a temporary folder"));

    // Kept as it is where DICOM takes stream and container, else remuxed or converted.
    QString streamPath = r.videoPath;
    // probe reads the whole file, so a long video costs a full pass here and another after any
    // conversion.
    StreamFacts facts = probe(streamPath);
    QString ts = transferSyntaxFor(facts);
    // An empty syntax means the stream cannot be carried as it is, so it is re-encoded.
    if (ts.isEmpty()) {
        streamPath = work.filePath(QStringLiteral("converted.mp4"));
        transcodeToH264(r.videoPath, streamPath);
    } else if (facts.codec == AV_CODEC_ID_H264 && !isMp4File(facts) && facts.container != QLatin1String("mpegts")) {
        streamPath = work.filePath(QStringLiteral("remuxed.mp4"));
        InputPtr in = openInputFile(r.videoPath);
        remux(in.get(), videoStreamOf(in.get(), r.videoPath), "mp4", streamPath);
    } else if (facts.codec == AV_CODEC_ID_MPEG2VIDEO && facts.container != QLatin1String("mpeg") &&
               facts.container != QLatin1String("mpegts")) {
        // MPEG-2 outside MPEG program or transport streams is copied into an MPEG program stream
        // through FFmpeg's "vob" muxer.
        streamPath = work.filePath(QStringLiteral("remuxed.mpg"));
        InputPtr in = openInputFile(r.videoPath);
        remux(in.get(), videoStreamOf(in.get(), r.videoPath), "vob", streamPath);
    }
    // A converted or remuxed stream is probed anew, so frame count, size and syntax describe the
    // bytes actually stored. A failure here throws before anything is written.
    if (streamPath != r.videoPath) {
        facts = probe(streamPath);
        ts = transferSyntaxFor(facts);
        if (ts.isEmpty()) fail(QStringLiteral("video-error"), QStringLiteral("The converted video does not fit a DICOM video"));
    }
    if (facts.frames <= 0) fail(QStringLiteral("bad-video"), QStringLiteral("The video has no frames: ") + r.videoPath);
    // Rows and Columns are 16-bit values, hence the 65535 bound.
    if (facts.width <= 0 || facts.height <= 0 || facts.width > 65535 || facts.height > 65535)
        fail(QStringLiteral("bad-video"), QStringLiteral("The video has no usable frame size: ") + r.videoPath);

    const E_TransferSyntax xfer = DcmXfer(ts.toLatin1().constData()).getXfer();
    DcmFileFormat file;
    DcmDataset *d = file.getDataset();
    // Example: a rate of 30000/1001 gives fps 29.97, Frame Time "33.3667" ms, and Cine Rate and
    // Recommended Display Frame Rate 30.
    const double fps = av_q2d(facts.rate);
    // The request is copied as plain attributes; the modality is forced to XC and the patient sex
    // cleared before they are written.
    ObjectAttributes attributes = r;
    attributes.modality = QStringLiteral("XC");
    attributes.patientSex.clear();
    const CreatedUids uids = writeObjectAttributes(d, attributes, UID_VideoPhotographicImageStorage);
    // Type 2C while no orientation is known: present, empty.
    putText(d, DCM_PatientOrientation, QString());
    putText(d, DCM_StudyID, QStringLiteral("1"));
    putText(d, DCM_AccessionNumber, QString());
    putText(d, DCM_ReferringPhysicianName, QString());
    putText(d, DCM_Manufacturer, QString());
    putText(d, DCM_ImageType, QStringLiteral("ORIGINAL\\PRIMARY"));
    d->insertEmptyElement(DCM_AcquisitionContextSequence);
    putText(d, DCM_LossyImageCompression, QStringLiteral("01"));
    putText(d, DCM_LossyImageCompressionMethod,
        facts.codec == AV_CODEC_ID_MPEG2VIDEO ? QStringLiteral("ISO_13818_2") : QStringLiteral("ISO_14496_10"));
    putText(d, DCM_NumberOfFrames, QString::number(facts.frames));
    // Frame Increment Pointer names Frame Time, so frames are spaced by that one value.
    d->putAndInsertTagKey(DCM_FrameIncrementPointer, DCM_FrameTime);
    putText(d, DCM_FrameTime, QString::number(1000.0 / fps, 'f', 4));
    putText(d, DCM_CineRate, QString::number(std::lround(fps)));
    putText(d, DCM_RecommendedDisplayFrameRate, QString::number(std::lround(fps)));
    d->putAndInsertUint16(DCM_SamplesPerPixel, 3);
    // Fixed 8-bit YBR_PARTIAL_420 attributes, written whatever the stream's own pixel format.
    putText(d, DCM_PhotometricInterpretation, QStringLiteral("YBR_PARTIAL_420"));
    d->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    d->putAndInsertUint16(DCM_Rows, Uint16(facts.height));
    d->putAndInsertUint16(DCM_Columns, Uint16(facts.width));
    d->putAndInsertUint16(DCM_BitsAllocated, 8);
    d->putAndInsertUint16(DCM_BitsStored, 8);
    d->putAndInsertUint16(DCM_HighBit, 7);
    d->putAndInsertUint16(DCM_PixelRepresentation, 0);
    // Added last, after every other attribute; its fragment values are only read during the save
    // below.
    insertStreamFragments(d, streamPath, xfer);
    saveDicom(file, r.outputPath, xfer);
    // The UIDs created for the object, plus the transfer syntax chosen.
    QVariantMap reply = uids.reply();
    reply.insert(QStringLiteral("transferSyntaxUID"), ts);
    return reply;
}


void registerVideoOperations(PluginHost &host)
{
    // Runs on the CPU pool with the string arguments dicomPath and outputPath; the operation's
    // reply is extractVideo's map.
    host.add(QStringLiteral("extractVideo"), Pool::Cpu, [](const ChannelArgs &args) -> QVariant {
        return extractVideo(textArg(args, QStringLiteral("dicomPath")), textArg(args, QStringLiteral("outputPath")));
    });
}


}  // namespace dcmtk_plugin
