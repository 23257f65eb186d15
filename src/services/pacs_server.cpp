/*
 * Converts PacsServer records to and from JSON and builds their labels and Orthanc base URL.
 * fromJson checks the id, then reads each other key through a typed reader that accepts absent or
 * null values and rejects wrong kinds. toJson writes every field, adding the password only on
 * request. toStoredJson takes toJson(false) and re-emits its pairs in keyOrder sequence, letting
 * QJsonDocument encode each value.
 */
#include "services/pacs_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <limits>

namespace {
// The JSON keys in stored order.
const char *const keyOrder[] = {
    "id",          "name",       "host",         "port",          "httpPort",
    "aeTitle",     "calledAeTitle", "tlsEnabled", "tlsCertFile",  "tlsKeyFile",
    "tlsCaFile",   "httpUsername", "httpPassword", "roleStorage", "roleQueryRetrieve",
    "roleMwl",     "isBuiltIn",
};

// Readers for one key: true when the key is absent, null or of the right kind
// (then `out` holds the value or keeps its default).
bool readText(const QJsonObject &json, const char *key, QString &out)
{
    const QJsonValue v = json.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isString()) return false;
    out = v.toString();
    return true;
}

bool readFlag(const QJsonObject &json, const char *key, bool &out)
{
    const QJsonValue v = json.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isBool()) return false;
    out = v.toBool();
    return true;
}

bool readWhole(const QJsonObject &json, const char *key, qint64 &out)
{
    const QJsonValue v = json.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isDouble()) return false;
    // toInteger returns this fallback when the double is not a whole number that fits qint64, so
    // 4242 reads as 4242 but 4242.5 is rejected; a stored value equal to the qint64 minimum is
    // rejected the same way.
    constexpr qint64 notWhole = std::numeric_limits<qint64>::min();
    const qint64 n = v.toInteger(notWhole);
    if (n == notWhole) return false;
    out = n;
    return true;
}
}  // namespace

PacsServer PacsServer::demoServer()
{
    PacsServer s;
    s.id = QLatin1String(demoServerId);
    s.name = QStringLiteral("Demo Server");
    s.host = QStringLiteral(VELMORA_DEMO_HOST);
    s.port = 4242;
    // Port 443 makes orthancBaseUrl choose https for the demo server.
    s.httpPort = 443;
    s.aeTitle = QStringLiteral("VELMORA_SCP");
    s.calledAeTitle = QStringLiteral("ORTHANC");
    s.tlsEnabled = false;
    s.roleStorage = true;
    s.roleQueryRetrieve = true;
    s.roleMwl = false;
    s.isBuiltIn = true;
    return s;
}

std::optional<PacsServer> PacsServer::fromJson(const QJsonObject &json)
{
    const QJsonValue id = json.value(QLatin1String("id"));
    // Unlike the other keys, an absent or null id rejects the whole record.
    if (!id.isString()) return std::nullopt;
    PacsServer s;
    s.id = id.toString();
    // The && chain stops at the first reader that fails; the partly filled record is then dropped.
    const bool ok = readText(json, "name", s.name) && readText(json, "host", s.host) &&
                    readWhole(json, "port", s.port) && readWhole(json, "httpPort", s.httpPort) &&
                    readText(json, "aeTitle", s.aeTitle) &&
                    readText(json, "calledAeTitle", s.calledAeTitle) &&
                    readFlag(json, "tlsEnabled", s.tlsEnabled) &&
                    readText(json, "tlsCertFile", s.tlsCertFile) &&
                    readText(json, "tlsKeyFile", s.tlsKeyFile) &&
                    readText(json, "tlsCaFile", s.tlsCaFile) &&
                    readText(json, "httpUsername", s.httpUsername) &&
                    readText(json, "httpPassword", s.httpPassword) &&
                    readFlag(json, "roleStorage", s.roleStorage) &&
                    readFlag(json, "roleQueryRetrieve", s.roleQueryRetrieve) &&
                    readFlag(json, "roleMwl", s.roleMwl) &&
                    readFlag(json, "isBuiltIn", s.isBuiltIn);
    if (!ok) return std::nullopt;
    return s;
}

QJsonObject PacsServer::toJson(bool withPassword) const
{
    QJsonObject json{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("host"), host},
        {QStringLiteral("port"), port},
        {QStringLiteral("httpPort"), httpPort},
        {QStringLiteral("aeTitle"), aeTitle},
        {QStringLiteral("calledAeTitle"), calledAeTitle},
        {QStringLiteral("tlsEnabled"), tlsEnabled},
        {QStringLiteral("tlsCertFile"), tlsCertFile},
        {QStringLiteral("tlsKeyFile"), tlsKeyFile},
        {QStringLiteral("tlsCaFile"), tlsCaFile},
        {QStringLiteral("httpUsername"), httpUsername},
        {QStringLiteral("roleStorage"), roleStorage},
        {QStringLiteral("roleQueryRetrieve"), roleQueryRetrieve},
        {QStringLiteral("roleMwl"), roleMwl},
        {QStringLiteral("isBuiltIn"), isBuiltIn},
    };
    // toStoredJson calls this with false, so the stored form never holds the password.
    if (withPassword) json.insert(QStringLiteral("httpPassword"), httpPassword);
    return json;
}

QByteArray PacsServer::toStoredJson() const
{
    // QJsonObject sorts its keys; the stored form keeps field order, so the
    // object is joined here from values that QJsonDocument encodes.
    const QJsonObject json = toJson(false);
    QByteArray out = "{";
    bool first = true;
    for (const char *key : keyOrder) {
        const QJsonValue value = json.value(QLatin1String(key));
        // Only a key missing from toJson(false) is skipped, which is httpPassword, so the stored
        // object has the other sixteen keys.
        if (value.isUndefined()) continue;
        const QByteArray pair =
            QJsonDocument(QJsonArray{QString::fromLatin1(key), value}).toJson(QJsonDocument::Compact);
        // pair is ["key",value]: drop the brackets and turn the first comma
        // (right after the quoted key, which holds no comma) into a colon.
        QByteArray inner = pair.mid(1, pair.size() - 2);
        // Example: pair ["port",4242] gives inner "port",4242, which becomes "port":4242. The keys
        // in keyOrder contain no comma, so the first comma always follows the key.
        inner[inner.indexOf(',')] = ':';
        if (!first) out += ',';
        out += inner;
        first = false;
    }
    out += '}';
    return out;
}

QString PacsServer::displayName() const
{
    if (!name.isEmpty()) return name;
    return calledAeTitle + QStringLiteral(" @ ") + host + QLatin1Char(':') + QString::number(port);
}

QString PacsServer::subtitle() const
{
    if (isBuiltIn) return QStringLiteral("Built-in demo PACS server");
    return host + QLatin1Char(':') + QString::number(port) + QStringLiteral(" · AE: ") + aeTitle;
}

QString PacsServer::rolesLabel() const
{
    QStringList roles;
    if (roleStorage) roles << QStringLiteral("Storage");
    if (roleQueryRetrieve) roles << QStringLiteral("Q/R");
    if (roleMwl) roles << QStringLiteral("MWL");
    // Reached when all three role flags are false.
    if (roles.isEmpty()) return QStringLiteral("No roles");
    return roles.join(QStringLiteral(" · "));
}

QUrl PacsServer::orthancBaseUrl() const
{
    QUrl url;
    // Only port 443 selects https; a TLS Orthanc on any other port, such as 8443, gets http.
    url.setScheme(httpPort == 443 ? QStringLiteral("https") : QStringLiteral("http"));
    // StrictMode refuses a host with characters that would end the authority.
    url.setHost(host, QUrl::StrictMode);
    // A port outside 0..65535 becomes -1, which leaves the port unset; the check below then
    // rejects it.
    url.setPort(httpPort >= 0 && httpPort <= 65535 ? int(httpPort) : -1);
    // An empty host means StrictMode refused the host text. Ports 0 and 70000 both land here and
    // give an empty QUrl.
    if (url.host().isEmpty() || httpPort < 1 || httpPort > 65535) return QUrl();
    return url;
}
