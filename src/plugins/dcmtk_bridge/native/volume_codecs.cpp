/*
 * Registers DCMTK's JPEG, JPEG-LS and RLE decoders once per process; std::call_once makes
 * concurrent first callers wait for that single registration.
 */
#include "plugins/dcmtk_bridge/native/volume_codecs.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>

#include <mutex>

namespace dcmtk_plugin {

void registerVolumeCodecs()
{
    static std::once_flag once;
    std::call_once(once, [] {
        DJDecoderRegistration::registerCodecs();
        DJLSDecoderRegistration::registerCodecs();
        DcmRLEDecoderRegistration::registerCodecs();
    });
}

}  // namespace dcmtk_plugin
