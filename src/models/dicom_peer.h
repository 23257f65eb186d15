#pragma once

// Where a network call goes, and the TLS files its association uses: one
// value each, so that no call takes them as loose strings.

#include <QString>

struct DicomPeer {
    QString host;
    qint64 port = 0;
    QString aeTitle;        // ours, the calling one
    QString calledAeTitle;  // the peer's
};

struct PeerTls {
    bool enabled = false;  // off: a plain association
    QString caFile;        // empty: the system's trust store
    QString certFile;
    QString keyFile;

    bool operator==(const PeerTls &other) const = default;
};
