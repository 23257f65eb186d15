#pragma once

// The key-value preferences of the program: text, flags and whole numbers,
// each kind kept apart (a key read as another kind than it was written reads
// as absent). They live in one JSON file in the application-support folder,
// replaced atomically on every change, so a crash in the middle of a write
// leaves the previous file whole. A file that cannot be read counts as empty;
// it is kept beside under the suffix ".unreadable" before the next write.

#include <QHash>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

class PreferencesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PreferencesStore {
public:
    static constexpr const char *fileName = "preferences.json";

    explicit PreferencesStore(QString filePath);

    // The store of the file in StandardFolders::applicationSupport(), read on
    // first use.
    static PreferencesStore &instance();
    // Drops the process-wide store; the next instance() reads the file again
    // (tests call it after redirecting the folders).
    static void resetInstance();

    QString filePath() const { return _filePath; }

    std::optional<QString> getString(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    bool containsKey(const QString &key) const;

    // Each change is in memory first, then written; a failed write throws
    // PreferencesError and leaves the file as it was.
    void setString(const QString &key, const QString &value);
    void setBool(const QString &key, bool value);
    void setInt(const QString &key, qint64 value);
    void remove(const QString &key);

    // Reads the file again, dropping what is in memory.
    void reload();

private:
    void write();

    QString _filePath;
    QHash<QString, QString> _strings;
    QHash<QString, bool> _flags;
    QHash<QString, qint64> _integers;
    bool _unreadableOnDisk = false;
};
