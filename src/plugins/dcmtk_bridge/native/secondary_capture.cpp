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

[[noreturn]] void fail(const QString &code, const QString &message) { throw PluginError(code, message); }

bool isUid(const QString &uid)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    return uid.size() <= 64 && pattern.match(uid).hasMatch();
}

struct JpegFrame {
    int precision = 0;
    int width = 0;
    int height = 0;
    int components = 0;
    bool valid = false;
};

// The size and components from the first start-of-frame marker.
JpegFrame readFrameHeader(const QByteArray &jpeg)
{
    JpegFrame f;
    const auto *b = reinterpret_cast<const unsigned char *>(jpeg.constData());
    const qsizetype n = jpeg.size();
    qsizetype i = 2;
    while (i + 4 <= n) {
        if (b[i] != 0xFF) return f;
        const unsigned marker = b[i + 1];
        if (marker == 0xFF) { ++i; continue; }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) { i += 2; continue; }
        const qsizetype length = (qsizetype(b[i + 2]) << 8) | b[i + 3];
        if (length < 2 || i + 2 + length > n) return f;
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof && length >= 8) {
            f.precision = b[i + 4];
            f.height = (int(b[i + 5]) << 8) | b[i + 6];
            f.width = (int(b[i + 7]) << 8) | b[i + 8];
            f.components = b[i + 9];
            f.valid = f.width > 0 && f.height > 0 && (f.components == 1 || f.components == 3);
            return f;
        }
        i += 2 + length;
    }
    return f;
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
    std::unique_ptr<DcmDataset> dataset(raw);
    if (cond.bad() || !dataset || xfer != EXS_JPEGProcess1) return nullptr;
    cond = i2d.updateLossyCompressionInfo(&source, 1, dataset.get());
    if (cond.bad()) return nullptr;
    return dataset.release();
}

// Any other JPEG (progressive, extended, arithmetic) is decoded and written
// again as baseline by DCMTK's encoder.
DcmDataset *reencode(const QString &imagePath, QByteArray jpeg)
{
    const JpegFrame frame = readFrameHeader(jpeg);
    if (!frame.valid)
        fail(QStringLiteral("bad-image"), QStringLiteral("The JPEG picture has no readable frame header: ") + imagePath);
    if (frame.precision != 8)
        fail(QStringLiteral("unsupported"),
             QStringLiteral("JPEG pictures of %1 bits per sample are not supported").arg(frame.precision));
    const qint64 size = qint64(frame.width) * frame.height * frame.components;
    if (size > maxPictureBytes) fail(QStringLiteral("too-large"), QStringLiteral("The picture is too large"));

    DJCodecParameter parameters(ECC_lossyYCbCr, EDC_photometricInterpretation, EUC_never, EPC_colorByPixel);
    DJDecompressIJG8Bit decoder(parameters, frame.components == 3);
    if (decoder.init().bad()) fail(QStringLiteral("decode-failed"), QStringLiteral("JPEG decoder unavailable"));
    std::vector<Uint8> pixels(size_t(size) + (size & 1), 0);
    const OFCondition cond = decoder.decode(reinterpret_cast<Uint8 *>(jpeg.data()), Uint32(jpeg.size()),
                                            pixels.data(), Uint32(pixels.size()), OFFalse);
    if (cond.bad())
        fail(QStringLiteral("decode-failed"),
             QStringLiteral("The JPEG picture could not be decoded (%1): %2").arg(QLatin1String(cond.text()), imagePath));

    auto dataset = std::make_unique<DcmDataset>();
    DcmDataset *d = dataset.get();
    d->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    d->putAndInsertString(DCM_ConversionType, "WSD");
    d->putAndInsertString(DCM_PatientOrientation, "");
    d->putAndInsertUint16(DCM_SamplesPerPixel, Uint16(frame.components));
    d->putAndInsertString(DCM_PhotometricInterpretation, frame.components == 3 ? "RGB" : "MONOCHROME2");
    if (frame.components == 3) d->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    d->putAndInsertUint16(DCM_Rows, Uint16(frame.height));
    d->putAndInsertUint16(DCM_Columns, Uint16(frame.width));
    d->putAndInsertUint16(DCM_BitsAllocated, 8);
    d->putAndInsertUint16(DCM_BitsStored, 8);
    d->putAndInsertUint16(DCM_HighBit, 7);
    d->putAndInsertUint16(DCM_PixelRepresentation, 0);
    d->putAndInsertUint8Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
    const DJ_RPLossy quality(90);
    if (d->chooseRepresentation(EXS_JPEGProcess1, &quality).bad() || !d->canWriteXfer(EXS_JPEGProcess1))
        fail(QStringLiteral("encode-failed"), QStringLiteral("The picture could not be encoded as JPEG Baseline"));
    return dataset.release();
}

void put(DcmDataset *d, const DcmTagKey &key, const QString &value)
{
    d->putAndInsertString(key, value.toUtf8().constData());
}

}  // namespace

QVariantMap convertImageToDicom(const SecondaryCaptureRequest &r)
{
    ensureDcmtkReady();
    for (const auto &[name, uid] : {std::pair{"studyInstanceUID", r.studyInstanceUID},
                                    std::pair{"seriesInstanceUID", r.seriesInstanceUID}})
        if (!uid.isEmpty() && !isUid(uid))
            fail(QStringLiteral("bad-args"), QStringLiteral("%1 is not a valid UID: %2").arg(QLatin1String(name), uid));
    const QFileInfo info(r.imagePath);
    if (!info.isFile()) fail(QStringLiteral("not-found"), QStringLiteral("Picture not found: ") + r.imagePath);
    if (info.size() > maxPictureBytes) fail(QStringLiteral("too-large"), QStringLiteral("The picture is too large"));
    QFile picture(r.imagePath);
    if (!picture.open(QIODevice::ReadOnly))
        fail(QStringLiteral("unreadable"), QStringLiteral("Cannot read the picture: ") + r.imagePath);
    const QByteArray jpeg = picture.readAll();
    if (!jpeg.startsWith("\xFF\xD8"))
        fail(QStringLiteral("bad-image"), QStringLiteral("The picture is not a JPEG: ") + r.imagePath);
    if (!QFileInfo(r.outputPath).absoluteDir().exists())
        fail(QStringLiteral("bad-output"),
             QStringLiteral("The output folder does not exist: ") + QFileInfo(r.outputPath).absolutePath());

    std::unique_ptr<DcmDataset> dataset(wrapBaseline(r.imagePath));
    if (!dataset) dataset.reset(reencode(r.imagePath, jpeg));
    DcmDataset *d = dataset.get();

    const QString study = r.studyInstanceUID.isEmpty() ? newUid(SITE_STUDY_UID_ROOT) : r.studyInstanceUID;
    const QString series = r.seriesInstanceUID.isEmpty() ? newUid(SITE_SERIES_UID_ROOT) : r.seriesInstanceUID;
    const QString instance = newUid(SITE_INSTANCE_UID_ROOT);
    const QDateTime now = QDateTime::currentDateTime();
    const QString date = now.toString(QStringLiteral("yyyyMMdd")), time = now.toString(QStringLiteral("HHmmss"));
    put(d, DCM_SpecificCharacterSet, QStringLiteral("ISO_IR 192"));
    put(d, DCM_SOPClassUID, QString::fromLatin1(UID_SecondaryCaptureImageStorage));
    put(d, DCM_SOPInstanceUID, instance);
    put(d, DCM_StudyInstanceUID, study);
    put(d, DCM_SeriesInstanceUID, series);
    put(d, DCM_PatientID, r.patientId);
    put(d, DCM_PatientName, r.patientName);
    put(d, DCM_PatientBirthDate, r.patientBirthDate);
    put(d, DCM_StudyDescription, r.studyDescription);
    put(d, DCM_SeriesDescription, r.seriesDescription);
    put(d, DCM_ImageComments, r.imageComments);
    put(d, DCM_Modality, r.modality.isEmpty() ? QStringLiteral("OT") : r.modality);
    put(d, DCM_InstanceNumber, QString::number(r.instanceNumber));
    put(d, DCM_SeriesNumber, QStringLiteral("1"));
    for (const DcmTagKey &key : {DCM_StudyDate, DCM_SeriesDate, DCM_ContentDate}) put(d, key, date);
    for (const DcmTagKey &key : {DCM_StudyTime, DCM_SeriesTime, DCM_ContentTime}) put(d, key, time);

    DcmFileFormat file(dataset.release(), OFFalse);
    saveDicom(file, r.outputPath, EXS_JPEGProcess1);
    return QVariantMap{{QStringLiteral("sopInstanceUID"), instance},
                       {QStringLiteral("studyInstanceUID"), study},
                       {QStringLiteral("seriesInstanceUID"), series}};
}

void registerSecondaryCaptureOperations(PluginHost &host)
{
    host.add(QStringLiteral("convertImageToDicom"), Pool::Cpu, [](const ChannelArgs &args) -> QVariant {
        QVariantMap reply;
        try {
            SecondaryCaptureRequest r;
            r.imagePath = textArg(args, QStringLiteral("imagePath"));
            r.outputPath = textArg(args, QStringLiteral("outputPath"));
            r.patientId = optionalTextArg(args, QStringLiteral("patientId"));
            r.patientName = optionalTextArg(args, QStringLiteral("patientName"));
            r.patientBirthDate = optionalTextArg(args, QStringLiteral("patientBirthDate"));
            r.studyDescription = optionalTextArg(args, QStringLiteral("studyDescription"));
            r.seriesDescription = optionalTextArg(args, QStringLiteral("seriesDescription"));
            r.imageComments = optionalTextArg(args, QStringLiteral("imageComments"));
            r.modality = optionalTextArg(args, QStringLiteral("modality"));
            r.studyInstanceUID = optionalTextArg(args, QStringLiteral("studyInstanceUID"));
            r.seriesInstanceUID = optionalTextArg(args, QStringLiteral("seriesInstanceUID"));
            r.instanceNumber = args.contains(QStringLiteral("instanceNumber"))
                                   ? wholeArg(args, QStringLiteral("instanceNumber"))
                                   : 1;
            reply = convertImageToDicom(r);
        } catch (const PluginError &e) {
            return QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("error"), e.message()}};
        }
        reply.insert(QStringLiteral("success"), true);
        return reply;
    });
}

}  // namespace dcmtk_plugin
