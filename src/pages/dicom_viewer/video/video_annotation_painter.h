#pragma once

// The annotations over the video box, in the box's own pixels: points are
// fractions of the box, strokes keep their width whatever the box's size,
// labels are plain text. Each selected annotation has its box and dots
// right after it; the one being drawn and the marquee come last.

#include "pages/dicom_viewer/kit/drawn_path.h"

#include <QRectF>
#include <QSizeF>

#include <optional>

class QPainter;

class VideoAnnotationPainter {
public:
    DrawnPathList paths;
    DrawnPathPtr currentPath;
    IndexSet selectedIndices;      // empty outside annotation mode
    std::optional<QRectF> marqueeRect;  // fractions; none outside annotation mode

    void paint(QPainter &canvas, const QSizeF &size) const;
    bool shouldRepaint(const VideoAnnotationPainter &) const { return true; }

    // One annotation in box pixels; nothing when it lacks the points its tool needs.
    static void drawAnnotation(QPainter &canvas, const DrawnPath &path, const QSizeF &size);
    // Text in the colour at the pixel size, regular, top-left at the point.
    static void drawLabel(QPainter &canvas, const QString &text, const QPointF &topLeft, quint32 color, double size);
};
