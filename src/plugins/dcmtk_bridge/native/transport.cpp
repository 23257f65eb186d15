/*
 * Supplies the transport layers DCMTK uses for each connection it opens or accepts, and both
 * layers turn off Nagle on the new socket before DCMTK wraps it. The plain layer is one shared
 * object. When built with OpenSSL, the TLS layer makes its own connection, whose client handshake
 * runs under the shorter association time-out and then puts the socket back on the normal
 * time-out.
 */
#include "plugins/dcmtk_bridge/native/transport.h"

#include "plugins/dcmtk_bridge/native/association.h"

#ifdef WITH_OPENSSL
#include "dcmtk/dcmtls/tlstrans.h"

#include <openssl/ssl.h>
#endif

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace dcmtk_plugin {

void tuneSocket(DcmNativeSocketType socket)
{
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

DcmTransportConnection *PlainTransportLayer::createConnection(DcmNativeSocketType openSocket, OFBool)
{
    tuneSocket(openSocket);
    return DcmTransportLayer::createConnection(openSocket, OFFalse);
}

PlainTransportLayer &plainTransportLayer()
{
    static PlainTransportLayer *layer = new PlainTransportLayer();  // outlives every network
    return *layer;
}

#ifdef WITH_OPENSSL
namespace {

void setSocketTimeouts(DcmNativeSocketType socket, int seconds)
{
    timeval tv{seconds, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A peer silent during the handshake would otherwise hold the call for the
// whole socket time-out; the handshake is part of opening the association.
class BoundedTlsConnection : public DcmTLSConnection {
public:
    using DcmTLSConnection::DcmTLSConnection;

    OFCondition clientSideHandshake() override
    {
        // The receive and send time-outs are shortened for the handshake alone and restored
        // whatever the handshake returned, so the data that follows keeps the longer socket
        // time-out.
        setSocketTimeouts(getSocket(), NetTimeouts::acseSeconds);
        const OFCondition cond = DcmTLSConnection::clientSideHandshake();
        setSocketTimeouts(getSocket(), NetTimeouts::socketSeconds);
        return cond;
    }
};

}  // namespace

DcmTransportConnection *TlsTransportLayer::createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer)
{
    tuneSocket(openSocket);
    if (!useSecureLayer) return DcmTransportLayer::createConnection(openSocket, OFFalse);
    // As DcmTLSTransportLayer does it, with the bounded handshake.
    SSL_CTX *context = getNativeHandle();
    if (!context) return nullptr;
    SSL *ssl = SSL_new(context);
    if (!ssl) return nullptr;
    // The SSL object is bound to the accepted socket before the bounded connection is built around
    // both.
    SSL_set_fd(ssl, openSocket);
    return new BoundedTlsConnection(openSocket, ssl);
}
#endif

}  // namespace dcmtk_plugin
