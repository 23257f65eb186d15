#include "pages/dicom_viewer/annotations/annotation_layer.h"

#include "pages/dicom_viewer/annotations/annotation_shapes.h"

#include <QTimer>

AnnotationLayer::AnnotationLayer(Mapping mapping, QObject *parent)
    : QObject(parent), m_mapping(std::move(mapping)), m_saveTimer(new QTimer(this))
{
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(saveDelayMs);
    connect(m_saveTimer, &QTimer::timeout, this, [this] {
        if (m_store) m_store();
    });
}

std::optional<QRectF> AnnotationLayer::marqueeRect() const
{
    if (!m_marqueeStart || !m_marqueeEnd) return std::nullopt;
    return QRectF(*m_marqueeStart, *m_marqueeEnd).normalized();
}

void AnnotationLayer::beginShape(QPointF at, AnnotationTool tool, quint32 color, double strokeWidth)
{
    m_currentPath = makeDrawnPath(tool, color, strokeWidth);
    m_currentPath->points << at;
}

void AnnotationLayer::extendShape(QPointF at)
{
    if (m_currentPath) AnnotationShapes::extend(m_currentPath->points, m_currentPath->tool, at);
}

DrawnPathPtr AnnotationLayer::takeShape()
{
    DrawnPathPtr shape = std::move(m_currentPath);
    m_currentPath.reset();
    return shape;
}

void AnnotationLayer::commit(DrawnPathPtr mark, bool selectIt)
{
    DrawnPathList &list = changedList();
    list << std::move(mark);
    m_redoStack.clear();
    if (selectIt) m_selection = {qint64(list.size() - 1)};
    scheduleSave();
}

void AnnotationLayer::replaceMarks(DrawnPathList marks)
{
    changedList() = std::move(marks);
    m_selection.clear();
    m_redoStack.clear();
}

DrawnPathPtr AnnotationLayer::angleTap(QPointF at, quint32 color, double strokeWidth)
{
    m_angleTaps << at;
    if (m_angleTaps.size() < 3) return nullptr;
    DrawnPathPtr angle = makeDrawnPath(AnnotationTool::angle, color, strokeWidth);
    angle->points = m_angleTaps.mid(0, 3);
    m_angleTaps.clear();
    return angle;
}

AnnotationEdits::Lists AnnotationLayer::lists()
{
    return {changedList(), m_redoStack, m_selection};
}

void AnnotationLayer::undo()
{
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
    if (m_selection.isEmpty() || (!m_rules.idleCommandsSave && paths().isEmpty())) return false;
    if (m_rules.deletedCanBeRedone) {
        AnnotationEdits::deleteSelected(lists());
    } else {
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
    m_marqueeStart.reset();
    m_marqueeEnd.reset();
    const AnnotationGeometry::DragGrab grabbed = AnnotationGeometry::selectDragStart(paths(), m_selection, at, radii);
    if (grabbed.marquee()) {
        m_activeDrag = -1;
        m_activeHandle = -1;
        startMarquee(at);
    } else {
        grab(grabbed.annotation, grabbed.handle, at);
    }
}

bool AnnotationLayer::selectDragUpdate(QPointF at)
{
    if (m_marqueeStart) {
        m_marqueeEnd = at;
        // The selection stays as it was until the band has a size.
        if (at != *m_marqueeStart)
            m_selection = AnnotationGeometry::marqueeSelection(paths(), QRectF(*m_marqueeStart, at).normalized());
        return false;
    }
    const DrawnPathList &marks = paths();
    if (!AnnotationGeometry::validIndex(marks, m_activeDrag)) return false;
    const QPointF delta = dragTo(at);
    if (m_activeHandle >= 0)
        AnnotationGeometry::applyHandleDrag(*marks[m_activeDrag], m_activeHandle, delta);
    else
        AnnotationGeometry::moveSelection(marks, m_selection, delta);
    return true;
}

void AnnotationLayer::grab(qint64 annotation, qint64 handle, QPointF at)
{
    m_activeDrag = annotation;
    m_activeHandle = handle;
    m_lastDragPoint = at;
}

void AnnotationLayer::startMarquee(QPointF at)
{
    m_marqueeStart = at;
    m_marqueeEnd = at;
}

QPointF AnnotationLayer::dragTo(QPointF at)
{
    const QPointF delta = at - m_lastDragPoint;
    m_lastDragPoint = at;
    return delta;
}

bool AnnotationLayer::endDrag()
{
    const bool grabbed = m_activeDrag >= 0;
    m_marqueeStart.reset();
    m_marqueeEnd.reset();
    m_activeDrag = -1;
    m_activeHandle = -1;
    return grabbed;
}

void AnnotationLayer::dropGesture()
{
    endDrag();
    m_currentPath.reset();
}

void AnnotationLayer::dropAll()
{
    dropGesture();
    m_angleTaps.clear();
    m_selection.clear();
}

void AnnotationLayer::dropShapeAndMarquee()
{
    m_currentPath.reset();
    m_marqueeStart.reset();
    m_marqueeEnd.reset();
}

void AnnotationLayer::scheduleSave()
{
    setDirty(true);
    m_saveTimer->start();
}

void AnnotationLayer::saveNow()
{
    m_saveTimer->stop();
    if (m_store) m_store();
}

void AnnotationLayer::stopSave()
{
    m_saveTimer->stop();
}

void AnnotationLayer::setDirty(bool dirty)
{
    if (m_dirty == dirty) return;
    m_dirty = dirty;
    Q_EMIT dirtyChanged(dirty);
}
