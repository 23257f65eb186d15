#include "pages/dicom_viewer/image/dicom_image_painter.h"

#include "pages/dicom_viewer/image/frame_pixmaps.h"
#include "pages/dicom_viewer/annotations/annotation_geometry.h"
#include "pages/dicom_viewer/annotations/measurement_labels.h"
#include "pages/dicom_viewer/kit/viewer_geometry.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

QColor argb(quint32 value, double opacity = 1)
{
    QColor c = QColor::fromRgba(value);
    c.setAlphaF(c.alphaF() * opacity);
    return c;
}

// Blurs the alpha of a black premultiplied image: three box passes, close
// to a Gaussian of the given sigma.
void blurBlack(QImage &image, double sigma)
{
    const int radius = std::max(0, int(std::lround(sigma)));
    if (radius == 0) return;
    const int w = image.width();
    const int h = image.height();
    std::vector<int> alpha(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) alpha[size_t(y) * w + x] = qAlpha(line[x]);
    }
    std::vector<int> tmp(alpha.size());
    auto pass = [&](bool horizontal) {
        const int outer = horizontal ? h : w;
        const int inner = horizontal ? w : h;
        for (int o = 0; o < outer; ++o) {
            auto at = [&](int i) -> int & {
                return horizontal ? alpha[size_t(o) * w + i] : alpha[size_t(i) * w + o];
            };
            int sum = 0;
            for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < inner) ? at(i) : 0;
            for (int i = 0; i < inner; ++i) {
                (horizontal ? tmp[size_t(o) * w + i] : tmp[size_t(i) * w + o]) = sum / (2 * radius + 1);
                const int out = i - radius;
                const int in = i + radius + 1;
                if (out >= 0) sum -= at(out);
                if (in < inner) sum += at(in);
            }
        }
        alpha.swap(tmp);
    };
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
    for (int y = 0; y < h; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) line[x] = qRgba(0, 0, 0, std::clamp(alpha[size_t(y) * w + x], 0, 255));
    }
}

// Text whose top-left corner is at topLeft, size in the canvas's units, on
// a rounded black 54 % box padded by pad, with a black shadow of blur.
void drawBoxedText(QPainter &p, const QString &text, const QPointF &topLeft, double size, const QColor &color,
                   double blur, double radius, double pad)
{
    if (!(size > 0) || !std::isfinite(size) || text.isEmpty()) return;
    // Laid out at a fixed pixel size and scaled, so any fractional size works.
    constexpr int base = 64;
    const double f = size / base;
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(base);
    font.setWeight(QFont::Bold);
    const QFontMetricsF metrics(font);
    QRectF box = metrics.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::AlignTop, text);
    box.moveTopLeft(QPointF(0, 0));

    p.save();
    p.translate(topLeft);
    p.scale(f, f);
    const double padU = pad / f;
    const double radiusU = radius / f;
    p.setPen(Qt::NoPen);
    p.setBrush(argb(ViewerPaint::black54));
    p.drawRoundedRect(box.adjusted(-padU, -padU, padU, padU), radiusU, radiusU);

    // Shadow: the text in black, blurred, at the device's resolution.
    const QTransform &wt = p.worldTransform();
    const double k = std::sqrt(std::abs(wt.determinant()));
    const double blurU = blur / f;
    const double sigma = (blurU * 0.57735 + 0.5 / std::max(k, 1e-6)) * k;
    const QRectF area = box.adjusted(-3 * blurU, -3 * blurU, 3 * blurU, 3 * blurU);
    const QSize pixels(int(std::ceil(area.width() * k)), int(std::ceil(area.height() * k)));
    if (k > 0 && pixels.width() > 0 && pixels.height() > 0 && pixels.width() <= 4096 && pixels.height() <= 4096) {
        QImage shadow(pixels, QImage::Format_ARGB32_Premultiplied);
        shadow.fill(Qt::transparent);
        QPainter sp(&shadow);
        sp.setRenderHint(QPainter::TextAntialiasing);
        sp.scale(k, k);
        sp.translate(-area.topLeft());
        sp.setFont(font);
        sp.setPen(Qt::black);
        sp.drawText(box, Qt::AlignLeft | Qt::AlignTop, text);
        sp.end();
        blurBlack(shadow, sigma);
        p.drawImage(area, shadow);
    }

    p.setFont(font);
    p.setPen(color);
    p.drawText(box, Qt::AlignLeft | Qt::AlignTop, text);
    p.restore();
}

QPointF lastPoint(const DrawnPath &path)
{
    return path.points.last();
}

void drawRuler(QPainter &p, const DrawnPath &path, double u, double row, double col)
{
    const QPointF a = path.points.first();
    const QPointF b = lastPoint(path);
    p.drawLine(a, b);
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double d = std::hypot(dx, dy);
    if (d > 0) {
        const QPointF n = QPointF(-dy, dx) / d * (6 * u);
        p.drawLine(a + n, a - n);
        p.drawLine(b + n, b - n);
    }
    const QPointF mid = (a + b) / 2 - QPointF(0, 12 * u);
    DicomImagePainter::drawLabel(p, MeasurementLabels::rulerLabel(dx, dy, row, col), mid, path.color, u);
}

void drawAngle(QPainter &p, const DrawnPath &path, double u)
{
    const QPointF a = path.points[0];
    const QPointF v = path.points[1];
    const QPointF c = path.points[2];
    p.drawLine(a, v);
    p.drawLine(v, c);
    const QPointF P = a - v;
    const QPointF Q = c - v;
    const double cross = P.x() * Q.y() - P.y() * Q.x();
    const double dot = P.x() * Q.x() + P.y() * Q.y();
    const double shorter = std::min(std::hypot(P.x(), P.y()), std::hypot(Q.x(), Q.y()));
    const double r = std::min(30 * u, 0.3 * shorter);
    if (r > 0) {
        // Degrees on screen (y down, clockwise positive); Qt counts the other way.
        const double start = std::atan2(P.y(), P.x()) * 180 / std::numbers::pi;
        const double sweep = std::atan2(cross, dot) * 180 / std::numbers::pi;
        QPainterPath arc;
        const QRectF box(v.x() - r, v.y() - r, 2 * r, 2 * r);
        arc.arcMoveTo(box, -start);
        arc.arcTo(box, -start, -sweep);
        p.save();
        p.setBrush(Qt::NoBrush);
        p.drawPath(arc);
        p.restore();
    }
    DicomImagePainter::drawLabel(p, MeasurementLabels::angleLabel(P, Q), v + QPointF(15 * u, -15 * u), path.color,
                                 u);
}

void drawMeasureCircle(QPainter &p, const DrawnPath &path, double u, double row, double col)
{
    const QPointF centre = path.points.first();
    const QPointF edge = lastPoint(path);
    const double r = QLineF(centre, edge).length();
    p.drawEllipse(centre, r, r);
    DicomImagePainter::drawLabel(p, MeasurementLabels::circleLabel(r, row, col),
                                 QPointF(centre.x(), centre.y() - r - 18 * u), path.color, u);
}

void drawSelection(QPainter &p, const DrawnPath &path, qint64 index, double u, qint64 activeDrag,
                   qint64 activeHandle)
{
    const bool dragged = index == activeDrag;
    const QRectF box = AnnotationGeometry::boundingBox(path.points).adjusted(-8 * u, -8 * u, 8 * u, 8 * u);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(argb(ViewerPaint::amber, dragged ? 0.7 : 0.4), (dragged ? 1.5 : 1) * u));
    p.drawRect(box);

    const QList<QPointF> handles = ViewerGeometry::handlePositions(path);
    for (qsizetype h = 0; h < handles.size(); ++h) {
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
    QPen pen(argb(path.color), width, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    return pen;
}

void ViewerPaint::drawFrame(QPainter &canvas, const QRectF &target, const QImage &image, bool invert,
                            FramePixmaps *frames)
{
    if (frames && frames->holds(image)) {
        const QPixmap &pixmap = frames->pixmap(invert);
        canvas.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
        return;
    }
    const QImage shown = invert ? FramePixmaps::inverted(image) : image;
    canvas.drawImage(target, shown, QRectF(shown.rect()));
}

void DicomImagePainter::drawLabel(QPainter &canvas, const QString &text, const QPointF &topLeft, quint32 color,
                                  double u)
{
    drawBoxedText(canvas, text, topLeft, 13 * u, argb(color), 3 * u, 3 * u, 2 * u);
}

void DicomImagePainter::drawAnnotation(QPainter &p, const DrawnPath &path, double u, double row, double col)
{
    const qsizetype n = path.points.size();
    if (n == 0) return;
    p.save();
    p.setPen(ViewerPaint::strokePen(path, path.strokeWidth * u));
    p.setBrush(Qt::NoBrush);
    const QPointF first = path.points.first();
    switch (path.tool) {
    case AnnotationTool::freehand:
        if (n >= 2) {
            QPainterPath line(first);
            for (qsizetype i = 1; i < n; ++i) line.lineTo(path.points[i]);
            p.drawPath(line);
        }
        break;
    case AnnotationTool::line:
        if (n >= 2) p.drawLine(first, lastPoint(path));
        break;
    case AnnotationTool::arrow:
        if (n >= 2) {
            const QPointF last = lastPoint(path);
            p.drawLine(first, last);
            const double dx = last.x() - first.x();
            const double dy = last.y() - first.y();
            const double a = (dx == 0 && dy == 0) ? 0 : std::atan2(dy, dx);
            const double head = 15 * u;
            p.drawLine(last, last - head * QPointF(std::cos(a - 0.5), std::sin(a - 0.5)));
            p.drawLine(last, last - head * QPointF(std::cos(a + 0.5), std::sin(a + 0.5)));
        }
        break;
    case AnnotationTool::rectangle:
        if (n >= 2) p.drawRect(QRectF(first, lastPoint(path)).normalized());
        break;
    case AnnotationTool::circle:
        if (n >= 2) p.drawEllipse(QRectF(first, lastPoint(path)).normalized());
        break;
    case AnnotationTool::text:
        if (path.text && !path.text->isEmpty())
            drawBoxedText(p, *path.text, first, path.fontSize * u, argb(path.color), 4 * u, 4 * u, 3 * u);
        break;
    case AnnotationTool::ruler:
        if (n >= 2) drawRuler(p, path, u, row, col);
        break;
    case AnnotationTool::angle:
        if (n >= 3) drawAngle(p, path, u);
        break;
    case AnnotationTool::measureCircle:
        if (n >= 2) drawMeasureCircle(p, path, u, row, col);
        break;
    case AnnotationTool::select:
        break;
    }
    p.restore();
}

void DicomImagePainter::paint(QPainter &p, const QSizeF &size) const
{
    if (!image || image->isNull()) return;
    const ViewerGeometry::ContainFit fit = ViewerGeometry::containFit(image->size(), size);
    if (!fit.valid()) return;
    const double s = fit.scale;
    const double u = ViewerGeometry::overlayUnit(fit, exportScale);

    const bool transformed = rotationTurns % 4 != 0 || flipHorizontal || flipVertical;
    if (transformed) {
        p.save();
        p.translate(size.width() / 2, size.height() / 2);
        if (rotationTurns % 4 != 0) p.rotate(90.0 * double(rotationTurns % 4));
        if (flipHorizontal) p.scale(-1, 1);
        if (flipVertical) p.scale(1, -1);
        p.translate(-size.width() / 2, -size.height() / 2);
    }
    ViewerPaint::drawFrame(p, fit.rect, *image, invert, frames);
    if (transformed) p.restore();

    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(fit.rect.topLeft());
    p.scale(s, s);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const DrawnPathPtr &path = paths[i];
        if (!path) continue;
        drawAnnotation(p, *path, u, pixelSpacingRow, pixelSpacingCol);
        if (selectedIndices.contains(i) && !path->points.isEmpty())
            drawSelection(p, *path, i, u, activeDragAnnotation, activeHandleIndex);
    }
    if (currentPath) drawAnnotation(p, *currentPath, u, pixelSpacingRow, pixelSpacingCol);

    if (!angleTapPoints.isEmpty()) {
        p.setPen(Qt::NoPen);
        p.setBrush(argb(ViewerPaint::amber));
        for (const QPointF &tap : angleTapPoints) p.drawEllipse(tap, 5 * u, 5 * u);
        if (angleTapPoints.size() == 2) {
            p.setPen(QPen(argb(ViewerPaint::amber), 2 * u));
            p.drawLine(angleTapPoints[0], angleTapPoints[1]);
        }
    }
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
