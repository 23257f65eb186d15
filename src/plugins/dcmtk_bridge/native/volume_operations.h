#pragma once

namespace dcmtk_plugin {
class PluginHost;

// buildMprVolume (stopped by cancelMprVolumeBuild when it names a buildId),
// getMprSlice, freeMprVolume, renderMip and renderVolume. A
// series that is not a volume, an unknown volume id or a slice outside its
// plane is answered with a map holding `error`; arguments of the wrong kind
// are a "bad-args" error.
void registerVolumeOperations(PluginHost &host);
}  // namespace dcmtk_plugin
