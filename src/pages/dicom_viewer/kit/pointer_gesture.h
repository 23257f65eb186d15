#pragma once

// One pointer gesture over a widget. Installed on the widget, it reads its
// mouse and touch events (a pen arrives as its mouse events) and reports
// every pointer that goes down, moves, goes up or is lost (mouse id 0, touch
// points from 1), then follows the first of them through PointerTracking:
// pressed, held, dragging, tap or drag end, cancelled. A lost mouse grab,
// a deactivated window, a hidden widget and a cancelled touch end the
// pointers down.
//
// Taps that open a dialog wait out the double-click interval in the hold:
// the dialog would take the second click. A double click drops the held tap.
//
// Without a widget it is the follower alone, fed by the page's calls.

#include "pages/dicom_viewer/kit/pointer_tracking.h"

#include <QObject>
#include <QPointF>
#include <QSet>

#include <functional>
#include <optional>

class QMouseEvent;
class QTimer;
class QTouchEvent;
class QWidget;

class PointerGesture : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 mousePointer = 0;

    enum class DoubleClick {
        signal,       // doubleClicked, the held tap dropped; the second press is not followed
        passOn,       // the same, and the event goes on to the widget beneath
        secondPress,  // the second click is an ordinary press
    };

    struct Options {
        Qt::MouseButton button = Qt::LeftButton;
        bool touch = false;               // touch points are pointers too
        bool passTouch = false;           // the widget still gets its touch events (a pinch of its own)
        bool skipMouseFromTouch = false;  // mouse events made from a touch are taken but not followed
        bool cancelOnLostGrab = true;
        bool cancelOnLeave = true;  // the window deactivated or the widget hidden
        DoubleClick doubleClick = DoubleClick::signal;
    };

    explicit PointerGesture(QObject *parent = nullptr);
    PointerGesture(QWidget *widget, Options options);

    // Off, presses go on to the widget beneath and no pointer is followed;
    // touch events are still taken so that no mouse is made from them.
    void setFollowing(bool on);
    bool following() const { return m_following; }
    void setSkipMouseFromTouch(bool on) { m_options.skipMouseFromTouch = on; }

    // The follower: the widget's pointers come here; the page may call it too.
    // A press while one is followed is ignored.
    PointerTracking::Step down(qint64 pointer, QPointF position);
    PointerTracking::Step move(qint64 pointer, QPointF position);
    PointerTracking::Step up(qint64 pointer, QPointF position);
    PointerTracking::Step cancel(qint64 pointer);
    // Forgets the followed pointer and the pointers down, with no signal.
    void reset();

    const std::optional<qint64> &activePointer() const { return m_activePointer; }
    const std::optional<QPointF> &downPosition() const { return m_downPosition; }
    bool isDragging() const { return m_dragging; }
    // Where the followed pointer was pressed or last moved.
    QPointF lastPosition() const { return m_lastPosition; }

    // A held tap that is waiting lands first, as no double click came.
    void holdTap(std::function<void()> tap);
    void dropHeldTap();
    bool holdsTap() const;

Q_SIGNALS:
    // Every pointer the widget's events carry, before the following.
    void pointerDown(qint64 pointer, QPointF position);
    void pointerMoved(qint64 pointer, QPointF position);
    void pointerUp(qint64 pointer, QPointF position);
    void pointerCancelled(qint64 pointer);
    // The followed pointer's steps (never `ignored`); `dragging` is whether
    // it was dragging before this step.
    void stepped(PointerTracking::Step step, QPointF position, bool dragging);
    void doubleClicked(QPointF position);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    PointerTracking::Tracked tracked() { return {m_activePointer, m_downPosition, m_dragging}; }
    bool mouse(QMouseEvent *event);
    void touch(QTouchEvent *event);
    void cancelMouse();
    void pressMouse(QPointF position);
    void emitStep(PointerTracking::Step step, QPointF position, bool dragging);

    QWidget *m_widget = nullptr;
    Options m_options;
    bool m_following = true;
    bool m_mouseDown = false;
    QSet<qint64> m_touches;  // ids of the touch points down
    std::optional<qint64> m_activePointer;
    std::optional<QPointF> m_downPosition;
    bool m_dragging = false;
    QPointF m_lastPosition;
    QTimer *m_tapHold = nullptr;
    std::function<void()> m_heldTap;
};
