#pragma once

#include <QHash>
#include <QString>

#include <optional>

// The few preference flags the shell reads and writes ("__theme_mode__",
// "privacy_accepted"). A seam so the shell can sit on whichever key-value
// store the program uses; tests use MemoryShellSettings.
class ShellSettings {
public:
    virtual ~ShellSettings() = default;

    // The flag under key, or nothing when absent or not a flag.
    virtual std::optional<bool> getBool(const QString &key) const = 0;
    // Returns false when the value could not be stored.
    virtual bool setBool(const QString &key, bool value) = 0;
    virtual bool remove(const QString &key) = 0;

    // The process-wide store: the program's preferences store, unless one
    // was set before.
    static ShellSettings *defaultStore();
    // Replaces the process-wide store; the caller keeps ownership. nullptr
    // goes back to the built-in file store.
    static void setDefaultStore(ShellSettings *store);
};

class MemoryShellSettings : public ShellSettings {
public:
    std::optional<bool> getBool(const QString &key) const override;
    bool setBool(const QString &key, bool value) override;
    bool remove(const QString &key) override;

    bool contains(const QString &key) const { return m_values.contains(key); }
    int writeCount() const { return m_writes; }
    // Makes later writes fail, as a full disk would.
    void setFailWrites(bool fail) { m_failWrites = fail; }

private:
    QHash<QString, bool> m_values;
    int m_writes = 0;
    bool m_failWrites = false;
};

// The shell's flags in the program's preferences store.
class PreferencesShellSettings : public ShellSettings {
public:
    std::optional<bool> getBool(const QString &key) const override;
    bool setBool(const QString &key, bool value) override;
    bool remove(const QString &key) override;
};
