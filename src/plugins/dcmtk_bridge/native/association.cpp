/*
 * Turns channel arguments into a checked Peer, sets DCMTK's process-wide network settings once,
 * and wraps DcmSCU so that each association with a peer is one Association object. A caller builds
 * an Association, which runs initNetworking and configures the SCU, then calls addContext for each
 * SOP class and open(), which picks a TLS or plain transport and negotiates. It then gets a
 * context id from acceptedContext and runs echo, a FindRows query, or a C-GET whose incoming
 * C-STOREs go through storeHandler. Every failed OFCondition becomes a PluginError through
 * checkCondition and throwNetError, naming the step and the peer. FindRows installs the SCU's
 * findHandler for its lifetime and clears it on destruction.
 */
#include "plugins/dcmtk_bridge/native/association.h"

#include "plugins/dcmtk_bridge/native/dcmtk_setup.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/received_files.h"
#include "plugins/dcmtk_bridge/native/transport.h"

#include "dcmtk/dcmnet/dcmtrans.h"
#include "dcmtk/dcmnet/dul.h"
#include "dcmtk/dcmtls/tlslayer.h"
#include "dcmtk/oflog/oflog.h"

#include <QDebug>
#include <QFile>
#include <QHostAddress>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <csignal>
#include <cstring>
#include <mutex>

namespace dcmtk_plugin {

QString Peer::describe() const
{
    // Example: calledAeTitle "ORTHANC", host "pacs", port 104 gives "ORTHANC at pacs:104". The
    // two-argument arg() fills %1 and %2 in one pass.
    return QStringLiteral("%1 at %2:%3").arg(calledAeTitle, host).arg(port);
}

QString checkedAeTitle(const QString &value, const QString &key)
{
    // The title is trimmed before the checks, so " STORESCU " passes as "STORESCU", and a title of
    // only spaces counts as empty.
    const QString title = value.trimmed();
    bool ok = !title.isEmpty() && title.size() <= 16;
    // Only printable ASCII (0x20 to 0x7e) other than backslash is accepted; one bad character or a
    // 17th character rejects the whole title.
    for (const QChar c : title)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e || c == QLatin1Char('\\')) ok = false;
    if (!ok)
        throw PluginError(QStringLiteral("bad-args"),
                          QStringLiteral("%1 must be an AE title of 1 to 16 characters").arg(key));
    return title;
}

Peer peerFromArgs(const ChannelArgs &args)
{
    Peer peer;
    peer.host = textArg(args, QStringLiteral("serverHost")).trimmed();
    if (peer.host.isEmpty())
        throw PluginError(QStringLiteral("bad-args"), QStringLiteral("serverHost must not be empty"));
    // The port is read as a 64-bit whole number and range-checked before narrowing, so 0 or 70000
    // is rejected rather than wrapped into a quint16.
    const qint64 port = wholeArg(args, QStringLiteral("serverPort"));
    if (port < 1 || port > 65535)
        throw PluginError(QStringLiteral("bad-args"), QStringLiteral("serverPort must be 1 to 65535"));
    peer.port = quint16(port);
    peer.aeTitle = checkedAeTitle(textArg(args, QStringLiteral("aeTitle")), QStringLiteral("aeTitle"));
    peer.calledAeTitle =
        checkedAeTitle(textArg(args, QStringLiteral("calledAeTitle")), QStringLiteral("calledAeTitle"));
    return peer;
}

void initNetworking()
{
    // The lambda runs once per process even when several associations start on different threads;
    // later callers wait until the first run ends.
    static std::once_flag once;
    std::call_once(once, [] {
        // A peer that closes its end must give an error, not end the process.
        std::signal(SIGPIPE, SIG_IGN);
        // DcmSCU reports every request at info level; keep warnings and errors only.
        OFLog::getLogger("dcmtk.dcmnet").setLogLevel(OFLogger::WARN_LOG_LEVEL);
        // These timeouts are DCMTK globals, so they are set here once and not per association.
        dcmConnectionTimeout.set(NetTimeouts::connectSeconds);
        dcmSocketReceiveTimeout.set(NetTimeouts::socketSeconds);
        dcmSocketSendTimeout.set(NetTimeouts::socketSeconds);
        // Compressed files sent over an uncompressed context are decoded first.
        ensureDcmtkReady();
#ifdef WITH_OPENSSL
        // Only builds with WITH_OPENSSL initialise OpenSSL; configureTls refuses TLS otherwise.
        DcmTLSTransportLayer::initializeOpenSSL();
#endif
    });
}

void throwNetError(const QString &step, const Peer &peer, const OFCondition &cond, const QString &code)
{
    // Example message: "Association with ORTHANC at pacs:104 failed: " followed by DCMTK's
    // condition text.
    throw PluginError(code, QStringLiteral("%1 with %2 failed: %3")
                                .arg(step, peer.describe(), QString::fromLocal8Bit(cond.text())));
}

void checkCondition(const OFCondition &cond, const QString &step, const Peer &peer, const QString &code)
{
    if (cond.bad()) throwNetError(step, peer, cond, code);
}

QString statusText(Uint16 status)
{
    // Example: 0xa700 gives "a700", then "A700", then "0xA700"; 0 gives "0", padded to "0x0000".
    return QStringLiteral("0x") + QString::number(status, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

QStringList uncompressedTransferSyntaxes()
{
    // Explicit little endian comes first, then implicit little endian, then explicit big endian;
    // callers propose them in this order.
    return {QString::fromLatin1(UID_LittleEndianExplicitTransferSyntax),
            QString::fromLatin1(UID_LittleEndianImplicitTransferSyntax),
            QString::fromLatin1(UID_BigEndianExplicitTransferSyntax)};
}

OFCondition ScuConnection::echo(T_ASC_PresentationContextID presId, Uint16 &status)
{
    T_DIMSE_Message request;
    // Zeroing the message leaves every field not set below at zero, including the union members of
    // other commands.
    std::memset(&request, 0, sizeof request);
    request.CommandField = DIMSE_C_ECHO_RQ;
    T_DIMSE_C_EchoRQ &rq = request.msg.CEchoRQ;
    // DcmSCU keeps its own ids private; ours count from the top half so they never meet.
    rq.MessageID = ++_ownMessageId;
    OFStandard::strlcpy(rq.AffectedSOPClassUID, UID_VerificationSOPClass, sizeof rq.AffectedSOPClassUID);
    rq.DataSetType = DIMSE_DATASET_NULL;
    OFCondition cond = sendDIMSEMessage(presId, &request, nullptr);
    if (cond.bad()) return cond;
    T_DIMSE_Message response;
    std::memset(&response, 0, sizeof response);
    T_ASC_PresentationContextID responsePresId = 0;
    DcmDataset *statusDetail = nullptr;
    cond = receiveDIMSECommand(&responsePresId, &response, &statusDetail);
    // The status detail is not used; it is freed at once, and deleting a null pointer does
    // nothing.
    delete statusDetail;
    if (cond.bad()) return cond;
    // Both the command and the message id must match, so a response to some other request becomes
    // error 0x1001, not a status.
    if (response.CommandField != DIMSE_C_ECHO_RSP || response.msg.CEchoRSP.MessageIDBeingRespondedTo != rq.MessageID)
        return makeOFCondition(OFM_dcmnet, 0x1001, OF_error, "The peer did not answer the C-ECHO");
    status = response.msg.CEchoRSP.DimseStatus;
    return EC_Normal;
}

OFCondition ScuConnection::handleCGETSession(const T_ASC_PresentationContextID, DcmDataset *,
                                             OFList<RetrieveResponse *> *responses)
{
    // Reads commands until a final C-GET response, answering each C-STORE sub-operation the peer
    // interleaves with the pending responses.
    while (true) {
        T_DIMSE_Message message;
        std::memset(&message, 0, sizeof message);
        T_ASC_PresentationContextID presId = 0;
        DcmDataset *statusDetail = nullptr;
        OFCondition cond = receiveDIMSECommand(&presId, &message, &statusDetail);
        delete statusDetail;
        if (cond.bad()) return cond;
        if (message.CommandField == DIMSE_C_GET_RSP) {
            const T_DIMSE_C_GetRSP &rsp = message.msg.CGetRSP;
            // Held in a unique_ptr so it is freed if the data set read below fails. After
            // release() the list owns it; with no list it is freed at scope end.
            auto response = std::make_unique<RetrieveResponse>();
            response->m_messageIDRespondedTo = rsp.MessageIDBeingRespondedTo;
            response->m_affectedSOPClassUID = rsp.AffectedSOPClassUID;
            response->m_status = rsp.DimseStatus;
            response->m_numberOfRemainingSubops = rsp.NumberOfRemainingSubOperations;
            response->m_numberOfCompletedSubops = rsp.NumberOfCompletedSubOperations;
            response->m_numberOfFailedSubops = rsp.NumberOfFailedSubOperations;
            response->m_numberOfWarningSubops = rsp.NumberOfWarningSubOperations;
            if (rsp.DataSetType != DIMSE_DATASET_NULL) {
                // The failed instances' list: read off the wire, not kept.
                DcmDataset *identifier = nullptr;
                cond = receiveDIMSEDataset(&presId, &identifier);
                delete identifier;
                if (cond.bad()) return cond;
            }
            // Pending statuses mean more responses follow; any other status is the final one and
            // ends the loop after it is recorded.
            const bool more = DICOM_PENDING_STATUS(rsp.DimseStatus);
            if (responses) responses->push_back(response.release());
            if (!more) return EC_Normal;
        } else if (message.CommandField == DIMSE_C_STORE_RQ) {
            T_DIMSE_C_StoreRQ &request = message.msg.CStoreRQ;
            // The data set is written to a file under storeFolder before anything parses it.
            const QString file = incomingPath(storeFolder);
            cond = handleSTORERequestFile(&presId, OFString(QFile::encodeName(file).constData()), &request);
            if (cond.bad()) {
                // A partly written file is removed before the error is returned.
                QFile::remove(file);
                return cond;
            }
            // Without a storeHandler every instance is refused as out of resources, but each
            // request is still answered, so the exchange goes on.
            const Uint16 status = storeHandler ? storeHandler(file, request) : Uint16(STATUS_STORE_Refused_OutOfResources);
            // The file is removed once the handler returns, so the handler must take what it needs
            // from the file before returning.
            QFile::remove(file);
            cond = sendSTOREResponse(presId, status, request);
            if (cond.bad()) return cond;
        } else {
            // Any other command ends the session with error 0x1000.
            return makeOFCondition(OFM_dcmnet, 0x1000, OF_error, "Unexpected message in a C-GET exchange");
        }
    }
}

OFCondition ScuConnection::handleFINDResponse(const T_ASC_PresentationContextID presID, QRResponse *response,
                                              OFBool &waitForNextResponse)
{
    // With no FindRows active, DcmSCU's own handling applies.
    if (!findHandler || !response) return DcmSCU::handleFINDResponse(presID, response, waitForNextResponse);
    findHandler(presID, *response, waitForNextResponse);
    return EC_Normal;
}

FindRows::FindRows(Association &association, std::function<void(DcmDataset &row)> onRow)
    : _association(association), _onRow(std::move(onRow))
{
    // The handler captures this, so it may only run while this FindRows exists; the destructor
    // clears it. Example with maxRows 10000: the 10000th row is delivered, _rows reaches 10000,
    // and a single C-CANCEL is sent. Later pending responses are dropped, and the 1001st of them
    // (_afterCancel 1001 > 1000) stops the wait.
    _association.scu().findHandler = [this](T_ASC_PresentationContextID presId, QRResponse &response,
                                            OFBool &waitForNext) {
        if (!DICOM_PENDING_STATUS(response.m_status)) {
            _finalStatus = response.m_status;
            waitForNext = OFFalse;
            return;
        }
        waitForNext = OFTrue;
        if (_cancelled) {
            if (++_afterCancel > graceAfterCancel) waitForNext = OFFalse;
            return;
        }
        if (response.m_dataset) _onRow(*response.m_dataset);
        if (++_rows < maxRows) return;
        _cancelled = true;
        qWarning().noquote() << QStringLiteral("C-FIND: %1 sent more than %2 rows; the query was cancelled")
                                    .arg(_association.peer().describe())
                                    .arg(maxRows);
        _association.scu().sendCANCELRequest(presId);
    };
}

FindRows::~FindRows() { _association.scu().findHandler = nullptr; }

OFCondition FindRows::run(T_ASC_PresentationContextID presId, DcmDataset &query)
{
    const OFCondition cond = _association.scu().sendFINDRequest(presId, &query, nullptr);
    // Still sending after the cancel: the association cannot be released cleanly.
    if (cond.bad() || _finalStatus == 0xFFFF) _association.abort();
    return cond;
}

Association::Association(Peer peer, TlsConfig tls)
    : _peer(std::move(peer)), _tls(std::move(tls)), _scu(std::make_unique<ScuConnection>())
{
    // Runs before any SCU setting so the global timeouts apply to this connection. It throws when
    // DCMTK's dictionary is missing, and then _scu is freed with the partly built object.
    initNetworking();
    _scu->setAETitle(_peer.aeTitle.toStdString().c_str());
    _scu->setPeerHostName(_peer.host.toStdString().c_str());
    _scu->setPeerPort(_peer.port);
    _scu->setPeerAETitle(_peer.calledAeTitle.toStdString().c_str());
    _scu->setACSETimeout(NetTimeouts::acseSeconds);
    // Non-blocking mode with a DIMSE timeout makes a silent peer give an error after dimseSeconds
    // (30) instead of a wait without end.
    _scu->setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    _scu->setDIMSETimeout(NetTimeouts::dimseSeconds);
    _scu->setMaxReceivePDULength(NetTimeouts::receivePduBytes);
    _scu->setVerbosePCMode(OFFalse);
}

Association::~Association()
{
    try {
        if (_scu && _scu->isConnected()) {
            // A clean release is tried first; if it fails the association is aborted, so the peer
            // is never left with it open.
            if (_scu->releaseAssociation().bad()) _scu->abortAssociation();
        }
        // _scu is reset explicitly before _tlsLayer, because the SCU uses the layer until it is
        // gone.
        _scu.reset();
        _tlsLayer.reset();
    } catch (...) {
        // A destructor on every way out must not throw.
    }
}

void Association::addContext(const char *sopClass, const QStringList &transferSyntaxes, T_ASC_SC_ROLE role)
{
    // Context ids are the odd numbers 1 to 255.
    if (_contexts >= 128)
        throw PluginError(QStringLiteral("network-error"),
                          QStringLiteral("Too many presentation contexts for one association"));
    OFList<OFString> syntaxes;
    // Transfer syntax UIDs are plain ASCII, so Latin-1 keeps them unchanged.
    for (const QString &ts : transferSyntaxes) syntaxes.push_back(OFString(ts.toLatin1().constData()));
    const OFCondition cond = _scu->addPresentationContext(sopClass, syntaxes, role);
    checkCondition(cond, QStringLiteral("Setting up the association"), _peer);
    ++_contexts;
}

void Association::configureTls()
{
#ifdef WITH_OPENSSL
    const QString step = QStringLiteral("TLS set-up");
    // NET_REQUESTOR sets the layer up for the side that opens the connection.
    _tlsLayer = std::make_unique<TlsTransportLayer>(NET_REQUESTOR, nullptr, OFFalse);
    DcmTLSTransportLayer &layer = *_tlsLayer;
    // The layer converts to false when its OpenSSL context could not be made.
    if (!layer) throw PluginError(QStringLiteral("tls-error"), QStringLiteral("TLS could not be initialised"));
    // Never ask for a key password on the console.
    layer.setPrivateKeyPasswd("");
    const auto fail = [&](const QString &what, const OFCondition &cond) {
        throw PluginError(QStringLiteral("tls-error"),
                          QStringLiteral("TLS: %1: %2").arg(what, QString::fromLocal8Bit(cond.text())));
    };
    if (!_tls.certFile.isEmpty() || !_tls.keyFile.isEmpty()) {
        // A client certificate needs both files; giving only one is an error, not a silent
        // fallback to no client certificate.
        if (_tls.certFile.isEmpty() || _tls.keyFile.isEmpty())
            throw PluginError(QStringLiteral("tls-error"),
                              QStringLiteral("TLS: a client certificate needs both its certificate and key files"));
        OFCondition cond = layer.setPrivateKeyFile(QFile::encodeName(_tls.keyFile).constData(), DCF_Filetype_PEM);
        if (cond.bad()) fail(QStringLiteral("cannot read the key file ") + _tls.keyFile, cond);
        cond = layer.setCertificateFile(QFile::encodeName(_tls.certFile).constData(), DCF_Filetype_PEM);
        if (cond.bad()) fail(QStringLiteral("cannot read the certificate file ") + _tls.certFile, cond);
        // The key and certificate are compared only after both have loaded.
        if (!layer.checkPrivateKeyMatchesCertificate())
            throw PluginError(QStringLiteral("tls-error"),
                              QStringLiteral("TLS: the key file does not match the certificate file"));
    }
    SSL_CTX *ctx = layer.getNativeHandle();
    // A given CA file is added to the trusted certificates; without one, OpenSSL's default system
    // paths are loaded.
    if (!_tls.caFile.isEmpty()) {
        const OFCondition cond =
            layer.addTrustedCertificateFile(QFile::encodeName(_tls.caFile).constData(), DCF_Filetype_PEM);
        if (cond.bad()) fail(QStringLiteral("cannot read the CA file ") + _tls.caFile, cond);
    } else if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        throw PluginError(QStringLiteral("tls-error"), QStringLiteral("TLS: the system's trust store cannot be read"));
    }
    OFCondition cond = layer.setTLSProfile(TSP_Profile_BCP195);
    // Cipher suites are activated only when the profile was set; either failure is reported as
    // "cipher suites".
    if (cond.good()) cond = layer.activateCipherSuites();
    if (cond.bad()) fail(QStringLiteral("cipher suites"), cond);
    // The handshake fails when the peer shows no certificate.
    layer.setCertificateVerification(DCV_requireCertificate);

    // The chain alone is not enough: the certificate must be the host's.
    X509_VERIFY_PARAM *param = SSL_CTX_get0_param(ctx);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const QByteArray host = _peer.host.toUtf8();
    // An IPv4 or IPv6 literal is matched against the certificate's IP entries, and anything else
    // against its DNS names. A length of 0 makes OpenSSL take the length of the string.
    const bool isAddress = !QHostAddress(_peer.host).isNull();
    const int ok = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(param, host.constData())
                             : X509_VERIFY_PARAM_set1_host(param, host.constData(), 0);
    if (ok != 1)
        throw PluginError(QStringLiteral("tls-error"), QStringLiteral("TLS: cannot check the host name ") + _peer.host);
    // The layer goes to the SCU only once fully configured; _tlsLayer keeps ownership.
    cond = _scu->useSecureConnection(_tlsLayer.get());
    checkCondition(cond, step, _peer, QStringLiteral("tls-error"));
#else
    // Asking for TLS in a build without OpenSSL always fails here.
    throw PluginError(QStringLiteral("tls-error"), QStringLiteral("This build has no TLS support"));
#endif
}

void Association::open()
{
    // The network is set up before a transport layer is chosen.
    OFCondition cond = _scu->initNetwork();
    checkCondition(cond, QStringLiteral("Network set-up"), _peer);
    if (_tls.enabled) {
        configureTls();
    } else {
        // Connections without TLS use the transport layer from plainTransportLayer().
        cond = _scu->useSecureConnection(&plainTransportLayer());
        checkCondition(cond, QStringLiteral("Network set-up"), _peer);
    }
    cond = _scu->negotiateAssociation();
    // _refused is set before checkCondition can throw, so refusedByPeer() holds after a failed
    // open(). Rejection, no acceptable context or a peer abort count as refused; an unreachable or
    // silent peer does not.
    _refused = cond == DUL_ASSOCIATIONREJECTED || cond == NET_EC_NoAcceptablePresentationContexts ||
               cond == DUL_PEERABORTEDASSOCIATION;
    checkCondition(cond, QStringLiteral("Association"), _peer, QStringLiteral("association-failed"));
}

T_ASC_PresentationContextID Association::acceptedContext(const char *sopClass, const char *transferSyntax) const
{
    // Gives 0 when the peer accepted no matching context.
    return _scu->findPresentationContextID(sopClass, transferSyntax);
}

QString Association::contextTransferSyntax(T_ASC_PresentationContextID presId) const
{
    OFString abstractSyntax, transferSyntax;
    _scu->findPresentationContext(presId, abstractSyntax, transferSyntax);
    return QString::fromLatin1(transferSyntax.c_str());
}

bool Association::isConnected() const { return _scu && _scu->isConnected(); }

void Association::abort()
{
    // Abort happens only while connected, so a second call, or a call after a failed open(), does
    // nothing.
    if (isConnected()) _scu->abortAssociation();
}

}  // namespace dcmtk_plugin
