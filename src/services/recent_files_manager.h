#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// A change whose list could not be stored; the list in memory holds it.
class RecentFilesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One file the viewer opened.
struct RecentFile {
    QString filePath;
    QString fileName;
    QDateTime openedAt;  // local time

    // The part after the last "/", or the whole path when there is none.
    static QString fileNameOf(const QString &path);

    QJsonObject toJson() const;
    // Nothing when the map lacks a text path or a readable time.
    static std::optional<RecentFile> fromJson(const QJsonObject &json);

    bool operator==(const RecentFile &) const = default;
};

// Where the list is kept: one text value under a key. A seam so the manager
// can sit on the program's preferences store; tests use the memory one.
class RecentFilesStorage {
public:
    virtual ~RecentFilesStorage() = default;
    virtual std::optional<QString> getString(const QString &key) const = 0;
    // Returns false when the value could not be stored.
    virtual bool setString(const QString &key, const QString &value) = 0;
};

class MemoryRecentFilesStorage : public RecentFilesStorage {
public:
    std::optional<QString> getString(const QString &key) const override;
    bool setString(const QString &key, const QString &value) override;
    int writeCount() const { return m_writes; }
    // Makes later writes fail, as a full disk would.
    void setFailWrites(bool fail) { m_failWrites = fail; }

private:
    QJsonObject m_values;
    int m_writes = 0;
    bool m_failWrites = false;
};

// The list in the program's preferences store.
class PreferencesRecentFilesStorage : public RecentFilesStorage {
public:
    std::optional<QString> getString(const QString &key) const override;
    bool setString(const QString &key, const QString &value) override;
};

// The files opened most recently, newest first, at most 20, no two with the
// same path. Read once per process; the whole list is written after every change.
class RecentFilesManager {
public:
    using Clock = std::function<QDateTime()>;

    static constexpr int maxFiles = 20;
    static inline const QString storageKey = QStringLiteral("recent_dicom_files");

    explicit RecentFilesManager(std::shared_ptr<RecentFilesStorage> storage, Clock clock = {});

    // The process-wide manager, created on first use.
    static RecentFilesManager &instance();
    // Replaces the process-wide manager with one on this storage and clock.
    static void resetInstance(std::shared_ptr<RecentFilesStorage> storage, Clock clock = {});

    QList<RecentFile> files() const { return _files; }
    bool loaded() const { return _loaded; }

    // Each change throws RecentFilesError when its list could not be stored.
    QCoro::Task<> load();
    // Records an opened file; files of the viewing cache are never recorded.
    QCoro::Task<> addFile(QString path);
    // addFile for each path in order, stored once: a series of 300 files
    // would otherwise write the list 300 times while the viewer opens.
    QCoro::Task<> addFiles(QStringList paths);
    QCoro::Task<> removeFile(QString path);
    // Empties the list without loading it first.
    QCoro::Task<> clear();

    // The stored text of a list, and the list a stored text holds (an
    // unreadable text holds none).
    static QString encode(const QList<RecentFile> &files);
    static QList<RecentFile> decode(const QString &stored);

private:
    QCoro::Task<> _save();

    std::shared_ptr<RecentFilesStorage> m_storage;
    Clock m_clock;
    QList<RecentFile> _files;
    bool _loaded = false;
};
