#pragma once

#include "shell/theme_controller.h"

#include <QCoro/QCoroTask>

class AppStateNotifier;
class QWidget;
class Router;

// The application object: owns the router and the theme mode, and opens the
// upload page for the batches the sibling app hands over.
class MyAppState : public ThemeController {
    Q_OBJECT
public:
    // Reads AppTheme::themeMode() and builds the router on the process-wide
    // AppStateNotifier. The system's brightness comes from the source, or
    // from the platform's own palette when none is given.
    explicit MyAppState(SystemBrightnessSource systemBrightness = {}, QObject *parent = nullptr);
    ~MyAppState() override;

    // The one application object ("there is always one" once started).
    static MyAppState *of(const QWidget *context = nullptr);

    Router *router() const { return _router; }

    // The application's lifecycle: a return to the foreground looks for a
    // batch left unclaimed. The first activation at start is no return.
    void didChangeAppLifecycleState(Qt::ApplicationState state);

private:
    void _goToUpload();
    QCoro::Task<void> _openPendingBatch();

    bool _wasActive = false;
    AppStateNotifier *_appStateNotifier = nullptr;
    Router *_router = nullptr;
};
