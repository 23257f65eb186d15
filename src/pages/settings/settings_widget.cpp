/*
 * Builds the settings page once and keeps its tiles in step with the services it reads: the theme,
 * PacsServerManager, developer mode, the receiver state held in SettingsModel and the application
 * version. Changes from signals, dialogs and finished tasks all go through scheduleRefresh, which
 * folds the requests of one event-loop turn into a single refresh. The coroutine handlers each
 * hold a QPointer to the page and check it after an await before touching members. The receiver is
 * started and stopped through DcmtkBridge and ReceiverControls, and the page only records the
 * state it last read back.
 */
#include "pages/settings/settings_widget.h"

#include "pages/settings/dev_mode_prompts.h"
#include "pages/settings/receiver_controls.h"
#include "pages/settings/settings_dialogs.h"
#include "pages/settings/settings_logic.h"
#include "pages/settings/settings_server_list.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "services/clock.h"
#include "services/dev_mode_service.h"
#include "services/pacs_server_manager.h"
#include "services/recent_files_manager.h"
#include "shell/app_bar.h"
#include "shell/app_style.h"
#include "shell/app_theme.h"
#include "shell/dialogs.h"
#include "shell/drag_scroll.h"
#include "shell/nav/router.h"
#include "shell/page_skeleton.h"
#include "shell/progress_dialog.h"
#include "shell/settings_tiles.h"
#include "shell/theme_controller.h"
#include "shell/transient_message.h"
#include "shell/url_launcher.h"

#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <chrono>
#include <exception>

namespace {
// Shared by every page instance; setPollIntervalMs changes it for all later starts.
int g_pollIntervalMs = ReceiverControls::pollIntervalMs;

const QColor red = AppColours::alertRed;
const QColor green = AppColours::successGreen;

QString webAddress(const QString &path)
{
    // Appends the path to the base address given at build time.
    return QStringLiteral(VELMORA_WEB_BASE_URL) + path;
}

// A tappable tile that runs `onTap`.
template <typename OnTap>
SettingsTile *actionTile(const QString &glyph, const QString &title, const QString &subtitle, QWidget *parent,
                         QObject *context, OnTap onTap)
{
    auto *tile = new SettingsTile(glyph, title, subtitle, parent);
    tile->setTappable(true);
    // The slot is bound to context, so the connection ends when that object is destroyed.
    QObject::connect(tile, &SettingsTile::tapped, context, onTap);
    return tile;
}
}  // namespace

void SettingsWidget::setPollIntervalMs(int ms)
{
    g_pollIntervalMs = ms;
}

SettingsWidget::SettingsWidget(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsPage"));
    _model = createModel(this, [] { return std::make_unique<SettingsModel>(); });
    _bridge = &DcmtkBridge::instance();
    // An existing prompts object is kept; the widget prompts are installed only when none is set.
    if (!DevModeService::instance().prompts()) DevModeService::instance().setPrompts(&WidgetDevModePrompts::instance());

    // build runs before any connection or refresh, since both reach the tiles it creates.
    build();
    connect(&PacsServerManager::instance(), &PacsServerManager::changed, this, [this] { scheduleRefresh(); });
    if (ThemeController *app = ThemeController::of(this))
        connect(app, &ThemeController::themeModeChanged, this, [this] { scheduleRefresh(); });

    // The skeleton calls back into restyle and refresh, and both need every member built above.
    m_skeleton = new PageSkeleton(this, [this] { restyle(); }, [this] { refresh(); });
    m_skeleton->themeChanged();
    // Both coroutines are started without being awaited; each runs to its first suspension and
    // finishes later by scheduling a refresh.
    _checkScpStatus();
    _loadVersion();
}

SettingsWidget::~SettingsWidget()
{
    // The receiver keeps running; only the model goes.
    if (_model) _model->dispose();
}

SettingsTile *SettingsWidget::tile(const QString &title) const
{
    // Searches all descendants of the content, including server rows and the developer card, and
    // returns the first tile whose title matches exactly.
    for (SettingsTile *t : m_content->findChildren<SettingsTile *>())
        if (t->title() == title) return t;
    return nullptr;
}

void SettingsWidget::build()
{
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_bar = makeAppBar(this, QStringLiteral("Settings"), true);
    layout->addWidget(m_bar.frame);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Left unfilled so the content widget's Window colour, set in restyle, shows through.
    m_scroll->viewport()->setAutoFillBackground(false);
    enableDragScrolling(m_scroll);
    layout->addWidget(m_scroll, 1);

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("settingsContent"));
    m_list = new QVBoxLayout(m_content);
    m_list->setContentsMargins(0, 0, 0, 24);
    m_list->setSpacing(0);
    m_list->addWidget(buildGeneral());
    auto *servers = new SettingsSection(QStringLiteral("PACS Servers"), m_content);
    m_servers = new SettingsServerList(servers);
    connect(m_servers, &SettingsServerList::menuChosen, this,
            [this](const QString &id, const QString &action) { _serverMenu(id, action); });
    connect(m_servers, &SettingsServerList::addTapped, this, [this] {
        // A new server gets an id from the clock, so at 1234 ms it is "pacs_1234", and the
        // settings route is told it is new.
        const QVariantMap query{
            {QStringLiteral("serverId"),
             QStringLiteral("pacs_") + QString::number(Clock::instance().millisecondsSinceEpoch())},
            {QStringLiteral("isNew"), QStringLiteral("true")}};
        // The page refreshes once the pushed server page is done, so an added server shows on
        // return.
        _pushAndRefresh(QStringLiteral("ServerSettings"), query);
    });
    servers->addTile(m_servers);
    m_list->addWidget(servers);
    m_list->addWidget(buildStorage());
    m_list->addWidget(buildReceiverSection());
    m_list->addWidget(buildAboutSection());
    // The stretch stays last; refreshDeveloperCard inserts the card just before it.
    m_list->addStretch(1);
    m_scroll->setWidget(m_content);
}

QWidget *SettingsWidget::buildGeneral()
{
    auto *general = new SettingsSection(QStringLiteral("General"), m_content);
    m_theme = actionTile(QStringLiteral("\u25D0"), QStringLiteral("Theme"), QString(), general, this,
                         [this] { _showThemePicker(); });
    m_theme->setTrailing(chevronLabel(m_theme));
    general->addTile(m_theme);
    return general;
}

QWidget *SettingsWidget::buildStorage()
{
    auto *storage = new SettingsSection(QStringLiteral("Storage"), m_content);
    storage->addTile(actionTile(QStringLiteral("\u21BB"), QStringLiteral("Clear Recent Files"),
                                QStringLiteral("Remove recent file history"), storage, this,
                                [this] { _clearRecentFiles(); }));
    return storage;
}

QWidget *SettingsWidget::buildReceiverSection()
{
    auto *section = new SettingsSection(QStringLiteral("DICOM Receive Server (C-STORE SCP)"), m_content);
    m_receive = new SettingsTile(QStringLiteral("\u25C9"), QStringLiteral("Receive Server"), QString(), section);
    m_toggle = new ToggleSwitch(m_receive);
    // The switch only raises a request; its shown value is set from the model in refreshReceiver.
    connect(m_toggle, &ToggleSwitch::changeRequested, this, [this] { _toggleScp(); });
    m_receive->setTrailing(m_toggle);
    section->addTile(m_receive);
    m_port = actionTile(QStringLiteral("#"), QStringLiteral("Listen Port"), QString(), section, this,
                        [this] { _editScpPort(); });
    section->addTile(m_port);
    m_aeTitle = actionTile(QStringLiteral("\u2261"), QStringLiteral("AE Title"), QString(), section, this,
                           [this] { _editScpAeTitle(); });
    section->addTile(m_aeTitle);
    return section;
}

QWidget *SettingsWidget::buildAboutSection()
{
    auto *section = new SettingsSection(QStringLiteral("About"), m_content);
    m_version = actionTile(QStringLiteral("\u2139"), QStringLiteral("Velmora"), QString(), section, this,
                           [this] { _onVersionTap(); });
    m_version->setObjectName(QStringLiteral("versionTile"));
    section->addTile(m_version);

    section->addTile(new SettingsTile(QStringLiteral("\u2695"), QStringLiteral("Powered by DCMTK"),
                                      QStringLiteral("Open-source DICOM toolkit"), section));

    auto *privacy = actionTile(QStringLiteral("\u2696"), QStringLiteral("Privacy Policy & Licenses"),
                               QStringLiteral("View privacy policy and open-source licenses"), section, this,
                               [this] { _pushAndRefresh(QStringLiteral("PrivacyPage"), QVariantMap()); });
    privacy->setTrailing(chevronLabel(privacy));
    section->addTile(privacy);

    // Only the host part of the base address appears in the subtitle.
    const QString host = QUrl(QStringLiteral(VELMORA_WEB_BASE_URL)).host();
    auto *eula = actionTile(QStringLiteral("\u2263"), QStringLiteral("End User License Agreement"),
                            QStringLiteral("View EULA on ") + host, section, this,
                            [] { launchURLInBackground(webAddress(QStringLiteral("/apps/velmora/eula.html"))); });
    eula->setTrailing(openInNewLabel(eula));
    section->addTile(eula);

    auto *support = actionTile(QStringLiteral("?"), QStringLiteral("Support & Info"),
                               QStringLiteral("Visit Velmora product page"), section, this,
                               [] { launchURLInBackground(webAddress(QStringLiteral("/apps/velmora/"))); });
    support->setTrailing(openInNewLabel(support));
    section->addTile(support);
    return section;
}

QWidget *SettingsWidget::buildDeveloperCard()
{
    auto *holder = new QWidget(m_content);
    auto *outer = new QVBoxLayout(holder);
    outer->setContentsMargins(16, 16, 16, 0);
    auto *card = new QFrame(holder);
    card->setObjectName(QStringLiteral("developerCard"));
    AppStyle::setLook(card, "developerCard");
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(0);
    auto *active = new SettingsTile(QStringLiteral("\u2699"), QStringLiteral("Developer Mode Active"),
                                    QStringLiteral("Development tools are enabled for this session"), card);
    m_disable = new QPushButton(QStringLiteral("Disable"), active);
    m_disable->setObjectName(QStringLiteral("disableDevMode"));
    m_disable->setFlat(true);
    // Deactivation is followed by a deferred refresh, which removes this card and its button after
    // the click has returned.
    connect(m_disable, &QPushButton::clicked, this, [this] {
        DevModeService::instance().deactivate();
        scheduleRefresh();
    });
    active->setTrailing(m_disable);
    layout->addWidget(active);
    auto *divider = new QFrame(card);
    divider->setFixedHeight(1);
    AppStyle::setLook(divider, "cardDivider");
    layout->addWidget(divider);
    auto *diagnostics = actionTile(QStringLiteral("\u2692"), QStringLiteral("Run Demo Server Diagnostics"),
                                   QStringLiteral("Probe C-ECHO/C-FIND with multiple AE titles"), card, this,
                                   [this] { _runDemoServerDiagnostics(); });
    diagnostics->setTrailing(chevronLabel(diagnostics));
    layout->addWidget(diagnostics);
    outer->addWidget(card);
    return holder;
}

void SettingsWidget::restyle()
{
    const AppTheme theme = AppTheme::of(this);
    styleAppBar(this, m_bar, theme);
    QPalette p = m_content->palette();
    p.setColor(QPalette::Window, theme.primaryBackground());
    m_content->setPalette(p);
    // Sections and tiles anywhere under the content are found afresh each time, so ones added
    // later, such as the developer card's, are included.
    for (SettingsSection *section : m_content->findChildren<SettingsSection *>()) section->restyle();
    for (SettingsTile *tile : m_content->findChildren<SettingsTile *>()) tile->restyle();
    m_servers->restyle(theme);
    // m_disable exists only while the developer card does.
    if (m_disable) {
        QPalette text = m_disable->palette();
        text.setColor(QPalette::ButtonText, theme.primary());
        m_disable->setPalette(text);
    }
}

void SettingsWidget::scheduleRefresh()
{
    // Requests arriving before the timer fires share one refresh; two changed signals in one turn
    // give a single call.
    if (m_refreshPending) return;
    m_refreshPending = true;
    QTimer::singleShot(0, this, [this] {
        m_refreshPending = false;
        refresh();
    });
}

void SettingsWidget::refresh()
{
    // The subtitle is derived from the current theme mode on every refresh.
    m_theme->setSubtitle(SettingsLogic::themeLabel(AppTheme::themeMode()));
    m_servers->refresh();
    refreshReceiver();
    const bool developer = DevModeService::instance().active;
    // An empty version shows "Loading..."; "2.1" shows "Version 2.1", with the tool glyph appended
    // while developer mode is on.
    QString version = _model->appVersion.isEmpty() ? QStringLiteral("Loading...")
                                                   : QStringLiteral("Version ") + _model->appVersion;
    if (developer) version += QStringLiteral(" \U0001F6E0");
    m_version->setSubtitle(version);
    refreshDeveloperCard();
}

void SettingsWidget::refreshReceiver()
{
    const SettingsModel &m = *_model;
    m_receive->setSubtitle(ReceiverControls::switchSubtitle(m.scpRunning, m.scpPort, m.scpAeTitle));
    // Green while running, else the theme's secondary text colour.
    m_receive->setGlyphColour(m.scpRunning ? green : AppTheme::of(this).secondaryText());
    m_toggle->setValue(m.scpRunning);
    m_port->setSubtitle(QString::number(m.scpPort));
    // Port and AE title tiles are enabled only while the receiver is stopped.
    m_port->setEnabled(!m.scpRunning);
    m_aeTitle->setSubtitle(m.scpAeTitle);
    m_aeTitle->setEnabled(!m.scpRunning);
}

void SettingsWidget::refreshDeveloperCard()
{
    const bool developer = DevModeService::instance().active;
    // Nothing changes when the card's presence already matches the mode, so repeated refreshes
    // keep the same card.
    if (developer == bool(m_developer)) return;
    if (developer) {
        m_developer = buildDeveloperCard();
        // count() - 1 is the stretch added last in build, so the card goes just above it.
        m_list->insertWidget(m_list->count() - 1, m_developer);
        // A full restyle gives the new card's tiles and Disable button the current theme.
        restyle();
        return;
    }
    m_developer->setParent(nullptr);
    // Deleted later rather than at once, since this can follow a click inside the card.
    m_developer->deleteLater();
    m_developer = nullptr;
    // Cleared so restyle no longer touches the deleted button.
    m_disable = nullptr;
}

QCoro::Task<void> SettingsWidget::_loadVersion()
{
    QPointer<SettingsWidget> self(this);
    // Waiting zero milliseconds resumes on a later event-loop turn, after the constructor has
    // returned.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self) co_return;
    _model->appVersion = QCoreApplication::applicationVersion();
    scheduleRefresh();
}

QCoro::Task<void> SettingsWidget::_checkScpStatus()
{
    QPointer<SettingsWidget> self(this);
    QVariantMap status;
    try {
        // On an exception the failure is logged and status stays empty, and the running flag is
        // then taken from that empty map.
        status = co_await DcmtkBridge::instance().getStoreSCPStatus();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("settings: receiver status failed: ") + QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    _model->scpRunning = DcmtkBridge::isRunning(status);
    scheduleRefresh();
}

QCoro::Task<void> SettingsWidget::_toggleScp()
{
    // A second request while a start or stop is under way is dropped.
    if (_toggling) co_return;  // one start or stop at a time
    _toggling = true;
    QPointer<SettingsWidget> self(this);
    try {
        if (_model->scpRunning) {
            co_await DcmtkBridge::instance().stopStoreSCP();
        } else {
            // The start uses the port and AE title the page holds, and startAndPoll returns the
            // last status it saw.
            const QVariantMap last = co_await ReceiverControls::startAndPoll(
                _model->scpPort, _model->scpAeTitle, ReceiverControls::storageFolder(), g_pollIntervalMs);
            // A start that never reports running gets a red message built from that last status,
            // if the page still exists.
            if (!DcmtkBridge::isRunning(last) && self)
                showMessage(self, ReceiverControls::startFailureMessage(last), MessageColour::Red);
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("settings: receiver start or stop failed: ") +
                                  QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    _toggling = false;
    // In both branches, and after an exception, the state is read back from the plug-in rather
    // than assumed.
    co_await _checkScpStatus();
}

QCoro::Task<void> SettingsWidget::_editScpPort()
{
    QPointer<SettingsWidget> self(this);
    const std::optional<QString> text = co_await SettingsDialogs::askText(this, QStringLiteral("Listen Port"),
                                                         QString::number(_model->scpPort),
                                                         QStringLiteral("Port number (e.g. 11112)"), true);
    // A cancelled dialog gives no text, and the port is left as it was.
    if (!self || !text) co_return;
    // Text that parsePort does not accept also leaves the port unchanged, with no message.
    if (const std::optional<int> port = ReceiverControls::parsePort(*text)) {
        _model->scpPort = *port;
        scheduleRefresh();
    }
}

QCoro::Task<void> SettingsWidget::_editScpAeTitle()
{
    QPointer<SettingsWidget> self(this);
    const std::optional<QString> text = co_await SettingsDialogs::askText(this, QStringLiteral("AE Title"), _model->scpAeTitle,
                                                         QStringLiteral("AE Title (e.g. VELMORA_SCP)"));
    if (!self || !text) co_return;
    // What acceptAeTitle returns is what gets stored, not the raw text.
    if (const std::optional<QString> title = ReceiverControls::acceptAeTitle(*text)) {
        _model->scpAeTitle = *title;
        scheduleRefresh();
    }
}

QCoro::Task<void> SettingsWidget::_showThemePicker()
{
    QPointer<SettingsWidget> self(this);
    const std::optional<ThemeMode> chosen = co_await SettingsDialogs::askTheme(this);
    if (!self || !chosen) co_return;
    // The chosen mode is applied first; the refresh then updates the Theme subtitle.
    setDarkModeSetting(this, *chosen);
    scheduleRefresh();
}

QCoro::Task<void> SettingsWidget::_clearRecentFiles()
{
    QPointer<SettingsWidget> self(this);
    auto question = askDialog(this, QStringLiteral("Clear Recent Files"),
                              QStringLiteral("Remove all recent file history?"), QStringLiteral("Clear"),
                              QStringLiteral("Cancel"), red);
    const std::optional<bool> answer = co_await std::move(question);
    // Only an explicit yes continues; Cancel and a dismissed dialog both stop here.
    if (answer != std::optional<bool>(true)) co_return;
    QString failure;
    try {
        co_await RecentFilesManager::instance().clear();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        qDebug().noquote() << QStringLiteral("settings: clearing recent files failed: ") + failure;
    }
    if (!self) co_return;
    // An empty failure text means clear finished without an exception.
    if (failure.isEmpty())
        showMessage(self, QStringLiteral("Recent files cleared"));
    else
        showMessage(self, QStringLiteral("Exception: ") + failure, MessageColour::Red);
}

QCoro::Task<void> SettingsWidget::_onVersionTap()
{
    QPointer<SettingsWidget> self(this);
    // The service decides whether this tap changed developer mode; only then does the page
    // refresh.
    const bool changed = co_await DevModeService::instance().onVersionTap(QPointer<QObject>(this));
    if (changed && self) scheduleRefresh();
}

QCoro::Task<void> SettingsWidget::_pushAndRefresh(QString route, QVariantMap query)
{
    QPointer<SettingsWidget> self(this);
    Router *router = Router::of(this);
    // Without a router no page opens and nothing refreshes.
    if (!router) co_return;
    // Refreshes only after the awaited push completes, so changes made on the pushed page show on
    // return.
    co_await router->pushNamedAndWait(route, query);
    if (self) scheduleRefresh();
}

QCoro::Task<void> SettingsWidget::_serverMenu(QString id, QString action)
{
    QPointer<SettingsWidget> self(this);
    PacsServerManager &manager = PacsServerManager::instance();
    // An id the manager no longer knows ends the handler silently.
    const std::optional<PacsServer> server = manager.getById(id);
    if (!server) co_return;
    try {
        if (action == QLatin1String("activate")) {
            co_await manager.setActiveServer(id);
        } else if (action == QLatin1String("edit")) {
            // Built-in servers are never opened for editing, whether from the menu or from a tap
            // on the tile.
            if (server->isBuiltIn) co_return;
            const QVariantMap query{{QStringLiteral("serverId"), id}};
            co_await _pushAndRefresh(QStringLiteral("ServerSettings"), query);
        } else if (action == QLatin1String("delete")) {
            auto question = askDialog(this, QStringLiteral("Remove Server"),
                                      SettingsLogic::removeQuestion(*server), QStringLiteral("Remove"),
                                      QStringLiteral("Cancel"), red);
            const std::optional<bool> answer = co_await std::move(question);
            // The server is removed only on a yes.
            if (answer == std::optional<bool>(true)) co_await manager.removeServer(id);
        }
    } catch (const std::exception &e) {
        // A failure in any of the three actions ends up here and is only logged.
        qDebug().noquote() << QStringLiteral("settings: server change failed: ") + QString::fromUtf8(e.what());
    }
}

QCoro::Task<void> SettingsWidget::_runDemoServerDiagnostics()
{
    QPointer<SettingsWidget> self(this);
    const std::optional<PacsServer> server =
        PacsServerManager::instance().getById(QString::fromLatin1(PacsServer::demoServerId));
    if (!server) {
        showMessage(this, QStringLiteral("Demo server not found in settings"));
        co_return;
    }
    // The dialog is tracked by QPointer, since it may be destroyed while the diagnostics run.
    QPointer<ProgressDialog> progress(
        new ProgressDialog(this, QStringLiteral("Running demo server diagnostics..."), false));
    progress->setObjectName(QStringLiteral("diagnosticsProgress"));
    progress->open();
    QString report;
    {
        // The guard covers only the run; it leaves scope before the dialog is scheduled for
        // deletion.
        ProgressDialogGuard guard(progress.data());
        report = co_await SettingsLogic::runDiagnostics(*server);
    }
    if (progress) progress->deleteLater();
    if (!self) co_return;

    // The report is shown only when the page outlived the run.
    co_await SettingsDialogs::showReport(this, report);
}
