/*
 * Builds a route's page through its builder and names the widget after the navigation's page key.
 */
#include "shell/nav/app_route.h"

#include <QWidget>

QWidget *AppRoute::build(QWidget *context, const RouterState &state) const
{
    if (!builder) return nullptr;
    QWidget *page = builder(context, RouteParameters(state));
    if (page) page->setObjectName(state.pageKey);
    return page;
}
