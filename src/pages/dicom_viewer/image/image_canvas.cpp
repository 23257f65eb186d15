/*
 * Paints the image painter on black under the controller's transform and turns input into zoom and
 * pan on that controller. Wheel and native zoom go through zoomBy; touch points go through a
 * two-point pinch or a one-point pan; the PointerGesture's pointer signals go to the listener or,
 * without one, to a mouse drag pan. Controller changes repaint through its valueChanged signal.
 * The scale and pan switches and the limits are read at each event, so changing them takes effect
 * on the next input.
 */
#include "pages/dicom_viewer/image/image_canvas.h"

#include "pages/dicom_viewer/image/transformation_controller.h"
#include "pages/dicom_viewer/kit/pointer_gesture.h"
#include "pages/dicom_viewer/kit/viewer_geometry.h"

#include <QLineF>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QTouchEvent>
#include <QWheelEvent>

#include <cmath>

ImageCanvas::ImageCanvas(TransformationController *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("imageCanvas"));
    setAttribute(Qt::WA_AcceptTouchEvents);
    // Safe to skip background clearing because paintEvent fills the whole rect black first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
    // Zoom and pan repaint the canvas alone.
    connect(controller, &TransformationController::valueChanged, this, qOverload<>(&QWidget::update));
    PointerGesture::Options options;
    options.touch = true;
    options.passTouch = true;  // the pinch below reads them
    m_gesture = new PointerGesture(this, options);
    follow();
}

void ImageCanvas::follow()
{
    // Every pointer goes to the listener, which follows one; without it the
    // mouse pans (a touch pans in the pinch code).
    connect(m_gesture, &PointerGesture::pointerDown, this, [this](qint64 id, QPointF pos) {
        // The press point is the base for the first pan step in the move handler below.
        if (id == PointerGesture::mousePointer) m_lastMouse = pos;
        if (m_listener && m_listener->down) m_listener->down(id, pos);
    });
    connect(m_gesture, &PointerGesture::pointerMoved, this, [this](qint64 id, QPointF pos) {
        if (m_listener) {
            if (m_listener->move) m_listener->move(id, pos);
            return;
        }
        if (id != PointerGesture::mousePointer) return;
        if (m_panEnabled && m_controller)
            m_controller->setValue(ViewerGeometry::panBy(m_controller->value(), pos - m_lastMouse));
        // Updated even while panning is off, so turning panning on mid-drag does not jump by the
        // whole drag so far.
        m_lastMouse = pos;
    });
    connect(m_gesture, &PointerGesture::pointerUp, this, [this](qint64 id, QPointF) {
        if (m_listener && m_listener->up) m_listener->up(id);
    });
    connect(m_gesture, &PointerGesture::pointerCancelled, this, [this](qint64 id) {
        if (m_listener && m_listener->cancel) m_listener->cancel(id);
    });
    // The listener gets no second press: a double click makes no tap or
    // mark. Without it the press still pans until its release.
    connect(m_gesture, &PointerGesture::doubleClicked, this, [this](QPointF pos) {
        if (!m_listener) m_lastMouse = pos;
        Q_EMIT doubleClicked();
    });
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
    // Only a removal resets the gesture; replacing one listener with another does not.
    if (was && !m_listener) m_gesture->reset();
    // A touch reaches the listener as touch points; the mouse made from it is no second pointer.
    m_gesture->setSkipMouseFromTouch(m_listener.has_value());
}

void ImageCanvas::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    // Without a controller the painter draws in plain widget coordinates.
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
    // The limits are passed on every call, so setScaleLimits applies from the next zoom.
    m_controller->setValue(ViewerGeometry::zoomAround(m_controller->value(), factor, focal, m_lowest, m_highest));
}

void ImageCanvas::wheelEvent(QWheelEvent *event)
{
    const QPoint steps = event->angleDelta();
    // Wheels report angleDelta; devices that report only pixelDelta fall back to its y.
    const double dy = steps.y() != 0 ? steps.y() : event->pixelDelta().y();
    if (dy == 0) {
        event->ignore();
        return;
    }
    // One notch (120) zooms by about 22 %.
    zoomBy(std::exp(dy / 600.0), event->position());
    event->accept();
}

bool ImageCanvas::touch(QTouchEvent *event)
{
    // The gesture has taken the points for the listener already.
    const QList<QEventPoint> &points = event->points();
    if (event->type() == QEvent::TouchCancel) {
        // Forgetting the distance makes the next two-point event only record a new base.
        m_pinchDistance = 0;
        return true;
    }
    // Two points or more: pinch about their centre; one point pans.
    QList<QPointF> down;
    for (const QEventPoint &point : points)
        if (point.state() != QEventPoint::Released) down << point.position();
    if (down.size() >= 2 && m_controller) {
        // Only the first two pressed points count; a third is ignored.
        const QPointF centre = (down[0] + down[1]) / 2;
        const double distance = QLineF(down[0], down[1]).length();
        // The first two-point event only stores the base; each later one scales by the ratio to
        // the previous distance, e.g. 100 to 110 pixels zooms by 1.1, while the centre's shift
        // pans.
        if (m_pinchDistance > 0 && distance > 0) {
            QTransform value = m_controller->value();
            // Pan comes before zoom, so the zoom's focal point is the new centre.
            if (m_panEnabled) value = ViewerGeometry::panBy(value, centre - m_pinchCentre);
            if (m_scaleEnabled)
                value = ViewerGeometry::zoomAround(value, distance / m_pinchDistance, centre, m_lowest, m_highest);
            m_controller->setValue(value);
        }
        m_pinchDistance = distance;
        m_pinchCentre = centre;
    } else {
        m_pinchDistance = 0;
        // One point pans only without a listener and only when it has moved, using its own last
        // position, so no base is stored.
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
        // Accepting tells Qt to keep sending this touch sequence's updates.
        return touch(static_cast<QTouchEvent *>(event));
    case QEvent::NativeGesture: {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture's value is the change in scale, so 0.05 zooms by 1.05.
            zoomBy(1 + gesture->value(), gesture->position());
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::event(event);
}
