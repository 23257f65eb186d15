#pragma once

// Following one pointer (the mouse or one touch point) over the image:
// idle, pressed, dragging. A press becomes a drag once it has moved 8
// logical pixels; other pointers are ignored until the followed one is up,
// and a cancelled touch or a lost mouse grab ends the tracking.

#include <QPointF>

#include <optional>

namespace PointerTracking {

inline constexpr double dragSlop = 8;

// The state fields the tracking reads and writes.
struct Tracked {
    std::optional<qint64> &activePointer;
    std::optional<QPointF> &pointerDownPos;
    bool &isDragging;
};

enum class Step {
    ignored,      // not the followed pointer, or nothing follows
    pressed,      // the pointer is now followed
    held,         // moved, still within the slop
    dragStarted,  // crossed the slop: the drag starts at the down position
    dragMoved,    // a later move of a drag
    tap,          // up without a drag
    dragEnded,    // up after a drag
    cancelled,    // the followed pointer was lost
};

Step down(Tracked t, qint64 pointer, const QPointF &pos);
Step move(Tracked t, qint64 pointer, const QPointF &pos);
Step up(Tracked t, qint64 pointer);
Step cancel(Tracked t, qint64 pointer);

}  // namespace PointerTracking
