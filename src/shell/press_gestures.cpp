/*
 * Turns raw mouse events on watched widgets into gesture signals. TapAndHold starts a single-shot
 * timer on a left press; if the timer fires first it emits longPressed, and a release that comes
 * before it emits tapped. PullToRefresh emits triggered once per press when the pointer moves down
 * far enough while the list shows its top. Both filters only observe and return false, so the
 * widgets still receive every event.
 */
#include "shell/press_gestures.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyleHints>
#include <QWidget>

TapAndHold::TapAndHold(QWidget *widget) : QObject(widget)
{
    m_hold.setSingleShot(true);
    // The interval is read once, here; a later change of the style hint does not reach this timer.
    m_hold.setInterval(holdIntervalMs());
    connect(&m_hold, &QTimer::timeout, this, [this] {
        m_held = true;
        Q_EMIT longPressed();
    });
    widget->installEventFilter(this);
}

int TapAndHold::holdIntervalMs()
{
    return QGuiApplication::styleHints()->mousePressAndHoldInterval();
}

bool TapAndHold::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton) break;
        m_pressed = true;
        m_held = false;
        m_pressPos = mouse->globalPosition().toPoint();
        m_hold.start();
        break;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Movement is measured as Manhattan length. With a drag distance of 10, moving 6 right and
        // 5 down (11) cancels the press, so its release is not a tap.
        if (m_pressed && (mouse->globalPosition().toPoint() - m_pressPos).manhattanLength() >
                             QApplication::startDragDistance()) {
            // A drag: neither a tap nor a hold.
            m_pressed = false;
            m_hold.stop();
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton) break;
        // A release after the timer fired ends a long press and emits nothing; a press cancelled
        // by dragging has m_pressed false and emits nothing either.
        const bool tap = m_pressed && !m_held;
        m_pressed = false;
        m_hold.stop();
        if (tap) Q_EMIT tapped();
        break;
    }
    default:
        break;
    }
    return false;
}

PullToRefresh::PullToRefresh(QAbstractScrollArea *list) : QObject(list), m_list(list)
{
    watch(list->viewport());
}

void PullToRefresh::watch(QWidget *widget)
{
    widget->installEventFilter(this);
}

bool PullToRefresh::eventFilter(QObject *, QEvent *event)
{
    // The list is read only for the pointer's events: the viewport's own
    // destruction sends others here while the list is half destroyed.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        m_pressed = static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
        m_fired = false;
        m_pressGlobal = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
        break;
    case QEvent::MouseMove: {
        // Once fired, further movement in the same press is ignored, so one pull gives one
        // trigger.
        if (!m_pressed || m_fired || !m_list) break;
        const QScrollBar *bar = m_list->verticalScrollBar();
        // The value is positive when the pointer has moved down since the press. A press at y 200
        // and a move to y 270 give 70, which passes the 64-pixel threshold.
        const int pulled = static_cast<QMouseEvent *>(event)->globalPosition().toPoint().y() - m_pressGlobal.y();
        // A pull counts only while the vertical scroll bar sits at its minimum, that is, while the
        // list shows its first row.
        if (bar->value() == bar->minimum() && pulled >= thresholdPx) {
            m_fired = true;
            Q_EMIT triggered();
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        m_pressed = false;
        break;
    default:
        break;
    }
    return false;
}
