/*
 * Runs the four start-up loads one after another, each in its own try block, so an exception from
 * one is logged through logFailure and the next load still starts. The theme, server list and
 * privacy loads are awaited; the server settings load is called directly.
 */
#include "app/start_up.h"

#include "services/dicom_server_config.h"
#include "services/pacs_server_manager.h"
#include "shell/app_theme.h"
#include "shell/nav/app_state_notifier.h"

#include <QDebug>

#include <exception>

namespace {
// Logs which load failed and the exception's message, read as UTF-8.
void logFailure(const char *what, const std::exception &e)
{
    qWarning().noquote() << QStringLiteral("start-up: %1 not loaded: %2")
                                .arg(QLatin1String(what), QString::fromUtf8(e.what()));
}
}  // namespace

QCoro::Task<void> loadStoredSettings()
{
    try {
        co_await AppTheme::initialize();
    } catch (const std::exception &e) {
        logFailure("theme mode", e);
    }
    try {
        DicomServerConfig::instance().load();
    } catch (const std::exception &e) {
        logFailure("server settings", e);
    }
    try {
        co_await PacsServerManager::instance().load();
    } catch (const std::exception &e) {
        logFailure("server list", e);
    }
    try {
        co_await AppStateNotifier::instance()->loadPrivacyAcceptance();
    } catch (const std::exception &e) {
        logFailure("privacy acceptance", e);
    }
}
