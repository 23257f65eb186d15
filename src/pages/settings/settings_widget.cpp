#include "pages/settings/settings_widget.h"

#include "shell/drag_scroll.h"
#include "shell/app_bar.h"

#include "pages/settings/dev_mode_prompts.h"
#include "pages/settings/receiver_controls.h"
#include "pages/settings/settings_logic.h"
#include "shell/settings_tiles.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "services/clock.h"
#include "services/dev_mode_service.h"
#include "services/pacs_server_manager.h"
#include "services/recent_files_manager.h"
#include "shell/app_style.h"
#include "shell/app_theme.h"
#include "shell/dialog_actions.h"
#include "shell/dialogs.h"
#include "shell/theme_controller.h"
#include "shell/nav/navigator.h"
#include "shell/nav/router.h"
#include "shell/page_skeleton.h"
#include "shell/plain_text.h"
#include "shell/progress_dialog.h"
#include "shell/transient_message.h"
#include "shell/url_launcher.h"

#include <QApplication>
#include <QClipboard>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <chrono>
#include <exception>

namespace {
int g_pollIntervalMs = ReceiverControls::pollIntervalMs;

const QColor red = AppColours::alertRed;
const QColor green = AppColours::successGreen;

QString webAddress(const QString &path)
{
    return QStringLiteral(VELMORA_WEB_BASE_URL) + path;
}

void paintButtonText(QPushButton *button, const QColor &colour)
{
    QPalette p = button->palette();
    p.setColor(QPalette::ButtonText, colour);
    button->setPalette(p);
}

// A dialog with one text field; the text when "Save" was pressed.
QCoro::Task<std::optional<QString>> askText(QWidget *parent, QString title, QString value, QString hint,
                                            bool digits = false)
{
    QPointer<QDialog> dialog(new QDialog(parent));
    dialog->setObjectName(QStringLiteral("textDialog"));
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(340);
    const AppTheme theme = AppTheme::of(parent);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    QLabel *heading = plainLabel(title, dialog);
    applyTextStyle(heading, theme.titleLarge());
    layout->addWidget(heading);
    auto *field = new QLineEdit(value, dialog);
    field->setObjectName(QStringLiteral("textField"));
    field->setPlaceholderText(hint);
    if (digits) field->setInputMethodHints(Qt::ImhDigitsOnly);
    field->setStyleSheet(QStringLiteral("QLineEdit { padding: 8px; }"));
    layout->addWidget(field);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *save = new QPushButton(QStringLiteral("Save"), dialog);
    save->setObjectName(QStringLiteral("saveButton"));
    save->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);
    QDialog *raw = dialog.data();
    QObject::connect(cancel, &QPushButton::clicked, raw, [raw] { DialogActions::closeWithoutResult(raw); });
    QObject::connect(save, &QPushButton::clicked, raw, [raw] { DialogActions::closeWithTrue(raw); });
    QObject::connect(field, &QLineEdit::returnPressed, raw, [raw] { DialogActions::closeWithTrue(raw); });
    field->setFocus();
    field->selectAll();

    const int result = co_await showDialog(raw);
    std::optional<QString> text;
    if (dialog) {
        if (result == DialogActions::True) text = field->text();
        dialog->deleteLater();
    }
    co_return text;
}

// The primary colour's "Active" badge.
QLabel *badge(const QString &text, QWidget *parent)
{
    QLabel *label = plainLabel(text, parent);
    label->setObjectName(QStringLiteral("activeBadge"));
    AppStyle::setLook(label, "activeBadge");
    return label;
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
    if (!DevModeService::instance().prompts()) DevModeService::instance().setPrompts(&WidgetDevModePrompts::instance());

    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_bar = makeAppBar(this, QStringLiteral("Settings"), true);
    layout->addWidget(m_bar.frame);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->viewport()->setAutoFillBackground(false);
    enableDragScrolling(m_scroll);
    layout->addWidget(m_scroll, 1);

    connect(&PacsServerManager::instance(), &PacsServerManager::changed, this, [this] { rebuild(); });
    if (ThemeController *app = ThemeController::of(this))
        connect(app, &ThemeController::themeModeChanged, this, [this] { rebuild(); });

    // A new theme restyles the bar and builds the list again.
    m_skeleton = new PageSkeleton(this, [this] { restyle(); }, [this] { rebuild(); });
    restyle();
    build();
    _checkScpStatus();
    _loadVersion();
}

SettingsWidget::~SettingsWidget()
{
    // The receiver keeps running; only the model goes.
    if (_model) _model->dispose();
}

void SettingsWidget::restyle()
{
    styleAppBar(this, m_bar, AppTheme::of(this));
}

SettingsTile *SettingsWidget::tile(const QString &title) const
{
    if (!m_content) return nullptr;
    for (SettingsTile *t : m_content->findChildren<SettingsTile *>())
        if (t->title() == title) return t;
    return nullptr;
}

void SettingsWidget::rebuild()
{
    if (m_rebuildPending) return;
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        m_rebuildPending = false;
        build();
    });
}

void SettingsWidget::build()
{
    const int scrolled = m_scroll->verticalScrollBar()->value();
    const AppTheme theme = AppTheme::of(this);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("settingsContent"));
    auto *list = new QVBoxLayout(content);
    list->setContentsMargins(0, 0, 0, 24);
    list->setSpacing(0);

    // General
    auto *general = new SettingsSection(QStringLiteral("General"), content);
    auto *theme_ = new SettingsTile(QStringLiteral("\u25D0"), QStringLiteral("Theme"),
                                    SettingsLogic::themeLabel(AppTheme::themeMode()), general);
    theme_->setTrailing(chevronLabel(theme_));
    theme_->setTappable(true);
    connect(theme_, &SettingsTile::tapped, this, [this] { _showThemePicker(); });
    general->addTile(theme_);
    list->addWidget(general);

    // PACS Servers
    auto *servers = new SettingsSection(QStringLiteral("PACS Servers"), content);
    servers->addTile(buildServerList());
    list->addWidget(servers);

    // Storage
    auto *storage = new SettingsSection(QStringLiteral("Storage"), content);
    auto *clear = new SettingsTile(QStringLiteral("\u21BB"), QStringLiteral("Clear Recent Files"),
                                   QStringLiteral("Remove recent file history"), storage);
    clear->setTappable(true);
    connect(clear, &SettingsTile::tapped, this, [this] { _clearRecentFiles(); });
    storage->addTile(clear);
    list->addWidget(storage);

    list->addWidget(buildReceiverSection());
    list->addWidget(buildAboutSection());
    if (DevModeService::instance().active) list->addWidget(buildDeveloperCard());
    list->addStretch(1);

    QPalette p = content->palette();
    p.setColor(QPalette::Window, theme.primaryBackground());
    content->setPalette(p);
    m_content = content;
    m_scroll->setWidget(content);  // deletes the former content
    m_scroll->verticalScrollBar()->setValue(scrolled);
}

QWidget *SettingsWidget::buildServerList()
{
    const AppTheme theme = AppTheme::of(this);
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("serverList"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    PacsServerManager &manager = PacsServerManager::instance();
    const QList<PacsServer> list = manager.servers();
    if (list.isEmpty()) {
        QLabel *none = plainLabel(QStringLiteral("No servers configured.\nTap + to add a PACS server."), box);
        none->setObjectName(QStringLiteral("noServers"));
        none->setAlignment(Qt::AlignCenter);
        none->setContentsMargins(16, 16, 16, 16);
        applyTextStyle(none, TextStyleHelper::override(theme.bodyMedium(), theme.secondaryText()));
        layout->addWidget(none);
    }
    for (const PacsServer &server : list) {
        const SettingsLogic::ServerTile info = SettingsLogic::serverTile(server, manager.activeServerId());
        auto *tile = new SettingsTile(QStringLiteral("\u2630"), info.title, info.subtitle, box);
        tile->setProperty("serverId", server.id);
        tile->subtitleLabel()->setMaximumHeight(tile->subtitleLabel()->fontMetrics().lineSpacing() * 2 + 2);
        if (info.active) {
            tile->setGlyphColour(theme.primary());
            TextStyle bold = theme.bodyMedium();
            bold.weight = 700;
            applyTextStyle(tile->titleLabel(), bold);
            tile->addTitleExtra(badge(QStringLiteral("Active"), tile));
        }
        if (info.locked) {
            QLabel *lock = lockIcon(green, 14, tile);
            lock->setObjectName(QStringLiteral("tlsLock"));
            lock->setToolTip(QStringLiteral("TLS"));
            tile->addTitleExtra(lock);
        }
        auto *more = new QToolButton(tile);
        more->setObjectName(QStringLiteral("serverMenu"));
        more->setText(QStringLiteral("\u22EE"));
        more->setAutoRaise(true);
        more->setPopupMode(QToolButton::InstantPopup);
        more->setToolButtonStyle(Qt::ToolButtonTextOnly);
        more->setStyleSheet(QStringLiteral("QToolButton { font-size: 18px; padding: 2px 8px; }"
                                           " QToolButton::menu-indicator { image: none; }"));
        auto *menu = new ServerMenu(more);
        for (const QString &value : info.menu) {
            QAction *action = nullptr;
            if (value == QLatin1String("activate")) action = menu->addAction(QStringLiteral("\u2713  Set as Active"));
            if (value == QLatin1String("edit")) action = menu->addAction(QStringLiteral("\u270E  Edit"));
            if (value == QLatin1String("delete")) action = menu->addAction(QStringLiteral("\u2715  Remove"));
            action->setData(value);
            const QString id = server.id;
            connect(action, &QAction::triggered, this, [this, id, value] { _serverMenu(id, value); });
        }
        more->setMenu(menu);
        more->setEnabled(!info.menu.isEmpty());  // an empty menu does not open
        tile->setTrailing(more);
        if (info.opensOnTap) {
            tile->setTappable(true);
            const QString id = server.id;
            connect(tile, &SettingsTile::tapped, this, [this, id] { _serverMenu(id, QStringLiteral("edit")); });
        }
        layout->addWidget(tile);
    }
    auto *add = new SettingsTile(QStringLiteral("+"), QStringLiteral("Add Server"), QString(), box);
    add->setGlyphColour(theme.primary());
    applyTextStyle(add->titleLabel(), TextStyleHelper::override(theme.bodyMedium(), theme.primary()));
    add->setTappable(true);
    connect(add, &SettingsTile::tapped, this, [this] {
        const QVariantMap query{
            {QStringLiteral("serverId"),
             QStringLiteral("pacs_") + QString::number(Clock::instance().millisecondsSinceEpoch())},
            {QStringLiteral("isNew"), QStringLiteral("true")}};
        _pushAndRebuild(QStringLiteral("ServerSettings"), query);
    });
    layout->addWidget(add);
    return box;
}

QWidget *SettingsWidget::buildReceiverSection()
{
    auto *section = new SettingsSection(QStringLiteral("DICOM Receive Server (C-STORE SCP)"));
    auto *receive = new SettingsTile(QStringLiteral("\u25C9"), QStringLiteral("Receive Server"),
                                     ReceiverControls::switchSubtitle(_scpRunning, _scpPort, _scpAeTitle), section);
    if (_scpRunning) receive->setGlyphColour(green);
    auto *toggle = new ToggleSwitch(receive);
    toggle->setValue(_scpRunning);
    connect(toggle, &ToggleSwitch::changeRequested, this, [this] { _toggleScp(); });
    receive->setTrailing(toggle);
    section->addTile(receive);

    auto *port = new SettingsTile(QStringLiteral("#"), QStringLiteral("Listen Port"), QString::number(_scpPort),
                                  section);
    port->setTappable(true);
    port->setEnabled(!_scpRunning);
    connect(port, &SettingsTile::tapped, this, [this] { _editScpPort(); });
    section->addTile(port);

    auto *ae = new SettingsTile(QStringLiteral("\u2261"), QStringLiteral("AE Title"), _scpAeTitle, section);
    ae->setTappable(true);
    ae->setEnabled(!_scpRunning);
    connect(ae, &SettingsTile::tapped, this, [this] { _editScpAeTitle(); });
    section->addTile(ae);
    return section;
}

QWidget *SettingsWidget::buildAboutSection()
{
    auto *section = new SettingsSection(QStringLiteral("About"));
    QString version = _appVersion.isEmpty() ? QStringLiteral("Loading...") : QStringLiteral("Version ") + _appVersion;
    if (DevModeService::instance().active) version += QStringLiteral(" \U0001F6E0");
    auto *versionTile = new SettingsTile(QStringLiteral("\u2139"), QStringLiteral("Velmora"), version, section);
    versionTile->setObjectName(QStringLiteral("versionTile"));
    versionTile->setTappable(true);
    connect(versionTile, &SettingsTile::tapped, this, [this] { _onVersionTap(); });
    section->addTile(versionTile);

    section->addTile(new SettingsTile(QStringLiteral("\u2695"), QStringLiteral("Powered by DCMTK"),
                                      QStringLiteral("Open-source DICOM toolkit"), section));

    auto *privacy = new SettingsTile(QStringLiteral("\u2696"), QStringLiteral("Privacy Policy & Licenses"),
                                     QStringLiteral("View privacy policy and open-source licenses"), section);
    privacy->setTrailing(chevronLabel(privacy));
    privacy->setTappable(true);
    connect(privacy, &SettingsTile::tapped, this,
            [this] { _pushAndRebuild(QStringLiteral("PrivacyPage"), QVariantMap()); });
    section->addTile(privacy);

    const QString host = QUrl(QStringLiteral(VELMORA_WEB_BASE_URL)).host();
    auto *eula = new SettingsTile(QStringLiteral("\u2263"), QStringLiteral("End User License Agreement"),
                                  QStringLiteral("View EULA on ") + host, section);
    eula->setTrailing(openInNewLabel(eula));
    eula->setTappable(true);
    connect(eula, &SettingsTile::tapped, this,
            [] { launchURLInBackground(webAddress(QStringLiteral("/apps/velmora/eula.html"))); });
    section->addTile(eula);

    auto *support = new SettingsTile(QStringLiteral("?"), QStringLiteral("Support & Info"),
                                     QStringLiteral("Visit Velmora product page"), section);
    support->setTrailing(openInNewLabel(support));
    support->setTappable(true);
    connect(support, &SettingsTile::tapped, this,
            [] { launchURLInBackground(webAddress(QStringLiteral("/apps/velmora/"))); });
    section->addTile(support);
    return section;
}

QWidget *SettingsWidget::buildDeveloperCard()
{
    const AppTheme theme = AppTheme::of(this);
    auto *holder = new QWidget;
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
    auto *disable = new QPushButton(QStringLiteral("Disable"), active);
    disable->setObjectName(QStringLiteral("disableDevMode"));
    disable->setFlat(true);
    paintButtonText(disable, theme.primary());
    connect(disable, &QPushButton::clicked, this, [this] {
        DevModeService::instance().deactivate();
        rebuild();
    });
    active->setTrailing(disable);
    layout->addWidget(active);
    auto *divider = new QFrame(card);
    divider->setFixedHeight(1);
    AppStyle::setLook(divider, "cardDivider");
    layout->addWidget(divider);
    auto *diagnostics = new SettingsTile(QStringLiteral("\u2692"), QStringLiteral("Run Demo Server Diagnostics"),
                                         QStringLiteral("Probe C-ECHO/C-FIND with multiple AE titles"), card);
    diagnostics->setTrailing(chevronLabel(diagnostics));
    diagnostics->setTappable(true);
    connect(diagnostics, &SettingsTile::tapped, this, [this] { _runDemoServerDiagnostics(); });
    layout->addWidget(diagnostics);
    outer->addWidget(card);
    return holder;
}

QCoro::Task<void> SettingsWidget::_loadVersion()
{
    QPointer<SettingsWidget> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self) co_return;
    _appVersion = QCoreApplication::applicationVersion();
    rebuild();
}

QCoro::Task<void> SettingsWidget::_checkScpStatus()
{
    QPointer<SettingsWidget> self(this);
    QVariantMap status;
    try {
        status = co_await DcmtkBridge::instance().getStoreSCPStatus();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("settings: receiver status failed: ") + QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    _scpRunning = DcmtkBridge::isRunning(status);
    rebuild();
}

QCoro::Task<void> SettingsWidget::_toggleScp()
{
    if (_toggling) co_return;  // one start or stop at a time
    _toggling = true;
    QPointer<SettingsWidget> self(this);
    try {
        if (_scpRunning) {
            co_await DcmtkBridge::instance().stopStoreSCP();
        } else {
            const QVariantMap last = co_await ReceiverControls::startAndPoll(
                _scpPort, _scpAeTitle, ReceiverControls::storageFolder(), g_pollIntervalMs);
            if (!DcmtkBridge::isRunning(last) && self)
                showMessage(self, ReceiverControls::startFailureMessage(last), MessageColour::Red);
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("settings: receiver start or stop failed: ") +
                                  QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    _toggling = false;
    co_await _checkScpStatus();
}

QCoro::Task<void> SettingsWidget::_editScpPort()
{
    QPointer<SettingsWidget> self(this);
    const std::optional<QString> text = co_await askText(this, QStringLiteral("Listen Port"),
                                                         QString::number(_scpPort),
                                                         QStringLiteral("Port number (e.g. 11112)"), true);
    if (!self || !text) co_return;
    if (const std::optional<int> port = ReceiverControls::parsePort(*text)) {
        _scpPort = *port;
        rebuild();
    }
}

QCoro::Task<void> SettingsWidget::_editScpAeTitle()
{
    QPointer<SettingsWidget> self(this);
    const std::optional<QString> text = co_await askText(this, QStringLiteral("AE Title"), _scpAeTitle,
                                                         QStringLiteral("AE Title (e.g. VELMORA_SCP)"));
    if (!self || !text) co_return;
    if (const std::optional<QString> title = ReceiverControls::acceptAeTitle(*text)) {
        _scpAeTitle = *title;
        rebuild();
    }
}

QCoro::Task<void> SettingsWidget::_showThemePicker()
{
    QPointer<SettingsWidget> self(this);
    QPointer<QDialog> dialog(new QDialog(this));
    dialog->setObjectName(QStringLiteral("themePicker"));
    dialog->setWindowTitle(QStringLiteral("Choose Theme"));
    dialog->setMinimumWidth(300);
    const AppTheme theme = AppTheme::of(this);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);
    QLabel *heading = plainLabel(QStringLiteral("Choose Theme"), dialog);
    applyTextStyle(heading, theme.titleLarge());
    layout->addWidget(heading);
    auto chosen = std::make_shared<std::optional<ThemeMode>>();
    const ThemeMode current = AppTheme::themeMode();
    for (ThemeMode mode : {ThemeMode::System, ThemeMode::Light, ThemeMode::Dark}) {
        auto *radio = new QRadioButton(SettingsLogic::themeLabel(mode), dialog);
        radio->setChecked(mode == current);
        applyTextStyle(radio, theme.bodyMedium());
        QDialog *raw = dialog.data();
        connect(radio, &QRadioButton::clicked, raw, [raw, chosen, mode] {
            *chosen = mode;
            DialogActions::closeWithTrue(raw);
        });
        layout->addWidget(radio);
    }
    co_await showDialog(dialog.data());
    if (dialog) dialog->deleteLater();
    if (!self || !*chosen) co_return;
    setDarkModeSetting(this, **chosen);
    rebuild();
}

QCoro::Task<void> SettingsWidget::_clearRecentFiles()
{
    QPointer<SettingsWidget> self(this);
    auto question = askDialog(this, QStringLiteral("Clear Recent Files"),
                              QStringLiteral("Remove all recent file history?"), QStringLiteral("Clear"),
                              QStringLiteral("Cancel"), red);
    const std::optional<bool> answer = co_await std::move(question);
    if (answer != std::optional<bool>(true)) co_return;
    QString failure;
    try {
        co_await RecentFilesManager::instance().clear();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        qDebug().noquote() << QStringLiteral("settings: clearing recent files failed: ") + failure;
    }
    if (!self) co_return;
    if (failure.isEmpty())
        showMessage(self, QStringLiteral("Recent files cleared"));
    else
        showMessage(self, QStringLiteral("Exception: ") + failure, MessageColour::Red);
}

QCoro::Task<void> SettingsWidget::_onVersionTap()
{
    QPointer<SettingsWidget> self(this);
    const bool changed = co_await DevModeService::instance().onVersionTap(QPointer<QObject>(this));
    if (changed && self) rebuild();
}

QCoro::Task<void> SettingsWidget::_pushAndRebuild(QString route, QVariantMap query)
{
    QPointer<SettingsWidget> self(this);
    Router *router = Router::of(this);
    if (!router) co_return;
    co_await router->pushNamedAndWait(route, query);
    if (self) rebuild();
}

QCoro::Task<void> SettingsWidget::_serverMenu(QString id, QString action)
{
    QPointer<SettingsWidget> self(this);
    PacsServerManager &manager = PacsServerManager::instance();
    const std::optional<PacsServer> server = manager.getById(id);
    if (!server) co_return;
    try {
        if (action == QLatin1String("activate")) {
            co_await manager.setActiveServer(id);
        } else if (action == QLatin1String("edit")) {
            if (server->isBuiltIn) co_return;
            const QVariantMap query{{QStringLiteral("serverId"), id}};
            co_await _pushAndRebuild(QStringLiteral("ServerSettings"), query);
        } else if (action == QLatin1String("delete")) {
            auto question = askDialog(this, QStringLiteral("Remove Server"),
                                      SettingsLogic::removeQuestion(*server), QStringLiteral("Remove"),
                                      QStringLiteral("Cancel"), red);
            const std::optional<bool> answer = co_await std::move(question);
            if (answer == std::optional<bool>(true)) co_await manager.removeServer(id);
        }
    } catch (const std::exception &e) {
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
    QPointer<ProgressDialog> progress(
        new ProgressDialog(this, QStringLiteral("Running demo server diagnostics..."), false));
    progress->setObjectName(QStringLiteral("diagnosticsProgress"));
    progress->open();
    QString report;
    {
        ProgressDialogGuard guard(progress.data());
        report = co_await SettingsLogic::runDiagnostics(*server);
    }
    if (progress) progress->deleteLater();
    if (!self) co_return;

    QPointer<QDialog> dialog(new QDialog(this));
    dialog->setObjectName(QStringLiteral("diagnosticsReport"));
    dialog->setWindowTitle(QStringLiteral("Demo Server Diagnostics"));
    const AppTheme theme = AppTheme::of(this);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    QLabel *heading = plainLabel(QStringLiteral("Demo Server Diagnostics"), dialog);
    applyTextStyle(heading, theme.titleLarge());
    layout->addWidget(heading);
    auto *text = new QPlainTextEdit(report, dialog);
    text->setObjectName(QStringLiteral("reportText"));
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setFixedWidth(520);
    text->setMinimumHeight(320);
    QFont mono = text->font();
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    text->setFont(mono);
    layout->addWidget(text);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *copy = new QPushButton(QStringLiteral("Copy"), dialog);
    copy->setObjectName(QStringLiteral("copyButton"));
    auto *close = new QPushButton(QStringLiteral("Close"), dialog);
    close->setObjectName(QStringLiteral("closeButton"));
    buttons->addWidget(copy);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    QDialog *raw = dialog.data();
    connect(copy, &QPushButton::clicked, raw, [self, report] {
        QGuiApplication::clipboard()->setText(report);
        if (self) showMessage(self, QStringLiteral("Diagnostics copied"));
    });
    connect(close, &QPushButton::clicked, raw, [raw] { DialogActions::closeWithoutResult(raw); });
    co_await showDialog(raw);
    if (dialog) dialog->deleteLater();
}
