/*
 * Holds the application-wide state: on construction it reads the stored theme mode, builds the
 * router on the process-wide notifier, registers itself as the instance that of() returns, and
 * applies the palette for the brightness in force. Batches arriving in the shared inbox open
 * "/upload" unless an upload page is already open. A return to the foreground asks the inbox for a
 * batch left unclaimed. setThemeMode stores the mode, lays fading snapshots over shown windows,
 * then swaps the application palette and emits themeModeChanged.
 */
#include "shell/my_app.h"

#include "pages/upload/upload_page_widget.h"
#include "services/shared_inbox.h"
#include "shell/nav/app_router.h"
#include "shell/nav/app_state_notifier.h"
#include "shell/nav/router.h"
#include "shell/safe_set_state.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>

namespace {
// A QPointer, so of() yields null once the instance is destroyed rather than a dangling pointer.
QPointer<MyAppState> g_app;

// The platform's palette, read before this program replaces it.
Brightness platformBrightness()
{
    // A function-local static is set on the first call only, so later calls return the palette
    // brightness seen then, even after applyTheme has replaced the palette.
    static const Brightness brightness = brightnessOf(QGuiApplication::palette());
    return brightness;
}
// Lays a picture of each shown window over it and fades the picture out, so
// the old colours blend into the new ones.
void crossFadeWindows(int durationMs)
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        // Hidden or zero-sized windows are skipped; they have nothing to cover.
        if (!window->isVisible() || window->size().isEmpty()) continue;
        auto *cover = new QLabel(window);
        // Clicks pass through the cover to the window during the fade.
        cover->setAttribute(Qt::WA_TransparentForMouseEvents);
        cover->setPixmap(window->grab());
        cover->setGeometry(window->rect());
        auto *effect = new QGraphicsOpacityEffect(cover);
        cover->setGraphicsEffect(effect);
        cover->show();
        cover->raise();
        // The animation is a child of the cover, so deleting the cover when the fade finishes also
        // removes the effect and the animation.
        auto *fade = new QPropertyAnimation(effect, "opacity", cover);
        fade->setDuration(durationMs);
        fade->setStartValue(1.0);
        fade->setEndValue(0.0);
        QObject::connect(fade, &QPropertyAnimation::finished, cover, &QObject::deleteLater);
        fade->start();
    }
}
}  // namespace

MyAppState::MyAppState(SystemBrightnessSource systemBrightness, QObject *parent)
    : QObject(parent), m_systemBrightness(std::move(systemBrightness))
{
    // Calling platformBrightness here fixes its cached value from the platform palette before
    // applyTheme below installs this program's palette.
    if (!m_systemBrightness) {
        platformBrightness();
        m_systemBrightness = platformBrightness;
    }
    _themeMode = AppTheme::themeMode();
    _appStateNotifier = AppStateNotifier::instance();
    _router = createRouter(_appStateNotifier, this);
    g_app = this;
    applyTheme();

    // Connected before init so that the launch batch's signal already reaches _goToUpload.
    connect(SharedInbox::batches(), &SharedInboxEvents::received, this, [this] { _goToUpload(); });
    SharedInbox::init();  // not awaited: binds the listener, then opens the launch batch
    // Lifecycle tracking needs a GUI application; with a plain core application it is skipped.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // Seeded from the current state: if the application is already active, the next activation
        // counts as a return.
        _wasActive = gui->applicationState() == Qt::ApplicationActive;
        connect(gui, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) { didChangeAppLifecycleState(state); });
    }
}

void MyAppState::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    if (state != Qt::ApplicationActive) return;
    // Starting inactive, the first activation only sets the flag; a later inactive-to-active
    // change then looks for a pending batch.
    if (!_wasActive) {
        _wasActive = true;  // the activation at start
        return;
    }
    _openPendingBatch();
}

void MyAppState::_goToUpload()
{
    if (UploadPageWidget::openCount < 1) _router->push(QStringLiteral("/upload"));
}

QCoro::Task<void> MyAppState::_openPendingBatch()
{
    // The object may be destroyed while the inbox query is awaited; the guard is checked before
    // `this` is used again.
    QPointer<MyAppState> self(this);
    const bool pending = co_await SharedInbox::hasUnclaimedBatch();
    if (!pending || !self) co_return;
    // With an upload page already open, that page is told about the batch instead of a second page
    // being pushed.
    if (UploadPageWidget::openCount < 1)
        _router->push(QStringLiteral("/upload"));
    else
        SharedInbox::notifyPending();
}

MyAppState::~MyAppState() = default;

// The context is ignored; the one registered instance is returned, or null.
MyAppState *MyAppState::of(const QWidget *)
{
    return g_app.data();
}

Brightness MyAppState::brightness() const
{
    // Resolved on each call from the current mode and a fresh read of the system source.
    return effectiveBrightness(_themeMode, m_systemBrightness());
}

void MyAppState::setThemeMode(ThemeMode mode)
{
    safeSetState(QPointer<MyAppState>(this), [&] {
        _themeMode = mode;
        AppTheme::saveThemeMode(mode);
    });
    // The snapshots are taken before applyTheme, so they show the old colours while the new
    // palette is set beneath them.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) crossFadeWindows(themeFadeMs);
    applyTheme();
    Q_EMIT themeModeChanged(mode);
}

void MyAppState::applyTheme()
{
    // Without a widget application there is no palette to set.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) return;
    QApplication::setPalette(AppTheme::forBrightness(brightness()).palette());
}

void setDarkModeSetting(const QWidget *context, ThemeMode mode)
{
    // Does nothing when no application object exists.
    if (MyAppState *app = MyAppState::of(context)) app->setThemeMode(mode);
}
