/*
 * Turns calls to a native DICOM plug-in over a method channel into typed coroutine tasks. Most
 * methods go through attempt, which catches a PlatformException into an Outcome. Each method then
 * picks how a failure surfaces: in-band failure text, an error map, nullopt, false, or a rethrow
 * for the query calls. A reply that did arrive is read with the strict channel_reply readers, so a
 * reply of the wrong kind throws ChannelTypeError instead of becoming a failure shape. TLS changes
 * run one at a time through a turn flag and a queue of waiters on the single shared instance.
 */
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"

#include "plugins/dcmtk_bridge/bridge_text.h"
#include "plugins/dcmtk_bridge/channel_reply.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

using namespace channel_reply;

namespace {

// The text a failure shape carries: the message, or the code when the plug-in
// sent none, so that a caller always has something to show.
QString messageOf(const PlatformException &e) { return e.message().value_or(e.code()); }

ChannelArgs peerArgs(const DicomPeer &peer)
{
    // The four peer fields go under the plug-in's key names; callers append their own entries
    // after these.
    return ChannelArgs{{QStringLiteral("serverHost"), peer.host},
                       {QStringLiteral("serverPort"), peer.port},
                       {QStringLiteral("aeTitle"), peer.aeTitle},
                       {QStringLiteral("calledAeTitle"), peer.calledAeTitle}};
}

ChannelArgs tlsArgs(const QString &caFile, const QString &certFile, const QString &keyFile)
{
    return ChannelArgs{{QStringLiteral("certFile"), certFile},
                       {QStringLiteral("keyFile"), keyFile},
                       {QStringLiteral("caFile"), caFile}};
}

// Converts to a QVariantList of QString so the channel receives a list of text, not a QStringList
// variant.
QVariantList textList(const QStringList &list)
{
    QVariantList out;
    out.reserve(list.size());
    for (const auto &s : list) out << s;
    return out;
}

QList<QVariantMap> mapsOf(const QVariant &reply, const QString &what)
{
    QList<QVariantMap> out;
    // The reply must be a list or this throws; items that are not maps become empty maps, so row i
    // still matches item i of the reply.
    for (const auto &item : requireList(reply, what)) out << (isMap(item) ? item.toMap() : QVariantMap());
    return out;
}

// A true-or-1 reply, for the TLS calls.
bool isTrueOrOne(const QVariant &reply)
{
    // Only a bool true or a qint64 1 counts; a text "true", an int 1 or a real 1.0 all give false.
    return (isFlag(reply) && reply.toBool()) || (isWhole(reply) && reply.toLongLong() == 1);
}

QString describe(const QVariant &value)
{
    if (isMap(value)) {
        // Bytes would flood the log; say how many there are instead.
        QVariantMap shown = value.toMap();
        // Example: a data entry of 2048 bytes is logged as "<2048 bytes>", while the other entries
        // keep their values.
        for (auto it = shown.begin(); it != shown.end(); ++it)
            if (isBytes(it.value()))
                it.value() = QStringLiteral("<%1 bytes>").arg(it.value().toByteArray().size());
        return QString::fromUtf8(
            QJsonDocument(QJsonObject::fromVariantMap(shown)).toJson(QJsonDocument::Compact));
    }
    // Values that are not maps are logged through QVariant::toString, which gives empty text for
    // kinds it cannot convert.
    return value.toString();
}

}  // namespace

QVariantMap DcmtkBridge::copiedOr(const Outcome &outcome, const QString &what,
                                  const std::function<QVariantMap(const QString &)> &failureMap)
{
    // A failure never reaches requireMap; the caller's failureMap builds the reply shape from the
    // message, or from the code when there is no message.
    if (outcome.failure) return failureMap(messageOf(*outcome.failure));
    // A successful reply is returned as the plug-in sent it, without picking fields, but it must
    // be a map.
    return requireMap(outcome.reply, what);
}

QCoro::Task<DcmtkBridge::Outcome> DcmtkBridge::attempt(QString method, std::optional<ChannelArgs> args)
{
    Outcome outcome;
    try {
        // Only PlatformException is caught; any other exception from the channel leaves this task.
        // On failure, reply stays an invalid variant.
        outcome.reply = co_await _channel.invokeMethod(method, std::move(args));
    } catch (const PlatformException &e) {
        outcome.failure = e;
    }
    co_return outcome;
}

QCoro::Task<QList<QVariantMap>> DcmtkBridge::rowsOrRethrow(QString method, ChannelArgs args,
                                                           QString logPrefix)
{
    const Outcome outcome = co_await attempt(method, std::move(args));
    if (outcome.failure) {
        // Logs the message alone, not messageOf, so a failure without a message logs just the
        // prefix.
        qDebug().noquote() << logPrefix + outcome.failure->message().value_or(QString());
        // The same exception is rethrown after logging, so query callers see the plug-in's code
        // and message unchanged.
        throw *outcome.failure;
    }
    co_return mapsOf(outcome.reply, method + QStringLiteral(" reply"));
}

DcmtkBridge &DcmtkBridge::instance()
{
    // A function-local static, built on first use; every caller shares its channel and its TLS
    // turn state.
    static DcmtkBridge bridge;
    return bridge;
}

QCoro::Task<QString> DcmtkBridge::loadDicomFile(QString filePath)
{
    const ChannelArgs args{{QStringLiteral("filePath"), filePath}};
    const Outcome outcome = co_await attempt(QStringLiteral("loadDicomFile"), args);
    const QVariant &reply = outcome.reply;
    const std::optional<PlatformException> &failure = outcome.failure;
    // A failure comes back as text in the BridgeText failure form, so callers must test it with
    // BridgeText::isFailure, not by catching.
    if (failure) co_return BridgeText::failure(messageOf(*failure));
    co_return requireText(reply, QStringLiteral("loadDicomFile reply"));
}

QCoro::Task<QVariantMap> DcmtkBridge::extractImage(QString filePath, qint64 frameIndex,
                                                   double windowCenter, double windowWidth)
{
    const ChannelArgs args{{QStringLiteral("filePath"), filePath},
                           {QStringLiteral("frameIndex"), frameIndex},
                           {QStringLiteral("windowCenter"), windowCenter},
                           {QStringLiteral("windowWidth"), windowWidth}};
    const Outcome outcome = co_await attempt(QStringLiteral("extractImage"), args);
    const QVariant &reply = outcome.reply;
    const std::optional<PlatformException> &failure = outcome.failure;
    if (failure) {
        // Unlike messageOf, a missing message falls back to a fixed text, not to the code; the log
        // line uses the message alone.
        const QString message = failure->message().value_or(QStringLiteral("Unknown extraction error"));
        qDebug().noquote() << QStringLiteral("Error extracting image: ") + failure->message().value_or(QString());
        co_return QVariantMap{{QStringLiteral("error"), message}};
    }
    const QVariantMap map = requireMap(reply, QStringLiteral("extractImage reply"));
    QVariantMap result;
    // Width and height are required qint64 values; either one missing or of another kind throws
    // ChannelTypeError.
    result.insert(QStringLiteral("width"), requireWhole(map.value(QStringLiteral("width")), QStringLiteral("width")));
    result.insert(QStringLiteral("height"), requireWhole(map.value(QStringLiteral("height")), QStringLiteral("height")));
    const auto data = optionalBytes(map, QStringLiteral("data"));
    // An absent data entry is stored as an invalid variant, so the key is always present in the
    // result.
    result.insert(QStringLiteral("data"), data ? QVariant(*data) : QVariant());
    // Example: a reply holding only width 512, height 512 and data yields samplesPerPixel 1,
    // bitsStored 8 and totalFrames 1. Keys not read here are dropped from the result.
    result.insert(QStringLiteral("samplesPerPixel"),
                  optionalWhole(map, QStringLiteral("samplesPerPixel")).value_or(1));
    result.insert(QStringLiteral("bitsStored"), optionalWhole(map, QStringLiteral("bitsStored")).value_or(8));
    result.insert(QStringLiteral("totalFrames"), optionalWhole(map, QStringLiteral("totalFrames")).value_or(1));
    co_return result;
}

QCoro::Task<QVariantMap> DcmtkBridge::buildMprVolume(QStringList filePaths, std::optional<qint64> buildId)
{
    ChannelArgs args{{QStringLiteral("filePaths"), textList(filePaths)}};
    // buildId is sent only when given, so a build without one has no id for cancelMprVolumeBuild.
    if (buildId) args.append(QStringLiteral("buildId"), *buildId);
    const Outcome outcome = co_await attempt(QStringLiteral("buildMprVolume"), args);
    const QVariant &reply = outcome.reply;
    const std::optional<PlatformException> &failure = outcome.failure;
    // The error map holds only the message; the success map is the plug-in's reply as sent.
    if (failure) co_return QVariantMap{{QStringLiteral("error"), messageOf(*failure)}};
    co_return requireMap(reply, QStringLiteral("buildMprVolume reply"));
}

QCoro::Task<QVariantMap> DcmtkBridge::getMprSlice(qint64 volumeId, qint64 plane, qint64 sliceIndex,
                                                  double windowCenter, double windowWidth)
{
    const ChannelArgs args{{QStringLiteral("volumeId"), volumeId},
                           {QStringLiteral("plane"), plane},
                           {QStringLiteral("sliceIndex"), sliceIndex},
                           {QStringLiteral("windowCenter"), windowCenter},
                           {QStringLiteral("windowWidth"), windowWidth}};
    const Outcome outcome = co_await attempt(QStringLiteral("getMprSlice"), args);
    const QVariant &reply = outcome.reply;
    const std::optional<PlatformException> &failure = outcome.failure;
    if (failure) co_return QVariantMap{{QStringLiteral("error"), messageOf(*failure)}};
    co_return requireMap(reply, QStringLiteral("getMprSlice reply"));
}

QCoro::Task<void> DcmtkBridge::cancelMprVolumeBuild(qint64 buildId)
{
    const ChannelArgs args{{QStringLiteral("buildId"), buildId}};
    // Calls the channel directly, so a PlatformException reaches the caller; the reply is ignored.
    co_await _channel.invokeMethod(QStringLiteral("cancelMprVolumeBuild"), args);
}

QCoro::Task<void> DcmtkBridge::freeMprVolume(qint64 volumeId)
{
    const ChannelArgs args{{QStringLiteral("volumeId"), volumeId}};
    co_await _channel.invokeMethod(QStringLiteral("freeMprVolume"), args);
}

QCoro::Task<std::optional<QVariantMap>> DcmtkBridge::renderMip(qint64 volumeId, double rotationX,
                                                               double rotationY,
                                                               double windowCenter,
                                                               double windowWidth)
{
    const ChannelArgs args{{QStringLiteral("volumeId"), volumeId},
                           {QStringLiteral("rotationX"), rotationX},
                           {QStringLiteral("rotationY"), rotationY},
                           {QStringLiteral("windowCenter"), windowCenter},
                           {QStringLiteral("windowWidth"), windowWidth}};
    // No attempt wrapper here: a PlatformException propagates, and only a none reply turns into
    // nullopt.
    const QVariant reply = co_await _channel.invokeMethod(QStringLiteral("renderMip"), args);
    if (isNone(reply)) co_return std::nullopt;
    co_return requireMap(reply, QStringLiteral("renderMip reply"));
}

QCoro::Task<std::optional<QVariantMap>> DcmtkBridge::renderVolume(qint64 volumeId, QString preset,
                                                                  bool preview, double rotationX,
                                                                  double rotationY,
                                                                  double windowCenter,
                                                                  double windowWidth)
{
    const ChannelArgs args{{QStringLiteral("volumeId"), volumeId},
                           {QStringLiteral("rotationX"), rotationX},
                           {QStringLiteral("rotationY"), rotationY},
                           {QStringLiteral("windowCenter"), windowCenter},
                           {QStringLiteral("windowWidth"), windowWidth},
                           {QStringLiteral("preset"), preset},
                           {QStringLiteral("preview"), preview}};
    const Outcome outcome = co_await attempt(QStringLiteral("renderVolume"), args);
    const QVariant &reply = outcome.reply;
    const std::optional<PlatformException> &failure = outcome.failure;
    if (failure) {
        // Logs the code and the message, then returns nullopt, which callers cannot tell apart
        // from a none reply.
        qDebug().noquote() << QStringLiteral("Error rendering volume: %1 %2")
                                  .arg(failure->code(), failure->message().value_or(QString()));
        co_return std::nullopt;
    }
    if (isNone(reply)) co_return std::nullopt;
    co_return requireMap(reply, QStringLiteral("renderVolume reply"));
}

QCoro::Task<std::optional<QVariantMap>> DcmtkBridge::extractVideo(QString dicomPath,
                                                                  QString outputPath)
{
    const ChannelArgs args{{QStringLiteral("dicomPath"), dicomPath},
                           {QStringLiteral("outputPath"), outputPath}};
    const Outcome outcome = co_await attempt(QStringLiteral("extractVideo"), args);
    const QVariant &reply = outcome.reply;
    const std::optional<PlatformException> &failure = outcome.failure;
    if (failure) {
        qDebug().noquote() << QStringLiteral("Error extracting video: ") + failure->message().value_or(QString());
        co_return std::nullopt;
    }
    // Only the three required fields are copied; a missing or wrong-kind field throws
    // ChannelTypeError.
    const QVariantMap map = requireMap(reply, QStringLiteral("extractVideo reply"));
    QVariantMap result;
    result.insert(QStringLiteral("outputPath"),
                  requireText(map.value(QStringLiteral("outputPath")), QStringLiteral("outputPath")));
    result.insert(QStringLiteral("mimeType"),
                  requireText(map.value(QStringLiteral("mimeType")), QStringLiteral("mimeType")));
    result.insert(QStringLiteral("fileSize"),
                  requireWhole(map.value(QStringLiteral("fileSize")), QStringLiteral("fileSize")));
    co_return result;
}

QCoro::Task<std::optional<QString>> DcmtkBridge::parseGsps(QString filePath)
{
    const ChannelArgs args{{QStringLiteral("filePath"), filePath}};
    const Outcome outcome = co_await attempt(QStringLiteral("parseGsps"), args);
    const QVariant &reply = outcome.reply;
    const std::optional<PlatformException> &failure = outcome.failure;
    // A failure and a none reply both give nullopt, and nothing is logged.
    if (failure || isNone(reply)) co_return std::nullopt;
    co_return requireText(reply, QStringLiteral("parseGsps reply"));
}

QCoro::Task<QString> DcmtkBridge::getDicomTag(QString filePath, QString tagName)
{
    const ChannelArgs args{{QStringLiteral("filePath"), filePath},
                           {QStringLiteral("tagName"), tagName}};
    const Outcome outcome = co_await attempt(QStringLiteral("getDicomTag"), args);
    const QVariant &reply = outcome.reply;
    const std::optional<PlatformException> &failure = outcome.failure;
    // A failed read yields the failure text; BridgeText::tagValue turns that into empty text for
    // identifier use.
    if (failure) co_return BridgeText::failure(messageOf(*failure));
    co_return requireText(reply, QStringLiteral("getDicomTag reply"));
}

QCoro::Task<QList<BadgeFacts>> DcmtkBridge::readBadgeFacts(QStringList filePaths)
{
    const ChannelArgs args{{QStringLiteral("filePaths"), textList(filePaths)}};
    const Outcome outcome = co_await attempt(QStringLiteral("readBadgeFacts"), args);
    // A failure produces results through BadgeFacts::allUnreadable with the path count and the
    // message; a reply is parsed against the paths by BadgeFacts::listFrom.
    if (outcome.failure) co_return BadgeFacts::allUnreadable(filePaths.size(), messageOf(*outcome.failure));
    co_return BadgeFacts::listFrom(outcome.reply, filePaths);
}

QCoro::Task<QVariantMap> DcmtkBridge::createGsps(QString sourceDicomPath, QString annotationsJson,
                                                 QString outputPath)
{
    const ChannelArgs args{{QStringLiteral("sourceDicomPath"), sourceDicomPath},
                           {QStringLiteral("annotationsJson"), annotationsJson},
                           {QStringLiteral("outputPath"), outputPath}};
    const Outcome outcome = co_await attempt(QStringLiteral("createGsps"), args);
    // A failure gives success false with the message; a success gives the plug-in's map unchanged.
    co_return copiedOr(outcome, QStringLiteral("createGsps reply"),
                       [](const QString &message) { return QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("error"), message}}; });
}

QCoro::Task<QVariantMap> DcmtkBridge::convertImageToDicom(
    QString imagePath, QString outputPath, QString patientId, QString patientName,
    QString studyDescription, QString seriesDescription, QString imageComments, QString modality,
    QString studyInstanceUID, qint64 instanceNumber, QString patientBirthDate)
{
    const ChannelArgs args{{QStringLiteral("imagePath"), imagePath},
                           {QStringLiteral("outputPath"), outputPath},
                           {QStringLiteral("patientId"), patientId},
                           {QStringLiteral("patientName"), patientName},
                           {QStringLiteral("patientBirthDate"), patientBirthDate},
                           {QStringLiteral("studyDescription"), studyDescription},
                           {QStringLiteral("seriesDescription"), seriesDescription},
                           {QStringLiteral("imageComments"), imageComments},
                           {QStringLiteral("modality"), modality},
                           {QStringLiteral("studyInstanceUID"), studyInstanceUID},
                           {QStringLiteral("seriesInstanceUID"), QString(QLatin1String(""))},
                           {QStringLiteral("instanceNumber"), instanceNumber}};
    const Outcome outcome = co_await attempt(QStringLiteral("convertImageToDicom"), args);
    co_return copiedOr(outcome, QStringLiteral("convertImageToDicom reply"),
                       [](const QString &message) { return QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("error"), message}}; });
}

StoreResult DcmtkBridge::storeResultOf(const QVariantMap &reply)
{
    StoreResult result;
    // Missing counts read as 0 and a missing message as empty text; a present value of the wrong
    // kind throws. Example: {successCount: 3} gives stored 3, failed 0.
    result.stored = channel_reply::optionalWhole(reply, QStringLiteral("successCount")).value_or(0);
    result.failed = channel_reply::optionalWhole(reply, QStringLiteral("failCount")).value_or(0);
    result.errorMessage = channel_reply::optionalText(reply, QStringLiteral("errorMessage")).value_or(QString());
    return result;
}

QCoro::Task<QVariantMap> DcmtkBridge::storeFiles(DicomPeer peer, QStringList filePaths)
{
    ChannelArgs args = peerArgs(peer);
    args.append(QStringLiteral("filePaths"), textList(filePaths));
    const Outcome outcome = co_await attempt(QStringLiteral("storeFiles"), args);
    // Here error is the whole number 1 and the message goes under errorMessage, not the text-error
    // shape used by the conversion calls.
    co_return copiedOr(outcome, QStringLiteral("storeFiles reply"),
                       [](const QString &message) { return QVariantMap{{QStringLiteral("error"), qint64(1)}, {QStringLiteral("errorMessage"), message}}; });
}

bool DcmtkBridge::TlsTurn::await_ready() noexcept
{
    // If the turn is free, the caller takes it and continues without suspending; if it is taken,
    // false sends the awaiter into its suspend step.
    if (bridge->_tlsTurnTaken) return false;
    bridge->_tlsTurnTaken = true;
    return true;
}

void DcmtkBridge::passTlsTurn()
{
    // With no one waiting, the flag is cleared so the next caller takes the turn at once.
    if (_tlsWaiters.isEmpty()) {
        _tlsTurnTaken = false;
        return;
    }
    // The turn goes straight to the next: no one can take it in between.
    _tlsWaiters.takeFirst().resume();
}

QCoro::Task<bool> DcmtkBridge::sendTlsCall(QString method, std::optional<ChannelArgs> args)
{
    // Calls the channel directly, so a PlatformException leaves this task; applyTls relies on
    // catching it.
    const QVariant reply = co_await _channel.invokeMethod(method, std::move(args));
    co_return isTrueOrOne(reply);
}

QCoro::Task<bool> DcmtkBridge::sendTls(PeerTls tls)
{
    // Enabled settings send setTlsConfig with the three files; anything else sends clearTlsConfig
    // with no arguments.
    if (tls.enabled)
        return sendTlsCall(QStringLiteral("setTlsConfig"), tlsArgs(tls.caFile, tls.certFile, tls.keyFile));
    return sendTlsCall(QStringLiteral("clearTlsConfig"), std::nullopt);
}

QCoro::Task<bool> DcmtkBridge::applyTls(PeerTls tls)
{
    // A bare change waits its turn too, so that it never falls between
    // another TLS call and the operation sent under it.
    co_await takeTlsTurn();
    bool applied = false;
    std::exception_ptr failure;
    // Every exception is caught so that the turn is always passed on; a throw that skipped
    // passTlsTurn would leave the flag set and block every later TLS call.
    try {
        QCoro::Task<bool> sent = sendTls(tls);
        applied = co_await sent;
    } catch (...) {
        failure = std::current_exception();
    }
    passTlsTurn();
    // The stored exception is rethrown only after the turn has moved on to the next waiter.
    if (failure) std::rethrow_exception(failure);
    co_return applied;
}

QCoro::Task<bool> DcmtkBridge::setTlsConfig(QString caFile, QString certFile, QString keyFile)
{
    return applyTls(PeerTls{true, caFile, certFile, keyFile});
}

QCoro::Task<bool> DcmtkBridge::clearTlsConfig()
{
    return applyTls(PeerTls{});
}

QCoro::Task<bool> DcmtkBridge::isTlsAvailable()
{
    // Direct call: a PlatformException propagates, and only true or 1 counts as available.
    const QVariant reply = co_await _channel.invokeMethod(QStringLiteral("isTlsAvailable"));
    co_return isTrueOrOne(reply);
}

QCoro::Task<bool> DcmtkBridge::testServerConnection(DicomPeer peer)
{
    std::optional<PlatformException> failure;
    QVariant reply;
    try {
        // Catches PlatformException itself rather than using attempt; the result is the same, a
        // logged failure and false.
        reply = co_await _channel.invokeMethod(QStringLiteral("testServerConnection"),
                                               peerArgs(peer));
    } catch (const PlatformException &e) {
        failure = e;
    }
    if (failure) {
        qDebug().noquote() << QStringLiteral("Error testing server connection: ") + failure->message().value_or(QString());
        co_return false;
    }
    // The success reply must be a bool; a whole-number 1, which isTrueOrOne would accept, throws
    // here.
    co_return requireFlag(reply, QStringLiteral("testServerConnection reply"));
}

QCoro::Task<QList<QVariantMap>> DcmtkBridge::queryPatients(DicomPeer peer, QString patientNameFilter)
{
    ChannelArgs args = peerArgs(peer);
    // The filter is sent only when non-empty; empty text sends no filter key at all.
    if (!patientNameFilter.isEmpty()) args.append(QStringLiteral("patientNameFilter"), patientNameFilter);
    co_return co_await rowsOrRethrow(QStringLiteral("queryPatients"), args, QStringLiteral("Error querying patients: "));
}

QCoro::Task<QList<QVariantMap>> DcmtkBridge::queryStudiesForPatient(DicomPeer peer, QString patientId)
{
    ChannelArgs args = peerArgs(peer);
    args.append(QStringLiteral("patientId"), patientId);
    // Rows come back as maps, or a PlatformException is logged and rethrown by rowsOrRethrow.
    co_return co_await rowsOrRethrow(QStringLiteral("queryStudiesForPatient"), args, QStringLiteral("Error querying studies: "));
}

QCoro::Task<QList<QVariantMap>> DcmtkBridge::querySeriesForStudy(DicomPeer peer, QString studyInstanceUID)
{
    ChannelArgs args = peerArgs(peer);
    args.append(QStringLiteral("studyInstanceUID"), studyInstanceUID);
    co_return co_await rowsOrRethrow(QStringLiteral("querySeriesForStudy"), args, QStringLiteral("Error querying series: "));
}

QCoro::Task<QList<QVariantMap>> DcmtkBridge::downloadInstancesViaCMove(DicomPeer peer, QString localStoragePath,
                                                                       QString seriesInstanceUID,
                                                                       QString studyInstanceUID)
{
    ChannelArgs args = peerArgs(peer);
    args.append(QStringLiteral("seriesInstanceUID"), seriesInstanceUID);
    args.append(QStringLiteral("localStoragePath"), localStoragePath);
    // studyInstanceUID is added only when non-empty, as in moveInstances.
    if (!studyInstanceUID.isEmpty()) args.append(QStringLiteral("studyInstanceUID"), studyInstanceUID);
    co_return co_await rowsOrRethrow(QStringLiteral("downloadInstancesViaCMove"), args, QStringLiteral("Error downloading instances via C-GET: "));
}

QCoro::Task<QVariantMap> DcmtkBridge::moveInstances(DicomPeer peer, QString localStoragePath,
                                                    QString seriesInstanceUID, QString studyInstanceUID)
{
    ChannelArgs args = peerArgs(peer);
    args.append(QStringLiteral("seriesInstanceUID"), seriesInstanceUID);
    args.append(QStringLiteral("localStoragePath"), localStoragePath);
    // The port comes from the bridge's moveScpPort member and is sent as qint64.
    args.append(QStringLiteral("moveSCPPort"), qint64(moveScpPort));
    if (!studyInstanceUID.isEmpty()) args.append(QStringLiteral("studyInstanceUID"), studyInstanceUID);
    const Outcome outcome = co_await attempt(QStringLiteral("moveInstances"), args);
    // Same failure shape as storeFiles: error 1 with errorMessage.
    co_return copiedOr(outcome, QStringLiteral("moveInstances reply"),
                       [](const QString &message) { return QVariantMap{{QStringLiteral("error"), qint64(1)}, {QStringLiteral("errorMessage"), message}}; });
}

QCoro::Task<QVariantMap> DcmtkBridge::startStoreSCP(QString aeTitle, qint64 port, QString storageDir)
{
    const ChannelArgs args{{QStringLiteral("port"), port},
                           {QStringLiteral("aeTitle"), aeTitle},
                           {QStringLiteral("storageDir"), storageDir}};
    const Outcome outcome = co_await attempt(QStringLiteral("startStoreSCP"), args);
    // On failure, started is false and error holds the message.
    co_return copiedOr(outcome, QStringLiteral("startStoreSCP reply"),
                       [](const QString &message) { return QVariantMap{{QStringLiteral("started"), false}, {QStringLiteral("error"), message}}; });
}

QCoro::Task<QVariantMap> DcmtkBridge::stopStoreSCP()
{
    const Outcome outcome = co_await attempt(QStringLiteral("stopStoreSCP"));
    co_return copiedOr(outcome, QStringLiteral("stopStoreSCP reply"),
                       [](const QString &message) { return QVariantMap{{QStringLiteral("stopped"), false}, {QStringLiteral("error"), message}}; });
}

QCoro::Task<QVariantMap> DcmtkBridge::getStoreSCPStatus()
{
    const Outcome outcome = co_await attempt(QStringLiteral("getStoreSCPStatus"));
    // On failure, running is the whole number 0, which isRunning reads as not running.
    co_return copiedOr(outcome, QStringLiteral("getStoreSCPStatus reply"),
                       [](const QString &message) { return QVariantMap{{QStringLiteral("running"), qint64(0)}, {QStringLiteral("error"), message}}; });
}

bool DcmtkBridge::isRunning(const QVariantMap &status)
{
    // Deliberately lenient, unlike the strict readers: it accepts a bool, a nonzero whole or real,
    // or the text "1" or "true" in any case. Example: "TRUE" and 2 give true, while "yes", a
    // missing key or a map give false.
    const QVariant running = status.value(QStringLiteral("running"));
    if (isFlag(running)) return running.toBool();
    if (isWhole(running)) return running.toLongLong() != 0;
    if (isReal(running)) return running.toDouble() != 0.0;
    if (isText(running)) {
        const QString text = running.toString();
        return text == QLatin1String("1") || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }
    return false;
}

QString DcmtkBridge::formatStatusCode(qint64 status)
{
    // Uppercase hex padded to four digits, with longer values kept whole. Example: 1 gives
    // "0x0001", 42752 gives "0xA700", 74565 gives "0x12345".
    return QStringLiteral("0x") + QString::number(status, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

QCoro::Task<QVariantMap> DcmtkBridge::createPatient(DicomPeer peer, QString birthDate, QString patientId,
                                                    QString patientName, QString sex)
{
    ChannelArgs args = peerArgs(peer);
    args.append(QStringLiteral("patientId"), patientId);
    args.append(QStringLiteral("patientName"), patientName);
    args.append(QStringLiteral("birthDate"), birthDate);
    args.append(QStringLiteral("sex"), sex);
    // comments is always sent as empty text, and birthDate and sex are passed through as given.
    args.append(QStringLiteral("comments"), QString(QLatin1String("")));
    qDebug().noquote() << QStringLiteral("createPatient: %1:%2 patientId %3")
                              .arg(peer.host).arg(peer.port).arg(patientId);
    const Outcome outcome = co_await attempt(QStringLiteral("createPatient"), args);
    const QVariant &reply = outcome.reply;
    const std::optional<PlatformException> &failure = outcome.failure;
    if (failure) {
        qDebug().noquote() << QStringLiteral("createPatient failed: ") + messageOf(*failure);
        co_return QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("error"), messageOf(*failure)}};
    }
    // The reply must be a map; it is logged in full, with bytes shown as counts, before the
    // optional fields are checked.
    const QVariantMap result = requireMap(reply, QStringLiteral("createPatient reply"));
    qDebug().noquote() << QStringLiteral("createPatient reply: ") + describe(result);
    // A warning or rspStatusCode of the wrong kind throws ChannelTypeError after the reply has
    // been logged; an empty warning is not logged.
    if (const auto warning = optionalText(result, QStringLiteral("warning")); warning && !warning->isEmpty())
        qDebug().noquote() << QStringLiteral("createPatient warning: ") + *warning;
    if (const auto status = optionalWhole(result, QStringLiteral("rspStatusCode")))
        qDebug().noquote() << QStringLiteral("createPatient rspStatusCode: ") + formatStatusCode(*status);
    co_return result;
}

QCoro::Task<QVariantMap> DcmtkBridge::uploadImage(DicomPeer peer, QString imagePath, QString patientBirthDate,
                                                  QString patientId, QString patientName,
                                                  QString seriesDescription, QString studyDescription,
                                                  QString studyInstanceUID, qint64 instanceNumber,
                                                  QString seriesInstanceUID)
{
    ChannelArgs args = peerArgs(peer);
    args.append(QStringLiteral("patientId"), patientId);
    args.append(QStringLiteral("imagePath"), imagePath);
    args.append(QStringLiteral("patientName"), patientName);
    args.append(QStringLiteral("patientBirthDate"), patientBirthDate);
    args.append(QStringLiteral("studyDescription"), studyDescription);
    args.append(QStringLiteral("seriesDescription"), seriesDescription);
    args.append(QStringLiteral("imageComments"), QString(QLatin1String("")));
    // Modality is fixed to "SC" and imageComments sent empty, whatever the caller's image is.
    args.append(QStringLiteral("modality"), QStringLiteral("SC"));
    args.append(QStringLiteral("studyInstanceUID"), studyInstanceUID);
    args.append(QStringLiteral("seriesInstanceUID"), seriesInstanceUID);
    args.append(QStringLiteral("instanceNumber"), instanceNumber);
    qDebug().noquote() << QStringLiteral("uploadImage: %1:%2 patientId %3 image %4 instance %5")
                              .arg(peer.host).arg(peer.port).arg(patientId, imagePath)
                              .arg(instanceNumber);
    const Outcome outcome = co_await attempt(QStringLiteral("uploadImage"), args);
    const QVariant &reply = outcome.reply;
    const std::optional<PlatformException> &failure = outcome.failure;
    if (failure) {
        qDebug().noquote() << QStringLiteral("uploadImage failed: ") + messageOf(*failure);
        co_return QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("error"), messageOf(*failure)}};
    }
    const QVariantMap result = requireMap(reply, QStringLiteral("uploadImage reply"));
    qDebug().noquote() << QStringLiteral("uploadImage reply: ") + describe(result);
    co_return result;
}

QCoro::Task<QVariantMap> DcmtkBridge::uploadVideo(DicomPeer peer, QString patientBirthDate, QString patientId,
                                                  QString patientName, QString seriesDescription,
                                                  QString studyDescription, QString videoPath)
{
    ChannelArgs args = peerArgs(peer);
    args.append(QStringLiteral("patientId"), patientId);
    args.append(QStringLiteral("videoPath"), videoPath);
    args.append(QStringLiteral("patientName"), patientName);
    args.append(QStringLiteral("patientBirthDate"), patientBirthDate);
    args.append(QStringLiteral("studyDescription"), studyDescription);
    args.append(QStringLiteral("seriesDescription"), seriesDescription);
    args.append(QStringLiteral("imageComments"), QString(QLatin1String("")));
    args.append(QStringLiteral("modality"), QStringLiteral("SC"));
    const Outcome outcome = co_await attempt(QStringLiteral("uploadVideo"), args);
    const QVariant &reply = outcome.reply;
    const std::optional<PlatformException> &failure = outcome.failure;
    if (failure) {
        // The log uses the message alone, while the returned error uses messageOf, which falls
        // back to the code. Unlike the image uploads, a successful reply is not logged.
        qDebug().noquote() << QStringLiteral("Error uploading video: ") + failure->message().value_or(QString());
        co_return QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("error"), messageOf(*failure)}};
    }
    co_return requireMap(reply, QStringLiteral("uploadVideo reply"));
}

QCoro::Task<QVariantMap> DcmtkBridge::uploadMultiframe(DicomPeer peer, QString imageComments,
                                                       QStringList imagePaths, QString patientBirthDate,
                                                       QString patientId, QString patientName,
                                                       QString seriesDescription, QString seriesInstanceUID,
                                                       QString studyDescription, QString studyInstanceUID)
{
    ChannelArgs args = peerArgs(peer);
    args.append(QStringLiteral("patientId"), patientId);
    args.append(QStringLiteral("imagePaths"), textList(imagePaths));
    args.append(QStringLiteral("patientName"), patientName);
    args.append(QStringLiteral("patientBirthDate"), patientBirthDate);
    args.append(QStringLiteral("studyDescription"), studyDescription);
    args.append(QStringLiteral("seriesDescription"), seriesDescription);
    // Unlike uploadImage and uploadVideo, the caller's imageComments are sent.
    args.append(QStringLiteral("imageComments"), imageComments);
    args.append(QStringLiteral("modality"), QStringLiteral("SC"));
    args.append(QStringLiteral("studyInstanceUID"), studyInstanceUID);
    args.append(QStringLiteral("seriesInstanceUID"), seriesInstanceUID);
    qDebug().noquote() << QStringLiteral("uploadMultiframe: %1:%2 patientId %3 pictures %4")
                              .arg(peer.host).arg(peer.port).arg(patientId).arg(imagePaths.size());
    const Outcome outcome = co_await attempt(QStringLiteral("uploadMultiframe"), args);
    const QVariant &reply = outcome.reply;
    const std::optional<PlatformException> &failure = outcome.failure;
    if (failure) {
        qDebug().noquote() << QStringLiteral("uploadMultiframe failed: ") + messageOf(*failure);
        co_return QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("error"), messageOf(*failure)}};
    }
    const QVariantMap result = requireMap(reply, QStringLiteral("uploadMultiframe reply"));
    qDebug().noquote() << QStringLiteral("uploadMultiframe reply: ") + describe(result);
    co_return result;
}
