/*
 * Gives access to the application's router through one static key, and implements the back action
 * that pops or else returns home.
 */
#include "shell/nav/navigator.h"

#include "shell/nav/router.h"

#include <QWidget>

Router *NavigatorKey::router() const
{
    return m_router.data();
}

QWidget *NavigatorKey::currentContext() const
{
    return m_router ? m_router->context() : nullptr;
}

NavigatorKey &appNavigatorKey()
{
    static NavigatorKey key;
    return key;
}

void NavigationExtensions::safePop(const QWidget *context)
{
    Router *router = Router::of(context);
    if (!router) return;
    // With one page left pop does nothing, so go replaces the stack with "/".
    if (router->canPop())
        router->pop();
    else
        router->go(QStringLiteral("/"));
}
