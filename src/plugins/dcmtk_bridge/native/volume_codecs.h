#pragma once

namespace dcmtk_plugin {

// Registers DCMTK's JPEG, JPEG-LS and RLE decoders for the volume loader.
// Safe to call from any thread and any number of times; DCMTK itself ignores
// a second registration made by another area of the plug-in.
void registerVolumeCodecs();

}  // namespace dcmtk_plugin
