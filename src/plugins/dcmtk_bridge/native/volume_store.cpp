/*
 * Keeps decoded volumes in a process-wide map keyed by rising ids, and charges each volume's size
 * against one shared byte budget. VolumeStore guards its map with its own mutex and hands out
 * shared pointers. VolumeMemory guards a file-local running total with a second mutex, adding a
 * share in resize and giving it back on destruction.
 */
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
    // Pre-increment under the lock makes the first id 1 and gives every add a distinct id, even
    // with concurrent callers.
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

namespace dcmtk_plugin {

namespace {
QMutex budgetMutex;
std::size_t budgetHeld = 0;

QString megabytes(std::size_t bytes) { return QString::number(qint64(bytes / 1048576)); }
}  // namespace

VolumeMemory::VolumeMemory(std::size_t bytes, std::size_t limit) : _limit(limit) { resize(bytes); }

VolumeMemory::~VolumeMemory()
{
    QMutexLocker lock(&budgetMutex);
    budgetHeld -= _bytes;
}

void VolumeMemory::resize(std::size_t bytes)
{
    QMutexLocker lock(&budgetMutex);
    // others is the total without this object's current share. Example: resizing from 300 MB to
    // 400 MB while 500 MB is held in all checks 200 + 400 against the limit.
    const std::size_t others = budgetHeld - _bytes;
    // Written as others > _limit - bytes so the sum cannot overflow, and the first test keeps that
    // subtraction from wrapping. Nothing is written before a throw, so a failed resize keeps the
    // old share.
    if (bytes > _limit || others > _limit - bytes) {
        if (others == 0)
            throw VolumeError(QStringLiteral("The volume (%1 MB) is too large for this machine's memory (limit %2 MB)")
                                  .arg(megabytes(bytes), megabytes(_limit)));
        throw VolumeError(QStringLiteral("The volume (%1 MB) is too large beside the volumes already open (%2 MB) "
                                         "for this machine's memory (limit %3 MB)")
                              .arg(megabytes(bytes), megabytes(others), megabytes(_limit)));
    }
    budgetHeld = others + bytes;
    _bytes = bytes;
}

std::size_t VolumeMemory::held()
{
    QMutexLocker lock(&budgetMutex);
    return budgetHeld;
}

}  // namespace dcmtk_plugin
