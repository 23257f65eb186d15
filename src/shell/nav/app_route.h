#pragma once

#include "shell/nav/route_parameters.h"

#include <QString>

#include <functional>

class QWidget;

// One route: its name, its path and the page it builds for a navigation.
struct AppRoute {
    using Builder = std::function<QWidget *(QWidget *context, const RouteParameters &params)>;

    QString name;
    QString path;
    Builder builder;
    // Pages whose content depends on the router's refresh source are built
    // again at each notification; others keep their widgets.
    bool rebuildOnRefresh = false;

    // The page for one navigation, built with a RouteParameters around it.
    QWidget *build(QWidget *context, const RouterState &state) const;
};
