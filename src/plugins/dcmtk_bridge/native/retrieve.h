#pragma once

// Retrieving one series: by C-GET on the association itself, or by C-MOVE
// to a receiver of our own that runs only for the move.

#include "plugins/dcmtk_bridge/native/association.h"

#include <QStringList>

namespace dcmtk_plugin {

// The received files, in the order they arrived. The study, when the caller
// knows it, is the upper unique key that a hierarchical archive requires;
// when empty, it is asked of the peer first.
QStringList getSeries(const Peer &peer, const TlsConfig &tls, const QString &seriesInstanceUID,
                      const QString &folder, const QString &studyInstanceUID = {});
QStringList moveSeries(const Peer &peer, const TlsConfig &tls, const QString &seriesInstanceUID,
                       const QString &folder, quint16 receivePort, const QString &studyInstanceUID = {});

}  // namespace dcmtk_plugin
