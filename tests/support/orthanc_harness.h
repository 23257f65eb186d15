#pragma once

// A real Orthanc for tests: its own storage and configuration in a temporary
// folder, HTTP and DICOM on free loopback ports, remote access off,
// authentication on with a test user, the program's AE title registered as a
// modality (C-GET and C-MOVE to port 11113), every transfer syntax accepted.
//
// The one way tests start an Orthanc. Two ways to get one:
//  - start(): this process starts its own Orthanc and stops it (by process
//    id) in stop() or the destructor;
//  - attachOrStart(): uses the instance that the CTest fixture "orthanc"
//    started (its state file is named by VELMORA_ORTHANC_STATE), or starts
//    its own when run outside CTest. Tests on a shared instance use UIDs of
//    their own and never count what they did not store.

#include "services/pacs_server.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <memory>

#include <QProcess>

struct OrthancSettings {
    QString dicomAet = QStringLiteral("ORTHANC");
    QString clientAet = QStringLiteral("DESKTOP_SCU");  // registered for C-GET and C-MOVE
    int clientMovePort = 11113;
    // The modality entry's C-GET permission: false makes Orthanc refuse it.
    bool allowGet = true;
    QString user = QStringLiteral("velmora");
    QString password = QStringLiteral("velmora-test-pw");
    // Refuse associations that call another AE title than dicomAet.
    bool checkCalledAet = false;
    // Configuration keys merged over the defaults.
    QJsonObject extraConfig;

    // What the plug-in's own network tests talk to: the calling AE title
    // "VELMORA" registered for C-GET and C-MOVE to port 11113, and the called
    // AE title checked.
    static OrthancSettings forPluginTests(QJsonObject extraConfig = {})
    {
        OrthancSettings settings;
        settings.clientAet = QStringLiteral("VELMORA");
        settings.checkCalledAet = true;
        settings.extraConfig = std::move(extraConfig);
        return settings;
    }
};

class OrthancHarness {
public:
    using Settings = OrthancSettings;

    OrthancHarness() = default;
    ~OrthancHarness();
    OrthancHarness(const OrthancHarness &) = delete;
    OrthancHarness &operator=(const OrthancHarness &) = delete;

    // Starts Orthanc and waits until GET /system answers; false with
    // errorString() when it does not come up.
    bool start(const Settings &settings = Settings());
    // As start(), for the CTest fixture: the instance is not a child of this
    // process and outlives it; stopFromState() ends it.
    bool startDetached(const Settings &settings = Settings());
    bool attachOrStart();
    // Stops an instance this object started; an attached one is left running.
    void stop();

    QString errorString() const { return _error; }
    // Orthanc's own output so far, for a failure message.
    QString log() const;
    bool isRunning() const { return _pid > 0; }
    qint64 pid() const { return _pid; }
    int httpPort() const { return _httpPort; }
    int dicomPort() const { return _dicomPort; }
    QString dicomAet() const { return _settings.dicomAet; }
    QString clientAet() const { return _settings.clientAet; }
    int clientMovePort() const { return _settings.clientMovePort; }
    QString user() const { return _settings.user; }
    QString password() const { return _settings.password; }
    QUrl restBaseUrl() const;
    QString folder() const { return _folder; }

    // A server record for this instance, with the test user's credentials.
    PacsServer server() const;

    // Blocking REST calls with the test user, for setting up and checking.
    // The status is 0 when no answer came.
    int request(const QByteArray &verb, const QString &path, const QByteArray &body = {},
                QByteArray *reply = nullptr) const;
    // The body of a GET or POST with the test user; empty, with ok false,
    // unless the status is 200.
    QByteArray get(const QString &path, bool *ok = nullptr) const;
    QByteArray post(const QString &path, const QByteArray &body, bool *ok = nullptr) const;
    // Stores a DICOM file (POST /instances); the Orthanc instance id, or empty.
    QString upload(const QString &filePath) const;
    // How many instances Orthanc holds; -1 when it does not say.
    qint64 instanceCount() const;

    // The fixture's state file: pid, ports, AE titles, user, folder.
    bool writeState(const QString &stateFile) const;
    bool readState(const QString &stateFile);
    // Stops the instance a state file names (checking that the pid is that
    // Orthanc) and removes its folder.
    static void stopFromState(const QString &stateFile);

private:
    bool startInstance();
    void terminateInstance();
    bool launch();
    bool waitUntilAnswering(int timeoutMs);
    bool dicomAnswers() const;

    Settings _settings;
    QString _folder;
    qint64 _pid = 0;
    int _httpPort = 0;
    int _dicomPort = 0;
    bool _owned = false;
    bool _detached = false;
    std::unique_ptr<QProcess> _process;
    QString _error;
};
