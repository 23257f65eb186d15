/*
 * Retrieves one series into a local folder by C-GET or by C-MOVE. Both first check the series UID,
 * create the folder and run lookUpSeries, an IMAGE-level C-FIND on its own association that finds
 * the study UID and the SOP classes present. getSeries then offers storage contexts in the SCP
 * role for those classes and stores each incoming sub-operation through keepReceivedFile on the
 * same association. moveSeries instead starts a StorageReceiver on the receive port before sending
 * the move request, and only one move runs at a time. checkFinal reads the last response to decide
 * whether the files received are returned or an error is thrown.
 */
#include "plugins/dcmtk_bridge/native/retrieve.h"

#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/received_files.h"
#include "plugins/dcmtk_bridge/native/store_receiver.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmdata/dcxfer.h"
#include "dcmtk/dcmnet/diutil.h"

#include <QDebug>
#include <QDir>

#include <mutex>
#include <set>

namespace dcmtk_plugin {

namespace {

// The retrieve responses DcmSCU hands over, freed with this.
struct RetrieveResponses {
    // Each pointer is deleted when this goes out of scope, on every return and throw.
    OFList<RetrieveResponse *> list;
    ~RetrieveResponses()
    {
        for (auto *r : list) delete r;
    }
};

// What the series holds, asked before the retrieve: its study (a hierarchical
// peer needs it) and the SOP classes of its instances.
struct SeriesFacts {
    QString studyInstanceUID;
    std::set<std::string> sopClasses;
};

// A hierarchical archive answers an IMAGE-level query only with the unique
// key of every level above (PS3.4 C.4.2.2.1): the study goes in as a value
// when the caller knows it, else as a key to return, which only a relational
// peer answers.
SeriesFacts lookUpSeries(const Peer &peer, const TlsConfig &tls, const QString &studyUid, const QString &seriesUid)
{
    // A study UID passed in by the caller is kept and never replaced by one from the answers.
    SeriesFacts facts;
    facts.studyInstanceUID = studyUid;
    Association association(peer, tls);
    association.addContext(UID_FINDStudyRootQueryRetrieveInformationModel, uncompressedTransferSyntaxes());
    // open throws on failure; only a refusal by the peer is swallowed, and then facts hold just
    // the caller's study UID and no SOP classes.
    try {
        association.open();
    } catch (const PluginError &e) {
        // A peer that cannot be reached fails the retrieve now, not after a
        // second wait; one that refuses queries may still serve the retrieve.
        if (!association.refusedByPeer()) throw;
        qDebug().noquote() << "series look-up:" << e.message();
        return facts;
    }
    const T_ASC_PresentationContextID presId =
        association.acceptedContext(UID_FINDStudyRootQueryRetrieveInformationModel);
    // Without an accepted FIND context the look-up is skipped; addStorageContexts then falls back
    // to its default list of classes.
    if (presId == 0) return facts;
    DcmDataset query;
    query.putAndInsertString(DCM_QueryRetrieveLevel, "IMAGE");
    if (studyUid.isEmpty())
        query.insertEmptyElement(DCM_StudyInstanceUID);
    else
        query.putAndInsertString(DCM_StudyInstanceUID, studyUid.toLatin1().constData());
    query.putAndInsertString(DCM_SeriesInstanceUID, seriesUid.toLatin1().constData());
    query.insertEmptyElement(DCM_SOPClassUID);
    query.insertEmptyElement(DCM_SOPInstanceUID);
    FindRows rows(association, [&facts](DcmDataset &row) {
        OFString value;
        // The first non-empty study UID among the answers is used; later rows do not override it.
        if (facts.studyInstanceUID.isEmpty() && row.findAndGetOFString(DCM_StudyInstanceUID, value).good() &&
            !value.empty())
            facts.studyInstanceUID = QString::fromLatin1(value.c_str());
        // The set removes duplicates, so a series of 300 CT slices adds one entry.
        if (row.findAndGetOFString(DCM_SOPClassUID, value).good() && !value.empty())
            facts.sopClasses.insert(value.c_str());
    });
    // A peer that stops answering here would stop answering the retrieve too;
    // one that refuses the query may still serve the retrieve.
    const OFCondition cond = rows.run(presId, query);
    // Only a timeout (no data) is raised; any other bad result returns what the rows already
    // gathered.
    if (cond == DIMSE_NODATAAVAILABLE) throwNetError(QStringLiteral("C-FIND"), peer, cond);
    return facts;
}

bool isVideoClass(const std::string &sop)
{
    return sop == UID_VideoEndoscopicImageStorage || sop == UID_VideoMicroscopicImageStorage ||
           sop == UID_VideoPhotographicImageStorage;
}

bool hasPixels(const std::string &sop)
{
    // Matches against DCMTK's table of SOP classes that carry image pixel data.
    for (int i = 0; i < numberOfDcmImageSOPClassUIDs; ++i)
        if (sop == dcmImageSOPClassUIDs[i]) return true;
    return false;
}

QStringList compressedSyntaxesFor(const std::string &sop)
{
    QStringList out;
    const auto add = [&out](E_TransferSyntax x) { out << QString::fromLatin1(DcmXfer(x).getXferID()); };
    // Video classes get every enum value from MPEG-2 to the last HEVC one; classes with pixels get
    // the JPEG, JPEG-LS, JPEG 2000 and RLE syntaxes; all others, such as encapsulated PDF, get
    // none and keep only the uncompressed context.
    if (isVideoClass(sop)) {
        for (int x = EXS_MPEG2MainProfileAtMainLevel; x <= EXS_HEVCMain10ProfileLevel5_1; ++x)
            add(E_TransferSyntax(x));
    } else if (hasPixels(sop)) {
        for (E_TransferSyntax x : {EXS_JPEGProcess1, EXS_JPEGProcess2_4, EXS_JPEGProcess14, EXS_JPEGProcess14SV1,
                                   EXS_JPEGLSLossless, EXS_JPEGLSLossy, EXS_JPEG2000LosslessOnly, EXS_JPEG2000,
                                   EXS_RLELossless})
            add(x);
    }
    return out;
}

// Storage contexts in the retrieve role: one a transfer syntax, so that the
// peer can send each instance as it holds it instead of transcoding.
void addStorageContexts(Association &association, const std::set<std::string> &found, int budget)
{
    // `budget` is the number of contexts still allowed. getSeries passes 127 because the GET
    // context uses one more, and an association allows 128 (odd IDs 1 to 255).
    std::set<std::string> classes = found;
    if (classes.empty()) {
        // Nothing known about the series: the usual kinds of objects.
        for (const char *sop :
             {UID_CTImageStorage, UID_MRImageStorage, UID_ComputedRadiographyImageStorage,
              UID_DigitalXRayImageStorageForPresentation, UID_UltrasoundImageStorage,
              UID_UltrasoundMultiframeImageStorage, UID_SecondaryCaptureImageStorage,
              UID_MultiframeTrueColorSecondaryCaptureImageStorage, UID_XRayAngiographicImageStorage,
              UID_NuclearMedicineImageStorage, UID_PositronEmissionTomographyImageStorage,
              UID_DigitalMammographyXRayImageStorageForPresentation, UID_VLPhotographicImageStorage,
              UID_GrayscaleSoftcopyPresentationStateStorage, UID_ColorSoftcopyPresentationStateStorage,
              UID_VideoEndoscopicImageStorage, UID_VideoPhotographicImageStorage, UID_EncapsulatedPDFStorage})
            classes.insert(sop);
    }
    const QStringList plain = uncompressedTransferSyntaxes();
    // First every class with its uncompressed context, then compressed ones while they fit.
    for (const std::string &sop : classes) {
        // The budget is checked before it is decremented, so a budget of 127 adds exactly 127
        // contexts. With the 18 default classes, 18 plain contexts come first and the remaining
        // 109 go to compressed ones.
        if (budget-- <= 0) return;
        association.addContext(sop.c_str(), plain, ASC_SC_ROLE_SCP);
    }
    for (const std::string &sop : classes)
        for (const QString &ts : compressedSyntaxesFor(sop)) {
            if (budget-- <= 0) return;
            association.addContext(sop.c_str(), QStringList{ts}, ASC_SC_ROLE_SCP);
        }
}

void putRetrieveKeys(DcmDataset &keys, const QString &studyUid, const QString &seriesUid)
{
    // SERIES level with the study UID only when known; a hierarchical peer may need it to place
    // the series.
    keys.putAndInsertString(DCM_QueryRetrieveLevel, "SERIES");
    if (!studyUid.isEmpty()) keys.putAndInsertString(DCM_StudyInstanceUID, studyUid.toLatin1().constData());
    keys.putAndInsertString(DCM_SeriesInstanceUID, seriesUid.toLatin1().constData());
}

// The last response decides: files that arrived are returned whatever it
// says (the callers open what they have), with what went wrong in the log;
// with nothing received, a failure is an error.
void checkFinal(const OFList<RetrieveResponse *> &responses, const QString &what, const Peer &peer,
                qsizetype received, const QString &writeError)
{
    // With no responses at all the outcome counts as success with no failed or warning
    // sub-operations.
    const RetrieveResponse *last = responses.empty() ? nullptr : responses.back();
    const Uint16 status = last ? last->m_status : Uint16(STATUS_Success);
    const int failed = last ? last->m_numberOfFailedSubops : 0;
    const int warnings = last ? last->m_numberOfWarningSubops : 0;
    // complete means nothing at all went wrong; stands means the result is returned rather than
    // thrown.
    const bool complete = status == STATUS_Success && failed == 0 && warnings == 0 && writeError.isEmpty();
    // Worked cases: a failure status with 3 files received stands and is only logged; the same
    // status with 0 files throws. Success with 2 failed sub-operations and 5 files is logged and
    // returned.
    const bool stands = received > 0 || status == STATUS_Success || DICOM_WARNING_STATUS(status);
    if (stands && !complete)
        qWarning().noquote() << QStringLiteral("%1 with %2 ended with status %3: %4 failed and %5 warning sub-operations, %6 files received%7")
                                        .arg(what, peer.describe(), statusText(status))
                                        .arg(failed)
                                        .arg(warnings)
                                        .arg(received)
                                        .arg(writeError.isEmpty() ? QString() : QStringLiteral(" (") + writeError + QLatin1Char(')'));
    if (stands) return;
    QString detail;
    if (status == STATUS_MOVE_Failed_MoveDestinationUnknown) detail = QStringLiteral(" (move destination unknown)");
    if (status == STATUS_GET_Refused_OutOfResourcesSubOperations)
        detail = QStringLiteral(" (no storage context it could use)");
    throw PluginError(QStringLiteral("network-error"),
                      QStringLiteral("%1 with %2 failed with status %3%4").arg(what, peer.describe(), statusText(status), detail));
}

QString preparedFolder(const QString &folder)
{
    // Blank input is refused; mkpath also succeeds when the folder already exists.
    if (folder.trimmed().isEmpty())
        throw PluginError(QStringLiteral("bad-args"), QStringLiteral("localStoragePath must not be empty"));
    if (!QDir().mkpath(folder))
        throw PluginError(QStringLiteral("io-error"), QStringLiteral("Cannot create the folder ") + folder);
    // Normalized so "a//b/" becomes "a/b" before it is used as the storage target.
    return QDir::cleanPath(folder);
}

void checkSeriesUid(const QString &uid)
{
    // Only emptiness is checked; the UID itself is passed on untrimmed.
    if (uid.trimmed().isEmpty())
        throw PluginError(QStringLiteral("bad-args"), QStringLiteral("seriesInstanceUID must not be empty"));
}

}  // namespace

QStringList getSeries(const Peer &peer, const TlsConfig &tls, const QString &seriesInstanceUID,
                      const QString &folder, const QString &studyInstanceUID)
{
    checkSeriesUid(seriesInstanceUID);
    const QString target = preparedFolder(folder);
    // The look-up runs first on its own association because the storage contexts offered below
    // depend on the SOP classes it finds.
    const SeriesFacts facts = lookUpSeries(peer, tls, studyInstanceUID, seriesInstanceUID);

    Association association(peer, tls);
    association.addContext(UID_GETStudyRootQueryRetrieveInformationModel, uncompressedTransferSyntaxes());
    addStorageContexts(association, facts.sopClasses, 127);
    QStringList files;
    QString writeError;
    // Folder and handler are set before open, since the peer's C-STORE sub-operations arrive on
    // this association during sendCGETRequest.
    association.scu().storeFolder = target;
    // Runs once per incoming instance; `writeError` holds only the most recent failure message.
    association.scu().storeHandler = [&](const QString &received, const T_DIMSE_C_StoreRQ &request) -> Uint16 {
        try {
            files << keepReceivedFile(target, received, QString::fromLatin1(request.AffectedSOPInstanceUID));
            return STATUS_Success;
        } catch (const PluginError &e) {
            writeError = e.message();
            qWarning().noquote() << "C-GET:" << e.message();
            // A too-deep file is answered as not understood; any other write failure is answered
            // as out of resources.
            return e.code() == QLatin1String("too-deep") ? Uint16(STATUS_STORE_Error_CannotUnderstand)
                                                         : Uint16(STATUS_STORE_Refused_OutOfResources);
        }
    };
    association.open();
    const T_ASC_PresentationContextID presId =
        association.acceptedContext(UID_GETStudyRootQueryRetrieveInformationModel);
    if (presId == 0)
        throw PluginError(QStringLiteral("network-error"), QStringLiteral("%1 does not accept C-GET").arg(peer.describe()));
    DcmDataset keys;
    putRetrieveKeys(keys, facts.studyInstanceUID, seriesInstanceUID);
    RetrieveResponses responses;
    const OFCondition cond = association.scu().sendCGETRequest(presId, &keys, &responses.list);
    // On a broken exchange the association is aborted; files already stored are returned with a
    // warning, and an error is raised only when none arrived.
    if (cond.bad()) {
        association.abort(cond);
        if (files.isEmpty()) throwNetError(QStringLiteral("C-GET"), peer, cond);
        qWarning().noquote() << QStringLiteral("C-GET with %1 ended early after %2 files: %3")
                                    .arg(peer.describe())
                                    .arg(files.size())
                                    .arg(QString::fromLocal8Bit(cond.text()));
        return files;
    }
    // When nothing was kept because of local write errors, the error is reported as an I/O error
    // rather than a network one.
    if (files.isEmpty() && !writeError.isEmpty()) throw PluginError(QStringLiteral("io-error"), writeError);
    checkFinal(responses.list, QStringLiteral("C-GET"), peer, files.size(), writeError);
    return files;
}

QStringList moveSeries(const Peer &peer, const TlsConfig &tls, const QString &seriesInstanceUID,
                       const QString &folder, quint16 receivePort, const QString &studyInstanceUID)
{
    checkSeriesUid(seriesInstanceUID);
    const QString target = preparedFolder(folder);
    // The receiving port is shared: one move at a time.
    static std::mutex moveMutex;
    const std::lock_guard lock(moveMutex);
    const SeriesFacts facts = lookUpSeries(peer, tls, studyInstanceUID, seriesInstanceUID);

    StorageReceiver receiver(StorageReceiver::Options{peer.aeTitle, receivePort, target});
    // Started before the move request so the peer can connect and send sub-operations while the
    // request runs.
    receiver.start();

    Association association(peer, tls);
    association.addContext(UID_MOVEStudyRootQueryRetrieveInformationModel, uncompressedTransferSyntaxes());
    association.open();
    const T_ASC_PresentationContextID presId =
        association.acceptedContext(UID_MOVEStudyRootQueryRetrieveInformationModel);
    if (presId == 0)
        throw PluginError(QStringLiteral("network-error"), QStringLiteral("%1 does not accept C-MOVE").arg(peer.describe()));
    DcmDataset keys;
    putRetrieveKeys(keys, facts.studyInstanceUID, seriesInstanceUID);
    RetrieveResponses responses;
    const OFCondition cond =
        association.scu().sendMOVERequest(presId, peer.aeTitle.toStdString().c_str(), &keys, &responses.list);
    // Every sub-operation was answered before the final response; let the
    // sender close its association, then free the port.
    receiver.waitIdle(NetTimeouts::acseSeconds * 1000);
    receiver.stop();
    // Read only after stop, so the list covers every file the receiver stored.
    const QStringList files = receiver.receivedFiles();
    if (cond.bad()) {
        association.abort(cond);
        if (files.isEmpty()) throwNetError(QStringLiteral("C-MOVE"), peer, cond);
        qWarning().noquote() << QStringLiteral("C-MOVE with %1 ended early after %2 files: %3")
                                    .arg(peer.describe())
                                    .arg(files.size())
                                    .arg(QString::fromLocal8Bit(cond.text()));
        return files;
    }
    // No write error is passed here because the receiver handles writes itself.
    checkFinal(responses.list, QStringLiteral("C-MOVE"), peer, files.size(), {});
    return files;
}

}  // namespace dcmtk_plugin
