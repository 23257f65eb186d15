/*
 * Implements the desktop back gestures. Alt+Left and the mouse Back button both call
 * SystemBack::request on the router's current page. That page, when it is a SystemBackGuard, may
 * refuse; otherwise safePop runs.
 */
#include "shell/nav/system_back.h"

#include "shell/nav/navigator.h"
#include "shell/nav/router.h"
#include "shell/nav/router_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QShortcut>

bool SystemBack::request(QWidget *page)
{
    if (!page) return false;
    // dynamic_cast, because the guard is a plain interface rather than a QObject; pages that do
    // not implement it always allow going back.
    if (auto *guard = dynamic_cast<SystemBackGuard *>(page); guard && !guard->allowsSystemBack()) return false;
    safePop(page);
    return true;
}

SystemBackWatcher::SystemBackWatcher(RouterView *view) : QObject(view), m_view(view)
{
    auto *shortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), view);
    // Fires anywhere in the view's window, not only while the view has focus.
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (Router *router = m_view->router()) SystemBack::request(router->currentPage());
    });
    // The Back button goes to whatever widget is under the pointer, which
    // may accept presses itself; it is caught before any of them sees it.
    qApp->installEventFilter(this);
}

bool SystemBackWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::MouseButtonPress) return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::BackButton) return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    // Only presses on the view or its descendants are handled; other windows get their Back
    // presses as usual.
    if (!widget || (widget != m_view && !m_view->isAncestorOf(widget))) return false;
    if (Router *router = m_view->router()) SystemBack::request(router->currentPage());
    // The press is consumed even when the page refuses or no router is left, so no widget under
    // the pointer sees it.
    return true;
}
