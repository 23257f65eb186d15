/*
 * Implements the layer's commands by handing its list, redo stack and selection to AnnotationEdits
 * and AnnotationGeometry, then restarting one single-shot timer that runs the store. Structural
 * changes (adding, replacing, undoing, deleting, clearing) write through changedList(), so the
 * surface's Source picks the list; in-place edits and gestures reach marks through paths(). A
 * select drag is split in two: selectDragStart records in MarkGesture what was grabbed, and each
 * selectDragUpdate moves a handle, moves the selection or reselects by the band.
 */
#include "pages/dicom_viewer/annotations/annotation_layer.h"

#include "pages/dicom_viewer/annotations/annotation_shapes.h"

#include <QTimer>

// Being single-shot, a restart in scheduleSave postpones the save rather than adding one; the
// timer is parented to the layer, so Qt deletes it with the layer.
AnnotationLayer::AnnotationLayer(QObject *parent) : QObject(parent), m_saveTimer(new QTimer(this))
{
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(saveDelayMs);
    connect(m_saveTimer, &QTimer::timeout, this, [this] {
        if (m_store) m_store();
    });
}

// The mark lands at the end, so its index is size - 1: with three marks already, the new one is
// index 3 and becomes the sole selection.
void AnnotationLayer::commit(DrawnPathPtr mark, bool selectIt)
{
    DrawnPathList &list = changedList();
    list << std::move(mark);
    m_redoStack.clear();
    if (selectIt) m_selection = {qint64(list.size() - 1)};
    scheduleSave();
}

// Unlike commit, this schedules no save and leaves the dirty flag alone.
void AnnotationLayer::replaceMarks(DrawnPathList marks)
{
    changedList() = std::move(marks);
    m_selection.clear();
    m_redoStack.clear();
}

AnnotationEdits::Lists AnnotationLayer::lists()
{
    return {changedList(), m_redoStack, m_selection};
}

void AnnotationLayer::undo()
{
    // With idleCommandsSave off, an empty list returns here before any save or dirty flag.
    if (!m_rules.idleCommandsSave && paths().isEmpty()) return;
    AnnotationEdits::undo(lists());
    if (m_rules.undoClearsSelection) m_selection.clear();
    scheduleSave();
}

void AnnotationLayer::redo()
{
    if (!m_rules.idleCommandsSave && m_redoStack.isEmpty()) return;
    // Onto the list shown now, whichever it was undone from.
    AnnotationEdits::redo(lists());
    scheduleSave();
}

bool AnnotationLayer::deleteSelected()
{
    // Nothing selected returns false and schedules nothing, whatever the rules say.
    if (m_selection.isEmpty() || (!m_rules.idleCommandsSave && paths().isEmpty())) return false;
    if (m_rules.deletedCanBeRedone) {
        AnnotationEdits::deleteSelected(lists());
    } else {
        // A local stack takes the deleted marks, so they never reach the layer's redo stack.
        DrawnPathList gone;
        AnnotationEdits::deleteSelected({changedList(), gone, m_selection});
    }
    scheduleSave();
    return true;
}

void AnnotationLayer::clear()
{
    if (!m_rules.idleCommandsSave && paths().isEmpty()) return;
    AnnotationEdits::clear(lists());
    scheduleSave();
}

void AnnotationLayer::applyColor(quint32 color)
{
    // The save is scheduled even when nothing is selected.
    AnnotationEdits::applyColor(paths(), m_selection, color);
    scheduleSave();
}

void AnnotationLayer::applyStroke(double width)
{
    AnnotationEdits::applyStroke(paths(), m_selection, width);
    scheduleSave();
}

void AnnotationLayer::applyFontSize(double size)
{
    AnnotationEdits::applyFontSize(paths(), m_selection, size);
    scheduleSave();
}

IndexSet AnnotationLayer::validSelection() const
{
    return AnnotationEdits::validSelection(paths(), m_selection);
}

void AnnotationLayer::selectTap(QPointF at, const AnnotationGeometry::Radii &radii)
{
    AnnotationGeometry::selectTap(paths(), m_selection, at, radii);
}

void AnnotationLayer::selectDragStart(QPointF at, const AnnotationGeometry::Radii &radii)
{
    // Ends any earlier drag first, so a stale grab cannot carry into this gesture.
    m_gesture.endDrag();
    const AnnotationGeometry::DragGrab grabbed = AnnotationGeometry::selectDragStart(paths(), m_selection, at, radii);
    if (grabbed.marquee())
        m_gesture.startMarquee(at);
    else
        m_gesture.grab(grabbed.annotation, grabbed.handle, at);
}

bool AnnotationLayer::selectDragUpdate(QPointF at)
{
    // Marquee start (10,10) dragged to (4,20) selects by the normalised rect at (4,10), 6 by 10;
    // the band returns false because no mark moved.
    if (const std::optional<QPointF> start = m_gesture.marqueeStart()) {
        m_gesture.setMarqueeEnd(at);
        // The selection stays as it was until the band has a size.
        if (at != *start) m_selection = AnnotationGeometry::marqueeSelection(paths(), QRectF(*start, at).normalized());
        return false;
    }
    const DrawnPathList &marks = paths();
    const qint64 grabbed = m_gesture.activeDrag();
    // The index is checked against the list shown now, so a drag whose mark is gone does nothing.
    if (!AnnotationGeometry::validIndex(marks, grabbed)) return false;
    const QPointF delta = m_gesture.dragTo(at);
    if (m_gesture.activeHandle() >= 0)
        AnnotationGeometry::applyHandleDrag(*marks[grabbed], m_gesture.activeHandle(), delta);
    else
        AnnotationGeometry::moveSelection(marks, m_selection, delta);
    return true;
}

void AnnotationLayer::dropAll()
{
    m_gesture.drop();
    m_gesture.clearAngleTaps();
    m_selection.clear();
}

// Dirty at once; edits 1 s apart keep restarting the timer and save once, 2 s after the last.
void AnnotationLayer::scheduleSave()
{
    setDirty(true);
    m_saveTimer->start();
}

void AnnotationLayer::saveNow()
{
    // Stopping first keeps the pending timeout from running the store a second time.
    m_saveTimer->stop();
    if (m_store) m_store();
}

void AnnotationLayer::stopSave()
{
    m_saveTimer->stop();
}

void AnnotationLayer::setDirty(bool dirty)
{
    // The signal fires only on a real change, not on every scheduleSave.
    if (m_dirty == dirty) return;
    m_dirty = dirty;
    Q_EMIT dirtyChanged(dirty);
}
