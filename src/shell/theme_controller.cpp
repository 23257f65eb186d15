#include "shell/theme_controller.h"

#include "shell/app_style.h"
#include "shell/safe_set_state.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>

#include <optional>

namespace {
QPointer<ThemeController> g_controller;

// The platform's brightness: read before this program replaces the palette,
// and again whenever the platform's theme changes.
std::optional<Brightness> g_platformBrightness;

Brightness platformBrightness()
{
    if (!g_platformBrightness) g_platformBrightness = brightnessOf(QGuiApplication::palette());
    return *g_platformBrightness;
}

void rereadPlatformBrightness()
{
    // The program's palette hides the platform's; an empty one lets it show
    // through for the moment of the reading.
    const QPalette ours = QGuiApplication::palette();
    QGuiApplication::setPalette(QPalette());
    g_platformBrightness = brightnessOf(QGuiApplication::palette());
    QGuiApplication::setPalette(ours);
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
        m_followsPlatform = true;
    }
    _themeMode = AppTheme::themeMode();
    g_controller = this;
    applyTheme();
    // The platform tells every window of a new theme (light or dark).
    if (QCoreApplication *app = QCoreApplication::instance()) app->installEventFilter(this);
}

bool ThemeController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ThemeChange && !m_systemCheckQueued) {
        m_systemCheckQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_systemCheckQueued = false;
            systemThemeChanged();
        });
    }
    return QObject::eventFilter(watched, event);
}

void ThemeController::systemThemeChanged()
{
    if (m_followsPlatform && qobject_cast<QGuiApplication *>(QCoreApplication::instance())) rereadPlatformBrightness();
    if (_themeMode == ThemeMode::System) applyTheme();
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
    // The sheet follows the palette from here on; the first call applies it
    // for the palette just set, so the sheet is not made twice at start.
    AppStyle::followPalette();
}

void setDarkModeSetting(const QWidget *context, ThemeMode mode)
{
    if (ThemeController *controller = ThemeController::of(context)) controller->setThemeMode(mode);
}
