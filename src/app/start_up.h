#pragma once

#include <QCoro/QCoroTask>

// Reads what the pages need before the first one opens: the theme mode, the
// single-server settings, the server list and the privacy acceptance. Each
// load runs on its own: one that fails is logged and the others still run,
// so a server list the keyring refuses does not bring the privacy page back.
QCoro::Task<void> loadStoredSettings();
