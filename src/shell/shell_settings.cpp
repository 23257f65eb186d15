#include "shell/shell_settings.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSaveFile>
#include <QStandardPaths>

#include <memory>

namespace {
ShellSettings *g_injected = nullptr;

ShellSettings *builtInStore()
{
    static std::unique_ptr<JsonFileShellSettings> store;
    if (!store) {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        store = std::make_unique<JsonFileShellSettings>(folder + QStringLiteral("/shell_preferences.json"));
    }
    return store.get();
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
    if (m_failWrites) return false;
    m_values.insert(key, value);
    ++m_writes;
    return true;
}

bool MemoryShellSettings::remove(const QString &key)
{
    if (m_failWrites) return false;
    m_values.remove(key);
    ++m_writes;
    return true;
}

JsonFileShellSettings::JsonFileShellSettings(QString filePath) : m_filePath(std::move(filePath))
{
    QFile file(m_filePath);
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "shell settings: cannot read" << m_filePath << ":" << file.errorString();
        return;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        // A damaged file reads as empty; the next write replaces it whole.
        qWarning().noquote() << "shell settings: ignoring unreadable" << m_filePath;
        return;
    }
    m_values = doc.object();
}

std::optional<bool> JsonFileShellSettings::getBool(const QString &key) const
{
    const QJsonValue value = m_values.value(key);
    if (!value.isBool()) return std::nullopt;
    return value.toBool();
}

bool JsonFileShellSettings::setBool(const QString &key, bool value)
{
    QJsonObject next = m_values;
    next.insert(key, value);
    return write(next);
}

bool JsonFileShellSettings::remove(const QString &key)
{
    if (!m_values.contains(key)) return true;
    QJsonObject next = m_values;
    next.remove(key);
    return write(next);
}

bool JsonFileShellSettings::write(const QJsonObject &next)
{
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "shell settings: cannot write" << m_filePath << ":" << file.errorString();
        return false;
    }
    file.write(QJsonDocument(next).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        qWarning().noquote() << "shell settings: cannot write" << m_filePath << ":" << file.errorString();
        return false;
    }
    m_values = next;
    return true;
}
