/*
 * Reads the declared pixel geometry and the stored pixel data of a data set, then checks them
 * against each other and against fixed bounds before anything is decoded. pixelGeometry gives the
 * declared frame shape. storedPixels measures what the Pixel Data element holds, capped by the
 * file size. frameSizeProblem bounds one decoded frame, and pixelDataShortfall compares the frame
 * claim with the stored bytes or fragments. Both checks return an empty string when the data
 * passes and a message otherwise.
 */
#include "plugins/dcmtk_bridge/native/pixel_limits.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include <algorithm>
#include <cmath>

namespace dcmtk_plugin {

namespace {

bool isLosslessJpeg(E_TransferSyntax xfer)
{
    return xfer == EXS_JPEGProcess14 || xfer == EXS_JPEGProcess14SV1 || xfer == EXS_JPEGProcess15 ||
           xfer == EXS_JPEGProcess28 || xfer == EXS_JPEGProcess29;
}

bool isDctJpeg(E_TransferSyntax xfer)
{
    // Takes the enumerators from EXS_JPEGProcess1 to EXS_JPEGProcess14SV1 in DCMTK's declared
    // order and drops the lossless ones, so the result depends on that enumeration's ordering.
    return xfer >= EXS_JPEGProcess1 && xfer <= EXS_JPEGProcess14SV1 && !isLosslessJpeg(xfer);
}

// The fewest bytes any stream of the coding spends on one frame; 0 where
// there is no useful floor.
double leastFrameBytes(const PixelGeometry &g, E_TransferSyntax xfer)
{
    // One bit per started 8 x 8 block: a 512 x 512 frame has 64 x 64 blocks, so it needs at least
    // 512 bytes.
    if (isDctJpeg(xfer)) return std::ceil(g.columns / 8.0) * std::ceil(g.rows / 8.0) / 8.0;
    if (isLosslessJpeg(xfer)) return double(g.rows) * g.columns * g.samples / 8.0;
    if (xfer == EXS_JPEGLSLossless || xfer == EXS_JPEGLSLossy) return double(g.rows) / 8.0;
    // 64 bytes for the RLE header plus two bytes for every 128 bytes of the uncompressed frame.
    if (xfer == EXS_RLELossless) return 64.0 + uncompressedFrameBytes(g) / 64.0;
    return 0.0;
}

}  // namespace

PixelGeometry pixelGeometry(DcmDataset *dataset)
{
    PixelGeometry g;
    Uint16 value = 0;
    if (dataset->findAndGetUint16(DCM_Rows, value).good()) g.rows = value;
    if (dataset->findAndGetUint16(DCM_Columns, value).good()) g.columns = value;
    if (dataset->findAndGetUint16(DCM_BitsAllocated, value).good()) g.bitsAllocated = value;
    value = 1;
    dataset->findAndGetUint16(DCM_SamplesPerPixel, value);
    g.samples = value;
    OFString photometric;
    dataset->findAndGetOFString(DCM_PhotometricInterpretation, photometric);
    // Trimmed because a code string may carry a padding space. Only the _422 and _420 suffixes
    // change the stored sample count; for example, YBR_FULL_422 gives 2.0.
    const QString pi = QString::fromLatin1(photometric.c_str()).trimmed();
    if (pi.endsWith(QLatin1String("_422")))
        g.storedSamplesPerPixel = 2.0;
    else if (pi.endsWith(QLatin1String("_420")))
        g.storedSamplesPerPixel = 1.5;
    else
        g.storedSamplesPerPixel = g.samples;
    return g;
}

double uncompressedFrameBytes(const PixelGeometry &g)
{
    // Uses the stored samples and Bits Allocated, rounded up. A 3 x 3 frame with one sample of 12
    // bits gives 13.5, so 14 bytes.
    return std::ceil(double(g.rows) * g.columns * g.storedSamplesPerPixel * g.bitsAllocated / 8.0);
}

QString frameSizeProblem(const PixelGeometry &g)
{
    // Each sample counts as at least one byte. A 16384 x 16384 frame with 3 samples of 8 bits is
    // about 805 million bytes and passes. At 16 bits it is about 1.6 billion bytes, above the 1
    // GiB bound, and is refused.
    const double decoded = double(g.rows) * g.columns * g.samples * std::max(g.bitsAllocated, 8) / 8.0;
    if (g.rows > maxFrameSide || g.columns > maxFrameSide || decoded > maxFrameBytes)
        return QStringLiteral("A frame of %1 x %2 pixels (%3 samples of %4 bits) is too large: at most %5 on a side "
                              "and %6 MB are decoded")
            .arg(g.columns)
            .arg(g.rows)
            .arg(g.samples)
            .arg(g.bitsAllocated)
            .arg(maxFrameSide)
            .arg(qint64(maxFrameBytes / 1048576.0));
    return {};
}

StoredPixels storedPixels(DcmDataset *dataset, qint64 fileSize)
{
    StoredPixels s;
    DcmElement *element = nullptr;
    if (dataset->findAndGetElement(DCM_PixelData, element).bad() || !element) return s;
    s.present = true;
    auto *pixelData = static_cast<DcmPixelData *>(element);
    DcmPixelSequence *sequence = nullptr;
    const E_TransferSyntax xfer = dataset->getOriginalXfer();
    if (DcmXfer(xfer).isEncapsulated() &&
        pixelData->getEncapsulatedRepresentation(xfer, nullptr, sequence).good() && sequence) {
        s.encapsulated = true;
        // Item 0 is the offset table, so counting starts at 1. A fragment of undefined length adds
        // neither to the count nor to the bytes.
        for (unsigned long i = 1; i < sequence->card(); ++i) {
            DcmPixelItem *item = nullptr;
            if (sequence->getItem(item, i).bad() || !item) continue;
            const Uint32 length = item->getLengthField();
            if (length == DCM_UndefinedLength) continue;
            ++s.fragments;
            s.bytes += length;
        }
    } else {
        const Uint32 length = element->getLengthField();
        // An undefined length on native pixel data counts as no bytes, so any claimed frame then
        // fails the shortfall check.
        s.bytes = length == DCM_UndefinedLength ? 0.0 : double(length);
    }
    // A deflated file is read whole, so its lengths are what was inflated.
    if (fileSize >= 0 && xfer != EXS_DeflatedLittleEndianExplicit) s.bytes = std::min(s.bytes, double(fileSize));
    return s;
}

QString pixelDataShortfall(const PixelGeometry &g, const StoredPixels &stored, E_TransferSyntax xfer, qint64 frames)
{
    if (!stored.present) return QStringLiteral("The file has no pixel data");
    const QString claim = QStringLiteral("%1 frame%2 of %3 x %4 pixels")
                              .arg(frames)
                              .arg(frames == 1 ? "" : "s")
                              .arg(g.columns)
                              .arg(g.rows);
    if (!stored.encapsulated) {
        // Native data must hold every frame in full. For example, 10 frames of 512 x 512 with 16
        // bits allocated need 5,242,880 bytes.
        const double needed = uncompressedFrameBytes(g) * double(frames);
        if (stored.bytes < needed)
            return QStringLiteral("The pixel data (%1 bytes) cannot hold %2 (%3 bytes)")
                .arg(qint64(stored.bytes))
                .arg(claim)
                .arg(qint64(needed));
        return {};
    }
    // Each frame begins a fragment of its own.
    if (stored.fragments < frames)
        return QStringLiteral("The compressed pixel data (%1 fragment%2) cannot hold %3")
            .arg(stored.fragments)
            .arg(stored.fragments == 1 ? "" : "s")
            .arg(claim);
    // JPEG 2000 and any unlisted syntax have a floor of 0, so only the fragment count limits them.
    // For comparison, 10 baseline JPEG frames of 512 x 512 need at least 5120 bytes.
    const double least = leastFrameBytes(g, xfer) * double(frames);
    if (stored.bytes < least)
        return QStringLiteral("The compressed pixel data (%1 bytes) cannot hold %2").arg(qint64(stored.bytes)).arg(claim);
    return {};
}

}  // namespace dcmtk_plugin
