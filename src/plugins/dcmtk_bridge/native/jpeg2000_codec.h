#pragma once

// A dcmdata decoder for the JPEG 2000 transfer syntaxes on OpenJPEG. DCMTK
// 3.6.7 ships none, and archives hold many such images. Registered once by
// the DCMTK set-up; decodes only (encoding is refused).

namespace dcmtk_plugin {

void registerJpeg2000Decoder();

}  // namespace dcmtk_plugin
