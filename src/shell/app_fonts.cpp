/*
 * Registers the resource typefaces with the font database on the first call to load and keeps the
 * resulting family list. Later calls return that list without scanning again. Availability answers
 * are cached per family for the life of the process.
 */
#include "shell/app_fonts.h"

#include <QDebug>
#include <QDirIterator>
#include <QFontDatabase>
#include <QHash>

namespace {
QStringList g_loaded;
bool g_done = false;
QHash<QString, bool> g_availability;
}

QStringList AppFonts::load()
{
    if (g_done) return g_loaded;
    g_done = true;
    QDirIterator it(QStringLiteral(":/velmora/fonts"), {QStringLiteral("*.ttf")}, QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        const int id = QFontDatabase::addApplicationFont(path);
        if (id < 0) {
            qWarning().noquote() << "fonts: cannot load" << path;
            continue;
        }
        // A family shared by several files, such as regular and bold, is listed only once.
        for (const QString &family : QFontDatabase::applicationFontFamilies(id))
            if (!g_loaded.contains(family)) g_loaded.append(family);
    }
    // Answers cached before registration may now be wrong, so the cache is emptied.
    g_availability.clear();
    return g_loaded;
}

bool AppFonts::isAvailable(const QString &family)
{
    const auto it = g_availability.constFind(family);
    if (it != g_availability.constEnd()) return *it;
    // A case-insensitive match; the result, whether true or false, is cached.
    const bool available = QFontDatabase::families().contains(family, Qt::CaseInsensitive);
    g_availability.insert(family, available);
    return available;
}

bool AppFonts::embedded()
{
#ifdef VELMORA_FONTS_EMBEDDED
    return true;
#else
    return false;
#endif
}
