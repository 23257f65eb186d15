/*
 * Opens addresses through a process-wide UrlLauncher: one set by setInstance, or else a static
 * desktop launcher that asks QDesktopServices. launchURL checks the text first and throws
 * LaunchUrlError carrying the reason. launchURLInBackground runs it as a coroutine that only logs
 * that error.
 */
#include "shell/url_launcher.h"

#include <QDebug>
#include <QDesktopServices>

namespace {
UrlLauncher *g_launcher = nullptr;
}

UrlLauncher *UrlLauncher::instance()
{
    static DesktopUrlLauncher desktop;
    return g_launcher ? g_launcher : &desktop;
}

void UrlLauncher::setInstance(UrlLauncher *launcher)
{
    g_launcher = launcher;
}

std::optional<QString> DesktopUrlLauncher::launch(const QUrl &url)
{
    // openUrl reports only success or failure, so every failure gets the same reason.
    if (QDesktopServices::openUrl(url)) return std::nullopt;
    return QStringLiteral("no application could open it");
}

QCoro::Task<> launchURL(QString url)
{
    // In strict mode, text with invalid characters makes the URL invalid instead of being
    // corrected.
    const QUrl parsed(url, QUrl::StrictMode);
    std::optional<QString> error;
    // The checks run in order and the first failure wins: "   " gives "empty address", and
    // "notes.txt" parses but gives "no scheme in the address".
    if (url.trimmed().isEmpty())
        error = QStringLiteral("empty address");
    else if (!parsed.isValid())
        error = parsed.errorString();
    else if (parsed.scheme().isEmpty())
        error = QStringLiteral("no scheme in the address");
    else
        error = UrlLauncher::instance()->launch(parsed);
    if (error) throw LaunchUrlError(QStringLiteral("Could not launch ") + url + QStringLiteral(": ") + *error);
    co_return;
}

void launchURLInBackground(const QString &url)
{
    // The lambda takes url by value, so the coroutine keeps its own copy after the caller's string
    // is gone.
    [](QString url) -> QCoro::Task<> {
        try {
            co_await launchURL(url);
        } catch (const LaunchUrlError &error) {
            qWarning().noquote() << error.message();
        }
    }(url);
}
