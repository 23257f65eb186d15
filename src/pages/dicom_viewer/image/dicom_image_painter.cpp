/*
 * Paints the 2D viewer's frame and overlay into an area of a given size. The frame is fitted with
 * containFit and drawn under a rotation and flips about the centre of the area, from the page's
 * pixmap copy when that copy holds the image. The painter state is then restored, so the marks are
 * drawn only under the fit's offset and scale, in image pixels. Mark looks come from markStyle,
 * whose label callbacks turn points and pixel spacings into ruler, angle and circle texts.
 * Selection boxes with handles, pending angle taps and the marquee go on top, all sized in the
 * overlay unit u.
 */
#include "pages/dicom_viewer/image/dicom_image_painter.h"

#include "pages/dicom_viewer/image/frame_pixmaps.h"
#include "pages/dicom_viewer/annotations/annotation_geometry.h"
#include "pages/dicom_viewer/annotations/measurement_labels.h"
#include "pages/dicom_viewer/kit/viewer_geometry.h"

#include <QLineF>
#include <QPainter>

namespace {

QColor argb(quint32 value, double opacity = 1)
{
    QColor c = QColor::fromRgba(value);
    c.setAlphaF(c.alphaF() * opacity);
    return c;
}

// Every size is a multiple of u: with u 2 the box stands 16 units past the points' bounds on each
// side, handles are 28 units wide and the active one 36.
void drawSelection(QPainter &p, const DrawnPath &path, qint64 index, double u, qint64 activeDrag,
                   qint64 activeHandle)
{
    // Only the mark being dragged gets the stronger box.
    const bool dragged = index == activeDrag;
    const QRectF box = AnnotationGeometry::boundingBox(path.points).adjusted(-8 * u, -8 * u, 8 * u, 8 * u);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(argb(ViewerPaint::amber, dragged ? 0.7 : 0.4), (dragged ? 1.5 : 1) * u));
    p.drawRect(box);

    const QList<QPointF> handles = AnnotationShapes::handles(path);
    for (qsizetype h = 0; h < handles.size(); ++h) {
        // A handle is active only on the dragged mark; an activeHandle of -1 marks none. The
        // active one is filled white with an amber edge, the reverse of the others.
        const bool active = dragged && activeHandle >= 0 && h == activeHandle;
        const double side = (active ? 18 : 14) * u;
        const QRectF square(handles[h].x() - side / 2, handles[h].y() - side / 2, side, side);
        p.setBrush(argb(active ? ViewerPaint::white : ViewerPaint::amber));
        p.setPen(QPen(argb(active ? ViewerPaint::amber : ViewerPaint::white), (active ? 2 : 1) * u));
        p.drawRect(square);
    }
}

}  // namespace

QPen ViewerPaint::strokePen(const DrawnPath &path, double width)
{
    return AnnotationShapes::strokePen(path, width);
}

void ViewerPaint::drawFrame(QPainter &canvas, const QRectF &target, const QImage &image, bool invert,
                            FramePixmaps *frames)
{
    // The page's copy is used only when it says it holds this image; it supplies the inverted or
    // the plain pixmap.
    if (frames && frames->holds(image)) {
        const QPixmap &pixmap = frames->pixmap(invert);
        canvas.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
        return;
    }
    // Otherwise an inverted copy is made for this one paint, when asked for, and the image is
    // drawn directly.
    const QImage shown = invert ? FramePixmaps::inverted(image) : image;
    canvas.drawImage(target, shown, QRectF(shown.rect()));
}

AnnotationShapes::Style DicomImagePainter::markStyle(double u, double row, double col)
{
    using namespace AnnotationShapes;
    Style style;
    style.unit = u;
    style.strokeScale = u;
    style.headLength = 15;
    style.headSpread = -0.5;
    style.rulerTick = 6;
    style.arcRadius = 30;
    style.lettering = Lettering::boxed;
    style.labelBox = {3, 3, 2};
    style.textBox = {4, 4, 3};
    style.rulerLabel = {QPointF(0, -12), 13, {}};
    style.angleLabel = {QPointF(15, -15), 13, {}};
    style.circleLabel = {QPointF(0, -18), 13, QPointF(0, -1)};
    // Image pixels: the marks' own points are the drawn ones.
    style.rulerText = [row, col](const QList<QPointF> &own, const QList<QPointF> &) -> std::optional<QString> {
        // The ruler's vector runs from its first to its last own point; the spacings go with it to
        // the label.
        const QPointF d = own.last() - own.first();
        return MeasurementLabels::rulerLabel(d.x(), d.y(), row, col);
    };
    style.angleText = [](const QList<QPointF> &, const QList<QPointF> &at) -> std::optional<QString> {
        // The angle is taken at the second point, between the vectors to the first and the third
        // point of the second list.
        return MeasurementLabels::angleLabel(at[0] - at[1], at[2] - at[1]);
    };
    style.circleText = [row, col](const QList<QPointF> &own, const QList<QPointF> &) -> std::optional<QString> {
        // The circle's radius is the distance from its first to its last own point.
        return MeasurementLabels::circleLabel(QLineF(own.first(), own.last()).length(), row, col);
    };
    return style;
}

void DicomImagePainter::paint(QPainter &p, const QSizeF &size) const
{
    // Without an image nothing is drawn, marks included.
    if (!image || image->isNull()) return;
    const ViewerGeometry::ContainFit fit = ViewerGeometry::containFit(image->size(), size);
    // When the fit is not valid, nothing is drawn either.
    if (!fit.valid()) return;
    const double s = fit.scale;
    const double u = ViewerGeometry::overlayUnit(fit, exportScale);

    // Turns count modulo 4; in C++ -1 % 4 is -1, which rotates by -90 degrees, the same as three
    // clockwise turns.
    const bool transformed = rotationTurns % 4 != 0 || flipHorizontal || flipVertical;
    if (transformed) {
        p.save();
        // Rotating and flipping about the centre of the area keeps the fitted frame centred.
        p.translate(size.width() / 2, size.height() / 2);
        if (rotationTurns % 4 != 0) p.rotate(90.0 * double(rotationTurns % 4));
        if (flipHorizontal) p.scale(-1, 1);
        if (flipVertical) p.scale(1, -1);
        p.translate(-size.width() / 2, -size.height() / 2);
    }
    ViewerPaint::drawFrame(p, fit.rect, *image, invert, frames);
    // Restored before the marks, so they are drawn without the rotation and flips.
    if (transformed) p.restore();

    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // With the fit's corner as origin and a scale of s, one unit is one image pixel: with s 0.5, a
    // point at x 100 lands 50 px right of the frame's left edge.
    p.translate(fit.rect.topLeft());
    p.scale(s, s);
    const AnnotationShapes::Style style = markStyle(u, pixelSpacingRow, pixelSpacingCol);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const DrawnPathPtr &path = paths[i];
        // Null entries are skipped but keep their index, so the selection indices still match.
        if (!path) continue;
        AnnotationShapes::draw(p, *path, style);
        // The selection is drawn right after its own mark, so later marks paint over it.
        if (selectedIndices.contains(i) && !path->points.isEmpty())
            drawSelection(p, *path, i, u, activeDragAnnotation, activeHandleIndex);
    }
    // The mark still being drawn goes over the finished ones.
    if (currentPath) AnnotationShapes::draw(p, *currentPath, style);

    if (!angleTapPoints.isEmpty()) {
        p.setPen(Qt::NoPen);
        p.setBrush(argb(ViewerPaint::amber));
        // Each tap is a dot of radius 5u; with two taps, the first arm of the angle is drawn
        // between them.
        for (const QPointF &tap : angleTapPoints) p.drawEllipse(tap, 5 * u, 5 * u);
        if (angleTapPoints.size() == 2) {
            p.setPen(QPen(argb(ViewerPaint::amber), 2 * u));
            p.drawLine(angleTapPoints[0], angleTapPoints[1]);
        }
    }
    // A fill at 0.15 opacity, then an opaque outline one unit wide.
    if (marqueeRect) {
        p.setPen(Qt::NoPen);
        p.setBrush(argb(ViewerPaint::lightBlueAccent, 0.15));
        p.drawRect(*marqueeRect);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(argb(ViewerPaint::lightBlueAccent), u));
        p.drawRect(*marqueeRect);
    }
    p.restore();
}
