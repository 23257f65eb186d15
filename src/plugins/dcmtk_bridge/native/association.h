#pragma once

// One association with a peer, owned by one object: it opens in open() and
// is released (or aborted) when the object goes, on every way out. DCMTK's
// conditions become the plug-in's one error type here, naming the step and
// the peer, so callers never see an OFCondition.

#include "plugins/dcmtk_bridge/method_channel.h"
#include "plugins/dcmtk_bridge/native/tls_config.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/scu.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>


namespace dcmtk_plugin {

class TlsTransportLayer;

struct Peer {
    QString host;
    quint16 port = 0;
    QString aeTitle;        // ours, the calling AE title
    QString calledAeTitle;  // the peer's

    QString describe() const;  // "ORTHANC at host:port"
};

// The four leading keys of every call that opens an association.
Peer peerFromArgs(const ChannelArgs &args);

// Checks an AE title as DICOM allows it (1 to 16 characters, no backslash or
// control characters); a bad one is a "bad-args" error naming the key.
QString checkedAeTitle(const QString &value, const QString &key);

// Time-outs of every association: a host that accepts the connection but
// never answers gives an error within seconds, not a hang.
struct NetTimeouts {
    static constexpr int connectSeconds = 5;
    static constexpr int acseSeconds = 8;
    static constexpr int dimseSeconds = 30;
    static constexpr int socketSeconds = 30;
    // The largest PDU we accept: fewer, larger messages for the same data
    // than DCMTK's 16 KB default.
    static constexpr Uint32 receivePduBytes = ASC_MAXIMUMPDUSIZE;
};

// Process-wide DCMTK settings the network code relies on (set once, never per
// connection): connect time-out, socket time-outs, no SIGPIPE, decoders.
void initNetworking();

// A failed condition as the plug-in's error: "<step> with <peer> failed: <text>".
[[noreturn]] void throwNetError(const QString &step, const Peer &peer, const OFCondition &cond,
                                const QString &code = QStringLiteral("network-error"));
void checkCondition(const OFCondition &cond, const QString &step, const Peer &peer,
                    const QString &code = QStringLiteral("network-error"));

QString statusText(Uint16 status);  // "0xA700"

// DcmSCU with the hooks this plug-in needs. Not part of the plug-in's API.
class ScuConnection : public DcmSCU {
public:
    using DcmSCU::findPresentationContext;
    using DcmSCU::useSecureConnection;

    // C-ECHO that reads the response's status, which sendECHORequest() does
    // not report: the status, or a bad condition when no response came.
    OFCondition echo(T_ASC_PresentationContextID presId, Uint16 &status);

    // Called for every C-STORE that arrives during a C-GET, once its data set
    // is in the file (as received, not yet parsed); returns the C-STORE
    // response status. Files are received into storeFolder.
    QString storeFolder;
    std::function<Uint16(const QString &receivedFile, const T_DIMSE_C_StoreRQ &request)> storeHandler;
    // Called for every C-FIND response as it arrives; sets whether to wait for more.
    std::function<void(T_ASC_PresentationContextID presId, QRResponse &response, OFBool &waitForNext)> findHandler;

protected:
    OFCondition handleFINDResponse(const T_ASC_PresentationContextID presID, QRResponse *response,
                                   OFBool &waitForNextResponse) override;
    // The C-GET exchange, with each instance received into a file first, so
    // that nothing is parsed before it is known to be safe to parse.
    OFCondition handleCGETSession(const T_ASC_PresentationContextID presID, DcmDataset *dataset,
                                  OFList<RetrieveResponse *> *responses) override;

private:
    Uint16 _ownMessageId = 0x8000;
};

class Association {
public:
    Association(Peer peer, TlsConfig tls);
    ~Association();
    Association(const Association &) = delete;
    Association &operator=(const Association &) = delete;

    void addContext(const char *sopClass, const QStringList &transferSyntaxes,
                    T_ASC_SC_ROLE role = ASC_SC_ROLE_DEFAULT);
    // Connects and negotiates; throws PluginError. Nothing needs closing after a failure.
    void open();
    // The accepted context for the SOP class (and transfer syntax when given), or 0.
    T_ASC_PresentationContextID acceptedContext(const char *sopClass, const char *transferSyntax = "") const;
    // The transfer syntax the peer accepted on a context.
    QString contextTransferSyntax(T_ASC_PresentationContextID presId) const;
    bool isConnected() const;
    // After a failed open(): the peer answered and refused or aborted (rather
    // than not being reached, or staying silent).
    bool refusedByPeer() const { return _refused; }
    // Ends the association at once (after a failure on it).
    void abort();

    ScuConnection &scu() { return *_scu; }
    const Peer &peer() const { return _peer; }

private:
    void configureTls();

    Peer _peer;
    TlsConfig _tls;
    // Declared before _scu so that it outlives the network that uses it.
    std::unique_ptr<TlsTransportLayer> _tlsLayer;
    std::unique_ptr<ScuConnection> _scu;
    int _contexts = 0;
    bool _refused = false;
};

// One C-FIND on an open association. Each matching row goes to `onRow` as it
// arrives and is freed after it, so memory is bounded by what the caller
// keeps, not by what the peer sends. At maxRows the query is cancelled
// (C-CANCEL) and the rest dropped.
class FindRows {
public:
    static constexpr int maxRows = 10000;
    // A peer that keeps sending after the cancel is cut off after this many more.
    static constexpr int graceAfterCancel = 1000;

    FindRows(Association &association, std::function<void(DcmDataset &row)> onRow);
    ~FindRows();
    // Sends the query and reads the responses; the condition of the exchange.
    OFCondition run(T_ASC_PresentationContextID presId, DcmDataset &query);

    int rows() const { return _rows; }
    bool capped() const { return _cancelled; }
    // The final response's status; 0xFFFF when none came.
    Uint16 finalStatus() const { return _finalStatus; }

private:
    Association &_association;
    std::function<void(DcmDataset &)> _onRow;
    int _rows = 0;
    int _afterCancel = 0;
    bool _cancelled = false;
    Uint16 _finalStatus = 0xFFFF;
};

// The uncompressed transfer syntaxes, explicit first.
QStringList uncompressedTransferSyntaxes();

}  // namespace dcmtk_plugin
