/*
 * Keeps the settings page's list of PACS server tiles in step with PacsServerManager. refresh lays
 * the rows out in the manager's order. It reuses a tile whenever its computed ServerTile is
 * unchanged and deletes the others later. makeTile builds a new tile with its Active badge, lock
 * and action menu. Menu picks and tile taps reach the page as menuChosen with the server id and an
 * action string, and "Add Server" emits addTapped. restyle recolours the fixed widgets, but among
 * the server rows it changes only the active one.
 */
#include "pages/settings/settings_server_list.h"

#include "services/pacs_server_manager.h"
#include "shell/app_style.h"
#include "shell/app_theme.h"
#include "shell/plain_text.h"
#include "shell/settings_tiles.h"

#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// The primary colour's "Active" badge.
QLabel *badge(const QString &text, QWidget *parent)
{
    QLabel *label = plainLabel(text, parent);
    label->setObjectName(QStringLiteral("activeBadge"));
    AppStyle::setLook(label, "activeBadge");
    return label;
}

QString menuText(const QString &value)
{
    // Any value other than the two named ones, such as "delete", gets the Remove text.
    if (value == QLatin1String("activate")) return QStringLiteral("\u2713  Set as Active");
    if (value == QLatin1String("edit")) return QStringLiteral("\u270E  Edit");
    return QStringLiteral("\u2715  Remove");
}
}  // namespace

SettingsServerList::SettingsServerList(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("serverList"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_none = plainLabel(QStringLiteral("No servers configured.\nTap + to add a PACS server."), this);
    m_none->setObjectName(QStringLiteral("noServers"));
    m_none->setAlignment(Qt::AlignCenter);
    m_none->setContentsMargins(16, 16, 16, 16);
    m_layout->addWidget(m_none);
    m_add = new SettingsTile(QStringLiteral("+"), QStringLiteral("Add Server"), QString(), this);
    m_add->setTappable(true);
    connect(m_add, &SettingsTile::tapped, this, &SettingsServerList::addTapped);
    m_layout->addWidget(m_add);
}

SettingsTile *SettingsServerList::makeTile(const QString &id, const SettingsLogic::ServerTile &info)
{
    auto *tile = new SettingsTile(QStringLiteral("\u2630"), info.title, info.subtitle, this);
    tile->setProperty("serverId", id);
    // Caps the subtitle at two lines plus two pixels; with a line spacing of 17 that is 36 pixels.
    tile->subtitleLabel()->setMaximumHeight(tile->subtitleLabel()->fontMetrics().lineSpacing() * 2 + 2);
    if (info.active) tile->addTitleExtra(badge(QStringLiteral("Active"), tile));
    if (info.locked) {
        QLabel *lock = lockIcon(AppColours::successGreen, 14, tile);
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
        QAction *action = menu->addAction(menuText(value));
        action->setData(value);
        // The id and value are copied into each lambda, so every action reports its own pair even
        // after a later refresh rebuilds other rows.
        connect(action, &QAction::triggered, this, [this, id, value] { Q_EMIT menuChosen(id, value); });
    }
    more->setMenu(menu);
    more->setEnabled(!info.menu.isEmpty());  // an empty menu does not open
    tile->setTrailing(more);
    if (info.opensOnTap) {
        tile->setTappable(true);
        // Tapping the tile itself is the same as choosing edit from its menu.
        connect(tile, &SettingsTile::tapped, this, [this, id] { Q_EMIT menuChosen(id, QStringLiteral("edit")); });
    }
    return tile;
}

void SettingsServerList::refresh()
{
    PacsServerManager &manager = PacsServerManager::instance();
    const QList<PacsServer> servers = manager.servers();
    // The old rows move out so each can be claimed once by its server id; whatever is left after
    // the loop belongs to servers no longer listed.
    QHash<QString, Row> former = std::move(m_rows);
    m_rows.clear();
    // Every old tile leaves the layout first, so reused and new tiles can be inserted afresh in
    // the manager's current order.
    for (const QString &id : std::as_const(m_order))
        if (former.contains(id)) m_layout->removeWidget(former[id].tile);
    m_order.clear();
    const AppTheme theme = AppTheme::of(this);
    for (const PacsServer &server : servers) {
        Row row{SettingsLogic::serverTile(server, manager.activeServerId()), nullptr};
        auto kept = former.find(server.id);
        // A tile is reused only when its info compares equal; any change in how the row shows gets
        // a newly built tile.
        if (kept != former.end() && kept->info == row.info) {
            row.tile = kept->tile;
            former.erase(kept);
        } else {
            row.tile = makeTile(server.id, row.info);
            restyleRow(row, theme);
        }
        // Index 0 holds the empty hint, so the servers fill from 1 and stay above "Add Server";
        // with three servers they land at 1, 2 and 3, and Add Server moves to 4.
        m_layout->insertWidget(1 + int(m_order.size()), row.tile);
        m_order << server.id;
        m_rows.insert(server.id, row);
    }
    // Later: the tile may be in its own menu's click.
    for (const Row &gone : std::as_const(former)) {
        gone.tile->setParent(nullptr);
        gone.tile->deleteLater();
    }
    m_none->setVisible(servers.isEmpty());
}

void SettingsServerList::restyleRow(const Row &row, const AppTheme &theme)
{
    // Only the active row differs from a plain tile, with a primary glyph colour and a title of
    // weight 700; a reused tile keeps the styling it already had.
    if (!row.info.active) return;
    row.tile->setGlyphColour(theme.primary());
    TextStyle bold = theme.bodyMedium();
    bold.weight = 700;
    applyTextStyle(row.tile->titleLabel(), bold);
}

void SettingsServerList::restyle(const AppTheme &theme)
{
    applyTextStyle(m_none, TextStyleHelper::override(theme.bodyMedium(), theme.secondaryText()));
    m_add->setGlyphColour(theme.primary());
    applyTextStyle(m_add->titleLabel(), TextStyleHelper::override(theme.bodyMedium(), theme.primary()));
    for (const Row &row : std::as_const(m_rows)) restyleRow(row, theme);
}
