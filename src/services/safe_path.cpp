/*
 * String checks and rewrites that turn UIDs and free text into single path components, plus a
 * containment test on canonical paths. folderName relies on isReservedDeviceName, and uidComponent
 * relies on isValidUid.
 */
#include "services/safe_path.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QRegularExpression>

namespace SafePath {

bool isValidUid(const QString &uid)
{
    // "1.2.840.10008" matches; "1..2", ".5", "5." and "" do not.
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    return uid.size() <= 64 && pattern.match(uid).hasMatch();
}

QString uidComponent(const QString &uid)
{
    if (isValidUid(uid)) return uid;
    // Any invalid input maps to a fixed-length name of 4 plus 40 hex characters, whatever its
    // length or contents, and equal inputs give equal names.
    return QStringLiteral("uid_") +
           QString::fromLatin1(QCryptographicHash::hash(uid.toUtf8(), QCryptographicHash::Sha1).toHex());
}

bool isReservedDeviceName(const QString &name)
{
    static const QRegularExpression reserved(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"),
                                             QRegularExpression::CaseInsensitiveOption);
    // The name must be the whole device word, or the word followed by a dot: "COM1.log" matches,
    // while "COM0" and "CONSOLE" do not.
    return reserved.match(name).hasMatch();
}

QString folderName(const QString &text)
{
    static const QString refused = QStringLiteral("<>:\"/\\|?*");
    QString name;
    name.reserve(text.size());
    for (const QChar c : text) {
        const bool control = c.unicode() < 0x20 || c.unicode() == 0x7f;
        name += control || refused.contains(c) ? QLatin1Char('_') : c;
    }
    // Windows drops a trailing dot or space, which would make "a." and "a"
    // one folder and "." or ".." no folder of its own.
    for (qsizetype i = name.size() - 1; i >= 0; --i) {
        if (name.at(i) != QLatin1Char('.') && name.at(i) != QLatin1Char(' ')) break;
        name[i] = QLatin1Char('_');
    }
    // Checked after the replacements: "NUL.txt" becomes "_NUL.txt".
    if (isReservedDeviceName(name)) name.prepend(QLatin1Char('_'));
    return name;
}

bool isInside(const QString &path, const QString &root)
{
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QString canonicalPath = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so a missing path or root is
    // never inside.
    if (canonicalRoot.isEmpty() || canonicalPath.isEmpty()) return false;
    if (canonicalPath == canonicalRoot) return true;
    // The trailing "/" keeps "/data/ab" from counting as inside "/data/a"; a root of "/" already
    // ends with one.
    const QString prefix = canonicalRoot.endsWith(QLatin1Char('/')) ? canonicalRoot : canonicalRoot + QLatin1Char('/');
    return canonicalPath.startsWith(prefix);
}

}  // namespace SafePath
