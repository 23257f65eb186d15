/*
 * Keeps the developer-mode switch for one run and checks PINs against the web service.
 * onVersionTap counts taps on the single instance and, through the DevModePrompts seam that the
 * shell sets, shows hints, the disabled message or the PIN dialog. _verifyPin posts the PIN as
 * JSON and reads a boolean answer. instance() creates the service lazily, and resetInstance()
 * replaces it with a fresh one.
 */
#include "services/dev_mode_service.h"

#include "services/network_access.h"

#include <QCoro/QCoroNetworkReply>
#include <QDebug>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace {
std::unique_ptr<DevModeService> &slot()
{
    static std::unique_ptr<DevModeService> service;
    return service;
}

struct LaterDelete {
    void operator()(QObject *object) const { object->deleteLater(); }
};
}  // namespace

// The base address comes from the build macro until setWebBaseUrl replaces it.
DevModeService::DevModeService() : _webBaseUrl(QStringLiteral(VELMORA_WEB_BASE_URL)) {}

DevModeService &DevModeService::instance()
{
    auto &service = slot();
    if (!service) service.reset(new DevModeService());
    return *service;
}

void DevModeService::resetInstance()
{
    slot().reset(new DevModeService());
}

QString DevModeService::hintText(int remaining)
{
    return QString::number(remaining) + QStringLiteral(" more tap") +
           (remaining == 1 ? QString() : QStringLiteral("s")) + QStringLiteral("\u2026");
}

void DevModeService::deactivate()
{
    active = false;
    tapCount = 0;
}

QCoro::Task<bool> DevModeService::onVersionTap(QPointer<QObject> context)
{
    // Taps are counted in both states; while the mode is active, the twelfth tap since activation
    // turns it off.
    tapCount += 1;
    if (active) {
        if (tapCount < tapsToSwitch) co_return false;
        deactivate();
        if (context && _prompts) _prompts->showDisabled(context);
        co_return true;
    }
    if (tapCount >= tapsToSwitch) {
        // The count is reset before the dialog, so a rejected PIN needs twelve new taps, and after
        // acceptance the count toward switching off starts from 0.
        tapCount = 0;
        // Without a page or prompts nothing is asked and the mode stays off.
        if (!context || !_prompts) co_return false;
        const bool accepted = co_await _prompts->showPinDialog(context);
        if (!accepted) co_return false;
        active = true;
        co_return true;
    }
    // Hints start at the seventh tap: 12 - 7 gives "5 more taps…", and the eleventh tap shows "1
    // more tap…".
    if (tapCount >= 7 && context && _prompts) _prompts->showHint(context, hintText(tapsToSwitch - tapCount));
    co_return false;
}

QCoro::Task<bool> DevModeService::_verifyPin(QString pin)
{
    if (pin.isEmpty()) co_return false;
    // QHostAddress built from a host name is null rather than loopback, so "localhost" has to be
    // matched by name as well.
    QUrl url = _webBaseUrl;
    // The PIN travels only encrypted; in the clear only to this machine itself.
    const bool loopback = QHostAddress(url.host()).isLoopback() ||
                          url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
    if (url.scheme() != QLatin1String("https") && !(url.scheme() == QLatin1String("http") && loopback)) {
        qWarning() << "developer mode: the PIN service is not reached over https; not sent";
        co_return false;
    }
    // Trailing slashes are removed before pinPath is appended: a base path "/app/" becomes
    // "/app/api/dev_pin.php", and an empty path gives "/api/dev_pin.php".
    QString base = url.path();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    url.setPath(base + pinPath);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A redirect is no answer: the PIN goes to this one address only.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QJsonObject body;
    body.insert(QStringLiteral("pin"), pin);
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    // The reply is freed through deleteLater when the coroutine ends, not deleted inside the
    // signal that resumed it.
    std::unique_ptr<QNetworkReply, LaterDelete> reply(networkAccess().post(request, payload));
    // The time-out covers the whole answer, so a service that trickles it
    // out slowly is cut off as well as one that sends nothing.
    QTimer deadline;
    deadline.setSingleShot(true);
    // Aborting makes the reply finish with an error, so a late answer falls through to false
    // below.
    QObject::connect(&deadline, &QTimer::timeout, reply.get(), &QNetworkReply::abort);
    deadline.start(_pinTimeoutMs);
    co_await reply.get();
    deadline.stop();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Both checks are needed: a redirect, which is not followed, shows as a non-200 status, and an
    // aborted reply shows as an error.
    if (status != 200 || reply->error() != QNetworkReply::NoError) co_return false;
    QJsonParseError error{};
    const QJsonDocument answer = QJsonDocument::fromJson(reply->readAll(), &error);
    if (error.error != QJsonParseError::NoError || !answer.isObject()) co_return false;
    const QJsonValue valid = answer.object().value(QStringLiteral("valid"));
    co_return valid.isBool() && valid.toBool();
}
