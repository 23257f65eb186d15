/*
 * Wires the application object. The constructor builds the router on the shared notifier, keeps
 * itself in a guarded global for of(), and listens both for handed-over batches and for changes of
 * the application's state. A batch that arrives, or an unclaimed one found on a return to the
 * foreground, opens the upload page. This happens only while no upload page is open; otherwise the
 * inbox is told a batch is waiting.
 */
#include "app/app_routes.h"
#include "app/my_app.h"

#include "pages/upload/upload_page_widget.h"
#include "services/shared_inbox.h"
#include "shell/nav/navigator.h"
#include "shell/nav/app_state_notifier.h"
#include "shell/nav/router.h"

#include <QGuiApplication>
#include <QWidget>
#include <QPointer>

namespace {
// QPointer clears itself when the object is destroyed, so of() then returns null instead of a
// dangling pointer.
QPointer<MyAppState> g_app;
}  // namespace

MyAppState::MyAppState(SystemBrightnessSource systemBrightness, QObject *parent)
    : ThemeController(std::move(systemBrightness), parent)
{
    _appStateNotifier = AppStateNotifier::instance();
    _router = createRouter(_appStateNotifier, this);
    g_app = this;

    // The connection is made before init() so a batch received while init runs is not missed.
    connect(SharedInbox::batches(), &SharedInboxEvents::received, this, [this] { _goToUpload(); });
    SharedInbox::init();  // not awaited: binds the listener, then opens the launch batch
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // Starting from the present state means that, if the window is already active here, the
        // next activation counts as a return.
        _wasActive = gui->applicationState() == Qt::ApplicationActive;
        connect(gui, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) { didChangeAppLifecycleState(state); });
    }
}

void MyAppState::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    if (state != Qt::ApplicationActive) return;
    // Only the first activation while _wasActive is false is consumed; inactive states never reset
    // it.
    if (!_wasActive) {
        _wasActive = true;  // the activation at start
        return;
    }
    _openPendingBatch();
}

void MyAppState::_goToUpload()
{
    // openCount below 1 means no upload page exists, which keeps a second one from being pushed.
    if (UploadPageWidget::openCount < 1) _router->push(QStringLiteral("/upload"));
}

QCoro::Task<void> MyAppState::_openPendingBatch()
{
    QPointer<MyAppState> self(this);
    const bool pending = co_await SharedInbox::hasUnclaimedBatch();
    // The object may have been destroyed during the await; the self check stops _router being used
    // afterwards.
    if (!pending || !self) co_return;
    if (UploadPageWidget::openCount < 1)
        _router->push(QStringLiteral("/upload"));
    else
        SharedInbox::notifyPending();
}

MyAppState::~MyAppState() = default;

MyAppState *MyAppState::of(const QWidget *)
{
    // The context is ignored: every caller gets the one global object, or null before construction
    // or after destruction.
    return g_app.data();
}
