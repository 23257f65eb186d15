#pragma once

// Asks the maker's web service whether a newer version of the program is
// published: the fetch, the feed's reading and the version comparison, no
// widgets. The prompt that shows the answer is the shell's AppUpdatePrompt.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <stdexcept>

// What the feed publishes for this platform, beside the running program's own.
struct AppUpdateInfo {
    QString runningVersion;
    qint64 runningBuild = 0;
    QString version;
    qint64 build = 0;
    QString releaseNotes;
    QString downloadUrl;
    QString debUrl;
    QString rpmUrl;

    bool operator==(const AppUpdateInfo &) const = default;
};

// A feed that cannot be read: not JSON, or a value of the wrong type.
class AppUpdateFeedError : public std::runtime_error {
public:
    explicit AppUpdateFeedError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    QString message() const { return m_message; }

private:
    QString m_message;
};

class AppUpdateChecker {
public:
    AppUpdateChecker() = delete;

    static inline const QString feedPath = QStringLiteral("/apps/versions.json");
    static constexpr std::chrono::milliseconds defaultTimeout{10000};
    // The feed is a few hundred bytes; anything far larger is not it.
    static constexpr qint64 maxFeedBytes = 256 * 1024;

    // Steps 1 to 5 of the check: the update on offer, or nothing. Never
    // throws; a failure writes "Update check failed: " + the error.
    static QCoro::Task<std::optional<AppUpdateInfo>> fetchUpdate();

    // The entry of this platform read from a feed body; nothing where the
    // feed offers no update for it. Throws AppUpdateFeedError.
    static std::optional<AppUpdateInfo> readFeed(const QByteArray &body, const QString &platform);

    static bool _isNewerVersion(const QString &runningVersion, qint64 runningBuild,
                                const QString &publishedVersion, qint64 publishedBuild);

    // Whether the prompt would hand the address to the launcher: https only.
    static bool isOpenableDownload(const QString &url);

    // The feed's key of the platform the program runs on.
    static QString platformKey();

    // The running program's version and build number ("from the platform":
    // the application's version and the build setting).
    static QString runningVersion();
    static qint64 runningBuild();
    // A build number that is not a whole number counts as 0.
    static qint64 parseBuildNumber(const QString &text);

    // Seams for tests; an empty value goes back to the build's own.
    static QUrl baseUrl();
    static void setBaseUrl(const QUrl &url);
    static std::chrono::milliseconds timeout();
    static void setTimeout(std::chrono::milliseconds timeout);
    static void setRunningBuildText(const std::optional<QString> &text);
    static void resetForTests();
};
