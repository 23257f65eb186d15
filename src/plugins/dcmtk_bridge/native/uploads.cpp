/*
 * Builds DICOM objects in a temporary folder and sends each one to a peer by C-STORE over an
 * association of its own. createPatient writes a small blank image that carries the patient.
 * uploadImage and uploadVideo leave the conversion to the secondary capture and video builders.
 * uploadMultiframe joins JPEG Baseline pictures into one encapsulated multi-frame object.
 * storeObject reads the file's SOP class and transfer syntax, proposes matching contexts and sorts
 * the response status into stored, warning or error. Each public call catches PluginError and
 * replies with success false and the message.
 */
#include "plugins/dcmtk_bridge/native/uploads.h"

#include "plugins/dcmtk_bridge/native/dcmtk_setup.h"
#include "plugins/dcmtk_bridge/native/dicom_files.h"
#include "plugins/dcmtk_bridge/native/network_operations.h"
#include "plugins/dcmtk_bridge/native/object_attributes.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/received_files.h"
#include "plugins/dcmtk_bridge/native/secondary_capture.h"
#include "plugins/dcmtk_bridge/native/tls_config.h"
#include "plugins/dcmtk_bridge/native/video_objects.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmnet/diutil.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace dcmtk_plugin {

namespace {

// The pictures of one multi-frame object, together, may not exceed this.
constexpr qint64 maxMultiframeBytes = qint64(1024) * 1024 * 1024;

// Throws, so a caller can use it as a guard with no else branch.
[[noreturn]] void fail(const QString &code, const QString &message) { throw PluginError(code, message); }

// The high byte is checked first, so every status in the A7xx, A9xx or Cxxx ranges gets its range
// meaning; for example, 0xA701 masks to 0xA700, "out of resources". Any other status must match
// one of the listed codes exactly, and an unknown status gives an empty string.
QString statusMeaning(Uint16 status)
{
    switch (status & 0xFF00) {
    case 0xA700: return QStringLiteral("out of resources");
    case 0xA900: return QStringLiteral("the data set does not match the SOP class");
    case 0xC000: return QStringLiteral("the server cannot understand the object");
    default: break;
    }
    // 0xB007 is matched exactly here and not by its high byte, because 0xB000 and 0xB006 share
    // that byte and mean something else.
    switch (status) {
    case 0xB000: return QStringLiteral("some values were coerced");
    case 0xB006: return QStringLiteral("some elements were discarded");
    case 0xB007: return QStringLiteral("the data set does not match the SOP class");
    case 0x0107: return QStringLiteral("attribute list error");
    case 0x0116: return QStringLiteral("attribute value out of range");
    case 0x0110: return QStringLiteral("processing failure");
    case 0x0111: return QStringLiteral("duplicate SOP instance");
    case 0x0122: return QStringLiteral("SOP class not supported");
    case 0x0124: return QStringLiteral("not authorised");
    default: return {};
    }
}

// Adds the meaning in brackets when there is one; for example, "status A700" becomes "status A700
// (out of resources)", and an unlisted status leaves the text as it is.
QString withMeaning(const QString &text, Uint16 status)
{
    const QString meaning = statusMeaning(status);
    return meaning.isEmpty() ? text : text + QStringLiteral(" (") + meaning + QLatin1Char(')');
}

// An absent or blank UID gives an empty string, which passes. Only a non-empty value that is not a
// valid UID fails, with bad-args.
QString checkedUid(const ChannelArgs &args, const QString &key)
{
    const QString uid = optionalTextArg(args, key).trimmed();
    if (!uid.isEmpty() && !isValidUid(uid))
        fail(QStringLiteral("bad-args"), QStringLiteral("%1 is not a valid UID: %2").arg(key, uid));
    return uid;
}

// The object is written here, stored, and removed with the folder.
QString workTemplate() { return QDir::tempPath() + QStringLiteral("/velmora_upload_XXXXXX"); }

void requireWorkFolder(const QTemporaryDir &dir)
{
    if (!dir.isValid()) fail(QStringLiteral("io-error"), QStringLiteral("Cannot make a temporary folder"));
}

// What a created patient record and an uploaded series of pictures carry
// beyond the common attributes.
CreatedUids putCommon(DcmDataset *d, const ObjectAttributes &a, const char *sopClass)
{
    // The common attributes are written first and give the UIDs the caller returns. Then each
    // object made here gets the same study ID 1, conversion type WSD, and an empty accession
    // number, referring physician and patient orientation.
    const CreatedUids uids = writeObjectAttributes(d, a, sopClass);
    putText(d, DCM_StudyID, QStringLiteral("1"));
    putText(d, DCM_AccessionNumber, QString());
    putText(d, DCM_ReferringPhysicianName, QString());
    putText(d, DCM_ConversionType, QStringLiteral("WSD"));
    putText(d, DCM_PatientOrientation, QString());
    return uids;
}

// UIDs trimmed and checked before anything is made.
ObjectAttributes commonFromArgs(const ChannelArgs &args)
{
    ObjectAttributes a = attributesFromArgs(args);
    // Replaces the study and series UIDs from attributesFromArgs with trimmed and checked ones, so
    // a bad UID fails here, before any file is written.
    a.studyInstanceUID = checkedUid(args, QStringLiteral("studyInstanceUID"));
    a.seriesInstanceUID = checkedUid(args, QStringLiteral("seriesInstanceUID"));
    return a;
}

QVariantMap failureReply(const QString &message)
{
    return QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("error"), message}};
}

// The reply of a picture or video upload: the UIDs only once it is stored.
QVariantMap uploadReply(const StoreResponse &response, const QVariantMap &uids)
{
    // A refused object gets the response's error and no UIDs, with success as bool false. A stored
    // one gets success as the integer 1.
    if (!response.stored) return failureReply(response.error);
    QVariantMap reply;
    reply.insert(QStringLiteral("success"), qint64(1));
    // Only these three UIDs are copied from the builder's map; a missing one becomes an empty
    // string.
    for (const char *key : {"sopInstanceUID", "studyInstanceUID", "seriesInstanceUID"})
        reply.insert(QLatin1String(key), uids.value(QLatin1String(key)).toString());
    if (!response.warning.isEmpty()) reply.insert(QStringLiteral("warning"), response.warning);
    return reply;
}

// What readJpeg keeps of one picture: enough to check that the pictures agree and to make one
// frame.
struct Picture {
    Uint16 rows = 0, columns = 0, samples = 0, bitsStored = 0;
    OFString photometric;
    QByteArray stream;  // JPEG Baseline
};

// A picture as a JPEG Baseline stream: its own where it is baseline, else
// decoded and encoded again, as uploadImage does.
Picture readJpeg(const QString &path, int number)
{
    // A missing path fails as not-found before any decoding. A decoding failure keeps its code but
    // is reworded to name the picture by its 1-based number.
    if (!QFileInfo(path).isFile())
        fail(QStringLiteral("not-found"), QStringLiteral("Picture %1 not found: %2").arg(number).arg(path));
    std::unique_ptr<DcmDataset> dataset;
    try {
        dataset = baselinePicture(path);
    } catch (const PluginError &e) {
        fail(e.code(), QStringLiteral("Picture %1 is not a JPEG picture that can be stored: %2").arg(number).arg(e.message()));
    }
    Picture p;
    dataset->findAndGetUint16(DCM_Rows, p.rows);
    dataset->findAndGetUint16(DCM_Columns, p.columns);
    dataset->findAndGetUint16(DCM_SamplesPerPixel, p.samples);
    dataset->findAndGetUint16(DCM_BitsStored, p.bitsStored);
    dataset->findAndGetOFString(DCM_PhotometricInterpretation, p.photometric);
    DcmElement *element = nullptr;
    DcmPixelSequence *sequence = nullptr;
    E_TransferSyntax xfer = EXS_Unknown;
    const DcmRepresentationParameter *parameter = nullptr;
    // Only pixel data whose current representation is JPEG Baseline yields a sequence. Any other
    // leaves it null, so the stream stays empty and the picture fails below.
    if (dataset->findAndGetElement(DCM_PixelData, element).good() && element) {
        auto *pixels = static_cast<DcmPixelData *>(element);
        pixels->getCurrentRepresentationKey(xfer, parameter);
        if (xfer == EXS_JPEGProcess1) pixels->getEncapsulatedRepresentation(xfer, parameter, sequence);
    }
    // Starts at item 1 because item 0 is the offset table. Each fragment's bytes are appended, so
    // a picture held in several fragments becomes one stream.
    for (unsigned long i = 1; sequence && i < sequence->card(); ++i) {
        DcmPixelItem *item = nullptr;
        Uint8 *bytes = nullptr;
        if (sequence->getItem(item, i).good() && item && item->getUint8Array(bytes).good() && bytes)
            p.stream.append(reinterpret_cast<const char *>(bytes), qsizetype(item->getLength()));
    }
    if (p.stream.isEmpty())
        fail(QStringLiteral("bad-image"), QStringLiteral("Picture %1 could not be made a baseline JPEG: %2").arg(number).arg(path));
    return p;
}

// A small valid image that carries the patient: the record a PACS keeps.
void writePatientObject(const ObjectAttributes &a, const QString &comments, const QString &outputPath)
{
    DcmFileFormat file;
    DcmDataset *d = file.getDataset();
    putCommon(d, a, UID_SecondaryCaptureImageStorage);
    if (!comments.isEmpty()) putText(d, DCM_PatientComments, comments);
    // 8 x 8 pixels of 8-bit monochrome zeros (64 bytes), saved uncompressed in explicit little
    // endian.
    constexpr Uint16 side = 8;
    d->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    putText(d, DCM_PhotometricInterpretation, QStringLiteral("MONOCHROME2"));
    d->putAndInsertUint16(DCM_Rows, side);
    d->putAndInsertUint16(DCM_Columns, side);
    d->putAndInsertUint16(DCM_BitsAllocated, 8);
    d->putAndInsertUint16(DCM_BitsStored, 8);
    d->putAndInsertUint16(DCM_HighBit, 7);
    d->putAndInsertUint16(DCM_PixelRepresentation, 0);
    const std::vector<Uint8> pixels(side * side, 0);
    d->putAndInsertUint8Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
    saveDicom(file, outputPath, EXS_LittleEndianExplicit);
}

QVariantMap writeMultiframe(const ObjectAttributes &a, const QStringList &paths, const QString &outputPath)
{
    if (paths.isEmpty()) fail(QStringLiteral("bad-args"), QStringLiteral("No pictures given"));
    std::vector<Picture> pictures;
    qint64 total = 0;
    // Each picture is read in turn and compared with the first: size, samples, photometric
    // interpretation and bits stored must all match. The running byte total is checked after each
    // read, so the loop stops at the first picture that passes the limit and does not read the
    // rest.
    for (int i = 0; i < paths.size(); ++i) {
        Picture p = readJpeg(paths[i], i + 1);
        if (!pictures.empty()) {
            const Picture &first = pictures.front();
            if (p.rows != first.rows || p.columns != first.columns)
                fail(QStringLiteral("bad-image"), QStringLiteral("Picture %1 is %2 x %3 pixels; the first is %4 x %5")
                                                      .arg(i + 1)
                                                      .arg(p.columns)
                                                      .arg(p.rows)
                                                      .arg(first.columns)
                                                      .arg(first.rows));
            if (p.samples != first.samples || p.photometric != first.photometric || p.bitsStored != first.bitsStored)
                fail(QStringLiteral("bad-image"),
                     QStringLiteral("Picture %1 is not of the same kind as the first (%2 and %3 components)")
                         .arg(i + 1)
                         .arg(p.samples)
                         .arg(first.samples));
        }
        // Only the compressed streams count; for example, pictures of 1,100,000 bytes each pass 1
        // GiB at picture 977.
        total += p.stream.size();
        if (total > maxMultiframeBytes) fail(QStringLiteral("too-large"), QStringLiteral("The pictures are too large together"));
        pictures.push_back(std::move(p));
    }
    const Picture &first = pictures.front();
    // Three samples choose the true colour class; any other count chooses the grayscale byte
    // class.
    const bool colour = first.samples == 3;
    DcmFileFormat file;
    DcmDataset *d = file.getDataset();
    const CreatedUids uids = putCommon(d, a,
                                       colour ? UID_MultiframeTrueColorSecondaryCaptureImageStorage
                                              : UID_MultiframeGrayscaleByteSecondaryCaptureImageStorage);
    putText(d, DCM_BurnedInAnnotation, QStringLiteral("NO"));
    // Marked lossy under ISO 10918-1, since each frame is a JPEG Baseline stream.
    putText(d, DCM_LossyImageCompression, QStringLiteral("01"));
    putText(d, DCM_LossyImageCompressionMethod, QStringLiteral("ISO_10918_1"));
    putText(d, DCM_NumberOfFrames, QString::number(pictures.size()));
    // Frames are indexed by the page number vector, which holds 1 to N joined by backslashes; for
    // example, three pictures give 1\2\3.
    d->putAndInsertTagKey(DCM_FrameIncrementPointer, DCM_PageNumberVector);
    QStringList pages;
    for (size_t i = 1; i <= pictures.size(); ++i) pages << QString::number(i);
    putText(d, DCM_PageNumberVector, pages.join(QLatin1Char('\\')));
    d->putAndInsertUint16(DCM_SamplesPerPixel, first.samples);
    putText(d, DCM_PhotometricInterpretation, QString::fromLatin1(first.photometric.c_str()));
    if (colour) d->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    d->putAndInsertUint16(DCM_Rows, first.rows);
    d->putAndInsertUint16(DCM_Columns, first.columns);
    d->putAndInsertUint16(DCM_BitsAllocated, 8);
    d->putAndInsertUint16(DCM_BitsStored, 8);
    d->putAndInsertUint16(DCM_HighBit, 7);
    d->putAndInsertUint16(DCM_PixelRepresentation, 0);
    // One fragment per frame, each the picture's own bit stream.
    auto *sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
    auto pixels = std::make_unique<DcmPixelData>(DCM_PixelData);
    // An empty first item stands for the offset table; the frames follow as items 1 to N, each
    // holding one picture's whole stream.
    sequence->insert(new DcmPixelItem(DCM_PixelItemTag));
    for (const Picture &p : pictures) {
        auto *item = new DcmPixelItem(DCM_PixelItemTag);
        sequence->insert(item);
        if (item->putUint8Array(reinterpret_cast<const Uint8 *>(p.stream.constData()), Uint32(p.stream.size())).bad())
            fail(QStringLiteral("io-error"), QStringLiteral("Out of memory"));
    }
    // The sequence becomes the pixel element's original representation, and release hands the
    // element to the data set.
    pixels->putOriginalRepresentation(EXS_JPEGProcess1, nullptr, sequence);
    d->insert(pixels.release(), OFTrue);
    // Saved in JPEG Baseline, the same syntax as the fragments, so they are written as they are.
    saveDicom(file, outputPath, EXS_JPEGProcess1);
    return uids.reply();
}

}  // namespace

StoreResponse storeObject(const Peer &peer, const TlsConfig &tls, const QString &filePath)
{
    DcmFileFormat header;
    // Only the header is needed: elements longer than 256 bytes are not loaded into memory, which
    // keeps the pixel data out. The file itself is sent later by name.
    if (header.loadFile(OFFilename(QFile::encodeName(filePath).constData()), EXS_Unknown, EGL_noChange, 256,
                        ERM_autoDetect)
            .bad())
        fail(QStringLiteral("io-error"), QStringLiteral("The object to store cannot be read back"));
    OFString sopClass;
    header.getDataset()->findAndGetOFString(DCM_SOPClassUID, sopClass);
    // The syntax the file was read in decides which contexts are proposed and which one is used.
    const QString ts = QString::fromLatin1(DcmXfer(header.getDataset()->getOriginalXfer()).getXferID());
    const bool video = isVideoTransferSyntax(ts);

    Association association(peer, tls);
    const QStringList uncompressed = uncompressedTransferSyntaxes();
    // An uncompressed file offers all the uncompressed syntaxes in one context. A compressed
    // picture offers its own syntax first and a second context of uncompressed syntaxes, so a peer
    // that cannot take the compression can still take it decoded. A video offers only its own
    // syntax.
    if (uncompressed.contains(ts)) {
        association.addContext(sopClass.c_str(), uncompressed);
    } else {
        association.addContext(sopClass.c_str(), QStringList{ts});
        // A picture can go out decoded; a video cannot.
        if (!video) association.addContext(sopClass.c_str(), uncompressed);
    }
    association.open();
    // Lets DCMTK convert the data set when the accepted syntax differs from the file's.
    association.scu().setDatasetConversionMode(OFTrue);
    // The file's own syntax is tried first. A picture then falls back to the first uncompressed
    // syntax the peer accepted, in list order. A video with no exact match keeps 0 and fails
    // below.
    T_ASC_PresentationContextID presId = association.acceptedContext(sopClass.c_str(), ts.toLatin1().constData());
    for (const QString &alt : uncompressed) {
        if (presId || video) break;
        presId = association.acceptedContext(sopClass.c_str(), alt.toLatin1().constData());
    }
    if (presId == 0)
        fail(QStringLiteral("refused"),
             QStringLiteral("%1 does not accept this kind of object (%2) in transfer syntax %3")
                 .arg(peer.describe(), QString::fromLatin1(dcmFindNameOfUID(sopClass.c_str(), sopClass.c_str())), ts));
    StoreResponse response;
    const OFCondition cond =
        association.scu().sendSTORERequest(presId, OFFilename(QFile::encodeName(filePath).constData()), nullptr,
                                           response.status);
    // A condition that is not good stops the call here; only a received response reaches the
    // status checks below.
    checkCondition(cond, QStringLiteral("C-STORE"), peer);
    // A warning still counts as stored, and its meaning is added to the warning text. Any other
    // status leaves stored false and sets the error.
    if (response.status == STATUS_Success) {
        response.stored = true;
    } else if (isStoreWarning(response.status)) {
        response.stored = true;
        response.warning = withMeaning(QStringLiteral("stored with warning status ") + statusText(response.status),
                                       response.status);
    } else {
        response.error = withMeaning(QStringLiteral("The server refused the object with status ") +
                                         statusText(response.status),
                                     response.status);
    }
    return response;
}

QVariantMap createPatient(const ChannelArgs &args, const TlsConfig &tls)
{
    QVariantMap reply;
    try {
        ensureDcmtkReady();
        const Peer peer = peerFromArgs(args);
        ObjectAttributes a;
        // The ID and name are required and trimmed. Birth date and sex are optional and only
        // trimmed; they are not checked for format here.
        a.patientId = textArg(args, QStringLiteral("patientId")).trimmed();
        a.patientName = textArg(args, QStringLiteral("patientName")).trimmed();
        a.patientBirthDate = optionalTextArg(args, QStringLiteral("birthDate")).trimmed();
        a.patientSex = optionalTextArg(args, QStringLiteral("sex")).trimmed();
        if (a.patientId.isEmpty()) fail(QStringLiteral("bad-args"), QStringLiteral("patientId must not be empty"));
        if (a.patientName.isEmpty()) fail(QStringLiteral("bad-args"), QStringLiteral("patientName must not be empty"));
        // The folder and the file in it are removed when work goes out of scope, after the store,
        // and also when an error is thrown.
        const QTemporaryDir work(workTemplate());
        requireWorkFolder(work);
        const QString path = work.filePath(QStringLiteral("patient.dcm"));
        writePatientObject(a, optionalTextArg(args, QStringLiteral("comments")), path);
        const StoreResponse response = storeObject(peer, tls, path);
        // Unlike the upload replies, this one always carries the status code, holds success as a
        // bool, and has no UIDs.
        reply.insert(QStringLiteral("success"), response.stored);
        reply.insert(QStringLiteral("rspStatusCode"), qint64(response.status));
        if (!response.warning.isEmpty()) reply.insert(QStringLiteral("warning"), response.warning);
        if (!response.stored) reply.insert(QStringLiteral("error"), response.error);
    } catch (const PluginError &e) {
        return failureReply(e.message());
    }
    return reply;
}

QVariantMap uploadImage(const ChannelArgs &args, const TlsConfig &tls)
{
    try {
        const Peer peer = peerFromArgs(args);
        const ObjectAttributes a = commonFromArgs(args);
        const QTemporaryDir work(workTemplate());
        requireWorkFolder(work);
        SecondaryCaptureRequest r;
        // Copies the checked common attributes into the request's base part.
        static_cast<ObjectAttributes &>(r) = a;
        r.imagePath = textArg(args, QStringLiteral("imagePath"));
        r.outputPath = work.filePath(QStringLiteral("image.dcm"));
        // Modality SC when none was given; instance number 1 unless the caller passes one.
        if (r.modality.isEmpty()) r.modality = QStringLiteral("SC");
        r.instanceNumber = args.contains(QStringLiteral("instanceNumber")) ? wholeArg(args, QStringLiteral("instanceNumber")) : 1;
        const QVariantMap uids = convertImageToDicom(r);
        return uploadReply(storeObject(peer, tls, r.outputPath), uids);
    } catch (const PluginError &e) {
        return failureReply(e.message());
    }
}

QVariantMap uploadMultiframe(const ChannelArgs &args, const TlsConfig &tls)
{
    try {
        ensureDcmtkReady();
        const Peer peer = peerFromArgs(args);
        ObjectAttributes a = commonFromArgs(args);
        if (a.modality.isEmpty()) a.modality = QStringLiteral("SC");
        const QStringList paths = textListArg(args, QStringLiteral("imagePaths"));
        const QTemporaryDir work(workTemplate());
        requireWorkFolder(work);
        const QString path = work.filePath(QStringLiteral("multiframe.dcm"));
        const QVariantMap uids = writeMultiframe(a, paths, path);
        return uploadReply(storeObject(peer, tls, path), uids);
    } catch (const PluginError &e) {
        return failureReply(e.message());
    }
}

QVariantMap uploadVideo(const ChannelArgs &args, const TlsConfig &tls)
{
    try {
        const Peer peer = peerFromArgs(args);
        const ObjectAttributes a = commonFromArgs(args);
        const QTemporaryDir work(workTemplate());
        requireWorkFolder(work);
        VideoObjectRequest r;
        static_cast<ObjectAttributes &>(r) = a;
        // The plug-in chooses the study and series of each video.
        r.studyInstanceUID.clear();
        r.seriesInstanceUID.clear();
        r.videoPath = textArg(args, QStringLiteral("videoPath"));
        r.outputPath = work.filePath(QStringLiteral("video.dcm"));
        const QVariantMap uids = buildVideoObject(r);
        return uploadReply(storeObject(peer, tls, r.outputPath), uids);
    } catch (const PluginError &e) {
        return failureReply(e.message());
    }
}

void registerUploadOperations(PluginHost &host)
{
    // Wraps each call so it gets the TLS settings copied when the call is dispatched, and returns
    // its map as a QVariant. All four calls run in the association pool.
    const auto upload = [](QVariantMap (*call)(const ChannelArgs &, const TlsConfig &)) {
        return withTlsAtDispatch([call](const ChannelArgs &args, const TlsConfig &tls) { return QVariant(call(args, tls)); });
    };
    host.addBound(QStringLiteral("createPatient"), Pool::Association, upload(&createPatient));
    host.addBound(QStringLiteral("uploadImage"), Pool::Association, upload(&uploadImage));
    host.addBound(QStringLiteral("uploadMultiframe"), Pool::Association, upload(&uploadMultiframe));
    host.addBound(QStringLiteral("uploadVideo"), Pool::Association, upload(&uploadVideo));
}

}  // namespace dcmtk_plugin
