#pragma once

// The client of one server's Orthanc REST API: availability, look-ups of
// Orthanc ids by DICOM identifiers, deletions, series downloads and the
// clean-up of the program's own presentation states. HTTP Basic
// authorisation is sent only when the record has a user name; a request
// succeeds only with status 200.
//
// Time-outs: isAvailable gives the whole request 3 s. Every other request
// has an inactivity time-out (60 s by default) so a server that goes silent
// ends in an error rather than a page that waits for ever. Redirects are
// followed only within the same origin, so credentials never reach another
// host.

#include "services/cancel_token.h"
#include "services/pacs_server.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

// A network error or a malformed answer; a status other than 200 is not one.
class OrthancError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One server's client, made where it is needed. Each operation copies the
// server record into its own task, so a task may outlive the object it was
// started from (OrthancService(server).isAvailable() is safe to await later).
class OrthancService {
public:
    static constexpr int availabilityTimeoutMs = 3000;
    static constexpr int defaultInactivityTimeoutMs = 60000;
    static constexpr const char *ownContentLabel = "VELMORA_ANN";

    explicit OrthancService(PacsServer server);

    const PacsServer &server() const { return _server; }
    void setInactivityTimeout(int milliseconds) { _inactivityTimeoutMs = milliseconds; }

    QCoro::Task<bool> isAvailable() const;
    QCoro::Task<bool> deletePatient(QString patientId) const;
    QCoro::Task<bool> deleteStudy(QString studyInstanceUid) const;
    QCoro::Task<bool> deleteSeries(QString seriesInstanceUid) const;
    // The paths of the written files, in the server's order; a failed
    // instance is left out. Each body goes straight to its file. A folder
    // that cannot be made throws OrthancError; a cancelled token stops the
    // download (the request in flight too) with OperationCancelled, keeping
    // the files written before.
    QCoro::Task<QStringList> downloadSeries(QString seriesInstanceUid, QString folder,
                                            CancelToken cancel = CancelToken()) const;
    // Deletes the program's own presentation states of one image and returns
    // how many went; never fails. The presentation state whose SOP Instance
    // UID is keepSopInstanceUid (when given) is left in place, so a new one
    // can be stored before the old ones go.
    QCoro::Task<int> deleteExistingGsps(QString studyInstanceUid, QString sopInstanceUid,
                                        QString keepSopInstanceUid = QString()) const;

    QCoro::Task<std::optional<QString>> _findResourceId(QString level, QJsonObject query) const;
    QCoro::Task<QStringList> _findAllResourceIds(QString level, QJsonObject query) const;

    // Orthanc ids become URL paths and file names only when they pass this.
    static bool isValidOrthancId(const QString &id);

    // What a running operation holds: its own copy of the record.
    struct Target {
        PacsServer server;
        int inactivityTimeoutMs = defaultInactivityTimeoutMs;
    };

private:
    Target target() const { return {_server, _inactivityTimeoutMs}; }

    PacsServer _server;
    int _inactivityTimeoutMs = defaultInactivityTimeoutMs;
};
