/*
 * Holds one lazily created config object whose fields keep the member defaults until load()
 * replaces them from the preferences. save() writes the fields back and marks the server
 * configured, and both calls emit changed().
 */
#include "services/dicom_server_config.h"

#include "services/preferences_store.h"

#include <memory>

namespace {
std::unique_ptr<DicomServerConfig> &current()
{
    static std::unique_ptr<DicomServerConfig> config;
    return config;
}
}  // namespace

DicomServerConfig &DicomServerConfig::instance()
{
    auto &config = current();
    // instance() does not call load(), so the fields hold the defaults until a caller loads.
    if (!config) config = std::make_unique<DicomServerConfig>();
    return *config;
}

void DicomServerConfig::resetInstance()
{
    // The next instance() makes a new object with the defaults, not the saved values, until load()
    // runs again.
    current().reset();
}

void DicomServerConfig::load()
{
    const PreferencesStore &prefs = PreferencesStore::instance();
    // A default-made instance supplies the fallbacks, so each absent key takes the same value as
    // the member initializers.
    const DicomServerConfig defaults;
    host = prefs.getString(QLatin1String(hostKey)).value_or(defaults.host);
    port = prefs.getInt(QLatin1String(portKey)).value_or(defaults.port);
    httpPort = prefs.getInt(QLatin1String(httpPortKey)).value_or(defaults.httpPort);
    aeTitle = prefs.getString(QLatin1String(aeTitleKey)).value_or(defaults.aeTitle);
    calledAeTitle = prefs.getString(QLatin1String(calledAeTitleKey)).value_or(defaults.calledAeTitle);
    Q_EMIT changed();
}

void DicomServerConfig::save()
{
    PreferencesStore &prefs = PreferencesStore::instance();
    prefs.setString(QLatin1String(hostKey), host);
    prefs.setInt(QLatin1String(portKey), port);
    prefs.setInt(QLatin1String(httpPortKey), httpPort);
    prefs.setString(QLatin1String(aeTitleKey), aeTitle);
    prefs.setString(QLatin1String(calledAeTitleKey), calledAeTitle);
    // The configured flag is set on every save, even when every value equals its default.
    prefs.setBool(QLatin1String(configuredKey), true);
    Q_EMIT changed();
}
