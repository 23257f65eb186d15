#include "services/orthanc_service.h"

#include "services/network_access.h"

#include <QCoro/QCoroNetworkReply>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>

#include <memory>

namespace {
const QString gspsTag = QStringLiteral("[GSPS cleanup] ");

void gspsLog(const QString &line)
{
    qDebug().noquote() << gspsTag + line;
}

struct LaterDelete {
    void operator()(QObject *object) const { object->deleteLater(); }
};

QJsonObject parseObject(const QByteArray &body, const QString &what)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw OrthancError(QStringLiteral("Malformed answer to %1").arg(what).toStdString());
    return document.object();
}

// The ids of an "Instances" array; a missing array counts as empty.
QStringList instanceIds(const QJsonObject &series, const QString &what)
{
    const QJsonValue value = series.value(QLatin1String("Instances"));
    if (value.isUndefined() || value.isNull()) return {};
    if (!value.isArray())
        throw OrthancError(QStringLiteral("Malformed answer to %1").arg(what).toStdString());
    QStringList ids;
    for (const QJsonValue &id : value.toArray()) {
        if (id.isString() && OrthancService::isValidOrthancId(id.toString()))
            ids << id.toString();
        else
            qWarning() << "orthanc: skipped an instance with an unusable id";
    }
    return ids;
}

// The program's own presentation state of the image: its label, and an item
// of a ReferencedImageSequence inside ReferencedSeriesSequence naming it.
bool isOwnStateOfImage(const QJsonObject &tags, const QString &sopInstanceUid,
                       const QString &keepSopInstanceUid)
{
    if (tags.value(QLatin1String("ContentLabel")).toString() !=
        QLatin1String(OrthancService::ownContentLabel))
        return false;
    if (!keepSopInstanceUid.isEmpty() &&
        tags.value(QLatin1String("SOPInstanceUID")).toString() == keepSopInstanceUid)
        return false;
    for (const QJsonValue &series : tags.value(QLatin1String("ReferencedSeriesSequence")).toArray()) {
        const QJsonArray images =
            series.toObject().value(QLatin1String("ReferencedImageSequence")).toArray();
        for (const QJsonValue &image : images) {
            if (image.toObject().value(QLatin1String("ReferencedSOPInstanceUID")).toString() ==
                sopInstanceUid)
                return true;
        }
    }
    return false;
}

QString encoded(const QString &id)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}
}  // namespace

OrthancService::OrthancService(PacsServer server) : _server(std::move(server)) {}

bool OrthancService::isValidOrthancId(const QString &id)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f-]+$"));
    return pattern.match(id).hasMatch();
}

QUrl OrthancService::urlFor(const QString &path) const
{
    QUrl url = _server.orthancBaseUrl();
    if (!url.isValid() || url.host().isEmpty())
        throw OrthancError(QStringLiteral("Invalid Orthanc address %1:%2")
                               .arg(_server.host)
                               .arg(_server.httpPort)
                               .toStdString());
    // The path holds only fixed segments and percent-encoded ids.
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

QNetworkRequest OrthancService::request(const QString &path, int inactivityTimeoutMs) const
{
    QNetworkRequest req(urlFor(path));
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::SameOriginRedirectPolicy);
    req.setTransferTimeout(inactivityTimeoutMs);
    if (!_server.httpUsername.isEmpty()) {
        const QByteArray credentials = (_server.httpUsername + QLatin1Char(':') + _server.httpPassword).toUtf8();
        req.setRawHeader("Authorization", "Basic " + credentials.toBase64());
    }
    return req;
}

QCoro::Task<OrthancService::Response> OrthancService::finish(QNetworkReply *rawReply)
{
    std::unique_ptr<QNetworkReply, LaterDelete> reply(rawReply);
    co_await reply.get();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        throw OrthancError(QStringLiteral("Orthanc request %1 failed: %2")
                               .arg(reply->url().path(), reply->errorString())
                               .toStdString());
    }
    Response response;
    response.status = status.toInt();
    response.body = reply->readAll();
    // A 200 whose body broke off is no answer.
    if (response.status == 200 && reply->error() != QNetworkReply::NoError) {
        throw OrthancError(QStringLiteral("Orthanc request %1 failed: %2")
                               .arg(reply->url().path(), reply->errorString())
                               .toStdString());
    }
    co_return response;
}

QCoro::Task<OrthancService::Response> OrthancService::get(QString path)
{
    const QNetworkRequest req = request(path, _inactivityTimeoutMs);
    co_return co_await finish(networkAccess().get(req));
}

QCoro::Task<OrthancService::Response> OrthancService::deleteResource(QString path)
{
    const QNetworkRequest req = request(path, _inactivityTimeoutMs);
    co_return co_await finish(networkAccess().deleteResource(req));
}

QCoro::Task<bool> OrthancService::isAvailable()
{
    try {
        const QNetworkRequest req = request(QStringLiteral("/system"), availabilityTimeoutMs);
        QNetworkReply *reply = networkAccess().get(req);
        // The time-out covers the whole request, not only silences.
        QTimer::singleShot(availabilityTimeoutMs, reply, &QNetworkReply::abort);
        const Response response = co_await finish(reply);
        co_return response.status == 200;
    } catch (const std::exception &) {
    }
    co_return false;
}

QCoro::Task<QJsonArray> OrthancService::find(QString level, QJsonObject query)
{
    QNetworkRequest req = request(QStringLiteral("/tools/find"), _inactivityTimeoutMs);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QJsonObject body{{QStringLiteral("Level"), level},
                           {QStringLiteral("Query"), query},
                           {QStringLiteral("Expand"), false}};
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const Response response = co_await finish(networkAccess().post(req, bytes));
    if (response.status != 200) co_return QJsonArray();

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        throw OrthancError("Malformed answer to /tools/find");
    const QJsonArray ids = document.array();
    for (const QJsonValue &id : ids) {
        if (!id.isString()) throw OrthancError("Malformed answer to /tools/find");
    }
    co_return ids;
}

QCoro::Task<std::optional<QString>> OrthancService::_findResourceId(QString level, QJsonObject query)
{
    const QJsonArray ids = co_await find(level, query);
    if (ids.isEmpty()) co_return std::nullopt;
    co_return ids.first().toString();
}

QCoro::Task<QStringList> OrthancService::_findAllResourceIds(QString level, QJsonObject query)
{
    const QJsonArray ids = co_await find(level, query);
    QStringList out;
    for (const QJsonValue &id : ids) out << id.toString();
    co_return out;
}

QCoro::Task<bool> OrthancService::deleteFound(QString level, QString tag, QString value,
                                              QString pathPrefix)
{
    if (value.isEmpty()) {
        qWarning().noquote() << "orthanc: refused to delete a" << level << "with an empty" << tag;
        co_return false;
    }
    const QJsonObject query{{tag, value}};
    const std::optional<QString> id = co_await _findResourceId(level, query);
    if (!id) co_return false;
    if (!isValidOrthancId(*id)) {
        qWarning().noquote() << "orthanc: refused to delete a" << level << "with an unusable id";
        co_return false;
    }
    const QString path = pathPrefix + encoded(*id);

    // The find matches wildcards and may ignore case; only the resource whose
    // main tag is exactly the value asked for is deleted.
    const Response resource = co_await get(path);
    if (resource.status != 200) co_return false;
    const QJsonObject mainTags =
        parseObject(resource.body, path).value(QLatin1String("MainDicomTags")).toObject();
    if (mainTags.value(tag).toString() != value) {
        qWarning().noquote() << "orthanc: found" << level << "does not match exactly; not deleted";
        co_return false;
    }
    const Response deleted = co_await deleteResource(path);
    co_return deleted.status == 200;
}

QCoro::Task<bool> OrthancService::deletePatient(QString patientId)
{
    co_return co_await deleteFound(QStringLiteral("Patient"), QStringLiteral("PatientID"), patientId,
                                   QStringLiteral("/patients/"));
}

QCoro::Task<bool> OrthancService::deleteStudy(QString studyInstanceUid)
{
    co_return co_await deleteFound(QStringLiteral("Study"), QStringLiteral("StudyInstanceUID"),
                                   studyInstanceUid, QStringLiteral("/studies/"));
}

QCoro::Task<bool> OrthancService::deleteSeries(QString seriesInstanceUid)
{
    co_return co_await deleteFound(QStringLiteral("Series"), QStringLiteral("SeriesInstanceUID"),
                                   seriesInstanceUid, QStringLiteral("/series/"));
}

QCoro::Task<QStringList> OrthancService::downloadSeries(QString seriesInstanceUid, QString folder)
{
    const QJsonObject query{{QStringLiteral("SeriesInstanceUID"), seriesInstanceUid}};
    const std::optional<QString> seriesId = co_await _findResourceId(QStringLiteral("Series"), query);
    if (!seriesId) co_return QStringList();
    const QString seriesPath = QStringLiteral("/series/") + encoded(*seriesId);
    const Response series = co_await get(seriesPath);
    if (series.status != 200) co_return QStringList();
    const QStringList ids = instanceIds(parseObject(series.body, seriesPath), seriesPath);
    if (ids.isEmpty()) co_return QStringList();

    QDir().mkpath(folder);
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    QStringList written;
    for (const QString &id : ids) {
        const QString path = folder + QLatin1Char('/') + id + QStringLiteral(".dcm");
        if (canonicalFolder.isEmpty() ||
            QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath() != canonicalFolder)
            continue;
        // One instance failing, for whatever reason, does not stop the others.
        try {
            const Response file = co_await get(QStringLiteral("/instances/") + encoded(id) +
                                               QStringLiteral("/file"));
            if (file.status != 200) continue;
            QSaveFile out(path);
            if (out.open(QIODevice::WriteOnly) && out.write(file.body) == file.body.size() &&
                out.commit())
                written << path;
        } catch (const std::exception &error) {
            qWarning().noquote() << "orthanc: instance" << id << "not downloaded:" << error.what();
        }
    }
    co_return written;
}

QCoro::Task<int> OrthancService::deleteExistingGsps(QString studyInstanceUid, QString sopInstanceUid,
                                                    QString keepSopInstanceUid)
{
    int count = 0;
    QString failure;
    if (studyInstanceUid.isEmpty() || sopInstanceUid.isEmpty()) {
        // An empty UID would match every study or no image; nothing is deleted.
        gspsLog(QStringLiteral("Refused: empty Study or SOP Instance UID"));
        gspsLog(QStringLiteral("Total deleted: 0"));
        co_return 0;
    }
    try {
        const QJsonObject query{{QStringLiteral("StudyInstanceUID"), studyInstanceUid},
                                {QStringLiteral("Modality"), QStringLiteral("PR")}};
        const QStringList ids = co_await _findAllResourceIds(QStringLiteral("Instance"), query);
        gspsLog(QStringLiteral("Found %1 PR instances in study %2").arg(ids.size()).arg(studyInstanceUid));
        for (const QString &id : ids) {
            if (!isValidOrthancId(id)) continue;
            const QString instancePath = QStringLiteral("/instances/") + encoded(id);
            const Response tags = co_await get(instancePath + QStringLiteral("/simplified-tags"));
            if (tags.status != 200) {
                gspsLog(QStringLiteral("Failed to get tags for %1: %2").arg(id).arg(tags.status));
                continue;
            }
            if (!isOwnStateOfImage(parseObject(tags.body, instancePath), sopInstanceUid,
                                   keepSopInstanceUid))
                continue;
            const Response deleted = co_await deleteResource(instancePath);
            if (deleted.status == 200) {
                ++count;
                gspsLog(QStringLiteral("Deleted GSPS instance ") + id);
            } else {
                gspsLog(QStringLiteral("Failed to delete %1: %2").arg(id).arg(deleted.status));
            }
        }

        if (ids.isEmpty()) {
            gspsLog(QStringLiteral("Instance-level query returned 0, trying Series-level fallback"));
            const QStringList seriesIds = co_await _findAllResourceIds(QStringLiteral("Series"), query);
            gspsLog(QStringLiteral("Found %1 PR series").arg(seriesIds.size()));
            for (const QString &seriesId : seriesIds) {
                if (!isValidOrthancId(seriesId)) continue;
                const QString seriesPath = QStringLiteral("/series/") + encoded(seriesId);
                const Response series = co_await get(seriesPath);
                if (series.status != 200) continue;
                const QStringList instances = instanceIds(parseObject(series.body, seriesPath), seriesPath);
                for (const QString &id : instances) {
                    const QString instancePath = QStringLiteral("/instances/") + encoded(id);
                    const Response tags = co_await get(instancePath + QStringLiteral("/simplified-tags"));
                    if (tags.status != 200) continue;
                    if (!isOwnStateOfImage(parseObject(tags.body, instancePath), sopInstanceUid,
                                           keepSopInstanceUid))
                        continue;
                    const Response deleted = co_await deleteResource(instancePath);
                    if (deleted.status == 200) {
                        ++count;
                        gspsLog(QStringLiteral("Deleted GSPS instance %1 (via series fallback)").arg(id));
                    }
                }
            }
        }
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!failure.isNull()) gspsLog(QStringLiteral("Error during GSPS cleanup: ") + failure);
    gspsLog(QStringLiteral("Total deleted: %1").arg(count));
    co_return count;
}
