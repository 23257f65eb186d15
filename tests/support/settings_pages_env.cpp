/*
 * Builds a visible window that holds a RouterView for the app's router. The shell settings live in
 * memory, and the theme and privacy acceptance are loaded synchronously before the router exists.
 * The _services member is constructed before this body runs, so folders, preferences and
 * credentials are already isolated. push navigates and then lets queued events run once.
 * messageText and messageColour read the transient message currently shown in the window.
 */
#include "app/app_routes.h"
#include "support/settings_pages_env.h"

#include "plugins/dcmtk_bridge/sync_wait.h"
#include "shell/app_theme.h"
#include "shell/nav/navigator.h"
#include "shell/nav/app_state_notifier.h"
#include "shell/nav/router.h"
#include "shell/nav/router_view.h"
#include "shell/shell_settings.h"
#include "shell/transient_message.h"

#include <QTest>
#include <QVBoxLayout>

SettingsPagesEnv::SettingsPagesEnv()
{
    _shell = std::make_unique<MemoryShellSettings>();
    ShellSettings::setDefaultStore(_shell.get());
    AppTheme::resetStore();
    // Both loads are awaited before the router is created, so the first page already sees the
    // theme and the privacy answer.
    syncWait(AppTheme::initialize());
    syncWait(AppStateNotifier::instance()->loadPrivacyAcceptance());
    _window = std::make_unique<QWidget>();
    _window->resize(900, 1000);
    _router.reset(createRouter(AppStateNotifier::instance()));
    _view = new RouterView(_router.get(), _window.get());
    auto *layout = new QVBoxLayout(_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_view);
    _window->show();
    // A window that was not exposed only raises a warning, and the test continues.
    if (!QTest::qWaitForWindowExposed(_window.get())) qWarning("settings pages: the test window was not shown");
}

SettingsPagesEnv::~SettingsPagesEnv()
{
    // The window, and the view inside it, goes before the router it shows. The one-millisecond
    // wait then lets pages queued for deletion be destroyed while the theme store still exists.
    _window.reset();
    _router.reset();
    QTest::qWait(1);  // pages deleted later go now
    AppTheme::resetStore();
    ShellSettings::setDefaultStore(nullptr);
}

QWidget *SettingsPagesEnv::push(const QString &route, const QVariantMap &query, const QVariant &extra)
{
    _router->pushNamed(route, query, extra);
    // The page is taken right after pushNamed, before the short wait runs queued events.
    QWidget *page = _router->currentPage();
    QTest::qWait(1);
    return page;
}

QString SettingsPagesEnv::messageText() const
{
    TransientMessage *message = TransientMessage::current(_window.get());
    return message ? message->text() : QString();
}

QRgb SettingsPagesEnv::messageColour() const
{
    TransientMessage *message = TransientMessage::current(_window.get());
    // Returns 0 when no message is showing.
    return message ? message->palette().color(QPalette::Window).rgba() : 0;
}
