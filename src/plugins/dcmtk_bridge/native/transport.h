#pragma once

// The transport layers of every association the plug-in opens or accepts.
// DCMTK hands each new connection's socket to its layer's createConnection();
// that is where the plug-in tunes the socket, whatever the environment says.

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dcmlayer.h"
#include "dcmtk/dcmnet/dcmtrans.h"

#ifdef WITH_OPENSSL
#include "dcmtk/dcmtls/tlslayer.h"
#endif

namespace dcmtk_plugin {

// Nagle's algorithm off: DCMTK sends each PDU in small writes, and with Nagle
// on each of them waits for the peer's delayed acknowledgement (about 40 ms a
// message on loopback). DCMTK turns it off only when the TCP_NODELAY
// environment variable asks, so the plug-in does it itself.
void tuneSocket(DcmNativeSocketType socket);

// Plain TCP. It also serves a DcmSCU, whose only way to take a layer marks the
// association as secure: the flag is ignored here.
class PlainTransportLayer : public DcmTransportLayer {
public:
    DcmTransportConnection *createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer) override;
};

// The one plain layer; it keeps no state, so every network can share it.
PlainTransportLayer &plainTransportLayer();

#ifdef WITH_OPENSSL
// TLS, with the handshake bounded by the association time-out instead of the
// longer socket time-out.
class TlsTransportLayer : public DcmTLSTransportLayer {
public:
    using DcmTLSTransportLayer::DcmTLSTransportLayer;
    DcmTransportConnection *createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer) override;
};
#endif

}  // namespace dcmtk_plugin
