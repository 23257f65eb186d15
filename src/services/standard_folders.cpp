/*
 * Resolves the three standard folders from QStandardPaths or, once a non-empty root is set, from
 * sub-folders of that root. The root is one function-local static shared by every call, so
 * redirectTo changes all later lookups. Redirected folders are created on each lookup; of the real
 * ones, only application support is created.
 */
#include "services/standard_folders.h"

#include <QDir>
#include <QStandardPaths>

namespace {
QString &redirectRoot()
{
    static QString root;
    return root;
}

QString redirected(const QString &name)
{
    const QString path = redirectRoot() + QLatin1Char('/') + name;
    QDir().mkpath(path);
    return path;
}
}  // namespace

QString StandardFolders::documents()
{
    if (isRedirected()) return redirected(QStringLiteral("documents"));
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString StandardFolders::applicationSupport()
{
    if (isRedirected()) return redirected(QStringLiteral("support"));
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(path);
    return path;
}

QString StandardFolders::temporary()
{
    if (isRedirected()) return redirected(QStringLiteral("tmp"));
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

void StandardFolders::redirectTo(const QString &root)
{
    // cleanPath drops a trailing slash, so "/tmp/x/" becomes "/tmp/x" and the joined paths get no
    // doubled slash.
    redirectRoot() = root.isEmpty() ? QString() : QDir::cleanPath(root);
}

bool StandardFolders::isRedirected()
{
    return !redirectRoot().isEmpty();
}
