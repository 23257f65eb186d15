#pragma once

// The one object through which every call of the native DICOM plug-in goes.
// Each operation sends one call on the channel "dcmtk_bridge" with its keys in
// a fixed order and turns the reply into the result the pages read. Only
// platform errors are ever caught, and only where an operation says so; a
// reply of the wrong kind reaches the caller as a ChannelTypeError.

#include "plugins/dcmtk_bridge/method_channel.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

class DcmtkBridge {
public:
    static constexpr const char *channelName = "dcmtk_bridge";
    static constexpr int moveScpPort = 11113;

    static DcmtkBridge &instance();

    // Files, frames, volumes and presentation states.
    QCoro::Task<QString> loadDicomFile(QString filePath);
    QCoro::Task<QVariantMap> extractImage(QString filePath, qint64 frameIndex = 0,
                                          double windowCenter = 0.0, double windowWidth = 0.0);
    QCoro::Task<QVariantMap> buildMprVolume(QStringList filePaths);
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
    QCoro::Task<QVariantMap> createGsps(QString sourceDicomPath, QString annotationsJson,
                                        QString outputPath);
    QCoro::Task<QVariantMap> convertImageToDicom(QString imagePath, QString outputPath,
                                                 QString patientId, QString patientName,
                                                 QString studyDescription,
                                                 QString seriesDescription, QString imageComments,
                                                 QString modality, QString studyInstanceUID,
                                                 qint64 instanceNumber,
                                                 QString patientBirthDate = QString());

    // Network operations.
    QCoro::Task<QVariantMap> storeFiles(QString aeTitle, QString calledAeTitle,
                                        QStringList filePaths, QString serverHost,
                                        qint64 serverPort);
    QCoro::Task<bool> setTlsConfig(QString caFile, QString certFile, QString keyFile);
    QCoro::Task<bool> clearTlsConfig();
    QCoro::Task<bool> isTlsAvailable();
    QCoro::Task<bool> testServerConnection(QString aeTitle, QString calledAeTitle,
                                           QString serverHost, qint64 serverPort);
    QCoro::Task<QList<QVariantMap>> queryPatients(QString aeTitle, QString calledAeTitle,
                                                  QString serverHost, qint64 serverPort,
                                                  QString patientNameFilter = QString());
    QCoro::Task<QList<QVariantMap>> queryStudiesForPatient(QString aeTitle, QString calledAeTitle,
                                                           QString patientId, QString serverHost,
                                                           qint64 serverPort);
    QCoro::Task<QList<QVariantMap>> querySeriesForStudy(QString aeTitle, QString calledAeTitle,
                                                        QString serverHost, qint64 serverPort,
                                                        QString studyInstanceUID);
    QCoro::Task<QList<QVariantMap>> downloadInstancesViaCMove(QString aeTitle,
                                                              QString calledAeTitle,
                                                              QString localStoragePath,
                                                              QString seriesInstanceUID,
                                                              QString serverHost,
                                                              qint64 serverPort);
    QCoro::Task<QVariantMap> moveInstances(QString aeTitle, QString calledAeTitle,
                                           QString localStoragePath, QString seriesInstanceUID,
                                           QString serverHost, qint64 serverPort);
    QCoro::Task<QVariantMap> startStoreSCP(QString aeTitle, qint64 port, QString storageDir);
    QCoro::Task<QVariantMap> stopStoreSCP();
    QCoro::Task<QVariantMap> getStoreSCPStatus();
    QCoro::Task<QVariantMap> createPatient(QString aeTitle, QString birthDate,
                                           QString calledAeTitle, QString patientId,
                                           QString patientName, QString serverHost,
                                           qint64 serverPort, QString sex);
    QCoro::Task<QVariantMap> uploadImage(QString aeTitle, QString calledAeTitle, QString imagePath,
                                         QString patientBirthDate, QString patientId,
                                         QString patientName, QString seriesDescription,
                                         QString serverHost, qint64 serverPort,
                                         QString studyDescription, QString studyInstanceUID,
                                         qint64 instanceNumber = 1,
                                         QString seriesInstanceUID = QString());
    QCoro::Task<QVariantMap> uploadVideo(QString aeTitle, QString calledAeTitle,
                                         QString patientBirthDate, QString patientId,
                                         QString patientName, QString seriesDescription,
                                         QString serverHost, qint64 serverPort,
                                         QString studyDescription, QString videoPath);
    QCoro::Task<QVariantMap> uploadMultiframe(QString aeTitle, QString calledAeTitle,
                                              QString imageComments, QStringList imagePaths,
                                              QString patientBirthDate, QString patientId,
                                              QString patientName, QString seriesDescription,
                                              QString seriesInstanceUID, QString serverHost,
                                              qint64 serverPort, QString studyDescription,
                                              QString studyInstanceUID);

    // The receiver's `running` as the status reports it: true only for the flag
    // true, a number other than 0, or the text "1" or "true" in any case.
    static bool isRunning(const QVariantMap &status);

    // "0x" and the status in upper-case hex, at least four digits.
    static QString formatStatusCode(qint64 status);

    DcmtkBridge(const DcmtkBridge &) = delete;
    DcmtkBridge &operator=(const DcmtkBridge &) = delete;

private:
    DcmtkBridge() = default;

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
};
