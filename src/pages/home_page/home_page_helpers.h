#pragma once

#include "services/pacs_server.h"
#include "services/recent_files_manager.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The home page's rules, kept apart from its widgets.
namespace HomePage {

// From this width in logical pixels on, the servers and the recent files
// stand in two columns.
constexpr int twoColumnWidth = 600;
bool useTwoColumns(int width);

// How long ago a file was opened: "Just now", "5m ago", "3h ago", "6d ago",
// else the date as month/day/year without leading zeros.
QString _timeAgo(const QDateTime &openedAt, const QDateTime &now);

// The id of the tile marked active: the active id, or the first server's
// when there is none.
std::optional<QString> activeTileId(const QList<PacsServer> &servers, const std::optional<QString> &activeServerId);

struct MenuEntry {
    QString value;  // "activate" or "settings"
    QString label;
    bool operator==(const MenuEntry &) const = default;
};
// A tile's menu: "Set as Active" unless it is the active tile, "Settings"
// unless the server is built in.
QList<MenuEntry> serverMenuEntries(const PacsServer &server, bool isActive);

// The title of the removal question.
QString removeServerQuestion(const PacsServer &server);

// The stored entries whose file exists, in list order.
QList<RecentFile> visibleRecentFiles(const QList<RecentFile> &files,
                                     const std::function<bool(const QString &)> &exists);

// A fresh id for a server the user is about to add.
QString newServerId(qint64 millisecondsSinceEpoch);

}  // namespace HomePage
