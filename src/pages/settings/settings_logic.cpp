/*
 * Works out the settings page's texts from server data and runs the demo-server diagnostics. The
 * tile, label and report-text helpers are plain functions. runDiagnostics writes the header, then
 * awaits probeDemoServerWithAe once for each calling AE title in turn. Each probe sends a C-ECHO
 * and then a C-FIND through DcmtkBridge under the server's TLS settings, and its lines are
 * appended to the report.
 */
#include "pages/settings/settings_logic.h"

#include "plugins/dcmtk_bridge/dcmtk_bridge.h"

#include <exception>

namespace SettingsLogic {

QString themeLabel(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::Light: return QStringLiteral("Light");
    case ThemeMode::Dark: return QStringLiteral("Dark");
    // System falls through to share the default label with any value not listed.
    case ThemeMode::System: break;
    }
    return QStringLiteral("System default");
}

ServerTile serverTile(const PacsServer &server, const std::optional<QString> &activeId)
{
    ServerTile tile;
    // With no active id, no tile is active.
    tile.active = activeId && *activeId == server.id;
    tile.title = server.displayName();
    tile.locked = server.tlsEnabled;
    tile.opensOnTap = !server.isBuiltIn;
    // The built-in server uses its own subtitle. Another server with port 104 and called AE
    // "ARCHIVE" shows "<host>:104 • AE: ARCHIVE", then a line of roles.
    if (server.isBuiltIn)
        tile.subtitle = server.subtitle();
    else
        tile.subtitle = server.host + QLatin1Char(':') + QString::number(server.port) + QStringLiteral(" \u2022 AE: ") +
                        server.calledAeTitle + QLatin1Char('\n') + server.rolesLabel();
    // Entries are appended in a fixed order, so the active built-in server gets an empty menu.
    if (!tile.active) tile.menu << QStringLiteral("activate");
    if (!server.isBuiltIn) tile.menu << QStringLiteral("edit") << QStringLiteral("delete");
    return tile;
}

QString removeQuestion(const PacsServer &server)
{
    return QStringLiteral("Remove \"") + server.displayName() + QStringLiteral("\"?");
}

QString configuredAeTitle(const PacsServer &server)
{
    const QString trimmed = server.aeTitle.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("VELMORA") : trimmed;
}

QString reportHeader(const PacsServer &server)
{
    return QStringLiteral("Demo Server Diagnostics\n") + QStringLiteral("Host: ") + server.host + QLatin1Char(':') +
           QString::number(server.port) + QLatin1Char('\n') + QStringLiteral("Called AE: ") + server.calledAeTitle +
           QLatin1Char('\n') + QStringLiteral("Configured AE: ") + configuredAeTitle(server) + QStringLiteral("\n\n");
}

QString appendResult(const Probe &probe)
{
    QString text = QStringLiteral("AE: ") + probe.aeTitle + QLatin1Char('\n');
    text += QStringLiteral("  C-ECHO: ") + (probe.echoOk ? QStringLiteral("OK") : QStringLiteral("FAIL")) +
            QLatin1Char('\n');
    text += QStringLiteral("  C-FIND patient count: ") + QString::number(probe.patientCount) + QLatin1Char('\n');
    if (probe.error) text += QStringLiteral("  Error: ") + *probe.error + QLatin1Char('\n');
    text += QLatin1Char('\n');
    return text;
}

QCoro::Task<Probe> probeDemoServerWithAe(QString aeTitle, PacsServer server)
{
    DcmtkBridge &bridge = DcmtkBridge::instance();
    Probe probe;
    probe.aeTitle = aeTitle;
    // The peer is a copy with only the calling AE title replaced, so the server itself is not
    // changed.
    DicomPeer peer = server.peer();
    peer.aeTitle = aeTitle;
    std::optional<QString> echoError;
    try {
        // Under the server's own TLS: another page's setting must not carry over.
        auto echoing = bridge.callUnderTls(server.tls(), [&] { return bridge.testServerConnection(peer); });
        // An empty answer counts as a failed echo, not as an error.
        probe.echoOk = (co_await echoing).value_or(false);
    } catch (const std::exception &e) {
        probe.echoOk = false;
        echoError = QStringLiteral("C-ECHO error: ") + QString::fromUtf8(e.what());
    }
    std::optional<QString> findError;
    try {
        auto finding = bridge.callUnderTls(server.tls(), [&] { return bridge.queryPatients(peer); });
        const std::optional<QList<QVariantMap>> rows = co_await finding;
        // -1 marks a query with no answer or one that threw, unlike a reachable server that
        // reports 0 patients.
        probe.patientCount = rows ? rows->size() : -1;
    } catch (const std::exception &e) {
        probe.patientCount = -1;
        findError = QStringLiteral("C-FIND error: ") + QString::fromUtf8(e.what());
    }
    // When both steps threw, their messages are joined on two lines; otherwise the one that exists
    // is used, or none.
    if (echoError && findError)
        probe.error = *echoError + QLatin1Char('\n') + *findError;
    else if (echoError)
        probe.error = echoError;
    else
        probe.error = findError;
    co_return probe;
}

QCoro::Task<QString> runDiagnostics(PacsServer server)
{
    QString report = reportHeader(server);
    const QStringList titles{configuredAeTitle(server), QStringLiteral("DESKTOP_SCU")};
    // Each probe is awaited before the next starts, so the report lists them in the order of
    // titles.
    for (const QString &title : titles) {
        const Probe probe = co_await probeDemoServerWithAe(title, server);
        report += appendResult(probe);
    }
    co_return report;
}

}  // namespace SettingsLogic
