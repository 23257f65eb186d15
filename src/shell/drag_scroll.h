#pragma once

class QAbstractScrollArea;

// The desktop form of scrolling a list with a finger: dragging the content
// with the left mouse button scrolls the area. A drag starts once the mouse
// has moved the platform's drag distance, mostly along a direction the area
// can scroll; the widget that took the press then gets a release outside
// itself, so no click follows. Text fields, sliders and scroll bars keep
// their own drags. Every scrolling page calls this once per scroll area.
void enableDragScrolling(QAbstractScrollArea *area);
