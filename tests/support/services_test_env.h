#pragma once

// A clean world for one service test: the standard folders in a fresh
// temporary folder, fresh preferences read from there, an in-memory
// credential store whose writes can be held, and no process-wide server
// list; the clock is the system's again afterwards. Everything is undone
// when the object goes away.

#include "support/holding_credential_store.h"

#include <QTemporaryDir>

class ServicesTestEnv {
public:
    ServicesTestEnv();
    ~ServicesTestEnv();
    ServicesTestEnv(const ServicesTestEnv &) = delete;
    ServicesTestEnv &operator=(const ServicesTestEnv &) = delete;

    QString root() const { return _dir.path(); }
    QString preferencesPath() const;
    HoldingCredentialStore &credentials() { return *_credentials; }

    // Writes a preferences file as if a former run had left it, and makes the
    // store and the service instances read it afresh.
    void writePreferencesFile(const QByteArray &content);
    // Forgets every process-wide instance so that the next use reloads.
    void restart();

private:
    QTemporaryDir _dir;
    HoldingCredentialStore *_credentials = nullptr;
};
