/*
 * Turns a JPEG picture file into a secondary-capture DICOM object written in JPEG Baseline, and
 * registers the channel operation that does it. baselinePicture checks the file (it exists, stays
 * under the size cap, starts with the JPEG start marker) and first tries wrapBaseline, which lets
 * libi2d wrap a baseline bit stream unchanged. Only when that yields nothing does reencode decode
 * the picture and encode it again as baseline. convertImageToDicom checks the UIDs and the output
 * folder, takes that pixel dataset, adds the object attributes and the empty Type 2 fields, and
 * saves the file. The registered lambda turns any PluginError into a reply with success false.
 */
#include "plugins/dcmtk_bridge/native/secondary_capture.h"

#include "plugins/dcmtk_bridge/native/dcmtk_setup.h"
#include "plugins/dcmtk_bridge/native/dicom_files.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/libi2d/i2d.h>
#include <dcmtk/dcmdata/libi2d/i2djpgs.h>
#include <dcmtk/dcmdata/libi2d/i2dplsc.h>
#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djdijg8.h>
#include <dcmtk/dcmjpeg/djrploss.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <memory>
#include <vector>

namespace dcmtk_plugin {

namespace {

// A picture above this many bytes (file or decoded) is refused.
constexpr qint64 maxPictureBytes = qint64(512) * 1024 * 1024;

// Every refusal in this file goes through here, so the caller sees a PluginError with a short code
// and a message; being noreturn, each check can be followed by code that assumes it passed.
[[noreturn]] void fail(const QString &code, const QString &message) { throw PluginError(code, message); }

bool isUid(const QString &uid)
{
    // Digits in dot-separated components: "1.2.840" matches, while "1..2", ".1" and "1." do not.
    // The 64-character cap is checked as well. An empty string fails the pattern, so callers that
    // allow empty UIDs skip this check themselves.
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    return uid.size() <= 64 && pattern.match(uid).hasMatch();
}

// The bit stream as it is, when it is baseline: libi2d wraps it unchanged.
DcmDataset *wrapBaseline(const QString &imagePath)
{
    Image2Dcm i2d;
    I2DJpegSource source;
    source.setImageFile(QFile::encodeName(imagePath).constData());
    I2DOutputPlugSC output;
    DcmDataset *raw = nullptr;
    E_TransferSyntax xfer = EXS_Unknown;
    OFCondition cond = i2d.convertFirstFrame(&source, &output, 1, raw, xfer);
    // The dataset is owned here from the start, so each early return below frees it.
    std::unique_ptr<DcmDataset> dataset(raw);
    // Only a JPEG Process 1 (baseline) result is kept. Any other syntax, or a failure, returns
    // null, so baselinePicture falls back to reencode instead of failing.
    if (cond.bad() || !dataset || xfer != EXS_JPEGProcess1) return nullptr;
    cond = i2d.updateLossyCompressionInfo(&source, 1, dataset.get());
    if (cond.bad()) return nullptr;
    return dataset.release();
}

// Any other JPEG (progressive, extended) is decoded and written again as
// baseline by DCMTK's encoder; libi2d's reader gives its size and components.
DcmDataset *reencode(const QString &imagePath)
{
    I2DJpegSource source;
    source.setImageFile(QFile::encodeName(imagePath).constData());
    // Progressive and extended streams are accepted here, since these are the ones wrapBaseline
    // leaves over.
    source.setProgrSupport(OFTrue);
    source.setExtSeqSupport(OFTrue);
    Uint16 rows = 0, columns = 0, samples = 0, bitsAllocated = 0, bitsStored = 0, highBit = 0, representation = 0,
           planar = 0, aspectH = 1, aspectV = 1;
    OFString photometric;
    char *raw = nullptr;
    Uint32 length = 0;
    E_TransferSyntax xfer = EXS_Unknown;
    const OFCondition read = source.readPixelData(rows, columns, samples, photometric, bitsAllocated, bitsStored,
                                                  highBit, representation, planar, aspectH, aspectV, raw, length, xfer);
    // readPixelData hands back the still-compressed bit stream plus the header values; holding the
    // buffer here frees it on every path below, including the throws.
    std::unique_ptr<char[]> stream(raw);
    if (read.bad() || !stream || length == 0)
        fail(QStringLiteral("bad-image"), QStringLiteral("The JPEG picture cannot be read (%1): %2")
                                              .arg(QString::fromLocal8Bit(read.text()), imagePath));
    // Only 8-bit samples with one or three components pass, matching the 8-bit decoder and the RGB
    // or MONOCHROME2 description written below.
    if (bitsStored != 8)
        fail(QStringLiteral("unsupported"),
             QStringLiteral("JPEG pictures of %1 bits per sample are not supported").arg(bitsStored));
    if (samples != 1 && samples != 3)
        fail(QStringLiteral("unsupported"), QStringLiteral("JPEG pictures of %1 components are not supported").arg(samples));
    // Decoded size in bytes, computed in 64 bits so three 16-bit factors cannot overflow. Example:
    // 4000 × 3000 × 3 = 36,000,000 bytes, well under the 512 MiB cap.
    const qint64 size = qint64(columns) * rows * samples;
    if (size > maxPictureBytes) fail(QStringLiteral("too-large"), QStringLiteral("The picture is too large"));

    DJCodecParameter parameters(ECC_lossyYCbCr, EDC_photometricInterpretation, EUC_never, EPC_colorByPixel);
    // The second argument tells the 8-bit decoder whether the picture has three components.
    DJDecompressIJG8Bit decoder(parameters, samples == 3);
    if (decoder.init().bad()) fail(QStringLiteral("decode-failed"), QStringLiteral("JPEG decoder unavailable"));
    // Padded to an even length, as DICOM values must be: a 5 × 3 grey picture gives 15 bytes and a
    // 16-byte buffer, with the extra byte zero.
    std::vector<Uint8> pixels(size_t(size) + (size & 1), 0);
    const OFCondition cond = decoder.decode(reinterpret_cast<Uint8 *>(stream.get()), length, pixels.data(),
                                            Uint32(pixels.size()), OFFalse);
    if (cond.bad())
        fail(QStringLiteral("decode-failed"),
             QStringLiteral("The JPEG picture could not be decoded (%1): %2").arg(QLatin1String(cond.text()), imagePath));

    auto dataset = std::make_unique<DcmDataset>();
    DcmDataset *d = dataset.get();
    // These attributes describe the decoded pixels the encoder will read: unsigned 8-bit samples,
    // RGB interleaved by pixel or single-plane grey.
    d->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    d->putAndInsertString(DCM_ConversionType, "WSD");
    d->putAndInsertString(DCM_PatientOrientation, "");
    d->putAndInsertUint16(DCM_SamplesPerPixel, samples);
    d->putAndInsertString(DCM_PhotometricInterpretation, samples == 3 ? "RGB" : "MONOCHROME2");
    if (samples == 3) d->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    d->putAndInsertUint16(DCM_Rows, rows);
    d->putAndInsertUint16(DCM_Columns, columns);
    d->putAndInsertUint16(DCM_BitsAllocated, 8);
    d->putAndInsertUint16(DCM_BitsStored, 8);
    d->putAndInsertUint16(DCM_HighBit, 7);
    d->putAndInsertUint16(DCM_PixelRepresentation, 0);
    d->putAndInsertUint8Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
    const DJ_RPLossy quality(90);
    // chooseRepresentation encodes the pixel data as JPEG Baseline at quality 90. canWriteXfer
    // then confirms the dataset can really be written in that syntax, which is the syntax
    // saveDicom uses later.
    if (d->chooseRepresentation(EXS_JPEGProcess1, &quality).bad() || !d->canWriteXfer(EXS_JPEGProcess1))
        fail(QStringLiteral("encode-failed"), QStringLiteral("The picture could not be encoded as JPEG Baseline"));
    // The encoder marks the image derived with one value; the attribute takes two.
    d->putAndInsertString(DCM_ImageType, "DERIVED\\SECONDARY");
    // Ownership passes to the caller.
    return dataset.release();
}

}  // namespace

// The cheap checks come first. Reading just two bytes to find the FF D8 start-of-image marker
// rejects other files before libi2d or the decoder opens them. The file is closed again because
// both helpers open it by path.
std::unique_ptr<DcmDataset> baselinePicture(const QString &imagePath)
{
    ensureDcmtkReady();
    const QFileInfo info(imagePath);
    if (!info.isFile()) fail(QStringLiteral("not-found"), QStringLiteral("Picture not found: ") + imagePath);
    if (info.size() > maxPictureBytes) fail(QStringLiteral("too-large"), QStringLiteral("The picture is too large"));
    QFile picture(imagePath);
    if (!picture.open(QIODevice::ReadOnly))
        fail(QStringLiteral("unreadable"), QStringLiteral("Cannot read the picture: ") + imagePath);
    if (picture.read(2) != QByteArray("\xFF\xD8"))
        fail(QStringLiteral("bad-image"), QStringLiteral("The picture is not a JPEG: ") + imagePath);
    picture.close();
    std::unique_ptr<DcmDataset> dataset(wrapBaseline(imagePath));
    // A null from wrapBaseline only means "not baseline". reencode either returns a dataset or
    // throws, so this never returns null.
    if (!dataset) dataset.reset(reencode(imagePath));
    return dataset;
}

QVariantMap convertImageToDicom(const SecondaryCaptureRequest &r)
{
    ensureDcmtkReady();
    // Empty UIDs skip the check; only a non-empty malformed one is refused, with its attribute
    // name in the message.
    for (const auto &[name, uid] : {std::pair{"studyInstanceUID", r.studyInstanceUID},
                                    std::pair{"seriesInstanceUID", r.seriesInstanceUID}})
        if (!uid.isEmpty() && !isUid(uid))
            fail(QStringLiteral("bad-args"), QStringLiteral("%1 is not a valid UID: %2").arg(QLatin1String(name), uid));
    // Only the folder must exist beforehand. The check runs before any decoding, so a bad output
    // path costs no work.
    if (!QFileInfo(r.outputPath).absoluteDir().exists())
        fail(QStringLiteral("bad-output"),
             QStringLiteral("The output folder does not exist: ") + QFileInfo(r.outputPath).absolutePath());

    // Ownership stays in this unique_ptr until the file format takes it below, so a throw from
    // writeObjectAttributes or putText frees the dataset.
    std::unique_ptr<DcmDataset> dataset = baselinePicture(r.imagePath);
    DcmDataset *d = dataset.get();

    // The UIDs it returns are the ones the reply reports.
    const CreatedUids uids = writeObjectAttributes(d, r, UID_SecondaryCaptureImageStorage);
    // Type 2: present, empty where nothing is known.
    for (const DcmTagKey &key : {DCM_ReferringPhysicianName, DCM_StudyID, DCM_AccessionNumber})
        if (!d->tagExists(key)) putText(d, key, QString());

    // release hands the dataset to the file format, which then owns it; nothing else frees it.
    DcmFileFormat file(dataset.release(), OFFalse);
    // Written in the JPEG Baseline representation that the dataset already holds.
    saveDicom(file, r.outputPath, EXS_JPEGProcess1);
    return uids.reply();
}

void registerSecondaryCaptureOperations(PluginHost &host)
{
    // Arguments are read inside the try, so a missing or malformed argument also becomes an error
    // reply.
    host.add(QStringLiteral("convertImageToDicom"), Pool::Cpu, [](const ChannelArgs &args) -> QVariant {
        QVariantMap reply;
        try {
            SecondaryCaptureRequest r;
            // Assigning through the base part fills only the shared object attributes; imagePath
            // and outputPath are set on the next lines.
            static_cast<ObjectAttributes &>(r) = attributesFromArgs(args);
            r.imagePath = textArg(args, QStringLiteral("imagePath"));
            r.outputPath = textArg(args, QStringLiteral("outputPath"));
            // instanceNumber is optional and defaults to 1.
            r.instanceNumber = args.contains(QStringLiteral("instanceNumber"))
                                   ? wholeArg(args, QStringLiteral("instanceNumber"))
                                   : 1;
            reply = convertImageToDicom(r);
        } catch (const PluginError &e) {
            // Only PluginError is caught here; any other exception leaves the lambda.
            return QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("error"), e.message()}};
        }
        // success is added beside the UIDs from convertImageToDicom.
        reply.insert(QStringLiteral("success"), true);
        return reply;
    });
}

}  // namespace dcmtk_plugin
