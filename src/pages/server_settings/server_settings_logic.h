#pragma once

// The server settings page without widgets: reading its fields into a
// record, saving the record, and copying TLS files into "certs".

#include "services/pacs_server.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace ServerSettingsLogic {

// The form's values as typed.
struct Form {
    QString name, host, port, httpPort, aeTitle, calledAeTitle, httpUsername, httpPassword;
    bool tlsEnabled = false;
    QString tlsCertFile, tlsKeyFile, tlsCaFile;
    bool roleStorage = true, roleQueryRetrieve = true, roleMwl = false;
};

// The record's values, or the defaults of a new server.
Form formFor(const std::optional<PacsServer> &server);

// The trimmed text as a port; a text that is no whole number, or one outside
// 1..65535, gives the fallback.
qint64 portOr(const QString &text, qint64 fallback);

// The record the form describes; texts trimmed, never built-in.
PacsServer buildServer(const QString &id, const Form &form);

// Writes the record into the server list (adding it when the list has no
// record of that id, so an edit of a record removed meanwhile is not lost)
// and copies its address into the single-server settings. Throws when the
// preferences cannot be written.
QCoro::Task<void> saveServer(PacsServer server);

// "certs" in the documents folder.
QString certsFolder();
// Copies the chosen file into the certs folder under its own name and gives
// the copy's path; an earlier copy of that name is replaced only once the new
// copy is complete, and choosing the copy itself leaves it as it is. None when
// the copy fails.
std::optional<QString> copyTlsFile(const QString &source);

// What a TLS row shows: the part after the last "/", or "Not set (optional)".
QString fileLabel(const QString &path);

}  // namespace ServerSettingsLogic
