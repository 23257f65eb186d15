#pragma once

// The 2D viewer's picture: the frame fitted into the area with its display
// transforms, and over it, in image pixels of the unrotated image, every mark
// with its label, the selection boxes and handles, the pending angle taps
// and the marquee. The export paints one off-screen.

#include "pages/dicom_viewer/annotations/annotation_shapes.h"
#include "pages/dicom_viewer/kit/drawn_path.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

class FramePixmaps;
class QPainter;

class DicomImagePainter {
public:
    std::optional<QImage> image;
    DrawnPathList paths;
    DrawnPathPtr currentPath;
    double pixelSpacingRow = 0;  // mm between rows (applies to y); 0 unknown
    double pixelSpacingCol = 0;  // mm between columns (applies to x); 0 unknown
    QList<QPointF> angleTapPoints;
    bool invert = false;
    qint64 rotationTurns = 0;  // clockwise quarter turns
    bool flipHorizontal = false;
    bool flipVertical = false;
    IndexSet selectedIndices;
    qint64 activeHandleIndex = -1;
    qint64 activeDragAnnotation = -1;
    std::optional<QRectF> marqueeRect;
    double exportScale = 1;  // multiplies every overlay size

    // The page's converted copy of image; without it the image is converted here.
    FramePixmaps *frames = nullptr;

    void paint(QPainter &canvas, const QSizeF &size) const;
    bool shouldRepaint(const DicomImagePainter &) const { return true; }

    // How marks look in image pixels, u the overlay unit: boxed labels in
    // millimetres when the spacings are known, heads, ticks and arcs.
    static AnnotationShapes::Style markStyle(double u, double pixelSpacingRow, double pixelSpacingCol);
};

namespace ViewerPaint {
inline constexpr quint32 amber = 0xFFFFC107;
inline constexpr quint32 lightBlueAccent = 0xFF40C4FF;
inline constexpr quint32 black54 = 0x8A000000;
inline constexpr quint32 white = 0xFFFFFFFF;

// The stroke of a mark: its colour, round caps, the given width.
QPen strokePen(const DrawnPath &path, double width);
// Draws the frame into the rectangle, inverted or not, from the page's
// converted copy when it holds the image.
void drawFrame(QPainter &canvas, const QRectF &target, const QImage &image, bool invert, FramePixmaps *frames);
}  // namespace ViewerPaint
