/*
 * Paints the last rendered picture and turns mouse, wheel, touch pinch and touchpad events into
 * one scale gesture, reported through the onScale callbacks. begin and finish guard the single
 * active gesture held in m_active. onScaleStart runs each time a gesture takes the view, and
 * onScaleEnd runs when that gesture finishes; a gesture that takes over a drag calls onScaleStart
 * again, with no end call for the drag. Drags report a delta for each move, while the two-pointer
 * forms report a scale measured since their start through pinchTo. setContent replaces what is
 * shown, and the overlays are placed again after it and on every resize.
 */
#include "pages/dicom_viewer/view3d/volume_view.h"

#include "pages/dicom_viewer/image/dicom_image_painter.h"
#include "pages/dicom_viewer/view3d/view3d_logic.h"
#include "pages/dicom_viewer/image/viewer_controls.h"
#include "shell/app_style.h"

#include <QAbstractButton>
#include <QGestureEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPinchGesture>
#include <QWheelEvent>

namespace {
// The margin, in pixels, between the view's edges and the labels and the reset button.
constexpr int inset = 12;
constexpr int resetSize = 40;

// A small round button with a circular arrow.
class ResetButton : public QAbstractButton {
public:
    explicit ResetButton(QWidget *parent) : QAbstractButton(parent)
    {
        setFixedSize(resetSize, resetSize);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(isDown() ? 0xC0000000 : ViewerPaint::black54));
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        const QRectF ring = QRectF(rect()).adjusted(12, 12, -12, -12);
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt measures arc angles in sixteenths of a degree. The arc starts at 100° and runs 290°
        // counter-clockwise, which leaves a 70° gap.
        p.drawArc(ring, 100 * 16, 290 * 16);
        // The arrow head at the open end, pointing round the circle.
        const QPointF end(ring.center().x() + ring.width() / 2 * std::cos(qDegreesToRadians(100.0)),
                          ring.center().y() - ring.height() / 2 * std::sin(qDegreesToRadians(100.0)));
        // end is the point at the arc's 100° start; its y is subtracted because screen y grows
        // downward.
        QPainterPath head;
        head.moveTo(end + QPointF(-4.5, -3));
        head.lineTo(end);
        head.lineTo(end + QPointF(-1, 5));
        p.drawPath(head);
    }
};

// The text is plain so names are not read as rich text. The label lets mouse events through, so a
// drag that starts over a label still reaches the view.
QLabel *label(QWidget *parent, const QString &name)
{
    auto *text = new QLabel(parent);
    text->setObjectName(name);
    text->setTextFormat(Qt::PlainText);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    AppStyle::setLook(text, "viewerOverlayLabel");
    return text;
}
}  // namespace

VolumeView::VolumeView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("volumeView"));
    // paintEvent fills every pixel with black, so Qt does not need to clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(1, 1);
    // Without this grab, no QEvent::Gesture carrying a pinch reaches event().
    grabGesture(Qt::PinchGesture);

    m_viewLabel = label(this, QStringLiteral("view3dLabel"));
    m_windowLabel = label(this, QStringLiteral("view3dWindowLabel"));
    m_busy = new BusySpinner(this);
    m_busy->setObjectName(QStringLiteral("view3dBusy"));
    m_busy->setColour(QColor(0xE0, 0xE0, 0xE0));
    // Like the labels, the spinner lets mouse events through to the view.
    m_busy->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_busy->hide();
    m_reset = new ResetButton(this);
    m_reset->setObjectName(QStringLiteral("view3dReset"));
    m_reset->setToolTip(QStringLiteral("Reset view"));
    connect(m_reset, &QAbstractButton::clicked, this, [this] {
        if (onReset) onReset();
    });

    m_wheelEnd.setSingleShot(true);
    m_wheelEnd.setInterval(View3d::wheelEndMs);
    // The timer ends only a wheel or touchpad gesture; a drag or touch pinch active at that moment
    // is left alone.
    connect(&m_wheelEnd, &QTimer::timeout, this, [this] {
        if (m_active == Gesture::wheel || m_active == Gesture::touchpad) finish(m_active);
    });
}

void VolumeView::setContent(Content content)
{
    m_content = std::move(content);
    m_picture.setImage(m_content.image);
    if (m_viewLabel->text() != m_content.viewLabel) m_viewLabel->setText(m_content.viewLabel);
    if (m_windowLabel->text() != m_content.windowLabel) m_windowLabel->setText(m_content.windowLabel);
    m_busy->setVisible(m_content.busy);
    placeOverlays();
    update();
}

QRectF VolumeView::pictureRect() const
{
    // With no image the rect is empty, and paintEvent draws only black.
    if (!m_content.image) return {};
    return View3d::pictureRect(QSizeF(size()), QSizeF(m_content.image->size()), m_content.zoom);
}

void VolumeView::placeOverlays()
{
    m_viewLabel->adjustSize();
    m_windowLabel->adjustSize();
    m_viewLabel->move(inset, inset);
    // Side by side when both fit, else the window under the view's label.
    const int right = width() - inset - m_windowLabel->width();
    const bool fits = right >= inset + m_viewLabel->width() + 8;
    m_windowLabel->move(std::max(inset, right), fits ? inset : inset + m_viewLabel->height() + 6);
    m_busy->move((width() - m_busy->width()) / 2, (height() - m_busy->height()) / 2);
    m_reset->move(width() - inset - m_reset->width(), height() - inset - m_reset->height());
    m_busy->raise();
    m_reset->raise();
}

void VolumeView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const QRectF target = pictureRect();
    if (target.isEmpty()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The source rect is the whole image, scaled into the fitted target.
    p.drawPixmap(target, m_picture.pixmap(false), QRectF(QPointF(0, 0), QSizeF(m_content.image->size())));
}

void VolumeView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
}

// Asking for the gesture that is already active returns true without a second onScaleStart. Only a
// drag gives way to another gesture, and that includes the wheel; any other active gesture refuses
// the new one.
bool VolumeView::begin(Gesture gesture)
{
    if (m_active == gesture) return true;
    // A drag gives way to a pinch; a pinch keeps the view until it ends.
    if (m_active != Gesture::none && m_active != Gesture::drag) return false;
    m_active = gesture;
    if (onScaleStart) onScaleStart();
    return true;
}

// An end for a gesture that is not active is ignored, such as a release after a pinch took over.
// Stopping m_wheelEnd keeps it from firing on a later gesture.
void VolumeView::finish(Gesture gesture)
{
    if (m_active != gesture) return;
    m_active = Gesture::none;
    m_wheelEnd.stop();
    if (onScaleEnd) onScaleEnd();
}

// Two-pointer updates carry a null delta; the scale is measured from the gesture's start.
void VolumeView::pinchTo(double scale)
{
    if (onScaleUpdate) onScaleUpdate(2, QPointF(), scale);
}

void VolumeView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // A press does not start a drag while a pinch, touchpad or wheel gesture holds the view.
    if (!begin(Gesture::drag)) return;
    m_lastMouse = event->position();
    event->accept();
}

void VolumeView::mouseMoveEvent(QMouseEvent *event)
{
    // m_lastMouse moves on with each event, so each delta is the movement since the previous one.
    if (m_active != Gesture::drag) return;
    const QPointF delta = event->position() - m_lastMouse;
    m_lastMouse = event->position();
    if (delta.isNull()) return;
    if (onScaleUpdate) onScaleUpdate(1, delta, 1);
}

void VolumeView::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing any other button leaves a left-button drag running.
    if (event->button() != Qt::LeftButton) return;
    finish(Gesture::drag);
}

void VolumeView::wheelEvent(QWheelEvent *event)
{
    // Only vertical wheel movement zooms. An event with no vertical part is ignored so it can
    // reach the parent.
    const double delta = event->angleDelta().y();
    if (delta == 0) {
        event->ignore();
        return;
    }
    event->accept();
    // A new wheel gesture resets the running total, and each notch restarts the end timer.
    // Example: three 120-unit notches give 1.1³ ≈ 1.331. While another gesture holds the view, the
    // event is accepted but does nothing.
    if (m_active != Gesture::wheel) {
        if (!begin(Gesture::wheel)) return;
        m_wheelDelta = 0;
    }
    m_wheelDelta += delta;
    m_wheelEnd.start();
    pinchTo(View3d::wheelScale(m_wheelDelta));
}

bool VolumeView::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Gesture: {
        auto *gestures = static_cast<QGestureEvent *>(event);
        // gesture() gives null when the event carries no pinch. Gesture events are reported as
        // handled either way, so they never reach QWidget::event.
        if (auto *pinch = static_cast<QPinchGesture *>(gestures->gesture(Qt::PinchGesture))) {
            gestures->accept(pinch);
            switch (pinch->state()) {
            case Qt::GestureStarted:
                begin(Gesture::pinch);
                break;
            case Qt::GestureUpdated:
                // An update also tries to begin. A pinch whose start was refused can therefore
                // take the view once the other gesture ends, starting from the touch's total scale
                // so far.
                if (m_active == Gesture::pinch || begin(Gesture::pinch)) pinchTo(pinch->totalScaleFactor());
                break;
            case Qt::GestureFinished:
            case Qt::GestureCanceled:
                finish(Gesture::pinch);
                break;
            default:
                break;
            }
        }
        return true;
    }
    case QEvent::NativeGesture: {
        auto *native = static_cast<QNativeGestureEvent *>(event);
        switch (native->gestureType()) {
        case Qt::BeginNativeGesture:
            // The running product resets only when the touchpad gesture newly takes the view.
            if (m_active != Gesture::touchpad && begin(Gesture::touchpad)) m_touchpadScale = 1;
            return true;
        case Qt::ZoomNativeGesture:
            if (m_active != Gesture::touchpad) {
                if (!begin(Gesture::touchpad)) return true;
                m_touchpadScale = 1;
            }
            // Each native value is a step change, so the steps multiply: 0.1 twice gives 1.1 × 1.1
            // = 1.21.
            m_touchpadScale *= 1 + native->value();
            // Ends by itself should the end never come.
            m_wheelEnd.start();
            pinchTo(m_touchpadScale);
            return true;
        case Qt::EndNativeGesture:
            finish(Gesture::touchpad);
            return true;
        default:
            break;
        }
        break;
    }
    case QEvent::UngrabMouse:
    case QEvent::Hide:
        // The release will never come: the drag ends where it is.
        finish(Gesture::drag);
        break;
    default:
        break;
    }
    // Native gestures not handled above, and every other event, go on to QWidget's own handling,
    // including the mouse ungrab and hide events after the drag ends.
    return QWidget::event(event);
}
