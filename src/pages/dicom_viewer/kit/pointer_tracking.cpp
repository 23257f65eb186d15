/*
 * Pure steps of the one-pointer follower. Each function reads and writes the caller's fields
 * through the references in Tracked, even though Tracked itself is passed by value, and returns
 * the Step it took.
 */
#include "pages/dicom_viewer/kit/pointer_tracking.h"

#include <QLineF>

namespace PointerTracking {

namespace {
bool follows(const Tracked &t, qint64 pointer)
{
    return t.activePointer && *t.activePointer == pointer;
}

void reset(Tracked &t)
{
    t.activePointer.reset();
    t.pointerDownPos.reset();
    t.isDragging = false;
}
}  // namespace

Step down(Tracked t, qint64 pointer, const QPointF &pos)
{
    // While a pointer is followed, every other press is ignored.
    if (t.activePointer) return Step::ignored;
    t.activePointer = pointer;
    t.pointerDownPos = pos;
    t.isDragging = false;
    return Step::pressed;
}

Step move(Tracked t, qint64 pointer, const QPointF &pos)
{
    if (!follows(t, pointer)) return Step::ignored;
    if (t.isDragging) return Step::dragMoved;
    const QPointF start = t.pointerDownPos.value_or(pos);
    // From a press at (0, 0), a move to (6, 5) is 7.8 away and held; a move to (6, 6) is 8.5 away
    // and starts the drag. With no down position the distance is 0.
    if (QLineF(start, pos).length() < dragSlop) return Step::held;
    t.isDragging = true;
    return Step::dragStarted;
}

Step up(Tracked t, qint64 pointer)
{
    if (!follows(t, pointer)) return Step::ignored;
    const bool dragged = t.isDragging;
    reset(t);
    return dragged ? Step::dragEnded : Step::tap;
}

Step cancel(Tracked t, qint64 pointer)
{
    if (!follows(t, pointer)) return Step::ignored;
    reset(t);
    return Step::cancelled;
}

}  // namespace PointerTracking
