/*
 * Gives a widget button-like clicks through an event filter. attach creates a Clickable as the
 * widget's child, so it goes with the widget, then sets the widget's focus policy and installs the
 * filter. eventFilter turns a left release inside the widget, or an activation key while it has
 * focus, into a call to the callback. The static tests are shared with widgets that handle their
 * own gestures.
 */
#include "shell/clickable.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWidget>

// A NoFocus widget gets TabFocus so the keyboard can reach it; the policy is kept for setActive to
// restore.
Clickable::Clickable(QWidget *widget, std::function<void()> onClick)
    : QObject(widget), m_widget(widget), m_onClick(std::move(onClick)),
      m_focusPolicy(widget->focusPolicy() == Qt::NoFocus ? Qt::TabFocus : widget->focusPolicy())
{
}

Clickable *Clickable::attach(QWidget *widget, std::function<void()> onClick, const QString &accessibleName)
{
    auto *clickable = new Clickable(widget, std::move(onClick));
    widget->setFocusPolicy(clickable->m_focusPolicy);
    if (!accessibleName.isEmpty()) widget->setAccessibleName(accessibleName);
    widget->installEventFilter(clickable);
    return clickable;
}

void Clickable::setActive(bool active)
{
    m_active = active;
    m_widget->setFocusPolicy(active ? m_focusPolicy : Qt::NoFocus);
}

void Clickable::closeMenuOf(QWidget *row)
{
    for (QWidget *w = row->parentWidget(); w; w = w->parentWidget())
        if (auto *menu = qobject_cast<QMenu *>(w)) {
            menu->close();
            return;
        }
}

bool Clickable::isClickRelease(const QWidget *widget, const QMouseEvent *event)
{
    return event->button() == Qt::LeftButton && widget->isEnabled() &&
           widget->rect().contains(event->position().toPoint());
}

bool Clickable::isActivationKey(const QKeyEvent *event)
{
    // Auto-repeat is excluded so holding a key clicks once.
    if (event->isAutoRepeat()) return false;
    const int key = event->key();
    return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool Clickable::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_widget || !m_active) return false;
    bool click = false;
    if (event->type() == QEvent::MouseButtonRelease)
        click = isClickRelease(m_widget, static_cast<QMouseEvent *>(event));
    else if (event->type() == QEvent::KeyPress)
        // A key a child left unhandled is not for the widget.
        click = m_widget->isEnabled() && m_widget->hasFocus() && isActivationKey(static_cast<QKeyEvent *>(event));
    if (!click) return false;
    event->accept();
    // The click may delete the widget, and this with it.
    const std::function<void()> onClick = m_onClick;
    if (onClick) onClick();
    return true;
}
