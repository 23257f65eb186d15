/*
 * Turns an ImageSpec into a DICOM file with DCMTK. writeImage sets the identifiers, patient and
 * geometry attributes, any optional rescale and window values, and extra attributes by keyword. It
 * then packs native pixel data from spec.pixel and saves the file as explicit VR little endian.
 * The two compressed writers first call writeImage with pixel data off, load that file back, and
 * replace its Pixel Data with an encapsulated sequence: OpenJPEG code streams made per frame by
 * encodeFrame, or a caller-given baseline JPEG stream. Each writer returns the file's path, or an
 * empty string on failure.
 */
#include "support/dicom_fixtures.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <openjpeg.h>

#include <QDir>
#include <QFile>

#include <cstring>
#include <memory>
#include <vector>

namespace dicom_fixtures {

namespace {

QByteArray newUid()
{
    // DICOM UIDs are at most 64 characters, so 100 bytes leave room for the terminator.
    char uid[100];
    dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
    return QByteArray(uid);
}

// Each call makes a fresh UID for an empty field, so two files written from one spec with empty
// study and series UIDs land in different studies and series.
QByteArray orNewUid(const QString &uid) { return uid.isEmpty() ? newUid() : uid.toLatin1(); }

// Writes up to ten significant digits with no trailing zeros: -1024 gives "-1024" and 0.5 gives
// "0.5".
QByteArray number(double value) { return QByteArray::number(value, 'g', 10); }

// An in-memory sink for the OpenJPEG stream: `bytes` grows as needed, and `at` is the write
// position, which skip and seek can move.
struct Output {
    std::vector<Uint8> bytes;
    size_t at = 0;
};

OPJ_SIZE_T writeOut(void *buffer, OPJ_SIZE_T n, void *user)
{
    auto *o = static_cast<Output *>(user);
    // The buffer grows only when a write passes its end, so a write after a backward seek
    // overwrites earlier bytes in place.
    if (o->at + n > o->bytes.size()) o->bytes.resize(o->at + n);
    std::memcpy(o->bytes.data() + o->at, buffer, n);
    o->at += n;
    return n;
}

OPJ_OFF_T skipOut(OPJ_OFF_T n, void *user)
{
    auto *o = static_cast<Output *>(user);
    o->at += size_t(n);
    // A skip past the end zero-fills the gap, which keeps `at` inside the buffer for the next
    // write.
    if (o->at > o->bytes.size()) o->bytes.resize(o->at);
    return n;
}

OPJ_BOOL seekOut(OPJ_OFF_T to, void *user)
{
    static_cast<Output *>(user)->at = size_t(to);
    return OPJ_TRUE;
}

// One lossless code stream of a frame.
std::vector<Uint8> encodeFrame(const ImageSpec &spec, int frame)
{
    // Uses one grey component at full resolution, with precision and signedness taken from the
    // spec, so the code stream declares the same depth as the header.
    opj_image_cmptparm_t component{};
    component.dx = component.dy = 1;
    component.w = OPJ_UINT32(spec.columns);
    component.h = OPJ_UINT32(spec.rows);
    component.prec = OPJ_UINT32(spec.bitsStored);
    component.sgnd = OPJ_UINT32(spec.pixelRepresentation);
    std::unique_ptr<opj_image_t, void (*)(opj_image_t *)> image(opj_image_create(1, &component, OPJ_CLRSPC_GRAY),
                                                               opj_image_destroy);
    image->x1 = OPJ_UINT32(spec.columns);
    image->y1 = OPJ_UINT32(spec.rows);
    // OpenJPEG holds samples row by row as 32-bit ints, so values go in exactly as spec.pixel
    // returns them.
    for (int y = 0; y < spec.rows; ++y)
        for (int x = 0; x < spec.columns; ++x) image->comps[0].data[y * spec.columns + x] = spec.pixel(x, y, frame, 0);
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    // One quality layer with rate 0 sets no compression target, which with the default reversible
    // wavelet gives a lossless stream.
    parameters.tcp_rates[0] = 0;
    parameters.cp_disto_alloc = 1;
    std::unique_ptr<opj_codec_t, void (*)(opj_codec_t *)> codec(opj_create_compress(OPJ_CODEC_J2K), opj_destroy_codec);
    Output out;
    std::unique_ptr<opj_stream_t, void (*)(opj_stream_t *)> stream(opj_stream_create(1 << 16, OPJ_FALSE),
                                                                   opj_stream_destroy);
    opj_stream_set_user_data(stream.get(), &out, nullptr);
    opj_stream_set_write_function(stream.get(), writeOut);
    opj_stream_set_skip_function(stream.get(), skipOut);
    opj_stream_set_seek_function(stream.get(), seekOut);
    // Any failing encoder stage yields an empty vector, which the caller treats as failure.
    if (!opj_setup_encoder(codec.get(), &parameters, image.get()) ||
        !opj_start_compress(codec.get(), image.get(), stream.get()) || !opj_encode(codec.get(), stream.get()) ||
        !opj_end_compress(codec.get(), stream.get()))
        return {};
    return out.bytes;
}

}  // namespace

ImageSpec ctSlice()
{
    ImageSpec s;
    s.sopClassUid = QStringLiteral("1.2.840.10008.5.1.4.1.1.2");
    s.modality = QStringLiteral("CT");
    s.rows = s.columns = 64;
    s.bitsAllocated = s.bitsStored = 16;
    s.pixelRepresentation = 1;
    s.rescaleSlope = 1.0;
    s.rescaleIntercept = -1024.0;
    s.windowCenter = 40.0;
    s.windowWidth = 400.0;
    // At x = 0 the stored value is 824, which is HU -200 after the intercept. At x = 63 it is
    // 1454, which is HU 430.
    s.pixel = [](int x, int, int, int) { return 10 * x - 200 + 1024; };
    return s;
}

ImageSpec mrSlice()
{
    ImageSpec s;
    s.sopClassUid = QStringLiteral("1.2.840.10008.5.1.4.1.1.4");
    s.modality = QStringLiteral("MR");
    s.rows = s.columns = 64;
    s.bitsAllocated = 16;
    s.bitsStored = 12;
    // The largest value, 63 * 64 + 63 = 4095, just fits in 12 stored bits.
    s.pixel = [](int x, int y, int, int) { return x * 64 + y; };
    return s;
}

ImageSpec multiFrame()
{
    ImageSpec s;
    s.rows = s.columns = 32;
    s.frames = 3;
    s.bitsAllocated = s.bitsStored = 8;
    // Frame 2 at x = 31 gives 131, still within 8 bits, and each frame sits 50 above the one
    // before.
    s.pixel = [](int x, int, int frame, int) { return x + 50 * frame; };
    return s;
}

ImageSpec colourImage()
{
    ImageSpec s;
    s.photometric = QStringLiteral("RGB");
    s.rows = 16;
    s.columns = 24;
    s.samplesPerPixel = 3;
    s.bitsAllocated = s.bitsStored = 8;
    // Red reaches 230 at x = 23 and green 150 at y = 15, while blue stays at 200.
    s.pixel = [](int x, int y, int, int sample) { return sample == 0 ? 10 * x : sample == 1 ? 10 * y : 200; };
    return s;
}

ImageSpec monochrome1()
{
    ImageSpec s;
    s.modality = QStringLiteral("CR");
    s.photometric = QStringLiteral("MONOCHROME1");
    s.rows = s.columns = 32;
    s.bitsAllocated = s.bitsStored = 8;
    s.pixel = [](int x, int, int, int) { return 8 * x; };
    return s;
}

QString writeImage(const QString &folder, const QString &fileName, const ImageSpec &spec)
{
    DcmFileFormat file;
    DcmDataset *d = file.getDataset();
    const QByteArray sopInstance = orNewUid(spec.sopInstanceUid);
    d->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    d->putAndInsertString(DCM_SOPClassUID, spec.sopClassUid.toLatin1().constData());
    d->putAndInsertString(DCM_SOPInstanceUID, sopInstance.constData());
    d->putAndInsertString(DCM_StudyInstanceUID, orNewUid(spec.studyInstanceUid).constData());
    d->putAndInsertString(DCM_SeriesInstanceUID, orNewUid(spec.seriesInstanceUid).constData());
    d->putAndInsertString(DCM_Modality, spec.modality.toLatin1().constData());
    d->putAndInsertString(DCM_PatientName, spec.patientName.toUtf8().constData());
    d->putAndInsertString(DCM_PatientID, spec.patientId.toUtf8().constData());
    d->putAndInsertString(DCM_StudyDate, "20240101");
    d->putAndInsertString(DCM_SeriesNumber, "1");
    d->putAndInsertString(DCM_InstanceNumber, "1");
    d->putAndInsertUint16(DCM_Rows, Uint16(spec.rows));
    d->putAndInsertUint16(DCM_Columns, Uint16(spec.columns));
    d->putAndInsertUint16(DCM_SamplesPerPixel, Uint16(spec.samplesPerPixel));
    d->putAndInsertString(DCM_PhotometricInterpretation, spec.photometric.toLatin1().constData());
    // Planar configuration 0 interleaves the samples of each pixel, which matches the packing
    // loops below, where the sample index varies fastest.
    if (spec.samplesPerPixel > 1) d->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    d->putAndInsertUint16(DCM_BitsAllocated, Uint16(spec.bitsAllocated));
    d->putAndInsertUint16(DCM_BitsStored, Uint16(spec.bitsStored));
    // The high bit is the top stored bit, so 12 bits stored gives 11.
    d->putAndInsertUint16(DCM_HighBit, Uint16(spec.bitsStored - 1));
    d->putAndInsertUint16(DCM_PixelRepresentation, Uint16(spec.pixelRepresentation));
    if (spec.frames > 1) d->putAndInsertString(DCM_NumberOfFrames, QByteArray::number(spec.frames).constData());
    // These checks test whether a value is present, not its size, so a slope set to 0 is still
    // written.
    if (spec.rescaleSlope) d->putAndInsertString(DCM_RescaleSlope, number(*spec.rescaleSlope).constData());
    if (spec.rescaleIntercept)
        d->putAndInsertString(DCM_RescaleIntercept, number(*spec.rescaleIntercept).constData());
    if (spec.windowCenter) d->putAndInsertString(DCM_WindowCenter, number(*spec.windowCenter).constData());
    if (spec.windowWidth) d->putAndInsertString(DCM_WindowWidth, number(*spec.windowWidth).constData());
    for (const auto &a : spec.attributes) {
        DcmTag tag;
        // An unknown keyword, or a value DCMTK refuses, returns an empty path before any file is
        // saved.
        if (DcmTag::findTagFromName(a.first.toLatin1().constData(), tag).bad()) return {};
        if (d->putAndInsertString(tag, a.second.toUtf8().constData()).bad()) return {};
    }

    if (spec.rawPixelData) {
        QByteArray raw = *spec.rawPixelData;
        // DICOM values need an even length, so an odd raw buffer gets one zero byte; for example,
        // 9 bytes become 10.
        if (raw.size() & 1) raw.append('\0');
        d->putAndInsertUint8Array(DCM_PixelData, reinterpret_cast<const Uint8 *>(raw.constData()),
                                  static_cast<unsigned long>(raw.size()));
    } else if (spec.writePixelData) {
        const size_t perSample = spec.bitsAllocated <= 8 ? 1 : 2;
        const size_t count = size_t(spec.rows) * spec.columns * spec.samplesPerPixel * spec.frames;
        if (perSample == 1) {
            // Pads an odd byte count with one zero, so 3 x 3 pixels with one sample and one frame
            // give 10 bytes.
            std::vector<Uint8> pixels(count + (count & 1), 0);
            size_t i = 0;
            // Packs in the order frame, row, column, sample, with the last varying fastest.
            for (int f = 0; f < spec.frames; ++f)
                for (int y = 0; y < spec.rows; ++y)
                    for (int x = 0; x < spec.columns; ++x)
                        for (int s = 0; s < spec.samplesPerPixel; ++s) pixels[i++] = Uint8(spec.pixel(x, y, f, s));
            d->putAndInsertUint8Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
        } else {
            std::vector<Uint16> pixels(count, 0);
            size_t i = 0;
            for (int f = 0; f < spec.frames; ++f)
                for (int y = 0; y < spec.rows; ++y)
                    for (int x = 0; x < spec.columns; ++x)
                        for (int s = 0; s < spec.samplesPerPixel; ++s) pixels[i++] = Uint16(spec.pixel(x, y, f, s));
            d->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
        }
    }

    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(fileName);
    const OFCondition cond = file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit);
    return cond.good() ? path : QString();
}

QString writeJpeg2000Image(const QString &folder, const QString &fileName, const ImageSpec &spec,
                           int fragmentsPerFrame)
{
    // The header is written alone first, with no Pixel Data, and is then reloaded so an
    // encapsulated sequence can be attached.
    ImageSpec header = spec;
    header.writePixelData = false;
    header.rawPixelData.reset();
    const QString plain = writeImage(folder, fileName, header);
    // Only single-sample images are encoded; any other spec returns an empty path.
    if (plain.isEmpty() || spec.samplesPerPixel != 1) return {};
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(plain).constData()).bad()) return {};
    auto *sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
    sequence->insert(new DcmPixelItem(DCM_PixelItemTag));  // empty offset table
    for (int f = 0; f < spec.frames; ++f) {
        std::vector<Uint8> stream = encodeFrame(spec, f);
        if (stream.empty()) {
            delete sequence;
            return {};
        }
        // Pads an odd code stream with one zero byte, so the frame's fragments add up to an even
        // length.
        if (stream.size() & 1) stream.push_back(0);
        // Cuts at even offsets; fragments hold even byte counts.
        const size_t pieces = size_t(std::max(1, fragmentsPerFrame));
        size_t start = 0;
        for (size_t p = 0; p < pieces; ++p) {
            // The last piece takes the rest of the stream. A 1002-byte stream in 3 pieces cuts at
            // 334 and 668. A 4-byte stream in 3 pieces has a first cut at 0, which the next line
            // skips, leaving two fragments.
            size_t end = p + 1 == pieces ? stream.size() : (stream.size() * (p + 1) / pieces) & ~size_t(1);
            if (end <= start) continue;
            auto *item = new DcmPixelItem(DCM_PixelItemTag);
            item->putUint8Array(stream.data() + start, Uint32(end - start));
            sequence->insert(item);
            start = end;
        }
    }
    auto *pixelData = new DcmPixelData(DCM_PixelData);
    // The pixel data takes the sequence as its original representation, and the dataset insert
    // (with replace on) takes the pixel data, so neither is deleted here.
    pixelData->putOriginalRepresentation(EXS_JPEG2000LosslessOnly, nullptr, sequence);
    file.getDataset()->insert(pixelData, OFTrue);
    // Saves over the header file under the JPEG 2000 lossless transfer syntax, so the returned
    // path matches the header's path.
    const OFCondition cond = file.saveFile(QFile::encodeName(plain).constData(), EXS_JPEG2000LosslessOnly);
    return cond.good() ? plain : QString();
}

QString writeJpegBaselineImage(const QString &folder, const QString &fileName, const ImageSpec &spec,
                               const QByteArray &stream)
{
    ImageSpec header = spec;
    header.writePixelData = false;
    header.rawPixelData.reset();
    const QString plain = writeImage(folder, fileName, header);
    if (plain.isEmpty()) return {};
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(plain).constData()).bad()) return {};
    // An odd stream gets one zero byte, so every fragment has an even length.
    QByteArray even = stream;
    if (even.size() & 1) even.append('\0');
    auto *sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
    sequence->insert(new DcmPixelItem(DCM_PixelItemTag));  // empty offset table
    // Writes at least one fragment even when frames is 0 or negative, and each fragment holds the
    // same stream.
    for (int f = 0; f < std::max(1, spec.frames); ++f) {
        auto *item = new DcmPixelItem(DCM_PixelItemTag);
        item->putUint8Array(reinterpret_cast<const Uint8 *>(even.constData()), Uint32(even.size()));
        sequence->insert(item);
    }
    auto *pixelData = new DcmPixelData(DCM_PixelData);
    pixelData->putOriginalRepresentation(EXS_JPEGProcess1, nullptr, sequence);
    file.getDataset()->insert(pixelData, OFTrue);
    const OFCondition cond = file.saveFile(QFile::encodeName(plain).constData(), EXS_JPEGProcess1);
    return cond.good() ? plain : QString();
}

}  // namespace dicom_fixtures
