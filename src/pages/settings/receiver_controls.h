#pragma once

// The C-STORE receiver as the settings page drives it: the accepted port and
// AE title, the texts of its tiles, and the start with its status polls. The
// receiver runs in the plug-in and outlives the page; nothing here is stored.

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace ReceiverControls {
constexpr int defaultPort = 11112;
inline const QString defaultAeTitle = QStringLiteral("VELMORA_SCP");
constexpr int maxAeTitleLength = 16;
constexpr int statusPolls = 8;
constexpr int pollIntervalMs = 250;

// "DICOM Downloads" in the documents folder.
QString storageFolder();

// A decimal port in 1..65535; anything else (0, 65536, letters, nothing) is none.
std::optional<int> parsePort(const QString &text);
// The trimmed title when it has 1 to 16 characters; case and characters as typed.
std::optional<QString> acceptAeTitle(const QString &text);

QString switchSubtitle(bool running, int port, const QString &aeTitle);
// "Receive Server failed to start: " and the status's errorMessage, else its
// error, else "Unknown startup error".
QString startFailureMessage(const QVariantMap &status);

// Starts the receiver, then asks for its status up to eight times, waiting
// intervalMs before each, until it reports running. The last status answer.
QCoro::Task<QVariantMap> startAndPoll(int port, QString aeTitle, QString storageDir,
                                      int intervalMs = pollIntervalMs);
}  // namespace ReceiverControls
