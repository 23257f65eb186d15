#pragma once

namespace dcmtk_plugin {
class PluginHost;

// TLS settings, C-ECHO, the C-FIND queries and C-STORE of files.
void registerNetworkOperations(PluginHost &host);
}  // namespace dcmtk_plugin
