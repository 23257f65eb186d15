#pragma once

// Bounds on decoded pixels, shared by the frame renderer and the volume
// loader: a header can claim any size, and a few hundred bytes of file must
// never make the plug-in allocate gigabytes. Frames above the bounds are
// refused, and so are claims that the stored pixel data cannot hold.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QString>

class DcmDataset;

namespace dcmtk_plugin {

// Far above any real image, far below what would exhaust the machine.
constexpr int maxFrameSide = 16384;
constexpr double maxFrameBytes = 1024.0 * 1024.0 * 1024.0;

struct PixelGeometry {
    int rows = 0;
    int columns = 0;
    int samples = 1;
    int bitsAllocated = 0;
    double storedSamplesPerPixel = 1.0;  // YBR_*_422 keeps two, YBR_*_420 one and a half
};

// Rows, Columns, Samples per Pixel, Bits Allocated and Photometric
// Interpretation as the data set declares them (0 where absent).
PixelGeometry pixelGeometry(DcmDataset *dataset);

// Bytes of one frame as stored uncompressed.
double uncompressedFrameBytes(const PixelGeometry &g);

// Empty when one frame of this geometry may be decoded, else why not.
QString frameSizeProblem(const PixelGeometry &g);

// What the pixel data element really holds.
struct StoredPixels {
    bool present = false;
    bool encapsulated = false;
    double bytes = 0.0;     // value bytes; of an encapsulated element, its fragments
    qint64 fragments = 0;   // encapsulated only, the offset table not counted
};

// fileSize bounds what a length field may claim (values stay on disk until
// they are read, so a length is only a claim); deflated files excepted.
StoredPixels storedPixels(DcmDataset *dataset, qint64 fileSize);

// Empty when the stored pixel data can hold `frames` frames of the geometry
// in the transfer syntax, else why not. Compressed codings are held to the
// fewest bits any stream of theirs spends (JPEG at least a bit for every 8 x 8
// block, lossless JPEG a bit a sample, JPEG-LS a bit a line, RLE a byte pair
// for 128 bytes); JPEG 2000 has no such floor, and is bounded by the frame
// size alone.
QString pixelDataShortfall(const PixelGeometry &g, const StoredPixels &stored, E_TransferSyntax xfer, qint64 frames);

}  // namespace dcmtk_plugin
