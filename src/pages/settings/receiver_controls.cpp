/*
 * Checks the port and AE title typed for the C-STORE receiver, builds its tile texts, and starts
 * it through DcmtkBridge before polling its status.
 */
#include "pages/settings/receiver_controls.h"

#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "services/standard_folders.h"

#include <QCoro/QCoroTimer>

#include <chrono>

namespace ReceiverControls {

QString storageFolder()
{
    return StandardFolders::documents() + QStringLiteral("/DICOM Downloads");
}

std::optional<int> parsePort(const QString &text)
{
    bool ok = false;
    // Letters or empty text leave ok false; "0" and "70000" parse but fail the range check.
    const int value = text.toInt(&ok, 10);
    if (!ok || value < 1 || value > 65535) return std::nullopt;
    return value;
}

std::optional<QString> acceptAeTitle(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Length is checked after trimming, so "  VELMORA_SCP  " passes as the 11-character
    // "VELMORA_SCP".
    if (trimmed.isEmpty() || trimmed.size() > maxAeTitleLength) return std::nullopt;
    return trimmed;
}

QString switchSubtitle(bool running, int port, const QString &aeTitle)
{
    if (!running) return QStringLiteral("Start to receive DICOM files from PACS via C-MOVE");
    return QStringLiteral("Listening on port %1 (AE: %2)").arg(port).arg(aeTitle);
}

QString startFailureMessage(const QVariantMap &status)
{
    QString why = status.value(QStringLiteral("errorMessage")).toString();
    if (why.isEmpty()) why = status.value(QStringLiteral("error")).toString();
    if (why.isEmpty()) why = QStringLiteral("Unknown startup error");
    return QStringLiteral("Receive Server failed to start: ") + why;
}

QCoro::Task<QVariantMap> startAndPoll(int port, QString aeTitle, QString storageDir, int intervalMs)
{
    DcmtkBridge &bridge = DcmtkBridge::instance();
    co_await bridge.startStoreSCP(aeTitle, port, storageDir);
    QVariantMap status;
    // With the default interval this waits up to 8 × 250 = 2000 ms. If the receiver never reports
    // running, the last status is returned for startFailureMessage.
    for (int poll = 0; poll < statusPolls; ++poll) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(intervalMs));
        status = co_await bridge.getStoreSCPStatus();
        if (DcmtkBridge::isRunning(status)) break;
    }
    co_return status;
}

}  // namespace ReceiverControls
