/*
 * Checks a JSON feed over HTTP for a newer release of the running program on this platform.
 * fetchUpdate builds the feed address from baseUrl() and fetches it under a deadline and a size
 * cap. It hands the body to readFeed and returns the entry only when _isNewerVersion finds it
 * newer than the running version and build. A network or feed failure is logged and yields no
 * update; an answer other than 200 also yields none, without a log line. Base URL, timeout and
 * build text live in file-local globals that the setters override and resetForTests clears.
 */
#include "services/app_update_checker.h"

#include "services/network_access.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QTimer>

#include <cmath>
#include <limits>
#include <memory>

#ifndef VELMORA_WEB_BASE_URL
// Compile-time defaults, each used only when the build does not define it.
#define VELMORA_WEB_BASE_URL "https://velmora.app"
#endif
#ifndef VELMORA_BUILD_NUMBER
#define VELMORA_BUILD_NUMBER "0"
#endif
#ifndef VELMORA_VERSION
#define VELMORA_VERSION "0.0.0"
#endif

namespace {
// Overrides set by the setters; unset or empty means the built-in default.
QUrl g_baseUrl;
std::optional<std::chrono::milliseconds> g_timeout;
std::optional<QString> g_buildText;

struct LaterDelete {
    void operator()(QObject *object) const
    {
        // deleteLater defers deletion to the event loop, so the reply is not deleted while it is
        // still delivering a signal.
        if (object) object->deleteLater();
    }
};

// What the reply's watchers saw; shared so that a late signal never reaches
// a finished coroutine's frame.
struct FetchWatch {
    bool timedOut = false;
    bool tooLarge = false;
};

QString jsonTypeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool: return QStringLiteral("a flag");
    case QJsonValue::Double: return QStringLiteral("a number");
    case QJsonValue::String: return QStringLiteral("a text");
    case QJsonValue::Array: return QStringLiteral("a list");
    case QJsonValue::Object: return QStringLiteral("an object");
    default: return QStringLiteral("nothing");
    }
}

// Example: a text under build gives the entry path followed by ".build is a text, not a number".
[[noreturn]] void wrongType(const QString &path, const QString &wanted, const QJsonValue &value)
{
    throw AppUpdateFeedError(path + QStringLiteral(" is ") + jsonTypeName(value) + QStringLiteral(", not ") +
                             wanted);
}

// JSON null counts as absent, as for an optional value.
bool isAbsent(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

std::optional<QJsonObject> optionalObject(const QJsonObject &parent, const QString &key, const QString &path)
{
    const QJsonValue value = parent.value(key);
    if (isAbsent(value)) return std::nullopt;
    if (!value.isObject()) wrongType(path, QStringLiteral("an object"), value);
    return value.toObject();
}

std::optional<QString> optionalText(const QJsonObject &entry, const QString &key, const QString &path)
{
    const QJsonValue value = entry.value(key);
    if (isAbsent(value)) return std::nullopt;
    if (!value.isString()) wrongType(path + QLatin1Char('.') + key, QStringLiteral("a text"), value);
    return value.toString();
}

std::optional<qint64> optionalWhole(const QJsonObject &entry, const QString &key, const QString &path)
{
    const QJsonValue value = entry.value(key);
    if (isAbsent(value)) return std::nullopt;
    if (!value.isDouble()) wrongType(path + QLatin1Char('.') + key, QStringLiteral("a number"), value);
    // The fraction is dropped toward zero, so 12.9 gives 12 and -3.7 gives -3; anything beyond the
    // 32-bit range, or not finite, is an error.
    const double number = std::trunc(value.toDouble());
    if (!std::isfinite(number) || std::fabs(number) > double(std::numeric_limits<qint32>::max()))
        throw AppUpdateFeedError(path + QLatin1Char('.') + key + QStringLiteral(" is out of range"));
    return qint64(number);
}

QList<qint64> versionParts(const QString &version)
{
    QList<qint64> parts;
    // A dot-separated part that is not a whole number counts as 0, and short versions are padded:
    // "2.10" gives 2, 10, 0 and "1.x.3" gives 1, 0, 3.
    const QStringList texts = version.split(QLatin1Char('.'));
    for (const QString &text : texts) {
        bool ok = false;
        const qint64 part = text.toLongLong(&ok);
        parts.append(ok ? part : 0);
    }
    while (parts.size() < 3) parts.append(0);
    return parts;
}
}  // namespace

bool AppUpdateChecker::_isNewerVersion(const QString &runningVersion, qint64 runningBuild,
                                       const QString &publishedVersion, qint64 publishedBuild)
{
    const QList<qint64> running = versionParts(runningVersion);
    const QList<qint64> published = versionParts(publishedVersion);
    // Only the first three parts are compared, left to right, and the first difference decides;
    // the build breaks a tie. Example: published 2.3.1 build 41 is newer than running 2.3.1 build
    // 40, while published 2.2.9 is not newer, whatever its build.
    for (int i = 0; i < 3; ++i) {
        if (published.at(i) > running.at(i)) return true;
        if (published.at(i) < running.at(i)) return false;
    }
    return publishedBuild > runningBuild;
}

std::optional<AppUpdateInfo> AppUpdateChecker::readFeed(const QByteArray &body, const QString &platform)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // A malformed body or a non-object top level throws, but a missing program or platform entry
    // is no error and just means no update.
    if (parseError.error != QJsonParseError::NoError)
        throw AppUpdateFeedError(QStringLiteral("the feed is not JSON: ") + parseError.errorString());
    if (!document.isObject()) throw AppUpdateFeedError(QStringLiteral("the feed is not a JSON object"));

    const QString programPath = QStringLiteral("velmora");
    const std::optional<QJsonObject> program = optionalObject(document.object(), programPath, programPath);
    if (!program) return std::nullopt;
    const QString entryPath = programPath + QLatin1Char('.') + platform;
    const std::optional<QJsonObject> entry = optionalObject(*program, platform, entryPath);
    if (!entry) return std::nullopt;

    AppUpdateInfo info;
    info.runningVersion = runningVersion();
    info.runningBuild = runningBuild();
    // Every value is read before any stop, so a wrong type always fails.
    const std::optional<QString> version = optionalText(*entry, QStringLiteral("version"), entryPath);
    const std::optional<qint64> build = optionalWhole(*entry, QStringLiteral("build"), entryPath);
    const std::optional<QString> notes = optionalText(*entry, QStringLiteral("releaseNotes"), entryPath);
    const std::optional<QString> download = optionalText(*entry, QStringLiteral("downloadUrl"), entryPath);
    const std::optional<QString> deb = optionalText(*entry, QStringLiteral("debUrl"), entryPath);
    const std::optional<QString> rpm = optionalText(*entry, QStringLiteral("rpmUrl"), entryPath);

    // Without a published version the running one is used, so only a higher build counts as newer.
    info.version = version.value_or(info.runningVersion);
    info.build = build.value_or(0);
    info.releaseNotes = notes.value_or(QString());
    info.downloadUrl = download.value_or(QString());
    info.debUrl = deb.value_or(QString());
    info.rpmUrl = rpm.value_or(QString());
    // An entry without a download address offers nothing to open, so it counts as no update.
    if (info.downloadUrl.isEmpty()) return std::nullopt;
    return info;
}

QCoro::Task<std::optional<AppUpdateInfo>> AppUpdateChecker::fetchUpdate()
{
    QString failure;
    try {
        QUrl url = baseUrl();
        QString path = url.path();
        while (path.endsWith(QLatin1Char('/'))) path.chop(1);
        url.setPath(path + feedPath);
        QNetworkRequest request(url);
        // A redirect may not move from https to http, and at most five redirects are followed.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setMaximumRedirectsAllowed(5);

        // LaterDelete releases the reply on every exit from this coroutine, a throw included.
        std::unique_ptr<QNetworkReply, LaterDelete> reply(networkAccess().get(request));
        auto watch = std::make_shared<FetchWatch>();
        QNetworkReply *raw = reply.get();
        // The limit covers the whole request, not only silences.
        QTimer::singleShot(timeout(), raw, [raw, watch] {
            watch->timedOut = true;
            raw->abort();
        });
        const auto capBody = [raw, watch] {
            const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
            // Checked when headers arrive, against the announced Content-Length, and as data comes
            // in, against what is buffered, so an oversized answer stops early even without a
            // length header.
            if (raw->bytesAvailable() > maxFeedBytes || (length.isValid() && length.toLongLong() > maxFeedBytes)) {
                watch->tooLarge = true;
                raw->abort();
            }
        };
        QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, capBody);
        QObject::connect(raw, &QIODevice::readyRead, raw, capBody);

        // Resumes when the reply finishes, which an abort from the timer or the size check also
        // brings about.
        co_await raw;

        if (watch->timedOut) {
            failure = QStringLiteral("no answer within %1 ms").arg(timeout().count());
        } else if (watch->tooLarge) {
            failure = QStringLiteral("the answer is larger than %1 bytes").arg(maxFeedBytes);
        } else {
            const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // No HTTP status means no response came at all, as after a failed connection.
            if (!status.isValid()) {
                failure = raw->errorString();
            } else if (status.toInt() != 200) {
                // A non-200 answer counts as no update and is not logged.
                co_return std::nullopt;
            } else if (raw->error() != QNetworkReply::NoError) {
                failure = raw->errorString();  // a 200 whose body broke off
            } else {
                const QByteArray body = raw->readAll();
                std::optional<AppUpdateInfo> info = readFeed(body, platformKey());
                if (!info) co_return std::nullopt;
                // Both sides of the comparison come from readFeed, which fills in the running
                // version and build.
                if (!_isNewerVersion(info->runningVersion, info->runningBuild, info->version, info->build))
                    co_return std::nullopt;
                co_return info;
            }
        }
    } catch (const AppUpdateFeedError &error) {
        failure = error.message();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // Every failure ends here and is logged at debug level; the caller only sees no update.
    qDebug().noquote() << QStringLiteral("Update check failed: ") + failure;
    co_return std::nullopt;
}

bool AppUpdateChecker::isOpenableDownload(const QString &url)
{
    // Example: an http address, or an https address without a host, is refused.
    const QUrl parsed(url, QUrl::StrictMode);
    // Addresses from the network open only over https.
    return parsed.isValid() && parsed.scheme() == QLatin1String("https") && !parsed.host().isEmpty();
}

QString AppUpdateChecker::platformKey()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

QString AppUpdateChecker::runningVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    // The application's version wins when set; otherwise the compiled version is used.
    return version.isEmpty() ? QStringLiteral(VELMORA_VERSION) : version;
}

qint64 AppUpdateChecker::runningBuild()
{
    // An override text wins over the compiled build number.
    return parseBuildNumber(g_buildText.value_or(QStringLiteral(VELMORA_BUILD_NUMBER)));
}

qint64 AppUpdateChecker::parseBuildNumber(const QString &text)
{
    bool ok = false;
    // Surrounding spaces are ignored: " 57 " gives 57, while "57a" or empty text gives 0.
    const qint64 build = text.trimmed().toLongLong(&ok);
    return ok ? build : 0;
}

QUrl AppUpdateChecker::baseUrl()
{
    // The override is used only when it is valid and non-empty, so the empty QUrl that
    // resetForTests sets restores the default.
    if (g_baseUrl.isValid() && !g_baseUrl.isEmpty()) return g_baseUrl;
    return QUrl(QStringLiteral(VELMORA_WEB_BASE_URL));
}

void AppUpdateChecker::setBaseUrl(const QUrl &url)
{
    g_baseUrl = url;
}

std::chrono::milliseconds AppUpdateChecker::timeout()
{
    return g_timeout.value_or(defaultTimeout);
}

void AppUpdateChecker::setTimeout(std::chrono::milliseconds timeout)
{
    g_timeout = timeout;
}

void AppUpdateChecker::setRunningBuildText(const std::optional<QString> &text)
{
    // Passing std::nullopt goes back to the compiled build number.
    g_buildText = text;
}

void AppUpdateChecker::resetForTests()
{
    g_baseUrl = QUrl();
    g_timeout.reset();
    g_buildText.reset();
}
