/*
 * Receives objects as a storage SCP. start binds a listening port and runs acceptLoop on its own
 * thread, which takes one association at a time, serves it to the end and then drops it. serve
 * rejects a wrong called AE title and accepts verification and every storage class in any known
 * transfer syntax. It then answers C-ECHO and C-STORE until the peer releases or aborts, a stop is
 * asked for, or the peer stays idle too long. receiveStore streams each object into a file and
 * hands it to keepReceivedFile. The file list and failure text are guarded by _mutex.
 * standing_receiver keeps one such receiver behind its own mutex for the channel's start, stop and
 * status calls.
 */
#include "plugins/dcmtk_bridge/native/store_receiver.h"

#include "plugins/dcmtk_bridge/native/association.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/received_files.h"
#include "plugins/dcmtk_bridge/native/transport.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmdata/dcostrmf.h"
#include "dcmtk/dcmnet/diutil.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <chrono>
#include <cstring>
#include <vector>

namespace dcmtk_plugin {

StorageReceiver::StorageReceiver(Options options) : _options(std::move(options)) {}

// Stopping in the destructor joins the thread and frees the port before the object is gone.
StorageReceiver::~StorageReceiver() { stop(); }

void StorageReceiver::start()
{
    initNetworking();
    // The folder is made before listening, so a folder that cannot be created fails start without
    // taking the port.
    if (!QDir().mkpath(_options.folder))
        throw PluginError(QStringLiteral("io-error"), QStringLiteral("Cannot create the folder ") + _options.folder);
    T_ASC_Network *network = nullptr;
    const OFCondition cond = ASC_initializeNetwork(NET_ACCEPTOR, _options.port, NetTimeouts::acseSeconds, &network);
    if (cond.bad())
        throw PluginError(QStringLiteral("receiver-error"), QStringLiteral("Cannot listen on port %1: %2")
                                                                .arg(_options.port)
                                                                .arg(QString::fromLocal8Bit(cond.text())));
    _network = network;
    // Connections are received over the plain transport layer.
    ASC_setTransportLayer(_network, &plainTransportLayer(), 0);
    // Both flags are reset before the thread starts, so a receiver started again after stop does
    // not exit at once.
    _stopRequested = false;
    _running = true;
    _thread = std::thread([this] {
        acceptLoop();
        // _running is cleared when the loop returns, so status can tell a receiver whose thread
        // has ended.
        _running = false;
    });
}

void StorageReceiver::acceptLoop()
{
    // Associations are served one at a time: a second peer is not accepted until the first is
    // done.
    while (!_stopRequested) {
        // Wake up every second to see whether to stop.
        if (!ASC_associationWaiting(_network, 1)) continue;
        T_ASC_Association *assoc = nullptr;
        const OFCondition cond = ASC_receiveAssociation(_network, &assoc, NetTimeouts::receivePduBytes, nullptr, nullptr,
                                                        OFFalse, DUL_NOBLOCK, NetTimeouts::acseSeconds);
        if (cond.good()) {
            // _openAssociations counts an association from acceptance until it is dropped, which
            // is what waitIdle waits on.
            ++_openAssociations;
            serve(assoc);
        }
        // assoc can be set even when receiving failed, so it is dropped and destroyed either way.
        // The counter is decremented only when it was incremented.
        if (assoc) {
            ASC_dropSCPAssociation(assoc);
            ASC_destroyAssociation(&assoc);
        }
        if (cond.good()) --_openAssociations;
    }
}

void StorageReceiver::serve(T_ASC_Association *assoc)
{
    char called[DIC_AE_LEN + 1] = {};
    ASC_getAPTitles(assoc->params, nullptr, 0, called, sizeof called, nullptr, 0);
    // Compared after trimming, since AE titles may carry padding spaces.
    if (QString::fromLatin1(called).trimmed() != _options.aeTitle) {
        T_ASC_RejectParameters reject{ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                                      ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED};
        ASC_rejectAssociation(assoc, &reject);
        return;
    }
    // Built once. The static byte arrays outlive the raw pointers taken from them on each call.
    static const QList<QByteArray> syntaxNames = [] {
        QList<QByteArray> out;
        for (const QString &ts : allTransferSyntaxes()) out << ts.toLatin1();
        return out;
    }();
    std::vector<const char *> syntaxes;
    for (const QByteArray &ts : syntaxNames) syntaxes.push_back(ts.constData());
    const char *verification[] = {UID_VerificationSOPClass};
    // Verification is accepted first, then the storage classes. Any failure returns without an
    // acknowledgement, and acceptLoop then drops the association.
    OFCondition cond = ASC_acceptContextsWithPreferredTransferSyntaxes(assoc->params, verification, 1,
                                                                       syntaxes.data(), int(syntaxes.size()));
    if (cond.good())
        cond = ASC_acceptContextsWithPreferredTransferSyntaxes(assoc->params, dcmAllStorageSOPClassUIDs,
                                                               numberOfDcmAllStorageSOPClassUIDs, syntaxes.data(),
                                                               int(syntaxes.size()));
    if (cond.good()) cond = ASC_acknowledgeAssociation(assoc);
    if (cond.bad()) return;

    // Counts consecutive one-second polls that brought no command. With dimseSeconds of N, the
    // N+1th empty poll in a row aborts the association; any command resets the count.
    int idleSeconds = 0;
    while (true) {
        T_DIMSE_Message message;
        T_ASC_PresentationContextID presId = 0;
        cond = DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, 1, &presId, &message, nullptr);
        if (cond == DIMSE_NODATAAVAILABLE) {
            // A stop, or a peer idle for too long, ends the association.
            if (_stopRequested || ++idleSeconds > NetTimeouts::dimseSeconds) {
                ASC_abortAssociation(assoc);
                return;
            }
            continue;
        }
        idleSeconds = 0;
        // A release from the peer is answered and ends the association normally.
        if (cond == DUL_PEERREQUESTEDRELEASE) {
            ASC_acknowledgeRelease(assoc);
            return;
        }
        if (cond.bad()) {
            // After the peer aborts there is nothing left to abort; any other receive error aborts
            // from this side.
            if (cond != DUL_PEERABORTEDASSOCIATION) ASC_abortAssociation(assoc);
            return;
        }
        if (message.CommandField == DIMSE_C_ECHO_RQ) {
            cond = DIMSE_sendEchoResponse(assoc, presId, &message.msg.CEchoRQ, STATUS_Success, nullptr);
        } else if (message.CommandField == DIMSE_C_STORE_RQ) {
            cond = receiveStore(assoc, presId, message.msg.CStoreRQ);
        } else {
            // Any command other than C-ECHO and C-STORE aborts the association.
            cond = DIMSE_BADCOMMANDTYPE;
        }
        if (cond.bad()) {
            ASC_abortAssociation(assoc);
            return;
        }
    }
}

OFCondition StorageReceiver::receiveStore(T_ASC_Association *assoc, T_ASC_PresentationContextID presId,
                                          const T_DIMSE_C_StoreRQ &request)
{
    // Written as it arrives and parsed only once it is known to be safe to parse.
    const QString incoming = incomingPath(_options.folder);
    DcmOutputFileStream *stream = nullptr;
    OFCondition cond = DIMSE_createFilestream(OFFilename(QFile::encodeName(incoming).constData()), &request, assoc,
                                              presId, OFTrue, &stream);
    if (cond.good())
        cond = DIMSE_receiveDataSetInFile(assoc, DIMSE_NONBLOCKING, NetTimeouts::dimseSeconds, &presId, stream,
                                          nullptr, nullptr);
    // The stream is deleted before the file is kept or removed.
    delete stream;
    if (cond.bad()) {
        // A partly received file is removed, and the failed condition makes serve abort.
        QFile::remove(incoming);
        return cond;
    }
    Uint16 status = STATUS_Success;
    try {
        // keepReceivedFile gives the file's final path, or throws; recordFile lists each path only
        // once.
        recordFile(keepReceivedFile(_options.folder, incoming, QString::fromLatin1(request.AffectedSOPInstanceUID)));
    } catch (const PluginError &e) {
        qWarning().noquote() << "store receiver:" << e.message();
        // "too-deep" is answered as cannot-understand and any other error as out-of-resources. A
        // response is still sent, so the association goes on.
        status = e.code() == QLatin1String("too-deep") ? STATUS_STORE_Error_CannotUnderstand
                                                        : STATUS_STORE_Refused_OutOfResources;
    }
    T_DIMSE_Message response;
    // Zeroed so that fields left unset are empty; opts says which optional UIDs are present.
    std::memset(&response, 0, sizeof response);
    response.CommandField = DIMSE_C_STORE_RSP;
    T_DIMSE_C_StoreRSP &rsp = response.msg.CStoreRSP;
    rsp.MessageIDBeingRespondedTo = request.MessageID;
    OFStandard::strlcpy(rsp.AffectedSOPClassUID, request.AffectedSOPClassUID, sizeof rsp.AffectedSOPClassUID);
    OFStandard::strlcpy(rsp.AffectedSOPInstanceUID, request.AffectedSOPInstanceUID, sizeof rsp.AffectedSOPInstanceUID);
    rsp.opts = O_STORE_AFFECTEDSOPCLASSUID | O_STORE_AFFECTEDSOPINSTANCEUID;
    rsp.DataSetType = DIMSE_DATASET_NULL;
    rsp.DimseStatus = status;
    // If this send fails, serve aborts the association.
    return DIMSE_sendMessageUsingMemoryData(assoc, presId, &response, nullptr, nullptr, nullptr, nullptr);
}

void StorageReceiver::stop()
{
    // The thread notices the flag at its next one-second poll, either in acceptLoop or in serve,
    // and stop waits for it to end.
    _stopRequested = true;
    if (_thread.joinable()) _thread.join();
    // Closes the listening socket: the port is free when stop() returns.
    if (_network) ASC_dropNetwork(&_network);
    _network = nullptr;
    _running = false;
}

QString StorageReceiver::failure() const
{
    const std::lock_guard lock(_mutex);
    return _failure;
}

void StorageReceiver::waitIdle(int timeoutMs) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls every 20 ms until no association is open or the time is up; a timeout returns without
    // any sign.
    while (_openAssociations.load() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

QStringList StorageReceiver::receivedFiles() const
{
    const std::lock_guard lock(_mutex);
    return _files;
}

void StorageReceiver::recordFile(const QString &path)
{
    const std::lock_guard lock(_mutex);
    if (!_files.contains(path)) _files << path;
}

void StorageReceiver::setFailure(const QString &message)
{
    const std::lock_guard lock(_mutex);
    _failure = message;
}

namespace standing_receiver {

namespace {
struct State {
    std::mutex mutex;
    std::unique_ptr<StorageReceiver> receiver;
    QString lastError;
};
State &state()
{
    // Never deleted, so calls made during static destruction still find it.
    static State *s = new State();  // outlives late calls at exit
    return *s;
}
}  // namespace

QVariantMap start(const QString &aeTitle, qint64 port, const QString &storageDir)
{
    State &s = state();
    const std::lock_guard lock(s.mutex);
    // A start while running restarts with the new settings.
    s.receiver.reset();
    s.lastError.clear();
    QVariantMap reply;
    try {
        // The range is checked before the cast to quint16, so 70000 is refused instead of wrapping
        // to 4464.
        if (port < 1 || port > 65535)
            throw PluginError(QStringLiteral("bad-args"), QStringLiteral("port must be 1 to 65535"));
        if (storageDir.trimmed().isEmpty())
            throw PluginError(QStringLiteral("bad-args"), QStringLiteral("storageDir must not be empty"));
        const QString title = checkedAeTitle(aeTitle, QStringLiteral("aeTitle"));
        auto receiver = std::make_unique<StorageReceiver>(
            StorageReceiver::Options{title, quint16(port), QDir::cleanPath(storageDir)});
        receiver->start();
        // Kept only after start succeeds. On failure no receiver remains, and lastError holds the
        // reason for status.
        s.receiver = std::move(receiver);
        reply.insert(QStringLiteral("started"), true);
        reply.insert(QStringLiteral("port"), port);
        reply.insert(QStringLiteral("aeTitle"), title);
        reply.insert(QStringLiteral("storageDir"), QDir::cleanPath(storageDir));
    } catch (const PluginError &e) {
        s.lastError = e.message();
        reply.insert(QStringLiteral("started"), false);
        reply.insert(QStringLiteral("error"), e.message());
    }
    return reply;
}

QVariantMap stop()
{
    State &s = state();
    const std::lock_guard lock(s.mutex);
    // Read before reset, which stops the receiver.
    const bool wasRunning = s.receiver && s.receiver->running();
    s.receiver.reset();
    s.lastError.clear();
    return QVariantMap{{QStringLiteral("stopped"), true}, {QStringLiteral("wasRunning"), wasRunning}};
}

QVariantMap status()
{
    State &s = state();
    const std::lock_guard lock(s.mutex);
    QVariantMap reply;
    const bool running = s.receiver && s.receiver->running();
    reply.insert(QStringLiteral("running"), running);
    if (s.receiver) {
        reply.insert(QStringLiteral("port"), qint64(s.receiver->options().port));
        reply.insert(QStringLiteral("aeTitle"), s.receiver->options().aeTitle);
        reply.insert(QStringLiteral("storageDir"), s.receiver->options().folder);
        reply.insert(QStringLiteral("receivedCount"), qint64(s.receiver->receivedFiles().size()));
    }
    // A failed start's error comes first; otherwise the receiver's own failure is used once it has
    // stopped running. The error is reported only while not running.
    QString why = s.lastError;
    if (why.isEmpty() && s.receiver && !running) why = s.receiver->failure();
    if (!running && !why.isEmpty()) reply.insert(QStringLiteral("errorMessage"), why);
    return reply;
}

}  // namespace standing_receiver

}  // namespace dcmtk_plugin
