/*
 * Turns a widget's mouse and touch events into pointer signals and feeds one followed pointer
 * through PointerTracking, whose state lives in this object's fields and is lent by reference
 * through tracked(). The event filter sends mouse events to mouse() and touch events to touch().
 * Each of these emits the raw pointer signal first and then, if the gesture still exists, calls
 * down, move, up or cancel. Those emit stepped for every step that is not ignored. Held taps wait
 * on a single-shot timer that is made on first use, until the double-click interval runs out or
 * another tap lands.
 */
#include "pages/dicom_viewer/kit/pointer_gesture.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleHints>
#include <QTimer>
#include <QTouchEvent>
#include <QWidget>

#include <utility>

namespace {
using DeviceType = QInputDevice::DeviceType;

// A touch reaches the gesture as touch points; the mouse events made from it
// must not follow as a second pointer. A pen's mouse events are the pen.
bool madeFromTouch(const QMouseEvent *event)
{
    // A missing device counts as a mouse. A synthesized event from a stylus, airbrush or puck is
    // kept as the pen's own; any other synthesized event counts as made from touch.
    const DeviceType type = event->device() ? event->device()->type() : DeviceType::Mouse;
    if (type == DeviceType::TouchScreen) return true;
    if (event->source() == Qt::MouseEventNotSynthesized) return false;
    return type != DeviceType::Stylus && type != DeviceType::Airbrush && type != DeviceType::Puck;
}

qint64 touchId(const QEventPoint &point)
{
    // Plus one, so touch ids start at 1 and never equal mousePointer (0): point id 0 becomes 1.
    return qint64(point.id()) + 1;
}
}  // namespace

PointerGesture::PointerGesture(QObject *parent) : QObject(parent) {}

PointerGesture::PointerGesture(QWidget *widget, Options options)
    : QObject(widget), m_widget(widget), m_options(options)
{
    // The gesture is the widget's child, so it goes when the widget goes, and the filter sees the
    // widget's events before the widget does.
    widget->installEventFilter(this);
}

void PointerGesture::setFollowing(bool on)
{
    if (on == m_following) return;
    m_following = on;
    // Turning off forgets the followed pointer without a cancelled step; a held tap keeps waiting.
    if (!on) reset();
}

PointerTracking::Step PointerGesture::down(qint64 pointer, QPointF position)
{
    const PointerTracking::Step step = PointerTracking::down(tracked(), pointer, position);
    // Only a press that starts following moves lastPosition; a second pointer's press is ignored
    // and leaves it as it was.
    if (step == PointerTracking::Step::pressed) m_lastPosition = position;
    emitStep(step, position, false);
    return step;
}

PointerTracking::Step PointerGesture::move(qint64 pointer, QPointF position)
{
    // Read before the tracking runs, since PointerTracking::move writes m_dragging through
    // tracked(): a dragStarted step reports dragging false.
    const bool dragging = m_dragging;
    const PointerTracking::Step step = PointerTracking::move(tracked(), pointer, position);
    if (step != PointerTracking::Step::ignored) m_lastPosition = position;
    emitStep(step, position, dragging);
    return step;
}

PointerTracking::Step PointerGesture::up(qint64 pointer, QPointF position)
{
    const bool dragging = m_dragging;
    // lastPosition is left as it was; the tracking fields are reset once the followed pointer is
    // up.
    const PointerTracking::Step step = PointerTracking::up(tracked(), pointer);
    emitStep(step, position, dragging);
    return step;
}

PointerTracking::Step PointerGesture::cancel(qint64 pointer)
{
    const bool dragging = m_dragging;
    const PointerTracking::Step step = PointerTracking::cancel(tracked(), pointer);
    // A cancel carries no position, so the step reports where the followed pointer was last
    // pressed or moved.
    emitStep(step, m_lastPosition, dragging);
    return step;
}

void PointerGesture::emitStep(PointerTracking::Step step, QPointF position, bool dragging)
{
    if (step != PointerTracking::Step::ignored) Q_EMIT stepped(step, position, dragging);
}

void PointerGesture::reset()
{
    m_mouseDown = false;
    m_touches.clear();
    m_activePointer.reset();
    m_downPosition.reset();
    m_dragging = false;
}

void PointerGesture::holdTap(std::function<void()> tap)
{
    if (!m_tapHold) {
        m_tapHold = new QTimer(this);
        m_tapHold->setSingleShot(true);
        connect(m_tapHold, &QTimer::timeout, this, [this] {
            // The held tap is taken out before it runs, so the tap may itself hold a new one.
            if (const std::function<void()> held = std::exchange(m_heldTap, nullptr)) held();
        });
    }
    // A tap far from the held one was no double click: the held one lands first.
    if (m_tapHold->isActive()) {
        m_tapHold->stop();
        if (const std::function<void()> held = std::exchange(m_heldTap, nullptr)) held();
    }
    m_heldTap = std::move(tap);
    // Each new tap restarts the timer and gets the full interval.
    m_tapHold->start(QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

void PointerGesture::dropHeldTap()
{
    // Forgets the held tap without running it.
    if (m_tapHold) m_tapHold->stop();
    m_heldTap = nullptr;
}

bool PointerGesture::holdsTap() const
{
    return m_tapHold && m_tapHold->isActive();
}

void PointerGesture::pressMouse(QPointF position)
{
    // The mouse is one pointer: a press while it is down means its release was lost.
    const QPointer<PointerGesture> alive(this);
    // A listener of pointerCancelled may delete the gesture, hence the check before going on.
    if (m_mouseDown) cancelMouse();
    if (!alive) return;
    m_mouseDown = true;
    Q_EMIT pointerDown(mousePointer, position);
    if (alive) down(mousePointer, position);
}

void PointerGesture::cancelMouse()
{
    if (!m_mouseDown) return;
    m_mouseDown = false;
    const QPointer<PointerGesture> alive(this);
    Q_EMIT pointerCancelled(mousePointer);
    if (alive) cancel(mousePointer);
}

bool PointerGesture::mouse(QMouseEvent *event)
{
    // For a move, button() is no button, so ours holds only for presses, double clicks and
    // releases; moves are not tested against it.
    const bool ours = event->button() == m_options.button;
    switch (event->type()) {
    case QEvent::MouseButtonDblClick: {
        // secondPress leaves the switch and goes through the press handling below, as an ordinary
        // press.
        if (m_options.doubleClick == DoubleClick::secondPress) break;
        const bool passOn = m_options.doubleClick == DoubleClick::passOn;
        // passOn leaves the event unaccepted and returns false, so the widget beneath gets it;
        // signal takes it.
        event->setAccepted(!passOn);
        if (ours) {
            // The button is down again; its release follows no press.
            m_mouseDown = true;
            dropHeldTap();
            // Emitted even while following is off.
            Q_EMIT doubleClicked(event->position());
        }
        return !passOn;
    }
    case QEvent::MouseButtonPress: break;
    case QEvent::MouseMove:
        // Moves count only while the button is down; every move is accepted and taken, so the
        // widget never sees them.
        if (m_mouseDown && !(m_options.skipMouseFromTouch && madeFromTouch(event))) {
            const QPointer<PointerGesture> alive(this);
            Q_EMIT pointerMoved(mousePointer, event->position());
            if (alive) move(mousePointer, event->position());
        }
        event->accept();
        return true;
    case QEvent::MouseButtonRelease:
        // A release of another button, or one with no press seen here, is still taken but ends
        // nothing.
        if (ours && m_mouseDown && !(m_options.skipMouseFromTouch && madeFromTouch(event))) {
            m_mouseDown = false;
            const QPointer<PointerGesture> alive(this);
            Q_EMIT pointerUp(mousePointer, event->position());
            if (alive) up(mousePointer, event->position());
        }
        event->accept();
        return true;
    default: return false;
    }
    // A press, or the second press of a double click.
    if (!m_following || !ours) {
        // A press of another button, or any press while following is off, goes on to the widget.
        event->ignore();
        return false;
    }
    event->accept();
    // A press made from a touch is taken, so the widget gets no mouse press, but it is not
    // followed; touch() follows the touch itself.
    if (!(m_options.skipMouseFromTouch && madeFromTouch(event))) pressMouse(event->position());
    return true;
}

void PointerGesture::touch(QTouchEvent *event)
{
    // A listener may end the widget, and its gesture with it.
    const QPointer<PointerGesture> alive(this);
    if (event->type() == QEvent::TouchCancel) {
        // A cancel may carry no points: every touch still down ends.
        const QSet<qint64> down = std::exchange(m_touches, {});
        for (const qint64 id : down) {
            Q_EMIT pointerCancelled(id);
            if (!alive) return;
            cancel(id);
            if (!alive) return;
        }
        return;
    }
    // Stationary and other states change nothing; a listener may delete the gesture between
    // points, so each point checks alive first.
    for (const QEventPoint &point : event->points()) {
        if (!alive) return;
        const qint64 id = touchId(point);
        switch (point.state()) {
        case QEventPoint::Pressed:
            // Every touch down is collected, followed or not, so a cancel can end them all.
            m_touches.insert(id);
            Q_EMIT pointerDown(id, point.position());
            if (alive) down(id, point.position());
            break;
        case QEventPoint::Updated:
            Q_EMIT pointerMoved(id, point.position());
            if (alive) move(id, point.position());
            break;
        case QEventPoint::Released:
            m_touches.remove(id);
            Q_EMIT pointerUp(id, point.position());
            if (alive) up(id, point.position());
            break;
        default: break;
        }
    }
}

bool PointerGesture::eventFilter(QObject *watched, QEvent *event)
{
    // Events of any other watched object get QObject's default filtering.
    if (watched != m_widget) return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        return mouse(static_cast<QMouseEvent *>(event));
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        if (!m_options.touch) return false;
        const bool taken = !m_options.passTouch;
        // Accepted even while following is off, so Qt makes no mouse events from the touch; with
        // passTouch the filter returns false and the widget gets the touch too.
        event->accept();
        if (m_following) touch(static_cast<QTouchEvent *>(event));
        return taken;
    }
    case QEvent::UngrabMouse:
        // The release will never come.
        if (m_options.cancelOnLostGrab) cancelMouse();
        // Returns false so the widget still gets the ungrab.
        return false;
    case QEvent::WindowDeactivate:
    case QEvent::Hide:
        // Only the mouse pointer ends here; touches that are down stay down.
        if (m_options.cancelOnLeave) cancelMouse();
        return false;
    default: return false;
    }
}
