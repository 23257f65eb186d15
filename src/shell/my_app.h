#pragma once

#include "shell/app_theme.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>

class AppStateNotifier;
class QWidget;
class Router;

// The application object: owns the router and the theme mode, and carries
// the brightness in force to every widget through the application palette.
class MyAppState : public QObject {
    Q_OBJECT
public:
    using SystemBrightnessSource = std::function<Brightness()>;

    // Reads AppTheme::themeMode() and builds the router on the process-wide
    // AppStateNotifier. The system's brightness comes from the source, or
    // from the platform's own palette when none is given.
    explicit MyAppState(SystemBrightnessSource systemBrightness = {}, QObject *parent = nullptr);
    ~MyAppState() override;

    // The one application object ("there is always one" once started).
    static MyAppState *of(const QWidget *context = nullptr);

    ThemeMode themeMode() const { return _themeMode; }
    Brightness brightness() const;
    Router *router() const { return _router; }

    // Applies and stores the mode; shown windows fade to the new colours.
    void setThemeMode(ThemeMode mode);
    static constexpr int themeFadeMs = 200;
    // Applies the theme again, e.g. after the system's brightness changed.
    void applyTheme();

    // The application's lifecycle: a return to the foreground looks for a
    // batch left unclaimed. The first activation at start is no return.
    void didChangeAppLifecycleState(Qt::ApplicationState state);

Q_SIGNALS:
    void themeModeChanged(ThemeMode mode);

private:
    void _goToUpload();
    QCoro::Task<void> _openPendingBatch();

    bool _wasActive = false;
    ThemeMode _themeMode = ThemeMode::System;
    AppStateNotifier *_appStateNotifier = nullptr;
    Router *_router = nullptr;
    SystemBrightnessSource m_systemBrightness;
};

// What the theme picker calls: MyAppState::of(context)->setThemeMode(mode).
void setDarkModeSetting(const QWidget *context, ThemeMode mode);
