/*
 * Plugs a JPEG 2000 decoder into DCMTK's codec list, with OpenJPEG doing the decoding. DCMTK calls
 * decode for the whole pixel data or decodeFrame for a single frame; both read the image geometry
 * from the enclosing dataset, gather a frame's fragments into one code stream and have
 * decodeCodeStream write its samples into the caller's buffer. Encoding is refused, and
 * canChangeCoding only admits a change from JPEG 2000 to an unencapsulated syntax.
 * alignWithCodeStream is separate: it rewrites Pixel Representation, Bits Stored and High Bit from
 * the first code stream's SIZ header. registerJpeg2000Decoder registers the decoder at most once
 * per process.
 */
#include "plugins/dcmtk_bridge/native/jpeg2000_codec.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcerror.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmdata/dcvrpobw.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dcmtk_plugin {

namespace {

// Largest decoded frame we accept; a damaged header must not make us allocate
// gigabytes.
constexpr size_t maxFrameBytes = size_t(1) << 30;

OFCondition failure(const std::string &text)
{
    // Module 0x4a0 is unused by DCMTK itself; the text is what the caller sees.
    return makeOFCondition(0x4a0, 1, OF_error, text.c_str());
}

// The four JPEG 2000 transfer syntaxes: lossless-only and lossy, single and multicomponent. The
// same test limits canChangeCoding and alignWithCodeStream.
bool isJpeg2000(E_TransferSyntax xfer)
{
    return xfer == EXS_JPEG2000LosslessOnly || xfer == EXS_JPEG2000 ||
           xfer == EXS_JPEG2000MulticomponentLosslessOnly || xfer == EXS_JPEG2000Multicomponent;
}

// Holds no settings; it and the representation parameter below are the objects registered with the
// decoder.
class Jpeg2000CodecParameter : public DcmCodecParameter {
public:
    DcmCodecParameter *clone() const override { return new Jpeg2000CodecParameter(*this); }
    const char *className() const override { return "Jpeg2000CodecParameter"; }
};

class Jpeg2000RepresentationParameter : public DcmRepresentationParameter {
public:
    DcmRepresentationParameter *clone() const override { return new Jpeg2000RepresentationParameter(*this); }
    const char *className() const override { return "Jpeg2000RepresentationParameter"; }
    // Having no settings, two parameters are equal whenever they are of the same class, compared
    // by class name.
    OFBool operator==(const DcmRepresentationParameter &arg) const override
    {
        return std::strcmp(arg.className(), className()) == 0;
    }
};

// The start of a JPEG 2000 code stream (SOC, SIZ) or of a JP2 file.
bool startsCodeStream(const Uint8 *data, Uint32 length)
{
    static const Uint8 jp2[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20};
    // Only the first two bytes are checked, so any fragment that happens to start with them counts
    // as the start of a frame.
    if (length >= 2 && data[0] == 0xFF && data[1] == 0x4F) return true;
    return length >= sizeof(jp2) && std::memcmp(data, jp2, sizeof(jp2)) == 0;
}

struct Fragment {
    Uint8 *data = nullptr;
    Uint32 length = 0;
};

// Returns an empty Fragment when the item is missing or its bytes cannot be had. A zero-length
// item keeps a null pointer, so callers that test data skip it.
Fragment fragmentAt(DcmPixelSequence *seq, unsigned long index)
{
    Fragment f;
    DcmPixelItem *item = nullptr;
    if (seq->getItem(item, index).good() && item) {
        f.length = item->getLength();
        if (f.length > 0 && item->getUint8Array(f.data).bad()) f = Fragment();
    }
    return f;
}

// Finds the first fragment of the frame: from the offset table when DCMTK can
// use it, else by counting fragments that begin a code stream.
OFCondition firstFragmentOf(Uint32 frameNo, Sint32 frames, DcmPixelSequence *seq, Uint32 &first)
{
    // Index 0 of a pixel sequence is the offset table, so a start fragment of 0 is no usable
    // answer and the scan below runs instead.
    if (DcmCodec::determineStartFragment(frameNo, frames, seq, first).good() && first > 0) return EC_Normal;
    Uint32 seen = 0;
    const unsigned long count = seq->card();
    // Frame n is the (n+1)th fragment that starts a code stream; for frameNo 2 that is the third
    // such fragment after the offset table.
    for (unsigned long i = 1; i < count; ++i) {
        const Fragment f = fragmentAt(seq, i);
        if (!f.data || !startsCodeStream(f.data, f.length)) continue;
        if (seen == frameNo) {
            first = Uint32(i);
            return EC_Normal;
        }
        ++seen;
    }
    return failure("JPEG 2000 frame " + std::to_string(frameNo) + " not found in the pixel data");
}

struct MemoryStream {
    const Uint8 *data;
    OPJ_SIZE_T size;
    OPJ_SIZE_T offset;
};

OPJ_SIZE_T readStream(void *buffer, OPJ_SIZE_T bytes, void *user)
{
    auto *m = static_cast<MemoryStream *>(user);
    // Returning (OPJ_SIZE_T)-1 is how OpenJPEG learns that the stream has ended.
    if (m->offset >= m->size) return OPJ_SIZE_T(-1);
    const OPJ_SIZE_T n = std::min(bytes, m->size - m->offset);
    std::memcpy(buffer, m->data + m->offset, n);
    m->offset += n;
    return n;
}

OPJ_OFF_T skipStream(OPJ_OFF_T bytes, void *user)
{
    auto *m = static_cast<MemoryStream *>(user);
    // Skips are clamped to the buffer in both directions, and the distance actually moved is
    // returned, negative for backward skips.
    if (bytes < 0) {
        const OPJ_SIZE_T back = std::min(OPJ_SIZE_T(-bytes), m->offset);
        m->offset -= back;
        return -OPJ_OFF_T(back);
    }
    const OPJ_SIZE_T n = std::min(OPJ_SIZE_T(bytes), m->size - m->offset);
    m->offset += n;
    return OPJ_OFF_T(n);
}

OPJ_BOOL seekStream(OPJ_OFF_T to, void *user)
{
    auto *m = static_cast<MemoryStream *>(user);
    // Seeking to exactly the end is allowed; any offset past it fails.
    if (to < 0 || OPJ_SIZE_T(to) > m->size) return OPJ_FALSE;
    m->offset = OPJ_SIZE_T(to);
    return OPJ_TRUE;
}

void keepError(const char *message, void *user)
{
    auto *text = static_cast<std::string *>(user);
    // Only the first error is kept, without trailing line breaks, so failure texts name the first
    // cause OpenJPEG reported.
    if (text->empty() && message) {
        *text = message;
        while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
    }
}

void ignoreMessage(const char *, void *) {}

struct Geometry {
    Uint16 rows = 0;
    Uint16 columns = 0;
    Uint16 samples = 1;
    Uint16 bitsAllocated = 0;
    Uint16 planar = 0;
    Sint32 frames = 1;
    OFString photometric;
};

OFCondition readGeometry(DcmItem *dataset, Geometry &g)
{
    if (!dataset) return failure("no dataset around the JPEG 2000 pixel data");
    // Rows, Columns and Bits Allocated are required. Samples per Pixel, Planar Configuration and
    // the photometric interpretation fall back to 1, 0 and empty. Number of Frames is used only
    // when positive.
    if (dataset->findAndGetUint16(DCM_Rows, g.rows).bad() ||
        dataset->findAndGetUint16(DCM_Columns, g.columns).bad() ||
        dataset->findAndGetUint16(DCM_BitsAllocated, g.bitsAllocated).bad())
        return failure("Rows, Columns or Bits Allocated missing");
    dataset->findAndGetUint16(DCM_SamplesPerPixel, g.samples);
    dataset->findAndGetUint16(DCM_PlanarConfiguration, g.planar);
    dataset->findAndGetOFString(DCM_PhotometricInterpretation, g.photometric);
    Sint32 frames = 1;
    if (dataset->findAndGetSint32(DCM_NumberOfFrames, frames).good() && frames > 0) g.frames = frames;
    if (g.bitsAllocated != 8 && g.bitsAllocated != 16)
        return failure("JPEG 2000 with " + std::to_string(g.bitsAllocated) + " bits allocated is not supported");
    if (g.samples != 1 && g.samples != 3)
        return failure("JPEG 2000 with " + std::to_string(g.samples) + " samples per pixel is not supported");
    return EC_Normal;
}

size_t frameBytes(const Geometry &g)
{
    // For example, 512 rows, 512 columns, one sample and 16 bits allocated give 512 * 512 * 1 * 2
    // = 524288 bytes.
    return size_t(g.rows) * g.columns * g.samples * (g.bitsAllocated / 8);
}

// The colour model of the decoded samples: OpenJPEG undoes the reversible or
// irreversible component transform itself, so such images come out as RGB.
OFString decodedColorModel(const OFString &photometric)
{
    if (photometric == "YBR_RCT" || photometric == "YBR_ICT") return "RGB";
    return photometric;
}

// out must hold frameBytes(g). Size and component count are checked before the costly decode;
// components past g.samples are ignored.
OFCondition decodeCodeStream(const std::vector<Uint8> &stream, const Geometry &g, Uint8 *out)
{
    // A stream that does not open with the code-stream start bytes goes to the JP2 reader, and one
    // shorter than two bytes goes to the J2K reader.
    const bool jp2 = stream.size() >= 2 && !(stream[0] == 0xFF && stream[1] == 0x4F);
    std::unique_ptr<opj_codec_t, void (*)(opj_codec_t *)> codec(
        opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K), opj_destroy_codec);
    if (!codec) return failure("OpenJPEG could not create a decoder");
    std::string error;
    opj_set_error_handler(codec.get(), keepError, &error);
    opj_set_warning_handler(codec.get(), ignoreMessage, nullptr);
    opj_set_info_handler(codec.get(), ignoreMessage, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters)) return failure("OpenJPEG rejected the decoder set-up");

    MemoryStream memory{stream.data(), stream.size(), 0};
    std::unique_ptr<opj_stream_t, void (*)(opj_stream_t *)> input(opj_stream_create(1 << 16, OPJ_TRUE),
                                                                  opj_stream_destroy);
    if (!input) return failure("OpenJPEG could not create a stream");
    // memory lives on this function's stack and outlives the stream, so no free function is
    // passed.
    opj_stream_set_user_data(input.get(), &memory, nullptr);
    opj_stream_set_user_data_length(input.get(), stream.size());
    opj_stream_set_read_function(input.get(), readStream);
    opj_stream_set_skip_function(input.get(), skipStream);
    opj_stream_set_seek_function(input.get(), seekStream);

    opj_image_t *raw = nullptr;
    const bool header = opj_read_header(input.get(), codec.get(), &raw);
    // Wrapped before the header result is checked, so an image OpenJPEG created is destroyed on
    // every return path.
    std::unique_ptr<opj_image_t, void (*)(opj_image_t *)> image(raw, opj_image_destroy);
    if (!header || !image) return failure("JPEG 2000 header unreadable" + (error.empty() ? "" : ": " + error));
    if (image->x1 - image->x0 != g.columns || image->y1 - image->y0 != g.rows)
        return failure("JPEG 2000 image size " + std::to_string(image->x1 - image->x0) + "x" +
                       std::to_string(image->y1 - image->y0) + " differs from Rows and Columns");
    if (image->numcomps < g.samples)
        return failure("JPEG 2000 stream has " + std::to_string(image->numcomps) + " components, " +
                       std::to_string(g.samples) + " expected");
    if (!opj_decode(codec.get(), input.get(), image.get()) || !opj_end_decompress(codec.get(), input.get()))
        return failure("JPEG 2000 decoding failed" + (error.empty() ? "" : ": " + error));

    const size_t pixels = size_t(g.rows) * g.columns;
    for (Uint16 c = 0; c < g.samples; ++c) {
        const opj_image_comp_t &comp = image->comps[c];
        // A subsampled component has a smaller w or h than the frame, which the interleaving below
        // cannot place.
        if (!comp.data || comp.w != g.columns || comp.h != g.rows)
            return failure("JPEG 2000 component " + std::to_string(c) + " is subsampled or empty");
        // The casts below keep the low bits, so a signed sample comes out as a two's-complement
        // value of the allocated width.
        if (comp.prec > g.bitsAllocated)
            return failure("JPEG 2000 precision " + std::to_string(comp.prec) + " exceeds Bits Allocated");
    }
    // Samples land in the planar configuration the dataset declares.
    for (Uint16 c = 0; c < g.samples; ++c) {
        const OPJ_INT32 *src = image->comps[c].data;
        if (g.bitsAllocated == 8) {
            for (size_t i = 0; i < pixels; ++i) {
                // For a 2 x 2 RGB frame, green (c = 1) of pixel 1 lands at 1 * 3 + 1 = 4 when
                // interleaved and at 1 * 4 + 1 = 5 when planar.
                const size_t at = g.planar ? c * pixels + i : i * g.samples + c;
                out[at] = Uint8(src[i]);
            }
        } else {
            auto *dst = reinterpret_cast<Uint16 *>(out);
            for (size_t i = 0; i < pixels; ++i) {
                const size_t at = g.planar ? c * pixels + i : i * g.samples + c;
                dst[at] = Uint16(src[i]);
            }
        }
    }
    return EC_Normal;
}

class Jpeg2000Decoder : public DcmCodec {
public:
    OFCondition decode(const DcmRepresentationParameter *, DcmPixelSequence *pixSeq,
                       DcmPolymorphOBOW &uncompressedPixelData, const DcmCodecParameter *cp,
                       const DcmStack &objStack, OFBool &removeOldRep) const override
    {
        // The top of objStack is the pixel data element itself; after one pop it is the item or
        // dataset holding it.
        DcmStack stack(objStack);
        stack.pop();
        DcmObject *parent = stack.top();
        if (!parent || (parent->ident() != EVR_dataset && parent->ident() != EVR_item))
            return failure("JPEG 2000 pixel data outside a dataset");
        auto *dataset = static_cast<DcmItem *>(parent);
        Geometry g;
        OFCondition cond = readGeometry(dataset, g);
        if (cond.bad()) return cond;
        const size_t perFrame = frameBytes(g);
        if (perFrame == 0 || perFrame > maxFrameBytes) return failure("JPEG 2000 frame size out of range");
        const size_t total = perFrame * size_t(g.frames);
        // The division catches an overflowing product. The cap keeps the byte count within the
        // Uint32 length the array is created with.
        if (total / size_t(g.frames) != perFrame || total > size_t(0xFFFFFFF0u))
            return failure("JPEG 2000 pixel data too large to decode at once");
        Uint16 *words = nullptr;
        // The array is counted in 16-bit words; for an odd total such as 3 bytes, two words are
        // made and byte 3 is zeroed.
        cond = uncompressedPixelData.createUint16Array(Uint32((total + 1) / 2), words);
        if (cond.bad()) return cond;
        Uint8 *bytes = reinterpret_cast<Uint8 *>(words);
        if (total & 1) bytes[total] = 0;
        // decodeFrame leaves this at the fragment after the frame it read, so each frame starts
        // its lookup where the previous one ended.
        Uint32 fragment = 0;
        OFString model;
        for (Sint32 f = 0; f < g.frames; ++f) {
            cond = decodeFrame(nullptr, pixSeq, cp, dataset, Uint32(f), fragment, bytes + size_t(f) * perFrame,
                               Uint32(perFrame), model);
            if (cond.bad()) return cond;
        }
        // Only the last frame's colour model is used; when it differs from the dataset's value the
        // dataset is updated and removeOldRep is set.
        if (model != g.photometric) {
            dataset->putAndInsertString(DCM_PhotometricInterpretation, model.c_str());
            removeOldRep = OFTrue;
        }
        return EC_Normal;
    }

    OFCondition decodeFrame(const DcmRepresentationParameter *, DcmPixelSequence *fromPixSeq,
                            const DcmCodecParameter *, DcmItem *dataset, Uint32 frameNo,
                            Uint32 &startFragment, void *buffer, Uint32 bufSize,
                            OFString &decompressedColorModel) const override
    {
        if (!fromPixSeq || !buffer) return EC_IllegalCall;
        Geometry g;
        OFCondition cond = readGeometry(dataset, g);
        if (cond.bad()) return cond;
        // Frame numbers count from 0, so with 10 frames the last valid number is 9.
        if (frameNo >= Uint32(g.frames))
            return failure("frame " + std::to_string(frameNo) + " out of range");
        const size_t perFrame = frameBytes(g);
        if (perFrame == 0 || perFrame > maxFrameBytes) return failure("JPEG 2000 frame size out of range");
        if (bufSize < perFrame) return failure("buffer too small for a JPEG 2000 frame");

        // The caller's start fragment is used only when it really begins a code stream; otherwise
        // the frame is looked up afresh.
        Uint32 first = startFragment;
        const Fragment atStart = first > 0 ? fragmentAt(fromPixSeq, first) : Fragment();
        if (!atStart.data || !startsCodeStream(atStart.data, atStart.length)) {
            cond = firstFragmentOf(frameNo, g.frames, fromPixSeq, first);
            if (cond.bad()) return cond;
        }
        // A frame is its first fragment and every later one up to the next
        // code stream's start.
        std::vector<Uint8> stream;
        const unsigned long count = fromPixSeq->card();
        // If first is past the last item, the loop does not run and the empty stream fails below.
        unsigned long i = first;
        for (; i < count; ++i) {
            const Fragment f = fragmentAt(fromPixSeq, i);
            if (i > first && f.data && startsCodeStream(f.data, f.length)) break;
            if (f.data) stream.insert(stream.end(), f.data, f.data + f.length);
        }
        // Points at the next frame's first fragment, or at the item count after the last frame.
        startFragment = Uint32(i);
        if (stream.empty()) return failure("JPEG 2000 frame has no data");

        cond = decodeCodeStream(stream, g, static_cast<Uint8 *>(buffer));
        if (cond.bad()) return cond;
        decompressedColorModel = decodedColorModel(g.photometric);
        return EC_Normal;
    }

    // Encoding is not offered; both encode overloads refuse the call.
    OFCondition encode(const Uint16 *, const Uint32, const DcmRepresentationParameter *, DcmPixelSequence *&,
                       const DcmCodecParameter *, DcmStack &, OFBool &) const override
    {
        return EC_IllegalCall;
    }

    OFCondition encode(const E_TransferSyntax, const DcmRepresentationParameter *, DcmPixelSequence *,
                       const DcmRepresentationParameter *, DcmPixelSequence *&, const DcmCodecParameter *,
                       DcmStack &, OFBool &) const override
    {
        return EC_IllegalCall;
    }

    OFBool canChangeCoding(const E_TransferSyntax oldRepType, const E_TransferSyntax newRepType) const override
    {
        // A change is accepted only from a JPEG 2000 syntax to an unencapsulated one.
        return isJpeg2000(oldRepType) && DcmXfer(newRepType).isNotEncapsulated();
    }

    OFCondition determineDecompressedColorModel(const DcmRepresentationParameter *, DcmPixelSequence *,
                                                const DcmCodecParameter *, DcmItem *dataset,
                                                OFString &decompressedColorModel) const override
    {
        // Gives the same answer as decodeFrame without decoding anything, by mapping the dataset's
        // photometric interpretation.
        if (!dataset) return EC_IllegalParameter;
        OFString photometric;
        const OFCondition cond = dataset->findAndGetOFString(DCM_PhotometricInterpretation, photometric);
        if (cond.bad()) return cond;
        decompressedColorModel = decodedColorModel(photometric);
        return EC_Normal;
    }
};

}  // namespace

void alignWithCodeStream(DcmDataset *dataset)
{
    DcmElement *element = nullptr;
    if (!dataset || dataset->findAndGetElement(DCM_PixelData, element).bad() || !element) return;
    auto *pixelData = static_cast<DcmPixelData *>(element);
    DcmPixelSequence *sequence = nullptr;
    const E_TransferSyntax xfer = dataset->getOriginalXfer();
    // Only datasets whose original transfer syntax is JPEG 2000 and whose encapsulated pixel data
    // can be had are touched.
    if (!isJpeg2000(xfer) || pixelData->getEncapsulatedRepresentation(xfer, nullptr, sequence).bad() || !sequence)
        return;
    // Only the first frame's header is read, and its values are applied to the whole dataset.
    const Fragment first = fragmentAt(sequence, 1);
    if (!first.data) return;
    // SOC, SIZ, then Lsiz, Rsiz, eight 32-bit sizes and Csiz: Ssiz of the first component.
    static const Uint8 marker[] = {0xFF, 0x4F, 0xFF, 0x51};
    const Uint8 *begin = first.data;
    const Uint8 *end = begin + first.length;
    const Uint8 *at = std::search(begin, end, std::begin(marker), std::end(marker));
    // When the markers are missing, search returns end and this returns. The offset 42 is 2 + 2 +
    // 2 + 2 + 8 * 4 + 2 bytes, so at least 43 bytes must remain.
    if (end - at < 43) return;
    const Uint8 ssiz = at[42];
    // The top bit of Ssiz marks signed samples; the low seven bits hold the precision minus one,
    // so 0x8B means signed, 12 bits.
    const Uint16 streamSigned = (ssiz & 0x80) ? 1 : 0;
    const Uint16 precision = Uint16((ssiz & 0x7F) + 1);
    Uint16 representation = 0, bitsStored = 0, bitsAllocated = 0;
    dataset->findAndGetUint16(DCM_PixelRepresentation, representation);
    dataset->findAndGetUint16(DCM_BitsStored, bitsStored);
    dataset->findAndGetUint16(DCM_BitsAllocated, bitsAllocated);
    // Pixel Representation follows the stream whenever the two disagree.
    if (representation != streamSigned) dataset->putAndInsertUint16(DCM_PixelRepresentation, streamSigned);
    // Bits Stored is only raised and never past Bits Allocated: a dataset with 12 stored and 16
    // allocated, holding a 16-bit stream, becomes 16 stored with High Bit 15.
    if (precision > bitsStored && precision <= bitsAllocated) {
        dataset->putAndInsertUint16(DCM_BitsStored, precision);
        dataset->putAndInsertUint16(DCM_HighBit, Uint16(precision - 1));
    }
}

void registerJpeg2000Decoder()
{
    // call_once makes repeated or concurrent calls register only once; the static objects stay
    // alive for the life of the process.
    static std::once_flag once;
    std::call_once(once, [] {
        // Registered for the life of the process, as DCMTK's own decoders are.
        static Jpeg2000Decoder decoder;
        static Jpeg2000RepresentationParameter representation;
        static Jpeg2000CodecParameter parameter;
        DcmCodecList::registerCodec(&decoder, &representation, &parameter);
    });
}

}  // namespace dcmtk_plugin
