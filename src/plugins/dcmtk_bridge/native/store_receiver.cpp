#include "plugins/dcmtk_bridge/native/store_receiver.h"

#include "plugins/dcmtk_bridge/native/association.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/received_files.h"
#include "plugins/dcmtk_bridge/native/transport.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/diutil.h"
#include "dcmtk/dcmnet/dul.h"
#include "dcmtk/dcmnet/scp.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <fcntl.h>
#include <sys/socket.h>

namespace dcmtk_plugin {

// The receiver's connections, known by their sockets so that stop() can end
// the ones still open at once instead of after their time-outs.
class ReceiverTransport : public PlainTransportLayer {
public:
    DcmTransportConnection *createConnection(DcmNativeSocketType openSocket, OFBool) override
    {
        tuneSocket(openSocket);
        // The connection is taken: the next worker may wait for another one
        // while this one reads the association request.
        if (turnHeld && turnHeld->owns_lock()) turnHeld->unlock();
        return new Connection(openSocket, *this);
    }

    // Workers take turns waiting for a connection, so that only one of them
    // accepts each; the one waiting holds this.
    std::mutex acceptTurn;
    static thread_local std::unique_lock<std::mutex> *turnHeld;

    void shutDownAll()
    {
        const std::lock_guard lock(_mutex);
        for (const DcmNativeSocketType s : _open) ::shutdown(s, SHUT_RDWR);
    }

private:
    class Connection : public DcmTCPConnection {
    public:
        Connection(DcmNativeSocketType socket, ReceiverTransport &owner) : DcmTCPConnection(socket), _owner(owner)
        {
            _owner.add(socket);
        }
        ~Connection() override { forget(); }
        // Forgotten before the socket closes: its number may be reused right after.
        void close() override
        {
            forget();
            DcmTCPConnection::close();
        }
        void closeTransportConnection() override
        {
            forget();
            DcmTCPConnection::closeTransportConnection();
        }

    private:
        void forget()
        {
            if (_known) _owner.remove(getSocket());
            _known = false;
        }
        ReceiverTransport &_owner;
        bool _known = true;
    };

    void add(DcmNativeSocketType s)
    {
        const std::lock_guard lock(_mutex);
        _open.insert(s);
    }
    void remove(DcmNativeSocketType s)
    {
        const std::lock_guard lock(_mutex);
        _open.remove(s);
    }

    std::mutex _mutex;
    QSet<DcmNativeSocketType> _open;
};

thread_local std::unique_lock<std::mutex> *ReceiverTransport::turnHeld = nullptr;

namespace {

const OFList<OFString> &acceptedSyntaxes()
{
    static const OFList<OFString> syntaxes = [] {
        OFList<OFString> out;
        for (const QString &ts : allTransferSyntaxes()) out.push_back(OFString(ts.toLatin1().constData()));
        return out;
    }();
    return syntaxes;
}

bool isStorageClass(const char *uid)
{
    for (int i = 0; i < numberOfDcmAllStorageSOPClassUIDs; ++i)
        if (std::strcmp(uid, dcmAllStorageSOPClassUIDs[i]) == 0) return true;
    return false;
}

void configure(DcmSCPConfig &config)
{
    config.setConnectionBlockingMode(DUL_NOBLOCK);
    // The connection is already waiting when a worker asks for it.
    config.setConnectionTimeout(1);
    config.setACSETimeout(NetTimeouts::acseSeconds);
    config.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    config.setDIMSETimeout(NetTimeouts::dimseSeconds);
    config.setMaxReceivePDULength(NetTimeouts::receivePduBytes);
    config.setHostLookupEnabled(OFFalse);
    config.setVerbosePCMode(OFFalse);
    config.addPresentationContext(UID_VerificationSOPClass, acceptedSyntaxes());
}

// One worker: DCMTK's SCP negotiating, answering C-ECHO and taking C-STORE.
class ReceiverScp : public DcmSCP {
public:
    explicit ReceiverScp(StorageReceiver &receiver) : _receiver(receiver) {}

    // Serves the next association on the shared network, if one comes within a second.
    OFCondition serveNext(T_ASC_Network *network) { return waitForAssociationRQ(network); }

protected:
    // One profile holds at most 128 SOP classes, fewer than there are storage
    // classes: each association's profile is made of the classes it proposes
    // (never more than 128), before DCMTK negotiates them.
    void notifyAssociationRequest(const T_ASC_Parameters &params, DcmSCPActionType &desiredAction) override
    {
        DcmSCP::notifyAssociationRequest(params, desiredAction);
        auto *proposed = const_cast<T_ASC_Parameters *>(&params);  // only read
        std::set<std::string> classes;
        for (int i = 0; i < ASC_countPresentationContexts(proposed); ++i) {
            T_ASC_PresentationContext context;
            if (ASC_getPresentationContext(proposed, i, &context).good() && isStorageClass(context.abstractSyntax))
                classes.insert(context.abstractSyntax);
        }
        for (const std::string &uid : classes) getConfig().addPresentationContext(uid.c_str(), acceptedSyntaxes());
    }

    OFBool checkCalledAETitleAccepted(const OFString &calledAE) override
    {
        return QString::fromLatin1(calledAE.c_str()).trimmed() == _receiver.options().aeTitle;
    }

    void notifyAssociationAcknowledge() override
    {
        _receiver.associationStarted();
        _counted = true;
    }
    void notifyAssociationTermination() override
    {
        // Only an acknowledged association was counted.
        if (_counted) _receiver.associationEnded();
        _counted = false;
    }

    OFCondition handleIncomingCommand(T_DIMSE_Message *message, const DcmPresentationContextInfo &info) override
    {
        if (message->CommandField != DIMSE_C_STORE_RQ) return DcmSCP::handleIncomingCommand(message, info);
        T_DIMSE_C_StoreRQ &request = message->msg.CStoreRQ;
        const QString folder = _receiver.options().folder;
        // Written as it arrives and parsed only once it is known to be safe to parse.
        const QString incoming = incomingPath(folder);
        OFCondition cond = receiveSTORERequest(request, info.presentationContextID,
                                               OFString(QFile::encodeName(incoming).constData()));
        if (cond.bad()) {
            QFile::remove(incoming);
            return cond;
        }
        Uint16 status = STATUS_Success;
        try {
            _receiver.recordFile(keepReceivedFile(folder, incoming, QString::fromLatin1(request.AffectedSOPInstanceUID)));
        } catch (const PluginError &e) {
            qWarning().noquote() << "store receiver:" << e.message();
            status = e.code() == QLatin1String("too-deep") ? STATUS_STORE_Error_CannotUnderstand
                                                            : STATUS_STORE_Refused_OutOfResources;
        }
        return sendSTOREResponse(info.presentationContextID, request, status);
    }

private:
    StorageReceiver &_receiver;
    bool _counted = false;
};

}  // namespace

StorageReceiver::StorageReceiver(Options options)
    : _options(std::move(options)), _transport(std::make_unique<ReceiverTransport>())
{
}

StorageReceiver::~StorageReceiver() { stop(); }

void StorageReceiver::start()
{
    initNetworking();
    if (!QDir().mkpath(_options.folder))
        throw PluginError(QStringLiteral("io-error"), QStringLiteral("Cannot create the folder ") + _options.folder);
    T_ASC_Network *network = nullptr;
    const OFCondition cond = ASC_initializeNetwork(NET_ACCEPTOR, _options.port, NetTimeouts::acseSeconds, &network);
    if (cond.bad())
        throw PluginError(QStringLiteral("receiver-error"), QStringLiteral("Cannot listen on port %1: %2")
                                                                .arg(_options.port)
                                                                .arg(QString::fromLocal8Bit(cond.text())));
    _network = network;
    ASC_setTransportLayer(_network, _transport.get(), 0);
    // A worker must never block in accept() where it cannot see a stop.
    const DcmNativeSocketType listening = DUL_networkSocket(_network->network);
    fcntl(listening, F_SETFL, fcntl(listening, F_GETFL) | O_NONBLOCK);
    _stopRequested = false;
    _running = true;
    _workersLeft = maxAssociations;
    for (int i = 0; i < maxAssociations; ++i) _workers.emplace_back([this] { work(); });
}

void StorageReceiver::work()
{
    while (!_stopRequested) {
        std::unique_lock turn(_transport->acceptTurn);
        if (_stopRequested) break;
        // Wake up every second to see whether to stop.
        if (!ASC_associationWaiting(_network, 1)) continue;
        // A fresh SCP for each association, with a profile of its own.
        ReceiverScp scp(*this);
        configure(scp.getConfig());
        ReceiverTransport::turnHeld = &turn;
        const OFCondition cond = scp.serveNext(_network);
        ReceiverTransport::turnHeld = nullptr;
        if (cond.bad() && cond != DUL_NOASSOCIATIONREQUEST && !_stopRequested)
            qDebug().noquote() << "store receiver:" << cond.text();
    }
    if (--_workersLeft == 0) _running = false;
}

void StorageReceiver::stop()
{
    _stopRequested = true;
    _transport->shutDownAll();
    for (std::thread &worker : _workers)
        if (worker.joinable()) worker.join();
    _workers.clear();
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
    if (_fileSet.contains(path)) return;
    _fileSet.insert(path);
    _files << path;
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
        if (port < 1 || port > 65535)
            throw PluginError(QStringLiteral("bad-args"), QStringLiteral("port must be 1 to 65535"));
        if (storageDir.trimmed().isEmpty())
            throw PluginError(QStringLiteral("bad-args"), QStringLiteral("storageDir must not be empty"));
        const QString title = checkedAeTitle(aeTitle, QStringLiteral("aeTitle"));
        auto receiver = std::make_unique<StorageReceiver>(
            StorageReceiver::Options{title, quint16(port), QDir::cleanPath(storageDir)});
        receiver->start();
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
    QString why = s.lastError;
    if (why.isEmpty() && s.receiver && !running) why = s.receiver->failure();
    if (!running && !why.isEmpty()) reply.insert(QStringLiteral("errorMessage"), why);
    return reply;
}

}  // namespace standing_receiver

}  // namespace dcmtk_plugin
