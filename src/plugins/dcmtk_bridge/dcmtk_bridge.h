#pragma once

// The one object through which every call of the native DICOM plug-in goes.
// Each operation sends one call on the channel "dcmtk_bridge" with its keys in
// a fixed order and turns the reply into the result the pages read. Only
// platform errors are ever caught, and only where an operation says so; a
// reply of the wrong kind reaches the caller as a ChannelTypeError.

#include "models/badge_facts_reply.h"
#include "models/dicom_peer.h"
#include "models/pacs_results.h"
#include "plugins/dcmtk_bridge/method_channel.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

class DcmtkBridge {
public:
    static constexpr const char *channelName = "dcmtk_bridge";
    static constexpr int moveScpPort = 11113;

    static DcmtkBridge &instance();

    // Files, frames, volumes and presentation states.
    QCoro::Task<QString> loadDicomFile(QString filePath);
    QCoro::Task<QVariantMap> extractImage(QString filePath, qint64 frameIndex = 0,
                                          double windowCenter = 0.0, double windowWidth = 0.0);
    // A build given an id stops at its next slice once cancelMprVolumeBuild
    // names that id; it then answers {error}.
    QCoro::Task<QVariantMap> buildMprVolume(QStringList filePaths, std::optional<qint64> buildId = std::nullopt);
    QCoro::Task<void> cancelMprVolumeBuild(qint64 buildId);
    QCoro::Task<QVariantMap> getMprSlice(qint64 volumeId, qint64 plane, qint64 sliceIndex,
                                         double windowCenter, double windowWidth);
    QCoro::Task<void> freeMprVolume(qint64 volumeId);
    QCoro::Task<std::optional<QVariantMap>> renderMip(qint64 volumeId, double rotationX,
                                                      double rotationY, double windowCenter,
                                                      double windowWidth);
    QCoro::Task<std::optional<QVariantMap>> renderVolume(qint64 volumeId, QString preset,
                                                         bool preview, double rotationX,
                                                         double rotationY, double windowCenter,
                                                         double windowWidth);
    QCoro::Task<std::optional<QVariantMap>> extractVideo(QString dicomPath, QString outputPath);
    QCoro::Task<std::optional<QString>> parseGsps(QString filePath);
    QCoro::Task<QString> getDicomTag(QString filePath, QString tagName);
    // What the local files' badges need, one entry a path in that order; a
    // failed call makes every file unreadable with its message.
    QCoro::Task<QList<BadgeFacts>> readBadgeFacts(QStringList filePaths);
    QCoro::Task<QVariantMap> createGsps(QString sourceDicomPath, QString annotationsJson,
                                        QString outputPath);
    QCoro::Task<QVariantMap> convertImageToDicom(QString imagePath, QString outputPath,
                                                 QString patientId, QString patientName,
                                                 QString studyDescription,
                                                 QString seriesDescription, QString imageComments,
                                                 QString modality, QString studyInstanceUID,
                                                 qint64 instanceNumber,
                                                 QString patientBirthDate = QString());

    // Network operations. The plug-in keeps one TLS setting for the whole
    // process and an association takes the one in force when its call is
    // dispatched: a page sends them through callUnderTls.
    QCoro::Task<QVariantMap> storeFiles(DicomPeer peer, QStringList filePaths);
    // Its reply read once; a count or text of another kind is a ChannelTypeError.
    static StoreResult storeResultOf(const QVariantMap &reply);
    QCoro::Task<bool> setTlsConfig(QString caFile, QString certFile, QString keyFile);
    QCoro::Task<bool> clearTlsConfig();
    QCoro::Task<bool> isTlsAvailable();
    // setTlsConfig or clearTlsConfig as the settings say, in its turn.
    QCoro::Task<bool> applyTls(PeerTls tls);
    QCoro::Task<bool> testServerConnection(DicomPeer peer);
    QCoro::Task<QList<QVariantMap>> queryPatients(DicomPeer peer,
                                                  QString patientNameFilter = QString());
    QCoro::Task<QList<QVariantMap>> queryStudiesForPatient(DicomPeer peer, QString patientId);
    QCoro::Task<QList<QVariantMap>> querySeriesForStudy(DicomPeer peer, QString studyInstanceUID);
    // The study, when known, is sent as the upper unique key that a
    // hierarchical archive requires of a series retrieve; left empty, the
    // plug-in asks the peer for it.
    QCoro::Task<QList<QVariantMap>> downloadInstancesViaCMove(DicomPeer peer,
                                                              QString localStoragePath,
                                                              QString seriesInstanceUID,
                                                              QString studyInstanceUID = QString());
    QCoro::Task<QVariantMap> moveInstances(DicomPeer peer, QString localStoragePath,
                                           QString seriesInstanceUID,
                                           QString studyInstanceUID = QString());
    QCoro::Task<QVariantMap> startStoreSCP(QString aeTitle, qint64 port, QString storageDir);
    QCoro::Task<QVariantMap> stopStoreSCP();
    QCoro::Task<QVariantMap> getStoreSCPStatus();
    QCoro::Task<QVariantMap> createPatient(DicomPeer peer, QString birthDate, QString patientId,
                                           QString patientName, QString sex);
    QCoro::Task<QVariantMap> uploadImage(DicomPeer peer, QString imagePath,
                                         QString patientBirthDate, QString patientId,
                                         QString patientName, QString seriesDescription,
                                         QString studyDescription, QString studyInstanceUID,
                                         qint64 instanceNumber = 1,
                                         QString seriesInstanceUID = QString());
    QCoro::Task<QVariantMap> uploadVideo(DicomPeer peer, QString patientBirthDate,
                                         QString patientId, QString patientName,
                                         QString seriesDescription, QString studyDescription,
                                         QString videoPath);
    QCoro::Task<QVariantMap> uploadMultiframe(DicomPeer peer, QString imageComments,
                                              QStringList imagePaths, QString patientBirthDate,
                                              QString patientId, QString patientName,
                                              QString seriesDescription,
                                              QString seriesInstanceUID,
                                              QString studyDescription,
                                              QString studyInstanceUID);

    // Applies a server's TLS and sends one call with nothing between them.
    // TLS changes take turns: while one is out, the next waits, also a bare
    // setTlsConfig or clearTlsConfig. Once this server's TLS has answered,
    // `send` runs in the same stretch; it must dispatch its call before it
    // first suspends, as every call of this bridge does. Nothing is sent,
    // and none comes back, when `stillWanted` says no once the TLS answered
    // (the page went). A TLS error is thrown and nothing is sent.
    template <typename Send>
    auto callUnderTls(PeerTls tls, Send send, std::function<bool()> stillWanted = {})
        -> QCoro::Task<std::optional<typename std::invoke_result_t<Send &>::value_type>>;

    // The receiver's `running` as the status reports it: true only for the flag
    // true, a number other than 0, or the text "1" or "true" in any case.
    static bool isRunning(const QVariantMap &status);

    // "0x" and the status in upper-case hex, at least four digits.
    static QString formatStatusCode(qint64 status);

    DcmtkBridge(const DcmtkBridge &) = delete;
    DcmtkBridge &operator=(const DcmtkBridge &) = delete;

private:
    DcmtkBridge() = default;

    // The turn of TLS changes: taken at once when free, else in call order.
    struct TlsTurn {
        DcmtkBridge *bridge;
        bool await_ready() noexcept;
        void await_suspend(std::coroutine_handle<> waiter) { bridge->_tlsWaiters.append(waiter); }
        void await_resume() noexcept {}
    };
    TlsTurn takeTlsTurn() { return TlsTurn{this}; }
    // Hands the turn to the next in line, who runs until it first suspends.
    void passTlsTurn();
    // The set or clear call for these settings, sent while holding the turn.
    QCoro::Task<bool> sendTls(PeerTls tls);
    QCoro::Task<bool> sendTlsCall(QString method, std::optional<ChannelArgs> args);

    // One call whose platform error is handed back rather than thrown; every
    // other error still reaches the caller.
    struct Outcome {
        QVariant reply;
        std::optional<PlatformException> failure;
    };
    QCoro::Task<Outcome> attempt(QString method, std::optional<ChannelArgs> args = std::nullopt);
    // The reply as a copied map, or the failure map made from the error's text.
    static QVariantMap copiedOr(const Outcome &outcome, const QString &what,
                                const std::function<QVariantMap(const QString &)> &failureMap);
    // A list of rows; a platform error is logged after the prefix and passed on.
    QCoro::Task<QList<QVariantMap>> rowsOrRethrow(QString method, ChannelArgs args, QString logPrefix);

    MethodChannel _channel{QString::fromLatin1(channelName)};
    bool _tlsTurnTaken = false;
    QList<std::coroutine_handle<>> _tlsWaiters;
};

template <typename Send>
auto DcmtkBridge::callUnderTls(PeerTls tls, Send send, std::function<bool()> stillWanted)
    -> QCoro::Task<std::optional<typename std::invoke_result_t<Send &>::value_type>>
{
    using Sent = std::invoke_result_t<Send &>;
    co_await takeTlsTurn();
    std::optional<Sent> sent;
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> applied = sendTls(tls);
        co_await applied;
        // Dispatched here, before the turn passes: the call holds this TLS.
        if (!stillWanted || stillWanted()) sent.emplace(send());
    } catch (...) {
        failure = std::current_exception();
    }
    passTlsTurn();
    if (failure) std::rethrow_exception(failure);
    if (!sent) co_return std::nullopt;
    co_return co_await *sent;
}
