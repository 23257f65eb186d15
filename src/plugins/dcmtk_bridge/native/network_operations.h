#pragma once

namespace dcmtk_plugin {
class PluginHost;

// TLS settings, C-ECHO, the C-FIND queries, C-STORE of files, C-GET and
// C-MOVE of a series, and the standing C-STORE receiver.
void registerNetworkOperations(PluginHost &host);
}  // namespace dcmtk_plugin
