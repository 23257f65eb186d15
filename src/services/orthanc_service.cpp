/*
 * Talks to an Orthanc server over its REST API through the shared network manager. Each public
 * method copies the server record into a Target and hands it to a free coroutine in the anonymous
 * namespace. Every request is built by requestFor and run to its end by finish, which throws
 * OrthancError when no HTTP status came and otherwise returns status and body for the caller to
 * judge. Ids from /tools/find and series answers are checked with isValidOrthancId before they are
 * percent-encoded into paths. Deletions re-read the found resource to confirm an exact tag match,
 * downloads stream into a QSaveFile, and the presentation-state clean-up catches every error and
 * only logs and counts.
 */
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

using Target = OrthancService::Target;

namespace {
// Prefix of every clean-up log line, so those lines can be picked out of the debug output.
const QString gspsTag = QStringLiteral("[GSPS cleanup] ");

void gspsLog(const QString &line)
{
    qDebug().noquote() << gspsTag + line;
}

// Deleter for unique_ptr that calls deleteLater instead of delete, so a reply is freed by the
// event loop once the coroutine frame lets go of it, including when failed() throws.
struct LaterDelete {
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Throws OrthancError naming `what` when the body is not valid JSON or its top level is not an
// object.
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
    // A missing or null value gives an empty list, while any other non-array throws.
    if (value.isUndefined() || value.isNull()) return {};
    if (!value.isArray())
        throw OrthancError(QStringLiteral("Malformed answer to %1").arg(what).toStdString());
    QStringList ids;
    for (const QJsonValue &id : value.toArray()) {
        // Entries that are not strings or fail isValidOrthancId are dropped with a warning, so one
        // bad entry does not sink the series and callers may put the rest into paths directly.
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
    // The label is checked first, so a state without ownContentLabel is never deleted, whatever it
    // references.
    if (tags.value(QLatin1String("ContentLabel")).toString() !=
        QLatin1String(OrthancService::ownContentLabel))
        return false;
    // The state being kept is excluded even when it references the image, so a freshly stored
    // state survives its own clean-up.
    if (!keepSopInstanceUid.isEmpty() &&
        tags.value(QLatin1String("SOPInstanceUID")).toString() == keepSopInstanceUid)
        return false;
    // toArray on a missing or non-array value gives an empty array, so a state with no references
    // yields false. Example: a reference to image "1.2" matches only when sopInstanceUid is
    // exactly "1.2".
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
    // Valid ids are only lowercase hex digits and hyphens, which percent-encoding leaves
    // unchanged; the encoding still keeps any other character from forming a path separator.
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// status stays 0 only until finish fills it from a valid HTTP status.
struct Response {
    int status = 0;
    QByteArray body;
};

QUrl urlFor(const Target &t, const QString &path)
{
    QUrl url = t.server.orthancBaseUrl();
    // An invalid or host-less base URL throws before any request is sent.
    if (!url.isValid() || url.host().isEmpty())
        throw OrthancError(QStringLiteral("Invalid Orthanc address %1:%2")
                               .arg(t.server.host, QString::number(t.server.httpPort))
                               .toStdString());
    // The path holds only fixed segments and percent-encoded ids.
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

QNetworkRequest requestFor(const Target &t, const QString &path, int inactivityTimeoutMs)
{
    QNetworkRequest req(urlFor(t, path));
    // Same-origin redirects only, so the Authorization header is never carried to another host.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // The transfer time-out aborts the request after this long with no data moving, not after this
    // long in total.
    req.setTransferTimeout(inactivityTimeoutMs);
    // The header is sent only with a user name; the password may be empty. "user:pass" is UTF-8
    // encoded, then base64.
    if (!t.server.httpUsername.isEmpty()) {
        const QByteArray credentials = (t.server.httpUsername + QLatin1Char(':') + t.server.httpPassword).toUtf8();
        req.setRawHeader("Authorization", "Basic " + credentials.toBase64());
    }
    return req;
}

[[noreturn]] void failed(QNetworkReply *reply)
{
    // The message carries the URL path and Qt's error text, never the credentials.
    throw OrthancError(QStringLiteral("Orthanc request %1 failed: %2")
                           .arg(reply->url().path(), reply->errorString())
                           .toStdString());
}

// Runs the reply to its end; a status is a response, no status (a refused
// connection, a time-out) throws OrthancError.
QCoro::Task<Response> finish(QNetworkReply *rawReply)
{
    std::unique_ptr<QNetworkReply, LaterDelete> reply(rawReply);
    co_await reply.get();
    // No status attribute means no HTTP response arrived at all.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) failed(reply.get());
    Response response;
    response.status = status.toInt();
    // The body is read whatever the status; Qt also marks 4xx and 5xx replies as errors, so
    // callers decide by status, not by error().
    response.body = reply->readAll();
    // A 200 whose body broke off is no answer.
    if (response.status == 200 && reply->error() != QNetworkReply::NoError) failed(reply.get());
    co_return response;
}

// Target and path are taken by value so the coroutine frame owns its copies while it is suspended.
QCoro::Task<Response> get(Target t, QString path)
{
    const QNetworkRequest req = requestFor(t, path, t.inactivityTimeoutMs);
    co_return co_await finish(networkAccess().get(req));
}

QCoro::Task<Response> deleteResource(Target t, QString path)
{
    const QNetworkRequest req = requestFor(t, path, t.inactivityTimeoutMs);
    co_return co_await finish(networkAccess().deleteResource(req));
}

// Any failure, including an invalid address thrown by requestFor, ends as false rather than an
// exception.
QCoro::Task<bool> isAvailableOn(Target t)
{
    try {
        const QNetworkRequest req = requestFor(t, QStringLiteral("/system"), OrthancService::availabilityTimeoutMs);
        QNetworkReply *reply = networkAccess().get(req);
        // The time-out covers the whole request, not only silences.
        QTimer::singleShot(OrthancService::availabilityTimeoutMs, reply, &QNetworkReply::abort);
        const Response response = co_await finish(reply);
        co_return response.status == 200;
    } catch (const std::exception &) {
    }
    co_return false;
}

QCoro::Task<QJsonArray> find(Target t, QString level, QJsonObject query)
{
    QNetworkRequest req = requestFor(t, QStringLiteral("/tools/find"), t.inactivityTimeoutMs);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // With Expand false the answer is a plain array of Orthanc id strings.
    const QJsonObject body{{QStringLiteral("Level"), level},
                           {QStringLiteral("Query"), query},
                           {QStringLiteral("Expand"), false}};
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const Response response = co_await finish(networkAccess().post(req, bytes));
    // A non-200 status gives an empty array, so "not found" and "refused" look the same to
    // callers.
    if (response.status != 200) co_return QJsonArray();

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        throw OrthancError("Malformed answer to /tools/find");
    const QJsonArray ids = document.array();
    // Every element must be a string, which lets the callers below use toString without checks.
    for (const QJsonValue &id : ids) {
        if (!id.isString()) throw OrthancError("Malformed answer to /tools/find");
    }
    co_return ids;
}

QCoro::Task<std::optional<QString>> findResourceId(Target t, QString level, QJsonObject query)
{
    const QJsonArray ids = co_await find(t, level, query);
    // Only the first id is used, in the order the server returned them.
    if (ids.isEmpty()) co_return std::nullopt;
    co_return ids.first().toString();
}

QCoro::Task<QStringList> findAllResourceIds(Target t, QString level, QJsonObject query)
{
    const QJsonArray ids = co_await find(t, level, query);
    QStringList out;
    for (const QJsonValue &id : ids) out << id.toString();
    co_return out;
}

// Finds the resource by one tag, confirms the tag matches exactly, then deletes it; true only when
// the DELETE answers 200.
QCoro::Task<bool> deleteFound(Target t, QString level, QString tag, QString value, QString pathPrefix)
{
    // An empty value could match every resource of the level, so it is refused before any request.
    if (value.isEmpty()) {
        qWarning().noquote() << "orthanc: refused to delete a" << level << "with an empty" << tag;
        co_return false;
    }
    const QJsonObject query{{tag, value}};
    const std::optional<QString> id = co_await findResourceId(t, level, query);
    if (!id) co_return false;
    // The id goes into a URL path, so one that fails the check is never used.
    if (!OrthancService::isValidOrthancId(*id)) {
        qWarning().noquote() << "orthanc: refused to delete a" << level << "with an unusable id";
        co_return false;
    }
    const QString path = pathPrefix + encoded(*id);

    // The find matches wildcards and may ignore case; only the resource whose
    // main tag is exactly the value asked for is deleted.
    const Response resource = co_await get(t, path);
    if (resource.status != 200) co_return false;
    const QJsonObject mainTags =
        parseObject(resource.body, path).value(QLatin1String("MainDicomTags")).toObject();
    // Example: asking for PatientID "abc" may find a patient stored as "ABC"; its main tag
    // differs, so it is left in place.
    if (mainTags.value(tag).toString() != value) {
        qWarning().noquote() << "orthanc: found" << level << "does not match exactly; not deleted";
        co_return false;
    }
    const Response deleted = co_await deleteResource(t, path);
    co_return deleted.status == 200;
}

// GETs one instance's file and streams its body into path (replacing a file
// of that name only once the whole body came). False on any status but 200;
// a network or write error throws.
QCoro::Task<bool> downloadInstance(Target t, QString id, QString path, CancelToken cancel)
{
    const QNetworkRequest req =
        requestFor(t, QStringLiteral("/instances/") + encoded(id) + QStringLiteral("/file"), t.inactivityTimeoutMs);
    // The reply is owned from here and deleted later, also when failed() throws.
    std::unique_ptr<QNetworkReply, LaterDelete> reply(networkAccess().get(req));
    QNetworkReply *raw = reply.get();
    // The reply outlives this frame until its later delete; it must not call back into it.
    struct Unhook {
        QNetworkReply *reply;
        ~Unhook() { QObject::disconnect(reply, &QNetworkReply::readyRead, nullptr, nullptr); }
    };
    // Asks the token to abort the reply on cancellation, which also ends the co_await below.
    cancel.onCancel(raw, [raw] { raw->abort(); });
    // QSaveFile writes to a temporary file and replaces path only on commit; destruction without
    // commit leaves any existing file at path untouched.
    QSaveFile out(path);
    QString writeError;
    // Non-200 bodies are read and thrown away so nothing reaches the file. The file opens lazily
    // on the first 200 chunk; the first write error is kept and later chunks are skipped.
    const auto drain = [&] {
        if (raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
            raw->readAll();
            return;
        }
        if (!out.isOpen() && writeError.isEmpty() && !out.open(QIODevice::WriteOnly))
            writeError = out.errorString();
        const QByteArray chunk = raw->readAll();
        if (writeError.isEmpty() && out.write(chunk) != chunk.size()) writeError = out.errorString();
    };
    const Unhook unhook{raw};
    QObject::connect(raw, &QNetworkReply::readyRead, raw, drain);
    co_await raw;
    // A cancelled token throws even when the reply has already finished.
    cancel.throwIfCancelled();
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) failed(raw);
    // A non-200 status is checked before error(), since Qt reports 4xx and 5xx as errors too.
    if (status.toInt() != 200) co_return false;
    // A 200 whose transfer broke off throws; out is then not committed.
    if (raw->error() != QNetworkReply::NoError) failed(raw);
    // Picks up bytes still buffered that readyRead did not deliver.
    drain();
    // Opening here covers an empty body, so commit still creates an empty file.
    if (!out.isOpen() && writeError.isEmpty() && !out.open(QIODevice::WriteOnly)) writeError = out.errorString();
    if (writeError.isEmpty() && !out.commit()) writeError = out.errorString();
    if (!writeError.isEmpty())
        throw OrthancError(QStringLiteral("Cannot write %1: %2").arg(path, writeError).toStdString());
    co_return true;
}

// Deletes the program's presentation states that reference one image, looked up by study and
// modality PR; returns the number deleted and never throws.
QCoro::Task<int> deleteExistingGspsOn(Target t, QString studyInstanceUid, QString sopInstanceUid,
                                      QString keepSopInstanceUid)
{
    int count = 0;
    QString failure;
    // An empty UID would match every study or no image, so nothing is deleted.
    if (studyInstanceUid.isEmpty() || sopInstanceUid.isEmpty()) {
        // An empty UID would match every study or no image; nothing is deleted.
        gspsLog(QStringLiteral("Refused: empty Study or SOP Instance UID"));
        gspsLog(QStringLiteral("Total deleted: 0"));
        co_return 0;
    }
    // Any exception ends the whole clean-up; the deletions made so far still count and are
    // returned.
    try {
        const QJsonObject query{{QStringLiteral("StudyInstanceUID"), studyInstanceUid},
                                {QStringLiteral("Modality"), QStringLiteral("PR")}};
        const QStringList ids = co_await findAllResourceIds(t, QStringLiteral("Instance"), query);
        gspsLog(QStringLiteral("Found %1 PR instances in study %2").arg(QString::number(ids.size()), studyInstanceUid));
        for (const QString &id : ids) {
            // An unusable id is skipped silently rather than put into a path.
            if (!OrthancService::isValidOrthancId(id)) continue;
            const QString instancePath = QStringLiteral("/instances/") + encoded(id);
            const Response tags = co_await get(t, instancePath + QStringLiteral("/simplified-tags"));
            if (tags.status != 200) {
                gspsLog(QStringLiteral("Failed to get tags for %1: %2").arg(id, QString::number(tags.status)));
                continue;
            }
            // A malformed tags answer throws from parseObject and stops the clean-up for all
            // remaining instances.
            if (!isOwnStateOfImage(parseObject(tags.body, instancePath), sopInstanceUid,
                                   keepSopInstanceUid))
                continue;
            const Response deleted = co_await deleteResource(t, instancePath);
            if (deleted.status == 200) {
                ++count;
                gspsLog(QStringLiteral("Deleted GSPS instance ") + id);
            } else {
                gspsLog(QStringLiteral("Failed to delete %1: %2").arg(id, QString::number(deleted.status)));
            }
        }

        // The series-level search runs only when the instance-level search found nothing.
        if (ids.isEmpty()) {
            gspsLog(QStringLiteral("Instance-level query returned 0, trying Series-level fallback"));
            const QStringList seriesIds = co_await findAllResourceIds(t, QStringLiteral("Series"), query);
            gspsLog(QStringLiteral("Found %1 PR series").arg(seriesIds.size()));
            for (const QString &seriesId : seriesIds) {
                if (!OrthancService::isValidOrthancId(seriesId)) continue;
                const QString seriesPath = QStringLiteral("/series/") + encoded(seriesId);
                const Response series = co_await get(t, seriesPath);
                if (series.status != 200) continue;
                // instanceIds already drops unusable ids, so no further check is needed before
                // encoding.
                const QStringList instances = instanceIds(parseObject(series.body, seriesPath), seriesPath);
                for (const QString &id : instances) {
                    const QString instancePath = QStringLiteral("/instances/") + encoded(id);
                    const Response tags = co_await get(t, instancePath + QStringLiteral("/simplified-tags"));
                    if (tags.status != 200) continue;
                    if (!isOwnStateOfImage(parseObject(tags.body, instancePath), sopInstanceUid,
                                           keepSopInstanceUid))
                        continue;
                    const Response deleted = co_await deleteResource(t, instancePath);
                    // Failed deletes in this branch are not logged, only successful ones.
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
    // failure is only set in the catch, so an untouched QString means no error occurred.
    if (!failure.isNull()) gspsLog(QStringLiteral("Error during GSPS cleanup: ") + failure);
    gspsLog(QStringLiteral("Total deleted: %1").arg(count));
    co_return count;
}

// Resolves the series, lists its instances and downloads each to folder/<id>.dcm, returning the
// paths written.
QCoro::Task<QStringList> downloadSeriesOn(Target t, QString seriesInstanceUid, QString folder, CancelToken cancel)
{
    const QJsonObject query{{QStringLiteral("SeriesInstanceUID"), seriesInstanceUid}};
    const std::optional<QString> seriesId = co_await findResourceId(t, QStringLiteral("Series"), query);
    // The token is checked after every await, so a cancel during a look-up stops before the next
    // request.
    cancel.throwIfCancelled();
    if (!seriesId) co_return QStringList();
    const QString seriesPath = QStringLiteral("/series/") + encoded(*seriesId);
    const Response series = co_await get(t, seriesPath);
    cancel.throwIfCancelled();
    if (series.status != 200) co_return QStringList();
    const QStringList ids = instanceIds(parseObject(series.body, seriesPath), seriesPath);
    // With no instances the folder is never created.
    if (ids.isEmpty()) co_return QStringList();

    // mkpath alone is not enough: a file already at that path fails the isDir check.
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        throw OrthancError(QStringLiteral("Cannot create the folder %1").arg(folder).toStdString());
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    QStringList written;
    for (const QString &id : ids) {
        cancel.throwIfCancelled();
        const QString path = folder + QLatin1Char('/') + id + QStringLiteral(".dcm");
        // Each file must land directly inside the canonical folder; when the folder has no
        // canonical path, every instance is skipped.
        if (canonicalFolder.isEmpty() ||
            QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath() != canonicalFolder)
            continue;
        // One instance failing, for whatever reason, does not stop the others.
        bool ok = false;
        // Cancellation is rethrown; any other error is logged and only that instance is left out.
        try {
            ok = co_await downloadInstance(t, id, path, cancel);
        } catch (const OperationCancelled &) {
            throw;
        } catch (const std::exception &error) {
            qWarning().noquote() << "orthanc: instance" << id << "not downloaded:" << error.what();
        }
        cancel.throwIfCancelled();
        if (ok) written << path;
    }
    co_return written;
}
}  // namespace

OrthancService::OrthancService(PacsServer server) : _server(std::move(server)) {}

bool OrthancService::isValidOrthancId(const QString &id)
{
    // Nonempty strings of lowercase hex digits and hyphens only. Example: "1a2b-3c" passes, while
    // "../x" and "1A2B" fail.
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f-]+$"));
    return pattern.match(id).hasMatch();
}

QCoro::Task<bool> OrthancService::isAvailable() const
{
    // Each method passes a fresh Target copy, so the returned task never reads this object again.
    return isAvailableOn(target());
}

QCoro::Task<bool> OrthancService::deletePatient(QString patientId) const
{
    return deleteFound(target(), QStringLiteral("Patient"), QStringLiteral("PatientID"), std::move(patientId),
                       QStringLiteral("/patients/"));
}

QCoro::Task<bool> OrthancService::deleteStudy(QString studyInstanceUid) const
{
    return deleteFound(target(), QStringLiteral("Study"), QStringLiteral("StudyInstanceUID"),
                       std::move(studyInstanceUid), QStringLiteral("/studies/"));
}

QCoro::Task<bool> OrthancService::deleteSeries(QString seriesInstanceUid) const
{
    return deleteFound(target(), QStringLiteral("Series"), QStringLiteral("SeriesInstanceUID"),
                       std::move(seriesInstanceUid), QStringLiteral("/series/"));
}

QCoro::Task<QStringList> OrthancService::downloadSeries(QString seriesInstanceUid, QString folder,
                                                        CancelToken cancel) const
{
    return downloadSeriesOn(target(), std::move(seriesInstanceUid), std::move(folder), std::move(cancel));
}

QCoro::Task<int> OrthancService::deleteExistingGsps(QString studyInstanceUid, QString sopInstanceUid,
                                                    QString keepSopInstanceUid) const
{
    return deleteExistingGspsOn(target(), std::move(studyInstanceUid), std::move(sopInstanceUid),
                                std::move(keepSopInstanceUid));
}

QCoro::Task<std::optional<QString>> OrthancService::_findResourceId(QString level, QJsonObject query) const
{
    return findResourceId(target(), std::move(level), std::move(query));
}

QCoro::Task<QStringList> OrthancService::_findAllResourceIds(QString level, QJsonObject query) const
{
    return findAllResourceIds(target(), std::move(level), std::move(query));
}
