/*
 * Gives each test process-wide service state of its own. Folders are redirected into a temporary
 * directory, an in-memory credential store is installed, and the PACS, server config and
 * preferences singletons are dropped so that they reload from the new folders. restart() is the
 * only reset path: it runs at construction and again after a preferences file is written.
 */
#include "support/services_test_env.h"

#include "services/clock.h"
#include "services/credential_store.h"
#include "services/dicom_server_config.h"
#include "services/pacs_server_manager.h"
#include "services/preferences_store.h"
#include "services/standard_folders.h"
#include "support/holding_credential_store.h"

#include <QDir>
#include <QFile>

ServicesTestEnv::ServicesTestEnv()
{
    StandardFolders::redirectTo(_dir.path());
    auto credentials = std::make_unique<HoldingCredentialStore>();
    // The raw pointer is taken before ownership moves to CredentialStore. It stays valid until the
    // destructor clears that instance.
    _credentials = credentials.get();
    CredentialStore::setInstance(std::move(credentials));
    restart();
}

ServicesTestEnv::~ServicesTestEnv()
{
    // The services are dropped before the credential store and folders they read from are cleared.
    PacsServerManager::resetInstance();
    DicomServerConfig::resetInstance();
    PreferencesStore::resetInstance();
    CredentialStore::setInstance(nullptr);
    Clock::setInstance(nullptr);
    StandardFolders::redirectTo(QString());
}

QString ServicesTestEnv::preferencesPath() const
{
    return StandardFolders::applicationSupport() + QLatin1Char('/') +
           QLatin1String(PreferencesStore::fileName);
}

void ServicesTestEnv::writePreferencesFile(const QByteArray &content)
{
    QFile file(preferencesPath());
    // If the open fails nothing is written, but restart still runs.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(content);
    file.close();
    restart();
}

void ServicesTestEnv::restart()
{
    PacsServerManager::resetInstance();
    DicomServerConfig::resetInstance();
    PreferencesStore::resetInstance();
}
