#pragma once

#include "pages/settings/receiver_controls.h"
#include "shell/page_model.h"

#include <QString>

// What the settings page shows of its own: the receiver as the page holds it
// and the program's version. Nothing of it is stored; the page keeps no
// controllers.
class SettingsModel : public PageModel {
public:
    bool scpRunning = false;
    int scpPort = ReceiverControls::defaultPort;
    QString scpAeTitle = ReceiverControls::defaultAeTitle;
    QString appVersion;
};
