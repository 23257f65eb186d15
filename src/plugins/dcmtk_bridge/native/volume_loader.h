#pragma once

// Builds an MPR volume from the files of one series, or from one multi-frame
// file: slices grouped by size, orientation and frame of reference (the
// largest group kept), sorted along the slice normal, rescaled through the
// modality transform and turned so that the axial plane is axial.

#include "plugins/dcmtk_bridge/native/mpr_volume.h"
#include "plugins/dcmtk_bridge/native/stop_token.h"

#include <QStringList>

#include <cstddef>
#include <memory>

namespace dcmtk_plugin {

// The largest volume the machine can hold: half of its physical memory.
std::size_t volumeMemoryLimit();

// A build whose token asked it to stop, between two files or slices.
class VolumeBuildStopped : public VolumeError {
public:
    VolumeBuildStopped() : VolumeError(QStringLiteral("The build was stopped")) {}
};

// Throws VolumeError when the files do not form a volume. memoryLimit 0
// means volumeMemoryLimit(). The token is asked before each file's header
// and each slice's pixels; once it answers true the build throws
// VolumeBuildStopped, the slices already under way ending first.
std::shared_ptr<MprVolume> loadMprVolume(const QStringList &filePaths, std::size_t memoryLimit = 0,
                                         const StopToken &stop = StopToken());

}  // namespace dcmtk_plugin
