#pragma once

// The home page's update check as the user sees it: the fetch of
// AppUpdateChecker, then the update dialog when a newer version is
// published, then the chosen download opened in the browser.

#include "services/app_update_checker.h"

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

class AppUpdatePrompt {
public:
    AppUpdatePrompt() = delete;

    // Fetches the feed and, when a newer version is published and the
    // context still exists, shows the update dialog. Never fails; every
    // failure is a debug line.
    static QCoro::Task<> check(QWidget *context);
    // The dialog that offers the update; waits until it is closed.
    static QCoro::Task<> _showUpdateDialog(QWidget *context, AppUpdateInfo info);
    // Opens a download address in the browser: https only, a failure is
    // only logged.
    static void _openUrl(const QString &url);
};
