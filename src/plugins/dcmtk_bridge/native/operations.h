#pragma once

namespace dcmtk_plugin {
class PluginHost;

// Adds every operation the plug-in implements. Each area of the plug-in
// (files, frames, volumes, presentation states, network, receivers) has one
// register function called from here.
void registerOperations(PluginHost &host);
}  // namespace dcmtk_plugin
