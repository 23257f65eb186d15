#pragma once

// What the settings page shows, worked out without widgets: the theme's
// name, the server tiles and the demo-server diagnostics.

#include "services/pacs_server.h"
#include "shell/app_theme.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace SettingsLogic {

QString themeLabel(ThemeMode mode);

// One tile of the server list.
struct ServerTile {
    bool active = false;      // its id is the stored active id
    QString title;            // displayName
    QString subtitle;         // up to two lines
    bool locked = false;      // TLS on
    bool opensOnTap = false;  // not the built-in server
    QStringList menu;         // "activate", "edit", "delete" in that order
    bool operator==(const ServerTile &) const = default;
};
ServerTile serverTile(const PacsServer &server, const std::optional<QString> &activeId);

// The "Remove Server" question.
QString removeQuestion(const PacsServer &server);

// One probe of the demo server with one calling AE title.
struct Probe {
    QString aeTitle;
    bool echoOk = false;
    qint64 patientCount = 0;
    std::optional<QString> error;
};

// The server's AE title, trimmed, or "VELMORA" when that is empty.
QString configuredAeTitle(const PacsServer &server);
QString reportHeader(const PacsServer &server);
QString appendResult(const Probe &probe);

// C-ECHO then C-FIND with the calling AE title; both always run, and a
// failing step becomes the probe's error text.
QCoro::Task<Probe> probeDemoServerWithAe(QString aeTitle, PacsServer server);
// The whole report: the header, then a probe with the configured AE title
// and one with "DESKTOP_SCU".
QCoro::Task<QString> runDiagnostics(PacsServer server);

}  // namespace SettingsLogic
