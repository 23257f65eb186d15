#pragma once

// renderMip is asked without a word on whether the view moves, so the
// plug-in tells from its calls, volume by volume: the view is turning when
// its angles changed in this call and in the one before, each within
// MovingMs of the call before it. A turning view gets the quick picture; a
// first change (a named view, a click), the same angles again, or angles
// after a pause get the final one. A caller that wants the final picture of
// the angles it shows asks again with the same angles.

#include <QHash>
#include <QMutex>

namespace dcmtk_plugin {

class MipMotion {
public:
    static constexpr qint64 MovingMs = 250;

    static MipMotion &instance();

    // Records a call made at nowMs (any clock that only goes forward) and
    // answers whether its view is turning.
    bool turning(qint64 volumeId, double rotationX, double rotationY, qint64 nowMs);
    void forget(qint64 volumeId);

private:
    struct Last {
        double rotationX = 0.0;
        double rotationY = 0.0;
        qint64 atMs = 0;
        bool changed = false;  // the angles of that call were new, soon after the one before
    };
    QMutex _mutex;
    QHash<qint64, Last> _last;
};

}  // namespace dcmtk_plugin
