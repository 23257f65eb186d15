/*
 * Keeps one TlsConfig for the whole process behind a mutex. set and clear replace it whole, and
 * current returns a copy taken under the lock, so a caller never sees a half-written
 * configuration.
 */
#include "plugins/dcmtk_bridge/native/tls_config.h"

#include "dcmtk/config/osconfig.h"

#include <mutex>

namespace dcmtk_plugin {

namespace {
std::mutex &tlsMutex()
{
    static std::mutex m;
    return m;
}
TlsConfig &tlsState()
{
    static TlsConfig config;
    return config;
}
}  // namespace

void TlsSettings::set(const QString &caFile, const QString &certFile, const QString &keyFile)
{
    const std::lock_guard lock(tlsMutex());
    tlsState() = TlsConfig{true, caFile, certFile, keyFile};
}

void TlsSettings::clear()
{
    const std::lock_guard lock(tlsMutex());
    tlsState() = TlsConfig{};
}

TlsConfig TlsSettings::current()
{
    const std::lock_guard lock(tlsMutex());
    return tlsState();
}

// Answers from how the plug-in was built, whatever the stored settings say.
bool TlsSettings::available()
{
#ifdef WITH_OPENSSL
    return true;
#else
    return false;
#endif
}

}  // namespace dcmtk_plugin
