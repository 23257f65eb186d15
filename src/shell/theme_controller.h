#pragma once

#include "shell/app_theme.h"

#include <QObject>

#include <functional>

class QWidget;

// The theme mode in force and the brightness it gives, carried to every
// widget through the application palette. The application object is one;
// pages reach it through of() without knowing the application.
class ThemeController : public QObject {
    Q_OBJECT
public:
    using SystemBrightnessSource = std::function<Brightness()>;

    // Reads AppTheme::themeMode(). The system's brightness comes from the
    // source, or from the platform's own palette when none is given.
    explicit ThemeController(SystemBrightnessSource systemBrightness = {}, QObject *parent = nullptr);
    ~ThemeController() override;

    // The controller in force: the newest one still alive.
    static ThemeController *of(const QWidget *context = nullptr);

    ThemeMode themeMode() const { return _themeMode; }
    Brightness brightness() const;

    // Applies and stores the mode; shown windows fade to the new colours.
    void setThemeMode(ThemeMode mode);
    static constexpr int themeFadeMs = 200;
    // Applies the theme again, e.g. after the system's brightness changed.
    void applyTheme();
    // The platform's theme changed while the program runs: the brightness is
    // read again and, while following the system, applied.
    void systemThemeChanged();

Q_SIGNALS:
    void themeModeChanged(ThemeMode mode);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ThemeMode _themeMode = ThemeMode::System;
    SystemBrightnessSource m_systemBrightness;
    bool m_followsPlatform = false;
    bool m_systemCheckQueued = false;
};

// What the theme picker calls: ThemeController::of(context)->setThemeMode(mode).
void setDarkModeSetting(const QWidget *context, ThemeMode mode);
