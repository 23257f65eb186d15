#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>
#include <stdexcept>

// Opens addresses outside the program (web addresses in the system's browser).
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    // Nothing on success, else the error.
    virtual std::optional<QString> launch(const QUrl &url) = 0;

    // The process-wide launcher: the desktop's unless one was set.
    static UrlLauncher *instance();
    // The caller keeps ownership; nullptr goes back to the desktop's.
    static void setInstance(UrlLauncher *launcher);
};

class DesktopUrlLauncher : public UrlLauncher {
public:
    std::optional<QString> launch(const QUrl &url) override;
};

class LaunchUrlError : public std::runtime_error {
public:
    explicit LaunchUrlError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    QString message() const { return m_message; }

private:
    QString m_message;
};

// Parses the text as a URL and opens it; throws LaunchUrlError with
// "Could not launch " + the text + ": " + the error when that fails.
QCoro::Task<> launchURL(QString url);

// For callers that neither wait nor catch: a failure goes to the debug log.
void launchURLInBackground(const QString &url);
