#pragma once

// C-STORE of files: the presentation contexts come from each file's own SOP
// class and transfer syntax, with the uncompressed ones as alternatives.

#include "plugins/dcmtk_bridge/native/association.h"

#include <QStringList>
#include <QVariantMap>

namespace dcmtk_plugin {

struct StoreOutcome {
    qint64 successCount = 0;
    qint64 failCount = 0;
    QStringList failures;  // "name: reason", one a failed file
    QString errorMessage() const;
    QVariantMap toReply() const;
};

StoreOutcome storeFiles(const Peer &peer, const TlsConfig &tls, const QStringList &filePaths);

}  // namespace dcmtk_plugin
