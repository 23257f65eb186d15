#pragma once

// The lens that follows the pointer while drawing or dragging: the fitted
// image around the focus at 2.5 times, the marks as plain shapes (no labels,
// heads or ticks) and a crosshair. Rotation, flips and the user's zoom are
// not applied in the lens.

#include "pages/dicom_viewer/annotations/annotation_shapes.h"
#include "pages/dicom_viewer/kit/drawn_path.h"

#include <QImage>
#include <QPointF>
#include <QSizeF>

#include <optional>

class FramePixmaps;
class QPainter;

class MagnifierPainter {
public:
    std::optional<QImage> image;
    DrawnPathList paths;
    DrawnPathPtr currentPath;
    QPointF focus;  // lens centre in image pixels
    double zoom = 2.5;
    bool invert = false;
    QSizeF viewerSize;  // the image area the fit is computed in

    FramePixmaps *frames = nullptr;  // the page's converted copy of image

    void paint(QPainter &canvas, const QSizeF &size) const;
    bool shouldRepaint(const MagnifierPainter &previous) const;

    // Only the outline of a mark, with its colour and round caps.
    static AnnotationShapes::Style markStyle(double fitScale);
};
