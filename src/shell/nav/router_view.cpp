/*
 * Mirrors the router's page list in a stacked widget: on each pagesChanged it removes widgets the
 * router no longer lists, adds new pages and shows the top one.
 */
#include "shell/nav/router_view.h"

#include "shell/nav/router.h"
#include "shell/nav/system_back.h"

RouterView::RouterView(Router *router, QWidget *parent) : QStackedWidget(parent), m_router(router)
{
    // From now on, builders receive this view as their context.
    router->setContext(this);
    connect(router, &Router::pagesChanged, this, &RouterView::sync);
    new SystemBackWatcher(this);
    sync();
}

void RouterView::sync()
{
    if (!m_router) return;
    const QList<QWidget *> pages = m_router->pages();
    // Walked backwards because removeWidget shifts the indices of later widgets.
    for (int i = count() - 1; i >= 0; --i) {
        QWidget *shown = widget(i);
        if (!pages.contains(shown)) removeWidget(shown);  // the router deletes it
    }
    for (QWidget *page : pages)
        if (indexOf(page) < 0) addWidget(page);
    // A null top page leaves the current widget as it is.
    if (QWidget *top = m_router->currentPage()) setCurrentWidget(top);
}

Router *RouterView::router() const
{
    return m_router.data();
}
