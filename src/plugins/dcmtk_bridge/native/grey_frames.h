#pragma once

// The common frame, uncompressed monochrome pixels with at most a rescale and
// a linear window, rendered in one pass: the stored values go through one
// table that holds the modality rescale and the window, with DicomImage's own
// arithmetic, so the bytes are the same as DicomImage gives. DicomImage makes
// four copies of a frame on its way (read, input, modality, output); on a
// 512 x 512 slice those copies and their fresh pages cost most of the time.

#include "plugins/dcmtk_bridge/native/frame_renderer.h"

class DcmDataset;

namespace dcmtk_plugin {

struct GreyFrameRequest {
    qint64 frameIndex = 0;
    qint64 frames = 1;
    int rows = 0;
    int columns = 0;
    int bitsAllocated = 0;
    int bitsStored = 0;
    double storedBytes = 0;  // the pixel data's value length
    double windowCenter = 0;
    double windowWidth = 0;  // <= 0: the file's window, else the frame's value range
};

// Fills out's data, samplesPerPixel and totalFrames and returns true; returns
// false, touching nothing, when the image needs DicomImage (compressed or big
// endian data, LUT sequences, overlays, padding values, a VOI function, ...).
bool renderGreyFrame(DcmDataset *dataset, const GreyFrameRequest &request, RenderedFrame &out);

}  // namespace dcmtk_plugin
