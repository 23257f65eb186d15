#include "plugins/dcmtk_bridge/native/grey_frames.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace dcmtk_plugin {

namespace {

// The read buffer stays with its pool thread between calls, so a slice costs
// no fresh pages; frames above this size are read into a buffer of their own.
constexpr size_t keptReadBufferBytes = 8u * 1024 * 1024;  // a 2048 x 2048 16-bit frame

bool isXRayAngiography(DcmDataset *dataset)
{
    // DCMTK treats the rescale of X-ray angiography objects apart.
    OFString sopClass;
    dataset->findAndGetOFString(DCM_SOPClassUID, sopClass);
    return sopClass.compare(0, 27, "1.2.840.10008.5.1.4.1.1.12.") == 0;
}

// What only DicomImage renders right: anything past a plain rescale and a
// linear window, and overlays, which may live in the pixel data's own bits.
bool needsDicomImage(DcmDataset *dataset, const GreyFrameRequest &r)
{
    const E_TransferSyntax xfer = dataset->getOriginalXfer();
    if (xfer != EXS_LittleEndianExplicit && xfer != EXS_LittleEndianImplicit) return true;
    if (gLocalByteOrder != EBO_LittleEndian) return true;
    if (r.bitsAllocated != 8 && r.bitsAllocated != 16) return true;
    if (r.bitsStored < 1 || r.bitsStored > r.bitsAllocated) return true;
    Uint16 highBit = 0;
    if (dataset->findAndGetUint16(DCM_HighBit, highBit).good() && highBit != r.bitsStored - 1) return true;
    Uint16 representation = 0;
    if (dataset->findAndGetUint16(DCM_PixelRepresentation, representation).good() && representation > 1) return true;
    OFString photometric;
    if (dataset->findAndGetOFString(DCM_PhotometricInterpretation, photometric).bad() ||
        (photometric != "MONOCHROME1" && photometric != "MONOCHROME2"))
        return true;
    for (const DcmTagKey &key : {DCM_ModalityLUTSequence, DCM_VOILUTSequence, DCM_VOILUTFunction,
                                 DCM_PresentationLUTShape})
        if (dataset->tagExists(key)) return true;
    if (isXRayAngiography(dataset)) return true;
    for (DcmObject *o = dataset->nextInContainer(nullptr); o; o = dataset->nextInContainer(o)) {
        const Uint16 group = o->getGTag();
        if (group >= 0x6000 && group <= 0x60FF) return true;
    }
    return false;
}

struct Rescale {
    double slope = 1.0;
    double intercept = 0.0;
    bool valid = true;
};

Rescale rescaleOf(DcmDataset *dataset)
{
    Rescale r;
    const bool hasSlope = dataset->tagExists(DCM_RescaleSlope);
    const bool hasIntercept = dataset->tagExists(DCM_RescaleIntercept);
    if (!hasSlope && !hasIntercept) return r;
    r.valid = hasSlope && hasIntercept && dataset->findAndGetFloat64(DCM_RescaleSlope, r.slope).good() &&
              dataset->findAndGetFloat64(DCM_RescaleIntercept, r.intercept).good() && r.slope != 0.0 &&
              std::isfinite(r.slope) && std::isfinite(r.intercept);
    return r;
}

// The modality value of a stored value, as DicomImage computes it: in double,
// then truncated to its whole-number representation.
double modalityValue(int stored, const Rescale &r)
{
    if (r.slope == 1.0 && r.intercept == 0.0) return stored;
    double v;
    if (r.slope == 1.0) v = double(stored) + r.intercept;
    else if (r.intercept == 0.0) v = double(stored) * r.slope;
    else v = double(stored) * r.slope + r.intercept;
    return double(qint64(v));
}

struct Window {
    double center = 0;
    double width = 0;
};

// The window to apply, or false when DicomImage would decide otherwise
// (a width below 1, which it refuses, or a file window it reads its own way).
bool windowFor(DcmDataset *dataset, const GreyFrameRequest &r, double minValue, double maxValue, Window &w)
{
    if (r.windowWidth > 0.0 && std::isfinite(r.windowWidth) && std::isfinite(r.windowCenter)) {
        if (r.windowWidth < 1.0) return false;
        w = {r.windowCenter, r.windowWidth};
        return true;
    }
    const bool hasCenter = dataset->tagExists(DCM_WindowCenter), hasWidth = dataset->tagExists(DCM_WindowWidth);
    if (hasCenter || hasWidth) {
        if (!hasCenter || !hasWidth) return false;
        if (dataset->findAndGetFloat64(DCM_WindowCenter, w.center, 0).bad() ||
            dataset->findAndGetFloat64(DCM_WindowWidth, w.width, 0).bad())
            return false;
        return std::isfinite(w.center) && std::isfinite(w.width) && w.width >= 1.0;
    }
    // The frame's value range, as DicomImage's min-max window.
    w = {(minValue + maxValue + 1) / 2, maxValue - minValue + 1};
    return true;
}

// DicomImage's linear VOI transformation to 8 bits, entry for entry (its
// table and its per-pixel loop use the same formula). MONOCHROME1 runs from
// white to black.
uchar windowed(double value, const Window &w, bool inverse)
{
    const double low = inverse ? 255.0 : 0.0, high = inverse ? 0.0 : 255.0;
    const double width1 = w.width - 1;
    const double leftBorder = w.center - 0.5 - width1 / 2;
    const double rightBorder = w.center - 0.5 + width1 / 2;
    const double outRange = high - low;
    const double offset = width1 == 0 ? 0 : (high - ((w.center - 0.5) / width1 + 0.5) * outRange);
    const double gradient = width1 == 0 ? 0 : outRange / width1;
    if (value <= leftBorder) return uchar(low);
    if (value > rightBorder) return uchar(high);
    return uchar(int(offset + value * gradient));
}

// A stored value: the bits below High Bit, sign-extended when signed
// (without a branch, so that the loops below stay tight).
struct StoredValue {
    unsigned mask;
    int signBit;  // 0 for unsigned values
    int operator()(unsigned raw) const { return int((raw & mask) ^ unsigned(signBit)) - signBit; }
};

template <typename Raw>
void valueRange(const Raw *raw, qsizetype count, const StoredValue value, int &minValue, int &maxValue)
{
    int lo = INT32_MAX, hi = INT32_MIN;
    for (qsizetype i = 0; i < count; ++i) {
        const int v = value(raw[i]);
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    minValue = lo;
    maxValue = hi;
}

template <typename Raw>
void lookUp(const Raw *raw, qsizetype count, const StoredValue value, const uchar *table, int first, uchar *target)
{
    for (qsizetype i = 0; i < count; ++i) target[i] = table[value(raw[i]) - first];
}

}  // namespace

bool renderGreyFrame(DcmDataset *dataset, const GreyFrameRequest &request, RenderedFrame &out)
{
    if (needsDicomImage(dataset, request)) return false;
    const Rescale rescale = rescaleOf(dataset);
    if (!rescale.valid) return false;
    const qsizetype pixels = qsizetype(request.rows) * request.columns;
    const size_t frameBytes = size_t(pixels) * size_t(request.bitsAllocated / 8);
    // A file whose data stops short of its last frame: DicomImage counts its
    // frames its own way.
    if (request.storedBytes < double(frameBytes) * double(request.frames)) return false;
    DcmElement *element = nullptr;
    if (dataset->findAndGetElement(DCM_PixelData, element).bad() || !element) return false;

    thread_local std::vector<uchar> kept;
    std::vector<uchar> own;
    std::vector<uchar> &buffer = frameBytes <= keptReadBufferBytes ? kept : own;
    if (buffer.size() < frameBytes) buffer.resize(frameBytes);
    const double offset = double(frameBytes) * double(request.frameIndex);
    if (offset + double(frameBytes) > double(UINT32_MAX)) return false;
    if (element->getPartialValue(buffer.data(), Uint32(offset), Uint32(frameBytes)).bad()) return false;

    Uint16 representation = 0;
    dataset->findAndGetUint16(DCM_PixelRepresentation, representation);
    const StoredValue value{(1u << request.bitsStored) - 1, representation == 1 ? 1 << (request.bitsStored - 1) : 0};
    const auto *raw8 = buffer.data();
    const auto *raw16 = reinterpret_cast<const Uint16 *>(buffer.data());
    int minStored = 0, maxStored = 0;
    if (request.bitsAllocated == 8) valueRange(raw8, pixels, value, minStored, maxStored);
    else valueRange(raw16, pixels, value, minStored, maxStored);

    const double a = modalityValue(minStored, rescale), b = modalityValue(maxStored, rescale);
    const double minValue = std::min(a, b), maxValue = std::max(a, b);
    // Past what DicomImage's 32-bit representation holds, its results differ.
    if (std::abs(minValue) > 1e9 || std::abs(maxValue) > 1e9) return false;
    Window window;
    if (!windowFor(dataset, request, minValue, maxValue, window)) return false;

    OFString photometric;
    dataset->findAndGetOFString(DCM_PhotometricInterpretation, photometric);
    const bool inverse = photometric == "MONOCHROME1";
    // One table over the frame's stored values: rescale and window at once.
    std::vector<uchar> table(size_t(maxStored - minStored) + 1);
    for (int v = minStored; v <= maxStored; ++v)
        table[size_t(v - minStored)] = windowed(modalityValue(v, rescale), window, inverse);

    out.data = QByteArray(pixels, Qt::Uninitialized);
    auto *target = reinterpret_cast<uchar *>(out.data.data());
    if (request.bitsAllocated == 8) lookUp(raw8, pixels, value, table.data(), minStored, target);
    else lookUp(raw16, pixels, value, table.data(), minStored, target);
    out.samplesPerPixel = 1;
    out.totalFrames = request.frames;
    return true;
}

}  // namespace dcmtk_plugin
