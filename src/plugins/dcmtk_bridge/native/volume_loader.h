#pragma once

// Builds an MPR volume from the files of one series, or from one multi-frame
// file: slices grouped by size, orientation and frame of reference (the
// largest group kept), sorted along the slice normal, rescaled through the
// modality transform and turned so that the axial plane is axial.

#include "plugins/dcmtk_bridge/native/mpr_volume.h"

#include <QStringList>

#include <cstddef>
#include <memory>

namespace dcmtk_plugin {

// The largest volume the machine can hold: half of its physical memory.
std::size_t volumeMemoryLimit();

// Throws VolumeError when the files do not form a volume. memoryLimit 0
// means volumeMemoryLimit().
std::shared_ptr<MprVolume> loadMprVolume(const QStringList &filePaths, std::size_t memoryLimit = 0);

}  // namespace dcmtk_plugin
