/*
 * Keeps typed preferences in three in-memory hashes loaded from one JSON file that has "strings",
 * "flags" and "integers" sections, and rewrites the whole file after each change. The constructor
 * calls reload, which fills the hashes and notes when an existing file could not be parsed. Each
 * setter, and remove, updates memory and then calls write, which rebuilds the JSON from the hashes
 * and replaces the file through QSaveFile. instance() builds a process-wide store from the
 * application-support folder on first use, and resetInstance() drops it so the next instance()
 * reads the file again.
 */
#include "services/preferences_store.h"

#include "services/standard_folders.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <limits>

namespace {
const QString stringsSection = QStringLiteral("strings");
const QString flagsSection = QStringLiteral("flags");
const QString integersSection = QStringLiteral("integers");

// The store lives in a function-local static, so it is created on first call rather than during
// static initialization, and resetInstance can empty it for instance() to rebuild.
std::unique_ptr<PreferencesStore> &current()
{
    static std::unique_ptr<PreferencesStore> store;
    return store;
}

// A JSON number is a whole number only when it has no fraction; Qt keeps
// integers written by this store exactly.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    // Only JSON numbers qualify, so a string such as "5" or a bool in the integers section is
    // dropped.
    if (!value.isDouble()) return std::nullopt;
    // toInteger returns the given default when the number has a fraction or does not fit in
    // qint64, so 7 gives 7, while 3.5 or 1e30 gives the minimum and the entry reads as absent.
    const qint64 asInteger = value.toInteger(std::numeric_limits<qint64>::min());
    if (asInteger != std::numeric_limits<qint64>::min()) return asInteger;
    return std::nullopt;
}
}  // namespace

PreferencesStore::PreferencesStore(QString filePath) : _filePath(std::move(filePath))
{
    // Reading in the constructor lets the getters serve the file's contents from the first call.
    reload();
}

PreferencesStore &PreferencesStore::instance()
{
    auto &store = current();
    if (!store) {
        // The path is applicationSupport() joined with "/" and fileName.
        store = std::make_unique<PreferencesStore>(StandardFolders::applicationSupport() +
                                                   QLatin1Char('/') + QLatin1String(fileName));
    }
    return *store;
}

void PreferencesStore::resetInstance()
{
    current().reset();
}

std::optional<QString> PreferencesStore::getString(const QString &key) const
{
    const auto it = _strings.constFind(key);
    if (it == _strings.constEnd()) return std::nullopt;
    return *it;
}

std::optional<bool> PreferencesStore::getBool(const QString &key) const
{
    const auto it = _flags.constFind(key);
    if (it == _flags.constEnd()) return std::nullopt;
    return *it;
}

std::optional<qint64> PreferencesStore::getInt(const QString &key) const
{
    const auto it = _integers.constFind(key);
    if (it == _integers.constEnd()) return std::nullopt;
    return *it;
}

bool PreferencesStore::containsKey(const QString &key) const
{
    return _strings.contains(key) || _flags.contains(key) || _integers.contains(key);
}

void PreferencesStore::setString(const QString &key, const QString &value)
{
    // A key lives in at most one of the three hashes. Clearing it from the others first is what
    // makes getBool return nothing for a key last written by setString.
    _flags.remove(key);
    _integers.remove(key);
    _strings.insert(key, value);
    // Memory changes before the write, so if write throws, the new value stays readable in memory
    // while the file keeps the old one.
    write();
}

void PreferencesStore::setBool(const QString &key, bool value)
{
    // Same one-kind rule as in setString.
    _strings.remove(key);
    _integers.remove(key);
    _flags.insert(key, value);
    write();
}

void PreferencesStore::setInt(const QString &key, qint64 value)
{
    _strings.remove(key);
    _flags.remove(key);
    _integers.insert(key, value);
    write();
}

void PreferencesStore::remove(const QString &key)
{
    // Removing an absent key returns early and costs no file write.
    if (!containsKey(key)) return;
    _strings.remove(key);
    _flags.remove(key);
    _integers.remove(key);
    write();
}

void PreferencesStore::reload()
{
    _strings.clear();
    _flags.clear();
    _integers.clear();
    // Reset here, so only a failure in this read, and not an earlier one, sends the file aside at
    // the next write.
    _unreadableOnDisk = false;

    QFile file(_filePath);
    // A missing file is treated as a first run: the store starts empty and is not flagged, so the
    // first write simply creates the file.
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "preferences: cannot read" << _filePath << file.errorString();
        _unreadableOnDisk = true;
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // A file that parses but whose top level is an array or a scalar also counts as unreadable.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qWarning().noquote() << "preferences: unreadable file" << _filePath << "read as empty";
        _unreadableOnDisk = true;
        return;
    }
    // Entries of the wrong kind for their section are dropped one by one.
    const QJsonObject root = document.object();
    // A missing or non-object section becomes an empty object through toObject, so that kind
    // simply starts empty.
    const QJsonObject strings = root.value(stringsSection).toObject();
    for (auto it = strings.begin(); it != strings.end(); ++it) {
        if (it.value().isString()) _strings.insert(it.key(), it.value().toString());
    }
    const QJsonObject flags = root.value(flagsSection).toObject();
    for (auto it = flags.begin(); it != flags.end(); ++it) {
        if (it.value().isBool()) _flags.insert(it.key(), it.value().toBool());
    }
    const QJsonObject integers = root.value(integersSection).toObject();
    for (auto it = integers.begin(); it != integers.end(); ++it) {
        if (const auto n = wholeNumber(it.value())) _integers.insert(it.key(), *n);
    }
}

void PreferencesStore::write()
{
    QJsonObject strings;
    for (auto it = _strings.constBegin(); it != _strings.constEnd(); ++it)
        strings.insert(it.key(), it.value());
    QJsonObject flags;
    for (auto it = _flags.constBegin(); it != _flags.constEnd(); ++it)
        flags.insert(it.key(), it.value());
    QJsonObject integers;
    for (auto it = _integers.constBegin(); it != _integers.constEnd(); ++it)
        integers.insert(it.key(), it.value());
    QJsonObject root;
    root.insert(stringsSection, strings);
    root.insert(flagsSection, flags);
    root.insert(integersSection, integers);

    // Creates the folder on a first write; if this fails, the failure surfaces as the open error
    // below.
    QDir().mkpath(QFileInfo(_filePath).absolutePath());
    if (_unreadableOnDisk) {
        // Keep what could not be read instead of overwriting it unseen.
        const QString aside = _filePath + QStringLiteral(".unreadable");
        // QFile::copy does not overwrite an existing file, so any older copy is removed first and
        // the latest unreadable contents are the ones kept.
        QFile::remove(aside);
        QFile::copy(_filePath, aside);
        // Cleared right after the copy, so later writes do not copy again; from now on the file
        // holds this store's own JSON.
        _unreadableOnDisk = false;
    }

    // QSaveFile writes to a temporary file and renames it over the target only on commit, so a
    // failure in open, write or commit leaves the previous file as it was.
    QSaveFile file(_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        throw PreferencesError(QStringLiteral("Cannot write the preferences to %1: %2")
                                   .arg(_filePath, file.errorString())
                                   .toStdString());
    }
    file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
    // A failed write call makes commit fail and discard the temporary file, so this one check
    // covers both steps.
    if (!file.commit()) {
        throw PreferencesError(QStringLiteral("Cannot write the preferences to %1: %2")
                                   .arg(_filePath, file.errorString())
                                   .toStdString());
    }
}
