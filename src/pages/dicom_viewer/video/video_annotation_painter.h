#pragma once

// The annotations over the video box, in the box's own pixels: points are
// fractions of the box, strokes keep their width whatever the box's size,
// labels are plain text. Each selected annotation has its box and dots
// right after it; the one being drawn and the marquee come last.

#include "pages/dicom_viewer/annotations/annotation_shapes.h"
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

    // How marks look over the video: box pixels, plain labels, circles
    // centred on their first point.
    static AnnotationShapes::Style markStyle();
    // One annotation in box pixels; nothing when it lacks the points its tool needs.
    static void drawAnnotation(QPainter &canvas, const DrawnPath &path, const QSizeF &size,
                               const AnnotationShapes::Style &style);
};
