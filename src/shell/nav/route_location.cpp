/*
 * Converts between location strings and a path plus query map. parseLocation drops any fragment,
 * decodes and normalises the path, and splits the query into decoded name and value pairs.
 * buildLocation does the reverse, encoding each path segment and each query text. matchRoutePath
 * compares normalised paths exactly.
 */
#include "shell/nav/route_location.h"

#include <QUrl>

namespace {
QString decodeComponent(QString text)
{
    // Form encoding writes a blank as "+"; a real "+" comes as "%2B".
    text.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrl::fromPercentEncoding(text.toUtf8());
}

QString encodeComponent(const QString &text)
{
    // Only letters, digits and "-._~" are left as they are, so "/", "&", "=", "+", "#" and "%" are
    // all encoded.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Examples: "" gives "/", "gallery/" gives "/gallery", and "///" is chopped down to "/".
QString normalisePath(QString path)
{
    if (path.isEmpty()) return QStringLiteral("/");
    if (!path.startsWith(QLatin1Char('/'))) path.prepend(QLatin1Char('/'));
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}
}  // namespace

ParsedLocation parseLocation(const QString &location)
{
    QString rest = location;
    // The fragment is cut first, so a "#" never reaches the path or the query.
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0) rest.truncate(hash);

    ParsedLocation parsed;
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    const QString rawPath = question >= 0 ? rest.left(question) : rest;
    // The path is percent-decoded without the "+" rule, so a "+" in a path stays a "+".
    parsed.path = normalisePath(QUrl::fromPercentEncoding(rawPath.toUtf8()));
    if (question < 0) return parsed;

    const QString query = rest.mid(question + 1);
    // Empty pairs such as "a=1&&b" are skipped. A pair without "=" gets a null text value, a pair
    // with an empty name ("=x") is dropped, and a repeated name overwrites the earlier one.
    for (const QString &pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        const QString name = decodeComponent(eq >= 0 ? pair.left(eq) : pair);
        const QString value = eq >= 0 ? decodeComponent(pair.mid(eq + 1)) : QString();
        if (!name.isEmpty()) parsed.queryParameters.insert(name, value);
    }
    return parsed;
}

QString buildLocation(const QString &path, const QVariantMap &queryParameters)
{
    QString location;
    // Each non-empty segment is encoded on its own, e.g. "/a b/c" becomes "/a%20b/c"; for "/"
    // every segment is empty, hence the reset below.
    for (const QString &segment : normalisePath(path).split(QLatin1Char('/'))) {
        if (segment.isEmpty()) continue;
        location += QLatin1Char('/') + encodeComponent(segment);
    }
    if (location.isEmpty()) location = QStringLiteral("/");
    QStringList pairs;
    // A QVariantMap iterates in key order, so the query names come out sorted.
    for (auto it = queryParameters.constBegin(); it != queryParameters.constEnd(); ++it)
        pairs.append(encodeComponent(it.key()) + QLatin1Char('=') + encodeComponent(it.value().toString()));
    if (!pairs.isEmpty()) location += QLatin1Char('?') + pairs.join(QLatin1Char('&'));
    return location;
}

// A linear scan with exact comparison after normalising; "gallery/" matches a route "/gallery",
// and the first equal path wins.
int matchRoutePath(const QStringList &routePaths, const QString &path)
{
    const QString wanted = normalisePath(path);
    for (int i = 0; i < routePaths.size(); ++i)
        if (normalisePath(routePaths.at(i)) == wanted) return i;
    return -1;
}
