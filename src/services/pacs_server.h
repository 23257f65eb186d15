#pragma once

// One PACS server the program knows: its DICOM address and AE titles, TLS
// files, Orthanc REST port and HTTP credentials, and its roles. The stored
// form never carries the HTTP password; the credential store keeps it.

#include "models/dicom_peer.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

struct PacsServer {
    static constexpr const char *demoServerId = "demo_server";

    QString id;
    QString name;
    QString host = QStringLiteral("127.0.0.1");
    qint64 port = 4242;
    qint64 httpPort = 8042;
    QString aeTitle = QStringLiteral("DESKTOP_SCU");
    QString calledAeTitle = QStringLiteral("ORTHANC");
    bool tlsEnabled = false;
    QString tlsCertFile;
    QString tlsKeyFile;
    QString tlsCaFile;
    QString httpUsername;
    QString httpPassword;
    bool roleStorage = true;
    bool roleQueryRetrieve = true;
    bool roleMwl = false;
    bool isBuiltIn = false;

    // The built-in demo server as the manager forces it.
    static PacsServer demoServer();

    // A record from a JSON object; a missing key or null reads as the default.
    // None when `id` is missing or not text, or a value has the wrong kind.
    static std::optional<PacsServer> fromJson(const QJsonObject &json);
    // All keys; the password only when asked for.
    QJsonObject toJson(bool withPassword = true) const;
    // The stored form: a compact JSON object with the keys in field order and
    // without the password.
    QByteArray toStoredJson() const;

    // Its DICOM address and TLS files as the bridge's network calls take them.
    DicomPeer peer() const { return {host, port, aeTitle, calledAeTitle}; }
    PeerTls tls() const { return {tlsEnabled, tlsCaFile, tlsCertFile, tlsKeyFile}; }

    QString displayName() const;
    QString subtitle() const;
    QString rolesLabel() const;
    bool isDemoServer() const { return id == QLatin1String(demoServerId); }
    // Scheme https on port 443, else http; host and port always written. Built
    // with QUrl so that a host holding "/", "@" or "?" gives an invalid URL
    // rather than another server, and an IPv6 address gets its brackets.
    QUrl orthancBaseUrl() const;

    bool operator==(const PacsServer &other) const = default;
};
