/*
 * Keeps one process-wide ShellSettings pointer and two stores that can sit behind it. The first is
 * a hash-backed store that counts its writes and can be told to refuse them. The second forwards
 * to PreferencesStore and turns a PreferencesError into a false return plus a debug line.
 * defaultStore() returns whatever setDefaultStore() last set, or else a function-local static
 * built on first use.
 */
#include "shell/shell_settings.h"

#include "services/preferences_store.h"

#include <QDebug>


namespace {
// Not owned here; while it is null, defaultStore() falls back to the built-in store.
ShellSettings *g_injected = nullptr;

ShellSettings *builtInStore()
{
    static PreferencesShellSettings store;
    return &store;
}
}  // namespace

ShellSettings *ShellSettings::defaultStore()
{
    return g_injected ? g_injected : builtInStore();
}

void ShellSettings::setDefaultStore(ShellSettings *store)
{
    g_injected = store;
}

std::optional<bool> MemoryShellSettings::getBool(const QString &key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd()) return std::nullopt;
    return *it;
}

bool MemoryShellSettings::setBool(const QString &key, bool value)
{
    // A refused write changes neither the values nor the write count.
    if (m_failWrites) return false;
    m_values.insert(key, value);
    ++m_writes;
    return true;
}

bool MemoryShellSettings::remove(const QString &key)
{
    // A key that is absent still counts as a write and returns true.
    if (m_failWrites) return false;
    m_values.remove(key);
    ++m_writes;
    return true;
}

std::optional<bool> PreferencesShellSettings::getBool(const QString &key) const
{
    return PreferencesStore::instance().getBool(key);
}

bool PreferencesShellSettings::setBool(const QString &key, bool value)
{
    try {
        PreferencesStore::instance().setBool(key, value);
        return true;
    } catch (const PreferencesError &e) {
        qDebug().noquote() << QStringLiteral("preferences: could not store %1: %2").arg(key, QString::fromUtf8(e.what()));
        return false;
    }
}

bool PreferencesShellSettings::remove(const QString &key)
{
    try {
        PreferencesStore::instance().remove(key);
        return true;
    } catch (const PreferencesError &e) {
        qDebug().noquote() << QStringLiteral("preferences: could not remove %1: %2").arg(key, QString::fromUtf8(e.what()));
        return false;
    }
}
