#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

// A location is a path and a query, as the router reports it
// ("/gallery?source=pacs&serverId=a%26b"). Values travel as maps and are
// percent-encoded here only, so "&", "#", "=", "+" and "%" arrive unchanged.
struct ParsedLocation {
    QString path;                 // decoded, no trailing "/" except for "/"
    QVariantMap queryParameters;  // decoded texts; the last of a repeated name wins
};

ParsedLocation parseLocation(const QString &location);

// The location of path with the given query values (texts; other values are
// written as their text form). Names are written in map order.
QString buildLocation(const QString &path, const QVariantMap &queryParameters = {});

// The index of the route path that the location's path matches, or -1.
int matchRoutePath(const QStringList &routePaths, const QString &path);
