#include "shell/theme_controller.h"

#include "shell/safe_set_state.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>

namespace {
QPointer<ThemeController> g_controller;

// The platform's palette, read before this program replaces it.
Brightness platformBrightness()
{
    static const Brightness brightness = brightnessOf(QGuiApplication::palette());
    return brightness;
}
// Lays a picture of each shown window over it and fades the picture out, so
// the old colours blend into the new ones.
void crossFadeWindows(int durationMs)
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window->size().isEmpty()) continue;
        auto *cover = new QLabel(window);
        cover->setAttribute(Qt::WA_TransparentForMouseEvents);
        cover->setPixmap(window->grab());
        cover->setGeometry(window->rect());
        auto *effect = new QGraphicsOpacityEffect(cover);
        cover->setGraphicsEffect(effect);
        cover->show();
        cover->raise();
        auto *fade = new QPropertyAnimation(effect, "opacity", cover);
        fade->setDuration(durationMs);
        fade->setStartValue(1.0);
        fade->setEndValue(0.0);
        QObject::connect(fade, &QPropertyAnimation::finished, cover, &QObject::deleteLater);
        fade->start();
    }
}
}  // namespace

ThemeController::ThemeController(SystemBrightnessSource systemBrightness, QObject *parent)
    : QObject(parent), m_systemBrightness(std::move(systemBrightness))
{
    if (!m_systemBrightness) {
        platformBrightness();
        m_systemBrightness = platformBrightness;
    }
    _themeMode = AppTheme::themeMode();
    g_controller = this;
    applyTheme();
}

ThemeController::~ThemeController() = default;

ThemeController *ThemeController::of(const QWidget *)
{
    return g_controller.data();
}

Brightness ThemeController::brightness() const
{
    return effectiveBrightness(_themeMode, m_systemBrightness());
}

void ThemeController::setThemeMode(ThemeMode mode)
{
    safeSetState(QPointer<ThemeController>(this), [&] {
        _themeMode = mode;
        AppTheme::saveThemeMode(mode);
    });
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) crossFadeWindows(themeFadeMs);
    applyTheme();
    Q_EMIT themeModeChanged(mode);
}

void ThemeController::applyTheme()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) return;
    QApplication::setPalette(AppTheme::forBrightness(brightness()).palette());
}

void setDarkModeSetting(const QWidget *context, ThemeMode mode)
{
    if (ThemeController *controller = ThemeController::of(context)) controller->setThemeMode(mode);
}
