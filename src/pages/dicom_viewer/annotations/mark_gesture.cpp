/*
 * Keeps the in-progress state of one annotation gesture apart from any widget: a shape being
 * drawn, taps collected toward a tap-built mark, a grabbed annotation or handle with its last drag
 * point, and a marquee band. A caller either calls beginShape, then extendShape on each move, then
 * takeShape; or feeds taps until tap returns a mark; or calls grab or startMarquee, then dragTo on
 * each move, then endDrag. drop and dropShapeAndMarquee abandon a gesture part-way.
 */
#include "pages/dicom_viewer/annotations/mark_gesture.h"

#include "pages/dicom_viewer/annotations/annotation_shapes.h"

std::optional<QRectF> MarkGesture::marqueeRect() const
{
    // No band exists until both corners are set. The rect is normalised, so a drag from (10,10)
    // up-left to (4,6) gives x 4, y 6, width 6 and height 4.
    if (!m_marqueeStart || !m_marqueeEnd) return std::nullopt;
    return QRectF(*m_marqueeStart, *m_marqueeEnd).normalized();
}

void MarkGesture::beginShape(QPointF at, AnnotationTool tool, quint32 color, double strokeWidth)
{
    m_currentPath = makeDrawnPath(tool, color, strokeWidth);
    m_currentPath->points << at;
}

void MarkGesture::extendShape(QPointF at)
{
    // Extending before beginShape or after takeShape does nothing.
    if (m_currentPath) AnnotationShapes::extend(m_currentPath->points, m_currentPath->tool, at);
}

DrawnPathPtr MarkGesture::takeShape()
{
    DrawnPathPtr shape = std::move(m_currentPath);
    m_currentPath.reset();
    return shape;
}

DrawnPathPtr MarkGesture::tap(QPointF at, AnnotationTool tool, quint32 color, double strokeWidth)
{
    // A tool with a count of zero or less collects no taps. With a count of 3, the third tap
    // returns the mark and empties the list.
    const int needed = AnnotationShapes::tapCount(tool);
    if (needed <= 0) return nullptr;
    m_taps << at;
    if (m_taps.size() < needed) return nullptr;
    DrawnPathPtr mark = makeDrawnPath(tool, color, strokeWidth);
    mark->points = m_taps.mid(0, needed);
    m_taps.clear();
    return mark;
}

void MarkGesture::grab(qint64 annotation, qint64 handle, QPointF at)
{
    m_activeDrag = annotation;
    m_activeHandle = handle;
    m_lastDragPoint = at;
}

void MarkGesture::startMarquee(QPointF at)
{
    m_marqueeStart = at;
    m_marqueeEnd = at;
}

QPointF MarkGesture::dragTo(QPointF at)
{
    const QPointF delta = at - m_lastDragPoint;
    m_lastDragPoint = at;
    return delta;
}

// The returned flag tells the caller whether an annotation was grabbed, so a save is needed only
// then.
bool MarkGesture::endDrag()
{
    const bool grabbed = m_activeDrag >= 0;
    m_marqueeStart.reset();
    m_marqueeEnd.reset();
    m_activeDrag = -1;
    m_activeHandle = -1;
    return grabbed;
}

// Also releases any grab, which dropShapeAndMarquee does not; neither clears collected taps.
void MarkGesture::drop()
{
    endDrag();
    m_currentPath.reset();
}

void MarkGesture::dropShapeAndMarquee()
{
    m_currentPath.reset();
    m_marqueeStart.reset();
    m_marqueeEnd.reset();
}
