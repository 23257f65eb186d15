#pragma once

// The single-instance hand-off: the velmora URL scheme, the batch id on the
// command line, the client that forwards it to a running instance, and the
// loopback listener of the running instance. Static members only.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

class QTcpServer;

class WindowsHandoff {
public:
    static constexpr quint16 defaultPort = 47653;
    static constexpr const char *requestTag = "velmora-inbox/1 ";  // 16 characters
    static constexpr int replyTimeoutMs = 700;

    // Registers the scheme for the current user with three reg.exe writes on
    // Windows; a logged no-op elsewhere. Never fails.
    static QCoro::Task<void> registerProtocol();
    // The three writes themselves, with the tool and executable given.
    static QCoro::Task<void> registerProtocolWith(QString tool, QString executablePath);
    // "reg", or SystemRoot + "\System32\reg.exe" when SystemRoot is set.
    static QString regTool();

    static std::optional<QString> batchFromLaunchArgs(const QStringList &arguments);
    static QCoro::Task<bool> forwardToRunningInstance(QStringList arguments);
    static QCoro::Task<void> serve();

    // LOCALAPPDATA + "/Brannok/shared", or none when LOCALAPPDATA is unset.
    static std::optional<QString> sharedRoot();
    static QCoro::Task<std::optional<QString>> ensureSharedRoot();

    // The hand-off port: 47653, unless VELMORA_HANDOFF_PORT names another
    // (tests only) or a test set one.
    static quint16 port();
    static void setPortForTesting(quint16 port);
    // How long the listener waits for a silent connection's first line (5 s).
    static void setIdleTimeoutForTesting(int ms);
    // Unbinds the listener so that a test can bind again.
    static void resetForTesting();
    static bool isServing();

private:
    static QTcpServer *_server;
};
