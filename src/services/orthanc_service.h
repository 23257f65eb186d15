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

#include "services/pacs_server.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

class QNetworkReply;
class QNetworkRequest;

// A network error or a malformed answer; a status other than 200 is not one.
class OrthancError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class OrthancService {
public:
    static constexpr int availabilityTimeoutMs = 3000;
    static constexpr int defaultInactivityTimeoutMs = 60000;
    static constexpr const char *ownContentLabel = "VELMORA_ANN";

    explicit OrthancService(PacsServer server);

    const PacsServer &server() const { return _server; }
    void setInactivityTimeout(int milliseconds) { _inactivityTimeoutMs = milliseconds; }

    QCoro::Task<bool> isAvailable();
    QCoro::Task<bool> deletePatient(QString patientId);
    QCoro::Task<bool> deleteStudy(QString studyInstanceUid);
    QCoro::Task<bool> deleteSeries(QString seriesInstanceUid);
    // The paths of the written files, in the server's order; a failed
    // instance is left out.
    QCoro::Task<QStringList> downloadSeries(QString seriesInstanceUid, QString folder);
    // Deletes the program's own presentation states of one image and returns
    // how many went; never fails. The presentation state whose SOP Instance
    // UID is keepSopInstanceUid (when given) is left in place, so a new one
    // can be stored before the old ones go.
    QCoro::Task<int> deleteExistingGsps(QString studyInstanceUid, QString sopInstanceUid,
                                        QString keepSopInstanceUid = QString());

    QCoro::Task<std::optional<QString>> _findResourceId(QString level, QJsonObject query);
    QCoro::Task<QStringList> _findAllResourceIds(QString level, QJsonObject query);

    // Orthanc ids become URL paths and file names only when they pass this.
    static bool isValidOrthancId(const QString &id);

private:
    struct Response {
        int status = 0;
        QByteArray body;
    };

    QUrl urlFor(const QString &path) const;
    QNetworkRequest request(const QString &path, int inactivityTimeoutMs) const;
    // Runs the reply to its end; a status is a response, no status (a refused
    // connection, a time-out) throws OrthancError.
    QCoro::Task<Response> finish(QNetworkReply *reply);
    QCoro::Task<Response> get(QString path);
    QCoro::Task<Response> deleteResource(QString path);
    QCoro::Task<QJsonArray> find(QString level, QJsonObject query);
    QCoro::Task<bool> deleteFound(QString level, QString tag, QString value, QString pathPrefix);

    PacsServer _server;
    int _inactivityTimeoutMs = defaultInactivityTimeoutMs;
};
