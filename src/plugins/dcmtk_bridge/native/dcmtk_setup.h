#pragma once

// DCMTK's process-wide set-up, done once before the first file is read: the
// data dictionary must be there (without it every keyword lookup fails), and
// the decoders of every compressed transfer syntax are registered.

namespace dcmtk_plugin {

// Safe from any thread; throws PluginError("setup-failed") when DCMTK's data
// dictionary could not be loaded.
void ensureDcmtkReady();

}  // namespace dcmtk_plugin
