#pragma once

// The process-wide TLS settings of later associations. A call that opens an
// association takes a copy when it is dispatched, so a set or clear issued
// right after it does not change the association it is about to open.

#include <QString>

namespace dcmtk_plugin {

struct TlsConfig {
    bool enabled = false;
    QString caFile;    // empty: the system's trust store
    QString certFile;  // client certificate, empty when none is sent
    QString keyFile;
};

class TlsSettings {
public:
    static void set(const QString &caFile, const QString &certFile, const QString &keyFile);
    static void clear();
    static TlsConfig current();
    static bool available();
};

}  // namespace dcmtk_plugin
