#include "plugins/dcmtk_bridge/native/operations.h"

#include "plugins/dcmtk_bridge/native/network_operations.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"

namespace dcmtk_plugin {

void registerOperations(PluginHost &host)
{
    // A method without an operation here answers "not implemented".
    registerNetworkOperations(host);
}

}  // namespace dcmtk_plugin
