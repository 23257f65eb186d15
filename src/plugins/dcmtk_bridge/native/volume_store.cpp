#include "plugins/dcmtk_bridge/native/volume_store.h"

#include <QMutexLocker>

namespace dcmtk_plugin {

VolumeStore &VolumeStore::instance()
{
    // Never destroyed: pool threads may still hold volumes while the process exits.
    static VolumeStore *store = new VolumeStore();
    return *store;
}

qint64 VolumeStore::add(std::shared_ptr<const MprVolume> volume)
{
    QMutexLocker lock(&_mutex);
    const qint64 id = ++_lastId;
    _volumes.insert(id, std::move(volume));
    return id;
}

std::shared_ptr<const MprVolume> VolumeStore::find(qint64 id) const
{
    QMutexLocker lock(&_mutex);
    return _volumes.value(id);
}

void VolumeStore::remove(qint64 id)
{
    std::shared_ptr<const MprVolume> released;
    {
        QMutexLocker lock(&_mutex);
        released = _volumes.take(id);
    }
    // The voxels go here, outside the lock, unless a render still holds them.
}

int VolumeStore::count() const
{
    QMutexLocker lock(&_mutex);
    return int(_volumes.size());
}

}  // namespace dcmtk_plugin
