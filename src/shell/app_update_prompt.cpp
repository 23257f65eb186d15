/*
 * Runs the update check a page starts: check awaits the feed from AppUpdateChecker, stops when
 * there is no update or the page is gone, and hands the info to _showUpdateDialog, which waits for
 * the dialog to close and passes any chosen address to _openUrl for the https test and the launch.
 */
#include "shell/app_update_prompt.h"

#include "shell/dialogs.h"
#include "shell/update_dialog.h"
#include "shell/url_launcher.h"

#include <QDebug>
#include <QPointer>
#include <QUrl>

QCoro::Task<> AppUpdatePrompt::check(QWidget *context)
{
    QPointer<QWidget> guard(context);
    const std::optional<AppUpdateInfo> info = co_await AppUpdateChecker::fetchUpdate();
    if (!info) co_return;
    // The page may have closed while the feed was on its way.
    if (!guard) co_return;
    co_await _showUpdateDialog(guard.data(), *info);
}

QCoro::Task<> AppUpdatePrompt::_showUpdateDialog(QWidget *context, AppUpdateInfo info)
{
    QPointer<UpdateDialog> dialog = new UpdateDialog(info, context);
    co_await showDialog(dialog.data());
    if (!dialog) co_return;  // closed with its window
    const QString url = dialog->chosenUrl();
    // The address is read before deleteLater, which deletes the dialog only once control returns
    // to the event loop.
    dialog->deleteLater();
    if (!url.isEmpty()) _openUrl(url);
}

void AppUpdatePrompt::_openUrl(const QString &url)
{
    if (!AppUpdateChecker::isOpenableDownload(url)) {
        qDebug().noquote() << QStringLiteral("Update download not opened, not an https address: ") + url;
        return;
    }
    const std::optional<QString> error = UrlLauncher::instance()->launch(QUrl(url, QUrl::StrictMode));
    if (error) qDebug().noquote() << QStringLiteral("Could not launch ") + url + QStringLiteral(": ") + *error;
}
