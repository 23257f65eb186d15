#include "plugins/dcmtk_bridge/native/operations.h"

#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/volume_operations.h"

namespace dcmtk_plugin {

void registerOperations(PluginHost &host)
{
    // A method without an operation here answers "not implemented".
    registerVolumeOperations(host);
}

}  // namespace dcmtk_plugin
