/*
 * The home page: an app bar, quick actions, a PACS servers section and a recent files section,
 * laid out in one scrolling column or, from twoColumnWidth on, with the quick actions above two
 * columns that scroll on their own. Server tiles follow PacsServerManager::changed through
 * showServers; recent tiles are rebuilt from the list stored in the preferences when the page is
 * built, when the application becomes active, when the page skeleton asks, and when a route pushed
 * from here is popped. Both lists go through TileColumn, so tiles are reused by key. A swipe drops
 * its tile at once and then runs the manager's removal, redrawing and showing a message on
 * failure.
 */
#include "pages/home_page/home_page_widget.h"

#include "shell/icons.h"
#include "pages/home_page/home_page_helpers.h"
#include "pages/home_page/home_page_parts.h"
#include "pages/home_page/home_page_tiles.h"
#include "services/clock.h"
#include "services/pacs_server_manager.h"
#include "services/preferences_store.h"
#include "shell/drag_scroll.h"
#include "shell/app_style.h"
#include "shell/app_theme.h"
#include "shell/dialog_actions.h"
#include "shell/dialogs.h"
#include "shell/nav/router.h"
#include "shell/page_skeleton.h"
#include "shell/plain_text.h"
#include "shell/transient_message.h"

#include <QDialog>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// One function-local static holds the update check for every page; it stays empty until
// setUpdateCheck is called.
HomePageWidget::UpdateCheck &updateCheckSlot()
{
    static HomePageWidget::UpdateCheck check;
    return check;
}

constexpr int pageMargin = 16;
constexpr int sectionSpacing = 24;

// A scroll area without frame or background of its own.
QScrollArea *plainScrollArea(QWidget *content, const QString &name)
{
    auto *area = new QScrollArea;
    area->setObjectName(name);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    // Together with the viewport's auto-fill off, the area paints nothing, so the page colour from
    // paintEvent shows.
    area->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    area->setWidget(content);
    enableDragScrolling(area);
    // setWidget fills the content's background; the page's shows through instead.
    content->setAutoFillBackground(false);
    return area;
}
}  // namespace

void HomePageWidget::setUpdateCheck(UpdateCheck check)
{
    // Replaces any earlier check; a page already shown does not run the new one.
    updateCheckSlot() = std::move(check);
}

HomePageWidget::HomePageWidget(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("HomePage"));
    _model = createModel(this, [] { return std::make_unique<HomePageModel>(); });

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    makeAppBar(root);
    m_bodyLayout = new QVBoxLayout;
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    root->addLayout(m_bodyLayout, 1);

    makeQuickActions();
    makeServersSection();
    makeRecentSection();

    // The server tiles are redrawn whenever the manager signals a change, including an activation
    // chosen from a tile menu.
    connect(&PacsServerManager::instance(), &PacsServerManager::changed, this, &HomePageWidget::showServers);
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::applicationStateChanged, this,
                &HomePageWidget::didChangeAppLifecycleState);

    // The first call always builds, because m_arranged starts false; the sections get their place
    // before the tiles are filled in.
    arrange(HomePage::useTwoColumns(width()));
    showServers();
    _loadRecentFiles();
    // The skeleton gets restyle and _loadRecentFiles as callbacks; themeChanged is called once
    // here so the first style is applied.
    m_skeleton = new PageSkeleton(this, [this] { restyle(); }, [this] { _loadRecentFiles(); });
    m_skeleton->themeChanged();
}

HomePageWidget::~HomePageWidget()
{
    // The model made by createModel is disposed of when the page goes.
    if (_model) _model->dispose();
}

// The title centred, the settings action at the right.
void HomePageWidget::makeAppBar(QVBoxLayout *root)
{
    m_appBar = new QFrame(this);
    m_appBar->setObjectName(QStringLiteral("appBar"));
    m_appBar->setAutoFillBackground(true);
    m_appBar->setFixedHeight(56);
    auto *bar = new QHBoxLayout(m_appBar);
    bar->setContentsMargins(16, 0, 8, 0);
    // An empty 40 by 40 widget balances the settings button, so the stretched title sits in the
    // middle of the bar.
    auto *balance = new QWidget(m_appBar);
    balance->setFixedSize(40, 40);
    bar->addWidget(balance);
    m_title = plainLabel(QStringLiteral("Velmora"), m_appBar);
    m_title->setAlignment(Qt::AlignCenter);
    bar->addWidget(m_title, 1);
    m_settingsButton = new QToolButton(m_appBar);
    m_settingsButton->setObjectName(QStringLiteral("settingsButton"));
    m_settingsButton->setToolTip(QStringLiteral("Settings"));
    m_settingsButton->setAutoRaise(true);
    m_settingsButton->setFixedSize(40, 40);
    m_settingsButton->setIconSize(QSize(24, 24));
    m_settingsButton->setCursor(Qt::PointingHandCursor);
    AppStyle::setLook(m_settingsButton, "homeBarButton");
    connect(m_settingsButton, &QToolButton::clicked, this, [this] {
        if (Router *router = Router::of(this)) router->pushNamed(QStringLiteral("Settings"));
    });
    bar->addWidget(m_settingsButton);
    root->addWidget(m_appBar);
    // A thin shade under the bar stands for its elevation.
    auto *shade = new QFrame(this);
    shade->setObjectName(QStringLiteral("appBarShade"));
    shade->setFixedHeight(2);
    AppStyle::setLook(shade, "barShade");
    root->addWidget(shade);
}

// Three cards of equal width, 12 apart.
void HomePageWidget::makeQuickActions()
{
    m_quickActions = new QWidget(this);
    m_quickActions->setObjectName(QStringLiteral("quickActions"));
    auto *actions = new QHBoxLayout(m_quickActions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(12);
    // Each entry's run is connected to its card's clicked signal below.
    const struct {
        Icon glyph;
        QString label;
        std::function<void()> run;
    } quick[] = {
        {Icon::FolderOpen, QStringLiteral("Local Files"),
         [this] { pushAndReloadOnReturn(QStringLiteral("Gallery"), {{QStringLiteral("source"), QStringLiteral("local")}}); }},
        {Icon::FileOpen, QStringLiteral("Open File"),
         [this] { pushAndReloadOnReturn(QStringLiteral("Gallery"), {{QStringLiteral("source"), QStringLiteral("pick")}}); }},
        {Icon::Camera, QStringLiteral("Capture"), [this] { openCapture(); }},
    };
    for (const auto &entry : quick) {
        auto *card = new QuickAction(entry.glyph, entry.label, m_quickActions);
        card->setObjectName(QStringLiteral("quickAction"));
        connect(card, &QuickAction::clicked, this, entry.run);
        actions->addWidget(card, 1);
        m_quickActionCards.append(card);
    }
}

void HomePageWidget::makeServersSection()
{
    m_serversSection = new QWidget(this);
    m_serversSection->setObjectName(QStringLiteral("serversSection"));
    auto *servers = new QVBoxLayout(m_serversSection);
    servers->setContentsMargins(0, 0, 0, 0);
    servers->setSpacing(8);
    // The Add button also anchors the Tab order of the server tiles, since it is passed to
    // TileColumn as tabAfter.
    m_addServerButton = makeTextButton(QStringLiteral("Add"), true);
    m_addServerButton->setObjectName(QStringLiteral("addServerButton"));
    connect(m_addServerButton, &QPushButton::clicked, this, &HomePageWidget::_addNewServer);
    servers->addWidget(makeHeader(QStringLiteral("PACS Servers"), m_addServerButton, &m_serversTitle));
    auto *serverList = new QVBoxLayout;
    serverList->setSpacing(6);
    servers->addLayout(serverList);
    auto *noServers = new EmptyListCard(Icon::Server, QStringLiteral("No servers configured"), 24, m_serversSection);
    noServers->setObjectName(QStringLiteral("noServersCard"));
    auto *add = new QPushButton(Icons::scalable(Icon::Add, Qt::white), QStringLiteral("Add PACS Server"));
    add->setObjectName(QStringLiteral("addPacsServerButton"));
    add->setCursor(Qt::PointingHandCursor);
    add->setIconSize(QSize(18, 18));
    add->setFont(TextStyle{ThemeTypography::readexPro, 14, 500, Qt::white, {}}.font());
    AppStyle::setLook(add, "homeFilledButton");
    connect(add, &QPushButton::clicked, this, &HomePageWidget::_addNewServer);
    noServers->addButton(add);
    // Tab goes from the header's Add button into the server tiles.
    m_servers = std::make_unique<TileColumn>(serverList, noServers, m_addServerButton);
}

void HomePageWidget::makeRecentSection()
{
    m_recentSection = new QWidget(this);
    m_recentSection->setObjectName(QStringLiteral("recentSection"));
    auto *recent = new QVBoxLayout(m_recentSection);
    recent->setContentsMargins(0, 0, 0, 0);
    recent->setSpacing(8);
    m_clearButton = makeTextButton(QStringLiteral("Clear"), false);
    m_clearButton->setObjectName(QStringLiteral("clearRecentButton"));
    connect(m_clearButton, &QPushButton::clicked, this, [this] { _clearRecentFiles(); });
    recent->addWidget(makeHeader(QStringLiteral("Recent Files"), m_clearButton, &m_recentTitle));
    auto *recentList = new QVBoxLayout;
    recentList->setSpacing(6);
    recent->addLayout(recentList);
    auto *noRecent = new EmptyListCard(Icon::History, QStringLiteral("No recent files"), 28, m_recentSection);
    noRecent->setObjectName(QStringLiteral("noRecentFilesCard"));
    m_recent = std::make_unique<TileColumn>(recentList, noRecent, m_clearButton);
}

QPushButton *HomePageWidget::makeTextButton(const QString &text, bool withPlusIcon)
{
    auto *button = new QPushButton(text, this);
    button->setCursor(Qt::PointingHandCursor);
    // restyle reads this property to decide whether the button gets the plus icon.
    button->setProperty("plusIcon", withPlusIcon);
    button->setIconSize(QSize(18, 18));
    AppStyle::setLook(button, "homeTextButton");
    return button;
}

QWidget *HomePageWidget::makeHeader(const QString &title, QPushButton *action, QLabel **titleLabel)
{
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(4, 0, 0, 0);
    *titleLabel = plainLabel(title, header);
    row->addWidget(*titleLabel, 1);
    row->addWidget(action);
    header->setMinimumHeight(40);
    return header;
}

void HomePageWidget::arrange(bool twoColumns)
{
    // After the first build, only a change between one and two columns rebuilds the layout.
    if (m_arranged && twoColumns == m_twoColumns) return;
    m_arranged = true;
    m_twoColumns = twoColumns;
    QWidget *old = m_arrangement;
    // The sections are taken out before the old arrangement is deleted, or they would be destroyed
    // with it.
    for (QWidget *section : {m_quickActions, m_serversSection, m_recentSection}) section->setParent(nullptr);

    auto *arrangement = new QWidget(this);
    if (twoColumns) {
        // Quick actions across the top, then two columns that scroll each on its own.
        arrangement->setObjectName(QStringLiteral("twoColumnLayout"));
        auto *layout = new QVBoxLayout(arrangement);
        layout->setContentsMargins(pageMargin, pageMargin, pageMargin, 0);
        // 24 - 8 = 16 between the quick actions and the columns.
        layout->setSpacing(sectionSpacing - 8);
        layout->addWidget(m_quickActions);
        auto *columns = new QHBoxLayout;
        columns->setSpacing(pageMargin);
        // Each section sits in its own scroll area with a stretch below it, so a short list stays
        // at the top.
        for (auto [section, name] : {std::pair{m_serversSection, QStringLiteral("serversColumn")},
                                     std::pair{m_recentSection, QStringLiteral("recentColumn")}}) {
            auto *holder = new QWidget;
            auto *holderLayout = new QVBoxLayout(holder);
            holderLayout->setContentsMargins(0, 0, 0, pageMargin);
            holderLayout->addWidget(section);
            holderLayout->addStretch(1);
            columns->addWidget(plainScrollArea(holder, name), 1);
        }
        layout->addLayout(columns, 1);
    } else {
        arrangement->setObjectName(QStringLiteral("singleColumnLayout"));
        auto *layout = new QVBoxLayout(arrangement);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *column = new QWidget;
        auto *columnLayout = new QVBoxLayout(column);
        columnLayout->setContentsMargins(pageMargin, pageMargin, pageMargin, pageMargin);
        columnLayout->setSpacing(sectionSpacing);
        columnLayout->addWidget(m_quickActions);
        columnLayout->addWidget(m_serversSection);
        columnLayout->addWidget(m_recentSection);
        columnLayout->addStretch(1);
        layout->addWidget(plainScrollArea(column, QStringLiteral("singleColumn")));
    }
    m_bodyLayout->addWidget(arrangement);
    m_arrangement = arrangement;
    // The old arrangement is deleted only now; the sections are no longer its children.
    delete old;
    // Re-parenting a widget hides it, so the sections are shown again.
    for (QWidget *section : {m_quickActions, m_serversSection, m_recentSection}) section->show();
}

void HomePageWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange(HomePage::useTwoColumns(width()));
}

void HomePageWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), AppTheme::of(this).primaryBackground());
}

void HomePageWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Later shows do not run the check again.
    if (m_firstFrameDone) return;
    m_firstFrameDone = true;
    // After the first frame, and only while the page still exists.
    QTimer::singleShot(0, this, [this] {
        if (const UpdateCheck &check = updateCheckSlot()) check(this);
    });
}

void HomePageWidget::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    // Coming back to the foreground rereads the stored list and checks again which files exist.
    if (state == Qt::ApplicationActive) _loadRecentFiles();
}

void HomePageWidget::restyle()
{
    const AppTheme theme = AppTheme::of(this);

    QPalette bar = m_appBar->palette();
    bar.setColor(QPalette::Window, theme.primary());
    m_appBar->setPalette(bar);
    applyTextStyle(m_title, TextStyleHelper::override(theme.headlineMedium(), QColor(Qt::white)));
    m_settingsButton->setIcon(Icons::scalable(Icon::Settings, Qt::white));

    for (QuickAction *card : std::as_const(m_quickActionCards))
        card->restyle(theme.primary(), theme.bodySmall(), theme.secondaryBackground(), HomePage::shadowOf(theme));

    applyTextStyle(m_serversTitle, theme.titleMedium());
    applyTextStyle(m_recentTitle, theme.titleMedium());
    for (QPushButton *button : {m_addServerButton, m_clearButton}) {
        button->setFont(TextStyle{ThemeTypography::readexPro, 14, 500, theme.primary(), {}}.font());
        if (button->property("plusIcon").toBool()) button->setIcon(Icons::scalable(Icon::Add, theme.primary()));
    }
    m_servers->restyle(theme);
    m_recent->restyle(theme);
    update();
}

void HomePageWidget::_loadRecentFiles()
{
    // Read from the preferences, which hold the manager's last written list.
    const std::optional<QString> stored =
        PreferencesStore::instance().getString(RecentFilesManager::storageKey);
    // With no stored value the list is empty.
    _recentFiles = stored ? RecentFilesManager::decode(*stored) : QList<RecentFile>{};
    showRecentFiles();
}

void HomePageWidget::_addNewServer()
{
    // The id comes from the clock; the settings page gets it with isNew set to "true".
    const QString id = HomePage::newServerId(Clock::instance().millisecondsSinceEpoch());
    if (Router *router = Router::of(this))
        router->pushNamed(QStringLiteral("ServerSettings"),
                          {{QStringLiteral("serverId"), id}, {QStringLiteral("isNew"), QStringLiteral("true")}});
}

void HomePageWidget::openCapture()
{
    const std::optional<PacsServer> active = PacsServerManager::instance().activeServer();
    // Capture needs an active server; without one the user gets a message and no page is pushed.
    if (!active) {
        showMessage(this, QStringLiteral("Add a PACS server first"));
        return;
    }
    if (Router *router = Router::of(this))
        router->pushNamed(QStringLiteral("Upload"), {{QStringLiteral("serverId"), active->id}});
}

void HomePageWidget::pushAndReloadOnReturn(const QString &routeName, const QVariantMap &params)
{
    Router *router = Router::of(this);
    if (!router) return;
    // The depth before the push; if the push did not raise it, no route was added and nothing is
    // watched.
    const int depth = router->depth();
    router->pushNamed(routeName, params);
    if (router->depth() <= depth) return;
    // The connection sits in a shared pointer captured by the lambda, so the lambda can cut itself
    // off. Example: depth 1, push to 2, a further push to 3 is ignored, the return to 1
    // disconnects and reloads the recent files if this page is on top.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(router, &Router::pagesChanged, this, [this, router, depth, connection] {
        if (router->depth() > depth) return;
        disconnect(*connection);
        if (router->currentPage() == this) _loadRecentFiles();
    });
}

QList<SwipeRow *> HomePageWidget::serverTiles() const
{
    const QList<HomeTile *> tiles = m_servers->tiles();
    // The same tiles as SwipeRow pointers.
    return {tiles.begin(), tiles.end()};
}

QList<SwipeRow *> HomePageWidget::recentRows() const
{
    const QList<HomeTile *> tiles = m_recent->tiles();
    return {tiles.begin(), tiles.end()};
}

void HomePageWidget::showServers()
{
    const PacsServerManager &manager = PacsServerManager::instance();
    const QList<PacsServer> servers = manager.servers();
    // Without an active id the first server's tile is marked.
    const std::optional<QString> activeId = HomePage::activeTileId(servers, manager.activeServerId());
    QList<HomeTile *> tiles;
    for (const PacsServer &server : servers) {
        auto *tile = qobject_cast<ServerTile *>(m_servers->tile(server.id));
        // The badge and the swipe follow whether the server is built in.
        if (!tile || tile->builtIn() != server.isBuiltIn || tiles.contains(tile))
            tile = static_cast<ServerTile *>(makeServerTile(server));
        tile->setServer(server, server.id == activeId);
        tiles.append(tile);
    }
    // The empty card shows only when there is no server.
    m_servers->setTiles(tiles, servers.isEmpty());
}

HomeTile *HomePageWidget::makeServerTile(const PacsServer &server)
{
    auto *tile = new ServerTile(server, AppTheme::of(this), m_serversSection);
    const QString id = server.id;
    // Only the manager is told; the tiles follow through its changed signal.
    connect(tile, &ServerTile::activateChosen, this, [id] { PacsServerManager::instance().setActiveServer(id); });
    connect(tile, &ServerTile::settingsChosen, this, [this, id] {
        if (Router *router = Router::of(this))
            router->pushNamed(QStringLiteral("ServerSettings"), {{QStringLiteral("serverId"), id}});
    });
    connect(tile, &SwipeRow::tapped, this, [this, id] {
        pushAndReloadOnReturn(QStringLiteral("Gallery"),
                              {{QStringLiteral("source"), QStringLiteral("pacs")}, {QStringLiteral("serverId"), id}});
    });
    // The tile's server is read when the swipe asks, so the question names the server as it is
    // then.
    tile->setConfirm([this, tile]() { return _confirmRemoveServer(tile->server()); });
    connect(tile, &SwipeRow::dismissed, this, [this, tile, id] {
        // The tile leaves at once, before the removal coroutine finishes.
        m_servers->drop(tile);
        _removeServer(id);
    });
    return tile;
}

QCoro::Task<bool> HomePageWidget::_confirmRemoveServer(PacsServer server)
{
    // The QPointer tells whether the dialog still exists after the await.
    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("removeServerDialog"));
    dialog->setWindowTitle(QStringLiteral("Remove Server"));
    dialog->setMinimumWidth(380);
    const AppTheme theme = AppTheme::of(this);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    QLabel *heading = plainLabel(QStringLiteral("Remove Server"), dialog);
    applyTextStyle(heading, theme.titleLarge());
    layout->addWidget(heading);
    QLabel *body = plainLabel(HomePage::removeServerQuestion(server), dialog);
    body->setObjectName(QStringLiteral("removeServerText"));
    body->setWordWrap(true);
    applyTextStyle(body, theme.bodyMedium());
    layout->addWidget(body);
    // Text buttons, "Cancel" then "Remove"; neither is the default, so Enter
    // removes nothing by accident.
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    auto *remove = new QPushButton(QStringLiteral("Remove"), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    remove->setObjectName(QStringLiteral("removeButton"));
    AppStyle::setLook(cancel, "dialogTextButton");
    AppStyle::setLook(remove, "dialogRemoveButton");
    for (QPushButton *button : {cancel, remove}) {
        button->setAutoDefault(false);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(TextStyle{ThemeTypography::readexPro, 14, 500, theme.primary(), {}}.font());
        buttons->addWidget(button);
    }
    // The connections use the raw dialog as context, so they end with it.
    QDialog *raw = dialog;
    connect(cancel, &QPushButton::clicked, raw, [raw] { DialogActions::closeWithFalse(raw); });
    connect(remove, &QPushButton::clicked, raw, [raw] { DialogActions::closeWithTrue(raw); });
    layout->addSpacing(4);
    layout->addLayout(buttons);

    const int result = co_await showDialog(raw);
    if (dialog) dialog->deleteLater();
    // Closing the dialog any other way is a no.
    co_return DialogActions::answerOf(result).value_or(false);
}

QCoro::Task<> HomePageWidget::_removeServer(QString id)
{
    QPointer<HomePageWidget> self(this);
    QString failure;
    try {
        co_await PacsServerManager::instance().removeServer(id);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // On success nothing is redrawn here, since the tile was already dropped; the message is shown
    // only while the page exists.
    if (!self || failure.isEmpty()) co_return;
    // The tiles follow the list: a server that a failed save kept comes back,
    // one removed before only its password's deletion failed stays gone.
    showServers();
    showMessage(this, QStringLiteral("Exception: ") + failure, MessageColour::Red);
}

void HomePageWidget::showRecentFiles()
{
    // Clear shows whenever the stored list has entries, even if none of their files exists.
    m_clearButton->setVisible(!_recentFiles.isEmpty());
    const QList<RecentFile> shown =
        HomePage::visibleRecentFiles(_recentFiles, [](const QString &path) { return QFileInfo::exists(path); });
    const QDateTime now = Clock::instance().now();
    QList<HomeTile *> tiles;
    for (const RecentFile &file : shown) {
        HomeTile *tile = m_recent->tile(file.filePath);
        // A path met a second time gets a new tile rather than the one already placed.
        if (!tile || tiles.contains(tile)) tile = makeRecentTile(file);
        static_cast<RecentFileTile *>(tile)->setFile(file, now);
        tiles.append(tile);
    }
    // The empty card follows the stored list, so entries whose files all went show neither tiles
    // nor the card.
    m_recent->setTiles(tiles, _recentFiles.isEmpty());
}

HomeTile *HomePageWidget::makeRecentTile(const RecentFile &file)
{
    auto *tile = new RecentFileTile(file, AppTheme::of(this), m_recentSection);
    const QString path = file.filePath;
    connect(tile, &SwipeRow::tapped, this, [this, path] {
        pushAndReloadOnReturn(QStringLiteral("DicomViewer"), {{QStringLiteral("filePath"), path}});
    });
    connect(tile, &SwipeRow::dismissed, this, [this, tile, path] {
        m_recent->drop(tile);
        // The removal runs on its own; the tile is already gone.
        _removeRecentFile(path);
    });
    return tile;
}

QCoro::Task<> HomePageWidget::_removeRecentFile(QString path)
{
    QPointer<HomePageWidget> self(this);
    QString failure;
    try {
        co_await RecentFilesManager::instance().removeFile(path);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    // The list is reread after success and failure alike, so the tiles match what was stored.
    _loadRecentFiles();
    if (!failure.isEmpty()) showMessage(this, QStringLiteral("Exception: ") + failure, MessageColour::Red);
}

QCoro::Task<> HomePageWidget::_clearRecentFiles()
{
    QPointer<HomePageWidget> self(this);
    QString failure;
    try {
        co_await RecentFilesManager::instance().clear();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    // Reread from the preferences whether or not the clear succeeded.
    _loadRecentFiles();
    if (!failure.isEmpty()) showMessage(this, QStringLiteral("Exception: ") + failure, MessageColour::Red);
}
