#pragma once

// The volumes the viewer holds, by id. Ids are never reused in a process. A
// caller that takes a volume keeps it alive after a free until it lets go, so
// a render still running is never left without its voxels.

#include "plugins/dcmtk_bridge/native/mpr_volume.h"

#include <QHash>
#include <QMutex>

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

}  // namespace dcmtk_plugin
