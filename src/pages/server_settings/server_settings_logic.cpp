/*
 * Holds the server settings page's work that needs no widgets. It turns a stored server record
 * into the form's texts and the typed texts back into a record. It saves that record, copies TLS
 * files into the certs folder, and labels those files. The widget calls formFor once when it
 * opens, and buildServer then saveServer each time it saves. The save goes through two singletons:
 * the server list manager and the single-server configuration. copyTlsFile writes through a
 * temporary file in the certs folder, so the copy under the final name is never partial.
 */
#include "pages/server_settings/server_settings_logic.h"

#include "services/dicom_server_config.h"
#include "services/pacs_server_manager.h"
#include "services/standard_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

namespace ServerSettingsLogic {

Form formFor(const std::optional<PacsServer> &server)
{
    // A missing record becomes a default-constructed one, so a new server's form shows whatever
    // defaults the record type gives.
    const PacsServer s = server.value_or(PacsServer());
    Form form;
    form.name = s.name;
    form.host = s.host;
    // Ports are held as text in the form because the line edits show text; buildServer parses them
    // back through portOr.
    form.port = QString::number(s.port);
    form.httpPort = QString::number(s.httpPort);
    form.aeTitle = s.aeTitle;
    form.calledAeTitle = s.calledAeTitle;
    form.httpUsername = s.httpUsername;
    form.httpPassword = s.httpPassword;
    form.tlsEnabled = s.tlsEnabled;
    form.tlsCertFile = s.tlsCertFile;
    form.tlsKeyFile = s.tlsKeyFile;
    form.tlsCaFile = s.tlsCaFile;
    form.roleStorage = s.roleStorage;
    form.roleQueryRetrieve = s.roleQueryRetrieve;
    form.roleMwl = s.roleMwl;
    return form;
}

qint64 portOr(const QString &text, qint64 fallback)
{
    bool ok = false;
    // Only base 10 is accepted, after trimming. For example " 104 " gives 104, while "0", "70000",
    // "" and "abc" all give the fallback.
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    if (!ok || value < 1 || value > 65535) return fallback;
    return value;
}

PacsServer buildServer(const QString &id, const Form &form)
{
    PacsServer server;
    server.id = id;
    server.name = form.name.trimmed();
    server.host = form.host.trimmed();
    // An empty or invalid port field never fails the build; it quietly takes this fallback value,
    // and the HTTP port below takes its own.
    server.port = portOr(form.port, 4242);
    server.httpPort = portOr(form.httpPort, 8042);
    server.aeTitle = form.aeTitle.trimmed();
    server.calledAeTitle = form.calledAeTitle.trimmed();
    server.tlsEnabled = form.tlsEnabled;
    // The three TLS paths are stored as given, not trimmed, because they come from the file picker
    // rather than from typing.
    server.tlsCertFile = form.tlsCertFile;
    server.tlsKeyFile = form.tlsKeyFile;
    server.tlsCaFile = form.tlsCaFile;
    server.httpUsername = form.httpUsername.trimmed();
    // The password is trimmed like the other texts, so leading or trailing spaces typed into it
    // are not kept.
    server.httpPassword = form.httpPassword.trimmed();
    server.roleStorage = form.roleStorage;
    server.roleQueryRetrieve = form.roleQueryRetrieve;
    server.roleMwl = form.roleMwl;
    server.isBuiltIn = false;
    return server;
}

QCoro::Task<void> saveServer(PacsServer server)
{
    PacsServerManager &manager = PacsServerManager::instance();
    // The id decides between update and add, so saving a new server twice with the same id updates
    // the first record.
    if (manager.getById(server.id))
        co_await manager.updateServer(server);
    else
        co_await manager.addServer(server);
    // The single-server configuration always takes the address of the most recently saved server,
    // after the list has been written.
    DicomServerConfig &config = DicomServerConfig::instance();
    config.host = server.host;
    config.port = server.port;
    config.httpPort = server.httpPort;
    config.aeTitle = server.aeTitle;
    config.calledAeTitle = server.calledAeTitle;
    // If the list write above throws, this point is never reached and the configuration stays
    // unchanged.
    config.save();
}

QString certsFolder()
{
    return StandardFolders::documents() + QStringLiteral("/certs");
}

std::optional<QString> copyTlsFile(const QString &source)
{
    const QFileInfo chosen(source);
    // Directories and paths that do not exist are refused before anything is created.
    if (!chosen.isFile()) return std::nullopt;
    const QString folder = certsFolder();
    if (!QDir().mkpath(folder)) return std::nullopt;
    const QString target = folder + QLatin1Char('/') + chosen.fileName();
    const QFileInfo existing(target);
    // The picked file already is the copy in the certs folder, so it is returned as it is. Copying
    // it onto itself would read and replace the same file.
    if (existing.exists() && existing.canonicalFilePath() == chosen.canonicalFilePath()) return target;

    // The new copy is complete before it replaces an earlier one.
    QTemporaryFile partial(folder + QStringLiteral("/.copy-XXXXXX"));
    if (!partial.open()) return std::nullopt;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
    while (!in.atEnd()) {
        // The file is read in 64 KiB chunks, so large files are never held in memory whole.
        const QByteArray chunk = in.read(1 << 16);
        // An empty chunk with no error is written as nothing and the loop checks atEnd again; only
        // an empty chunk with an error aborts.
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) return std::nullopt;
        // A short write aborts. The temporary file is then removed when partial goes out of scope,
        // because auto-removal is still on.
        if (partial.write(chunk) != chunk.size()) return std::nullopt;
    }
    if (!partial.flush()) return std::nullopt;
    partial.close();
    std::error_code error;
    // The standard rename replaces an existing regular file at the target, so an earlier copy of
    // the same name is swapped only now that the new copy is flushed and closed.
    std::filesystem::rename(std::filesystem::path(partial.fileName().toStdU16String()),
                            std::filesystem::path(target.toStdU16String()), error);
    if (error) return std::nullopt;
    // After the rename the temporary name no longer exists, so auto-removal is switched off for
    // the renamed file.
    partial.setAutoRemove(false);
    return target;
}

QString fileLabel(const QString &path)
{
    if (path.isEmpty()) return QStringLiteral("Not set (optional)");
    // Only "/" separates parts here. For example "/docs/certs/ca.pem" gives "ca.pem", and a path
    // with no "/" is shown whole.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

}  // namespace ServerSettingsLogic
