#include "pages/dicom_viewer/image/image_canvas.h"

#include "pages/dicom_viewer/image/transformation_controller.h"
#include "pages/dicom_viewer/kit/viewer_geometry.h"

#include <QLineF>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QTouchEvent>
#include <QWheelEvent>

#include <cmath>

namespace {
constexpr qint64 mousePointer = 0;

// A touch reaches the listener as touch points with their ids; the mouse
// events made from it must not follow as a second pointer.
bool fromTouch(const QMouseEvent *event)
{
    return event->source() != Qt::MouseEventNotSynthesized ||
           (event->device() && event->device()->type() == QInputDevice::DeviceType::TouchScreen);
}
}

ImageCanvas::ImageCanvas(TransformationController *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("imageCanvas"));
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
    // Zoom and pan repaint the canvas alone.
    connect(controller, &TransformationController::valueChanged, this, qOverload<>(&QWidget::update));
}

void ImageCanvas::setPainter(DicomImagePainter painter)
{
    m_painter = std::move(painter);
    update();
}

void ImageCanvas::setScaleLimits(double lowest, double highest)
{
    m_lowest = lowest;
    m_highest = highest;
}

void ImageCanvas::setPointerListener(std::optional<Pointer> listener)
{
    const bool was = m_listener.has_value();
    m_listener = std::move(listener);
    if (was && !m_listener) m_mouseDown = false;
}

void ImageCanvas::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (m_controller) p.setWorldTransform(m_controller->value());
    m_painter.paint(p, QSizeF(size()));
}

void ImageCanvas::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Q_EMIT sizeChanged(QSizeF(size()));
}

void ImageCanvas::zoomBy(double factor, const QPointF &focal)
{
    if (!m_controller || !m_scaleEnabled) return;
    m_controller->setValue(ViewerGeometry::zoomAround(m_controller->value(), factor, focal, m_lowest, m_highest));
}

void ImageCanvas::wheelEvent(QWheelEvent *event)
{
    const QPoint steps = event->angleDelta();
    const double dy = steps.y() != 0 ? steps.y() : event->pixelDelta().y();
    if (dy == 0) {
        event->ignore();
        return;
    }
    // One notch (120) zooms by about 22 %.
    zoomBy(std::exp(dy / 600.0), event->position());
    event->accept();
}

void ImageCanvas::mousePressEvent(QMouseEvent *event)
{
    if (m_listener && fromTouch(event)) {
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_mouseDown = true;
    m_lastMouse = event->position();
    if (m_listener && m_listener->down) m_listener->down(mousePointer, event->position());
    event->accept();
}

void ImageCanvas::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_mouseDown || (m_listener && fromTouch(event))) return;
    const QPointF pos = event->position();
    if (m_listener) {
        if (m_listener->move) m_listener->move(mousePointer, pos);
    } else if (m_panEnabled && m_controller) {
        m_controller->setValue(ViewerGeometry::panBy(m_controller->value(), pos - m_lastMouse));
    }
    m_lastMouse = pos;
}

void ImageCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_mouseDown || (m_listener && fromTouch(event))) return;
    endMouse(false);
}

void ImageCanvas::endMouse(bool cancelled)
{
    if (!m_mouseDown) return;
    m_mouseDown = false;
    if (!m_listener) return;
    if (cancelled) {
        if (m_listener->cancel) m_listener->cancel(mousePointer);
    } else if (m_listener->up) {
        m_listener->up(mousePointer);
    }
}

void ImageCanvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) return;
    // The listener gets no second press: a double click makes no tap or
    // mark. Without it the press still pans until its release.
    if (!m_listener) {
        m_mouseDown = true;
        m_lastMouse = event->position();
    }
    Q_EMIT doubleClicked();
}

bool ImageCanvas::touch(QTouchEvent *event)
{
    const QList<QEventPoint> &points = event->points();
    if (event->type() == QEvent::TouchCancel) {
        if (m_listener && m_listener->cancel)
            for (int id : std::as_const(m_trackedTouches)) m_listener->cancel(qint64(id) + 1);
        m_trackedTouches.clear();
        m_pinchDistance = 0;
        return true;
    }
    for (const QEventPoint &point : points) {
        const qint64 id = qint64(point.id()) + 1;
        switch (point.state()) {
        case QEventPoint::Pressed:
            m_trackedTouches.insert(point.id());
            if (m_listener && m_listener->down) m_listener->down(id, point.position());
            break;
        case QEventPoint::Updated:
            if (m_listener && m_listener->move) m_listener->move(id, point.position());
            break;
        case QEventPoint::Released:
            m_trackedTouches.remove(point.id());
            if (m_listener && m_listener->up) m_listener->up(id);
            break;
        default:
            break;
        }
    }
    // Two points or more: pinch about their centre; one point pans.
    QList<QPointF> down;
    for (const QEventPoint &point : points)
        if (point.state() != QEventPoint::Released) down << point.position();
    if (down.size() >= 2 && m_controller) {
        const QPointF centre = (down[0] + down[1]) / 2;
        const double distance = QLineF(down[0], down[1]).length();
        if (m_pinchDistance > 0 && distance > 0) {
            QTransform value = m_controller->value();
            if (m_panEnabled) value = ViewerGeometry::panBy(value, centre - m_pinchCentre);
            if (m_scaleEnabled)
                value = ViewerGeometry::zoomAround(value, distance / m_pinchDistance, centre, m_lowest, m_highest);
            m_controller->setValue(value);
        }
        m_pinchDistance = distance;
        m_pinchCentre = centre;
    } else {
        m_pinchDistance = 0;
        if (down.size() == 1 && !m_listener && m_panEnabled && m_controller && points.size() == 1 &&
            points.first().state() == QEventPoint::Updated)
            m_controller->setValue(ViewerGeometry::panBy(m_controller->value(),
                                                         points.first().position() - points.first().lastPosition()));
    }
    return true;
}

bool ImageCanvas::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        event->accept();
        return touch(static_cast<QTouchEvent *>(event));
    case QEvent::NativeGesture: {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            zoomBy(1 + gesture->value(), gesture->position());
            return true;
        }
        break;
    }
    case QEvent::UngrabMouse:
    case QEvent::WindowDeactivate:
    case QEvent::Hide:
        // The release will never come: end the followed mouse pointer.
        endMouse(true);
        break;
    default:
        break;
    }
    return QWidget::event(event);
}
