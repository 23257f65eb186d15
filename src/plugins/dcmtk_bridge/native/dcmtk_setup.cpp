#include "plugins/dcmtk_bridge/native/dcmtk_setup.h"

#include "plugins/dcmtk_bridge/native/jpeg2000_codec.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/oflog/appender.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/oflog/spi/logevent.h>

#include <mutex>

namespace dcmtk_plugin {

namespace {

thread_local DcmtkErrorCapture *currentCapture = nullptr;

// Hands DCMTK's error lines to the capture of the thread that logs them.
class CaptureAppender : public dcmtk::log4cplus::Appender {
public:
    CaptureAppender() { setThreshold(dcmtk::log4cplus::ERROR_LOG_LEVEL); }
    ~CaptureAppender() override { destructorImpl(); }
    void close() override {}

protected:
    void append(const dcmtk::log4cplus::spi::InternalLoggingEvent &event) override
    {
        if (currentCapture) currentCapture->add(QString::fromLocal8Bit(event.getMessage().c_str()).trimmed());
    }
};

}  // namespace

DcmtkErrorCapture::DcmtkErrorCapture() : _outer(currentCapture) { currentCapture = this; }

DcmtkErrorCapture::~DcmtkErrorCapture() { currentCapture = _outer; }

void ensureDcmtkReady()
{
    static std::once_flag once;
    static bool dictionaryLoaded = false;
    std::call_once(once, [] {
        // DCMTK's own log goes to the console by default; the plug-in reports
        // failures through its replies, so only errors of DCMTK are kept.
        OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
        OFLog::getLogger("dcmtk").addAppender(dcmtk::log4cplus::SharedAppenderPtr(new CaptureAppender()));
        dictionaryLoaded = dcmDataDict.isDictionaryLoaded();
        // Colour JPEGs come back as RGB whatever their stored colour model.
        DJDecoderRegistration::registerCodecs(EDC_photometricInterpretation);
        DJLSDecoderRegistration::registerCodecs();
        // Pictures that are not baseline JPEG are written again as baseline.
        DJEncoderRegistration::registerCodecs();
        DcmRLEDecoderRegistration::registerCodecs();
        registerJpeg2000Decoder();
    });
    if (!dictionaryLoaded)
        throw PluginError(QStringLiteral("setup-failed"),
                          QStringLiteral("DCMTK's data dictionary is not available (check DCMDICTPATH)"));
}

}  // namespace dcmtk_plugin
