#pragma once

#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/tls_config.h"

#include <functional>

namespace dcmtk_plugin {

using NetworkCall = std::function<QVariant(const ChannelArgs &args, const TlsConfig &tls)>;

// Every call that opens an association takes the TLS settings when it is
// dispatched, so that a set or clear made right after it does not reach it.
Binder withTlsAtDispatch(NetworkCall call);

// TLS settings, C-ECHO, the C-FIND queries, C-STORE of files, C-GET and
// C-MOVE of a series, and the standing C-STORE receiver.
void registerNetworkOperations(PluginHost &host);
}  // namespace dcmtk_plugin
