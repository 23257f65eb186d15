#pragma once

// A shown router for the settings and server settings pages: clean
// folders, preferences and credentials, the shell's flags in memory, a
// router in a window, and helpers to find what a page shows.

#include "support/services_test_env.h"

#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <memory>

class MemoryShellSettings;
class Router;
class RouterView;

class SettingsPagesEnv {
public:
    SettingsPagesEnv();
    ~SettingsPagesEnv();

    ServicesTestEnv &services() { return _services; }
    Router *router() const { return _router.get(); }
    QWidget *window() const { return _window.get(); }

    // Pushes the route (with the navigation's extra value) and returns its
    // page once shown.
    QWidget *push(const QString &route, const QVariantMap &query = {}, const QVariant &extra = {});

    // The text of the transient message shown now, empty when none.
    QString messageText() const;
    QRgb messageColour() const;

private:
    ServicesTestEnv _services;
    std::unique_ptr<MemoryShellSettings> _shell;
    std::unique_ptr<QWidget> _window;
    std::unique_ptr<Router> _router;
    RouterView *_view = nullptr;
};
