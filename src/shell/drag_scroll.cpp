/*
 * Turns left-button drags over a scroll area's content into scrolling. One DragScroller per area
 * filters every event of the application. A press inside the viewport records the target widget,
 * the start point and the scroll values. A move past the drag distance along a scrollable axis
 * starts a drag, cancels the target's press with a far-off release, and then scrolls by the
 * distance moved. The release ends the drag and is swallowed if a drag happened; presses are never
 * swallowed, so the target reacts normally until a drag starts.
 */
#include "shell/drag_scroll.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextEdit>

#include <cmath>

namespace {

class DragScroller : public QObject {
public:
    // Used both as the scroller's object name and in the lookup in enableDragScrolling, which
    // keeps one scroller per area.
    static constexpr const char *name = "dragScroller";

    explicit DragScroller(QAbstractScrollArea *area) : QObject(area), m_area(area)
    {
        setObjectName(QLatin1String(name));
        // Filtering the whole application sees presses on every child of the viewport, not only on
        // the area itself.
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            press(watched, static_cast<QMouseEvent *>(event));
            return false;
        case QEvent::MouseMove:
            return move(static_cast<QMouseEvent *>(event));
        case QEvent::MouseButtonRelease:
            return release(static_cast<QMouseEvent *>(event));
        default:
            return false;
        }
    }

private:
    // The press belongs to this area when the widget under it lies in the
    // viewport and no other scroll area lies between them.
    bool isOurs(QWidget *widget) const
    {
        QWidget *viewport = m_area->viewport();
        for (QWidget *w = widget; w; w = w->parentWidget()) {
            if (w == viewport) return true;
            // Text fields, sliders (scroll bars among them) and spin boxes keep the press for
            // their own drags.
            if (qobject_cast<QLineEdit *>(w) || qobject_cast<QTextEdit *>(w) || qobject_cast<QPlainTextEdit *>(w) ||
                qobject_cast<QAbstractSlider *>(w) || qobject_cast<QAbstractSpinBox *>(w))
                return false;
            // A scroll area nested inside this one keeps the drag for itself.
            if (auto *other = qobject_cast<QAbstractScrollArea *>(w); other && other != m_area) return false;
        }
        return false;
    }

    void press(QObject *watched, QMouseEvent *event)
    {
        // A press that a child left unhandled reaches its parents too: the
        // first receiver is the one that counts.
        if (event->timestamp() == m_pressTime && m_target) return;
        // Any press that is not a parent's copy of the recorded one starts from a clean state,
        // even when it turns out not to be ours.
        m_target = nullptr;
        m_dragging = false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (event->button() != Qt::LeftButton || !widget || !isOurs(widget)) return;
        m_target = widget;
        m_pressTime = event->timestamp();
        // Global coordinates, because local ones differ between the widgets a press propagates
        // through.
        m_pressAt = event->globalPosition();
        m_startH = m_area->horizontalScrollBar()->value();
        m_startV = m_area->verticalScrollBar()->value();
    }

    bool move(QMouseEvent *event)
    {
        if (!m_target || !(event->buttons() & Qt::LeftButton)) return false;
        const QPointF delta = event->globalPosition() - m_pressAt;
        QScrollBar *h = m_area->horizontalScrollBar();
        QScrollBar *v = m_area->verticalScrollBar();
        if (!m_dragging) {
            // The axis is the one moved furthest, with ties going vertical: a delta of (5, 5) asks
            // the vertical bar.
            const bool vertical = std::abs(delta.y()) >= std::abs(delta.x());
            const bool canScroll = vertical ? v->maximum() > v->minimum() : h->maximum() > h->minimum();
            // Below the drag distance the move passes on. With a distance of 10, a delta of (3, 4)
            // sums to 7 and the child still sees the move.
            if (delta.manhattanLength() < QApplication::startDragDistance()) return false;
            if (!canScroll) {
                m_target = nullptr;  // the drag is the child's own (a swipe, say)
                return false;
            }
            m_dragging = true;
            // This runs only once per drag, because later moves find m_dragging set and go
            // straight to scrolling.
            cancelPress();
        }
        // Offsets are taken from the values at the press, not from the last move. With the
        // vertical bar at 100 and a delta of 30 downwards, the bar goes to 70, so the content
        // follows the pointer; setValue keeps the value in range.
        h->setValue(m_startH - qRound(delta.x()));
        v->setValue(m_startV - qRound(delta.y()));
        return true;
    }

    bool release(QMouseEvent *event)
    {
        // The synthetic release from cancelPress passes through this filter too and must not end
        // the drag.
        if (m_cancelling || event->button() != Qt::LeftButton) return false;
        const bool dragged = m_dragging;
        m_dragging = false;
        m_target = nullptr;
        // After a drag the real release is swallowed. Without a drag it reaches the target as
        // usual, so a plain click still works.
        return dragged;
    }

    // The widget that took the press sees it end far outside itself.
    void cancelPress()
    {
        if (!m_target) return;
        // Far outside any widget, so a button released there does not count it as a click.
        const QPointF outside(-100000, -100000);
        QMouseEvent release(QEvent::MouseButtonRelease, outside, outside, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QPointer<QWidget> target = m_target;
        // The target is cleared while the release is sent and restored afterwards so later moves
        // keep scrolling. The QPointer becomes null if handling the release deletes the widget.
        m_target = nullptr;
        m_cancelling = true;
        QCoreApplication::sendEvent(target, &release);
        m_cancelling = false;
        m_target = target;
    }

    QAbstractScrollArea *m_area;
    QPointer<QWidget> m_target;
    // Timestamp of the press that set m_target, used to recognise the same press reaching its
    // parents.
    quint64 m_pressTime = 0;
    QPointF m_pressAt;
    int m_startH = 0;
    int m_startV = 0;
    bool m_dragging = false;
    bool m_cancelling = false;
};

}  // namespace

void enableDragScrolling(QAbstractScrollArea *area)
{
    // A null area, or one that already has a scroller, is left as it is, so a second call adds no
    // second filter.
    if (!area || area->findChild<QObject *>(QLatin1String(DragScroller::name), Qt::FindDirectChildrenOnly)) return;
    // Parented to the area, the scroller is deleted with it.
    new DragScroller(area);
}
