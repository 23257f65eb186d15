/*
 * Keeps a newest-first list of opened files in memory and stores it as one compact JSON array
 * string under storageKey in a RecentFilesStorage. That storage is the preferences store for the
 * process-wide manager and a memory map in tests. Every change except clear first runs load(),
 * which reads and decodes the stored text only once, then edits the list, trims it to maxFiles and
 * calls _save(). _save() re-encodes the whole list and throws RecentFilesError when storage
 * refuses it. decode applies the same rules to stored text as the edits do: valid entries only,
 * one per path, at most maxFiles.
 */
#include "services/recent_files_manager.h"

#include "services/preferences_store.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

namespace {
std::unique_ptr<RecentFilesManager> &instanceSlot()
{
    static std::unique_ptr<RecentFilesManager> manager;
    return manager;
}

// Written without a time-zone offset. fromJson reads it back with Qt::ISODateWithMs, which takes
// such a value as local time.
const QString kTimeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");
}  // namespace

QString RecentFile::fileNameOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // Only "/" separates: "scans/a/img.dcm" gives "img.dcm", "img.dcm" stays whole, and a path
    // using only backslashes is returned whole.
    return slash < 0 ? path : path.mid(slash + 1);
}

QJsonObject RecentFile::toJson() const
{
    return {{QStringLiteral("filePath"), filePath},
            {QStringLiteral("fileName"), fileName},
            {QStringLiteral("openedAt"), openedAt.toLocalTime().toString(kTimeFormat)}};
}

std::optional<RecentFile> RecentFile::fromJson(const QJsonObject &json)
{
    const QJsonValue path = json.value(QStringLiteral("filePath"));
    const QJsonValue name = json.value(QStringLiteral("fileName"));
    const QJsonValue at = json.value(QStringLiteral("openedAt"));
    // A missing or non-text fileName is not fatal; it is rebuilt from the path below.
    if (!path.isString() || !at.isString()) return std::nullopt;
    QDateTime openedAt = QDateTime::fromString(at.toString(), Qt::ISODateWithMs);
    if (!openedAt.isValid()) return std::nullopt;
    // A stored time with an offset or "Z" is converted, so every openedAt that fromJson returns is
    // local.
    if (openedAt.timeSpec() != Qt::LocalTime) openedAt = openedAt.toLocalTime();
    RecentFile file;
    file.filePath = path.toString();
    file.fileName = name.isString() ? name.toString() : fileNameOf(file.filePath);
    file.openedAt = openedAt;
    return file;
}

std::optional<QString> MemoryRecentFilesStorage::getString(const QString &key) const
{
    const QJsonValue value = m_values.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

bool MemoryRecentFilesStorage::setString(const QString &key, const QString &value)
{
    // A failing write neither stores the value nor counts as a write.
    if (m_failWrites) return false;
    m_values.insert(key, value);
    ++m_writes;
    return true;
}

std::optional<QString> PreferencesRecentFilesStorage::getString(const QString &key) const
{
    return PreferencesStore::instance().getString(key);
}

bool PreferencesRecentFilesStorage::setString(const QString &key, const QString &value)
{
    // The store's PreferencesError becomes false here, so the manager gets the same failure signal
    // from either storage.
    try {
        PreferencesStore::instance().setString(key, value);
        return true;
    } catch (const PreferencesError &e) {
        qDebug().noquote() << QStringLiteral("recent files: could not store the list: ") + QString::fromUtf8(e.what());
        return false;
    }
}

RecentFilesManager::RecentFilesManager(std::shared_ptr<RecentFilesStorage> storage, Clock clock)
    : m_storage(std::move(storage)), m_clock(std::move(clock))
{
    // An empty clock means the real local time; tests pass their own clock to fix openedAt.
    if (!m_clock) m_clock = [] { return QDateTime::currentDateTime(); };
}

RecentFilesManager &RecentFilesManager::instance()
{
    auto &slot = instanceSlot();
    if (!slot) {
        // The process-wide manager sits on the preferences store.
        slot = std::make_unique<RecentFilesManager>(std::make_shared<PreferencesRecentFilesStorage>());
    }
    return *slot;
}

void RecentFilesManager::resetInstance(std::shared_ptr<RecentFilesStorage> storage, Clock clock)
{
    instanceSlot() = std::make_unique<RecentFilesManager>(std::move(storage), std::move(clock));
}

QString RecentFilesManager::encode(const QList<RecentFile> &files)
{
    QJsonArray array;
    for (const RecentFile &file : files) array.append(file.toJson());
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QList<RecentFile> RecentFilesManager::decode(const QString &stored)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(stored.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        qWarning() << "recent files: the stored list is unreadable; starting a new one";
        return {};
    }
    // Entries that are not files are dropped, and the list's rules hold
    // even for a list that another program wrote.
    QList<RecentFile> files;
    QSet<QString> seen;
    // Non-object values become empty objects through toObject and then fail fromJson, so they are
    // skipped too.
    for (const QJsonValue &value : doc.array()) {
        const std::optional<RecentFile> file = RecentFile::fromJson(value.toObject());
        // The first occurrence of a path wins. Since the list is newest first, that keeps the
        // path's most recent opening.
        if (!file || seen.contains(file->filePath)) continue;
        seen.insert(file->filePath);
        files.append(*file);
        // Stops at maxFiles entries, so a stored list of 25 valid, distinct files loads as its
        // first 20.
        if (files.size() == maxFiles) break;
    }
    return files;
}

QCoro::Task<> RecentFilesManager::load()
{
    if (_loaded) co_return;
    // When nothing is stored, the list stays empty but still counts as loaded, so storage is read
    // at most once per manager.
    if (const std::optional<QString> stored = m_storage->getString(storageKey)) _files = decode(*stored);
    _loaded = true;
}

QCoro::Task<> RecentFilesManager::addFile(QString path)
{
    co_await load();
    // Series downloaded for viewing are not the user's files.
    if (path.contains(QStringLiteral(".viewing_cache"))) co_return;
    // Removing the old entry and prepending a new one moves a reopened file to the front with a
    // fresh time instead of listing it twice.
    _files.removeIf([&](const RecentFile &file) { return file.filePath == path; });
    _files.prepend(RecentFile{path, RecentFile::fileNameOf(path), m_clock()});
    // With 20 files stored, a new 21st path grows the list to 21 and the oldest entry is cut.
    if (_files.size() > maxFiles) _files.resize(maxFiles);
    co_await _save();
}

QCoro::Task<> RecentFilesManager::addFiles(QStringList paths)
{
    co_await load();
    bool changed = false;
    for (const QString &path : std::as_const(paths)) {
        if (path.contains(QStringLiteral(".viewing_cache"))) continue;
        _files.removeIf([&](const RecentFile &file) { return file.filePath == path; });
        // Each path is prepended in turn, so the last path in the argument list ends up first.
        _files.prepend(RecentFile{path, RecentFile::fileNameOf(path), m_clock()});
        changed = true;
    }
    // When every path was a viewing-cache file, nothing is written.
    if (!changed) co_return;
    if (_files.size() > maxFiles) _files.resize(maxFiles);
    co_await _save();
}

QCoro::Task<> RecentFilesManager::removeFile(QString path)
{
    co_await load();
    _files.removeIf([&](const RecentFile &file) { return file.filePath == path; });
    // Saves even when no entry matched the path.
    co_await _save();
}

QCoro::Task<> RecentFilesManager::clear()
{
    // Writes the empty list at once; _loaded is left as it was.
    _files.clear();
    co_await _save();
}

QCoro::Task<> RecentFilesManager::_save()
{
    // The list in memory has already changed when this throws, so it differs from the stored text
    // until the next successful save.
    if (!m_storage->setString(storageKey, encode(_files)))
        throw RecentFilesError("The recent files could not be stored");
    co_return;
}
