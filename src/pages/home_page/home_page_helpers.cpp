/*
 * Plain functions behind the home page's layout choice, labels, menus and lists; the clock reading
 * and the file check come in as arguments, so none of them touches a widget.
 */
#include "pages/home_page/home_page_helpers.h"

bool HomePage::useTwoColumns(int width)
{
    return width >= twoColumnWidth;
}

// msecsTo is negative for a future time, which makes minutes below 1. Example: 90 minutes back
// gives 5,400,000 ms, so minutes is 90, hours 1, and the result is "1h ago"; 8 days back falls
// through to the date.
QString HomePage::_timeAgo(const QDateTime &openedAt, const QDateTime &now)
{
    // Whole units, truncated toward zero; a time in the future is "Just now".
    const qint64 ms = openedAt.msecsTo(now);
    const qint64 minutes = ms / 60000;
    const qint64 hours = ms / 3600000;
    const qint64 days = ms / 86400000;
    if (minutes < 1) return QStringLiteral("Just now");
    if (minutes < 60) return QString::number(minutes) + QStringLiteral("m ago");
    if (hours < 24) return QString::number(hours) + QStringLiteral("h ago");
    if (days < 7) return QString::number(days) + QStringLiteral("d ago");
    // The date is taken in local time and each part is formatted with arg, so numbers carry no
    // padding.
    const QDate date = openedAt.toLocalTime().date();
    return QStringLiteral("%1/%2/%3").arg(date.month()).arg(date.day()).arg(date.year());
}

std::optional<QString> HomePage::activeTileId(const QList<PacsServer> &servers,
                                              const std::optional<QString> &activeServerId)
{
    // An active id is returned as it is, even when no server in the list carries it.
    if (activeServerId) return activeServerId;
    if (servers.isEmpty()) return std::nullopt;
    return servers.first().id;
}

QList<HomePage::MenuEntry> HomePage::serverMenuEntries(const PacsServer &server, bool isActive)
{
    QList<MenuEntry> entries;
    if (!isActive) entries.append({QStringLiteral("activate"), QStringLiteral("Set as Active")});
    if (!server.isBuiltIn) entries.append({QStringLiteral("settings"), QStringLiteral("Settings")});
    return entries;
}

QString HomePage::removeServerQuestion(const PacsServer &server)
{
    return QStringLiteral("Remove \"") + server.displayName() + QStringLiteral("\"?");
}

QList<RecentFile> HomePage::visibleRecentFiles(const QList<RecentFile> &files,
                                               const std::function<bool(const QString &)> &exists)
{
    QList<RecentFile> shown;
    // exists is called once for each entry; the page passes a file-system check.
    for (const RecentFile &file : files)
        if (exists(file.filePath)) shown.append(file);
    return shown;
}

// Two calls within the same millisecond give the same id.
QString HomePage::newServerId(qint64 millisecondsSinceEpoch)
{
    return QStringLiteral("pacs_") + QString::number(millisecondsSinceEpoch);
}
