/*
 * Fills the host's operation table by calling each area's register function once. Each register
 * function adds its methods to a QHash keyed by method name. If two areas add the same name, the
 * one registered later replaces the earlier.
 */
#include "plugins/dcmtk_bridge/native/operations.h"

#include "plugins/dcmtk_bridge/native/badge_facts.h"
#include "plugins/dcmtk_bridge/native/dicom_files.h"
#include "plugins/dcmtk_bridge/native/network_operations.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/presentation_states.h"
#include "plugins/dcmtk_bridge/native/secondary_capture.h"
#include "plugins/dcmtk_bridge/native/uploads.h"
#include "plugins/dcmtk_bridge/native/video_objects.h"
#include "plugins/dcmtk_bridge/native/volume_operations.h"

namespace dcmtk_plugin {

void registerOperations(PluginHost &host)
{
    // A method without an operation here answers "not implemented".
    registerFileOperations(host);
    registerBadgeFactsOperations(host);
    registerPresentationStateOperations(host);
    registerSecondaryCaptureOperations(host);
    registerNetworkOperations(host);
    registerVolumeOperations(host);
    registerUploadOperations(host);
    registerVideoOperations(host);
}

}  // namespace dcmtk_plugin
