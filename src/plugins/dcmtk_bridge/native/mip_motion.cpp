/*
 * Keeps, per volume id and under one mutex, the angles, time and changed flag of the last call, so
 * that each call is judged against the one before it.
 */
#include "plugins/dcmtk_bridge/native/mip_motion.h"

namespace dcmtk_plugin {

MipMotion &MipMotion::instance()
{
    static MipMotion motion;
    return motion;
}

bool MipMotion::turning(qint64 volumeId, double rotationX, double rotationY, qint64 nowMs)
{
    const QMutexLocker lock(&_mutex);
    const auto found = _last.find(volumeId);
    if (found == _last.end()) {
        _last.insert(volumeId, {rotationX, rotationY, nowMs, false});
        return false;
    }
    Last &last = *found;
    const bool changed =
        nowMs - last.atMs < MovingMs && (last.rotationX != rotationX || last.rotationY != rotationY);
    // Example: calls at 0, 100 and 200 ms, each with new angles, answer false, false, true.
    const bool turning = changed && last.changed;
    last = {rotationX, rotationY, nowMs, changed};
    return turning;
}

void MipMotion::forget(qint64 volumeId)
{
    const QMutexLocker lock(&_mutex);
    _last.remove(volumeId);
}

}  // namespace dcmtk_plugin
