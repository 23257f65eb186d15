#pragma once

// A dcmdata decoder for the JPEG 2000 transfer syntaxes on OpenJPEG. DCMTK
// 3.6.7 ships none, and archives hold many such images. Registered once by
// the DCMTK set-up; decodes only (encoding is refused).

class DcmDataset;

namespace dcmtk_plugin {

void registerJpeg2000Decoder();

// Some writers declare a Pixel Representation or Bits Stored that differs
// from the code stream they wrote; the stream's own signedness and precision
// (from its SIZ marker) are what the samples mean, so the dataset in memory
// is made to agree before the image is rendered. No effect on other data.
void alignWithCodeStream(DcmDataset *dataset);

}  // namespace dcmtk_plugin
