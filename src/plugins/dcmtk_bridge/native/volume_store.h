#pragma once

// The volumes the viewer holds, by id. Ids are never reused in a process. A
// caller that takes a volume keeps it alive after a free until it lets go, so
// a render still running is never left without its voxels.
//
// The memory of all volumes together is bounded: each volume holds a share
// of one budget from before its voxels are allocated until it is destroyed,
// so volumes stored, still held by a render, or being built by another call
// all count.

#include "plugins/dcmtk_bridge/native/mpr_volume.h"

#include <QHash>
#include <QMutex>

#include <cstddef>
#include <memory>

namespace dcmtk_plugin {

class VolumeStore {
public:
    static VolumeStore &instance();

    qint64 add(std::shared_ptr<const MprVolume> volume);
    // Null for an unknown or freed id.
    std::shared_ptr<const MprVolume> find(qint64 id) const;
    // Unknown or already freed ids are ignored.
    void remove(qint64 id);
    int count() const;

private:
    VolumeStore() = default;
    mutable QMutex _mutex;
    QHash<qint64, std::shared_ptr<const MprVolume>> _volumes;
    qint64 _lastId = 0;
};

// A share of the volume memory budget, given back when destroyed.
class VolumeMemory {
public:
    // Throws VolumeError when `bytes` do not fit beside what the other
    // volumes hold within `limit`.
    VolumeMemory(std::size_t bytes, std::size_t limit);
    ~VolumeMemory();
    VolumeMemory(const VolumeMemory &) = delete;
    VolumeMemory &operator=(const VolumeMemory &) = delete;

    // Changes the share; throws VolumeError (keeping the old share) when the
    // new one does not fit.
    void resize(std::size_t bytes);
    std::size_t bytes() const { return _bytes; }

    // Bytes held by all volumes of the process.
    static std::size_t held();

private:
    std::size_t _bytes = 0;
    std::size_t _limit = 0;
};

}  // namespace dcmtk_plugin
