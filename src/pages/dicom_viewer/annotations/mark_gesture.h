#pragma once

// The gesture in progress over one layer's marks, as the painters show it:
// the shape being drawn, the taps a tapped tool has placed, the mark and
// handle a drag holds, and the marquee. It holds no marks of its own.

#include "pages/dicom_viewer/kit/drawn_path.h"

#include <QList>
#include <QPointF>
#include <QRectF>

#include <optional>

class MarkGesture {
public:
    const DrawnPathPtr &currentPath() const { return m_currentPath; }
    const QList<QPointF> &angleTaps() const { return m_taps; }
    qint64 activeDrag() const { return m_activeDrag; }
    qint64 activeHandle() const { return m_activeHandle; }
    QPointF lastDragPoint() const { return m_lastDragPoint; }
    const std::optional<QPointF> &marqueeStart() const { return m_marqueeStart; }
    const std::optional<QPointF> &marqueeEnd() const { return m_marqueeEnd; }
    // The band spanned by the marquee's corners while one runs.
    std::optional<QRectF> marqueeRect() const;
    bool drawing() const { return bool(m_currentPath); }
    // Taps, a shape or a marquee in progress.
    bool running() const { return !m_taps.isEmpty() || m_currentPath || m_marqueeStart; }

    // Drawing a shape, points in the layer's space; what a drag keeps is the
    // tool's shape's.
    void beginShape(QPointF at, AnnotationTool tool, quint32 color, double strokeWidth);
    void extendShape(QPointF at);
    // The shape drawn so far, taken out of the gesture.
    DrawnPathPtr takeShape();
    // Adds a tap of a tapped tool; the last of its shape's taps makes the
    // mark (not committed) and clears the taps.
    DrawnPathPtr tap(QPointF at, AnnotationTool tool, quint32 color, double strokeWidth);
    void setAngleTaps(QList<QPointF> taps) { m_taps = std::move(taps); }
    void clearAngleTaps() { m_taps.clear(); }

    void grab(qint64 annotation, qint64 handle, QPointF at);
    void startMarquee(QPointF at);
    void setMarqueeEnd(QPointF at) { m_marqueeEnd = at; }
    // The movement since the last drag point, which becomes at.
    QPointF dragTo(QPointF at);
    // Ends a drag and a marquee; whether a mark had been grabbed.
    bool endDrag();
    // The shape, the marquee and a drag go (a move made so far stays).
    void drop();
    // The shape and the marquee go; a drag keeps its grab.
    void dropShapeAndMarquee();

private:
    DrawnPathPtr m_currentPath;
    QList<QPointF> m_taps;
    qint64 m_activeDrag = -1;
    qint64 m_activeHandle = -1;
    QPointF m_lastDragPoint;
    std::optional<QPointF> m_marqueeStart;
    std::optional<QPointF> m_marqueeEnd;
};
