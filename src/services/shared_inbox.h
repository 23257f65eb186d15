#pragma once

// Batches of captured files that the sibling camera app drops into the
// shared outbox: delivered by id (launch argument or hand-off) or claimed by
// scanning the outbox. Static members only; lives for the process.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The broadcast of new batches: every listener connected at the time of an
// event gets it; an event with nobody listening is lost.
class SharedInboxEvents : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void received();
};

class SharedInbox {
public:
    static void adoptLaunchArgs(const QStringList &arguments);
    static QCoro::Task<void> init();
    static QCoro::Task<void> _open(QString id);

    static SharedInboxEvents *batches();
    static void notifyPending();
    static QStringList takePending();
    static QCoro::Task<QStringList> claimLatest();
    static QCoro::Task<bool> hasUnclaimedBatch();

    static std::optional<QString> launchBatch() { return _launchBatch; }

    // A batch id that can name a folder directly inside the outbox.
    static bool isAcceptableBatchId(const QString &id);
    // The files of a batch folder that are captures, as sorted full paths.
    static QStringList capturesOf(const QString &folder);
    // This process's outbox holds the batch's folder (another instance, with
    // another shared root, may have been the one it was meant for).
    static bool holdsBatch(const QString &id);

    static void resetForTesting();

private:
    static std::optional<QString> outboxPath(const QString &root);
    // The folder lies directly in the outbox, whatever the id or links say.
    static bool isBatchFolder(const QString &outbox, const QString &id);
    static bool isTakenOrClaimed(const QString &folder);

    static std::optional<QString> _launchBatch;
    static std::optional<QString> _lastOpenedBatch;
    static std::optional<QString> _lastClaimedFolder;
    static QStringList _pending;
    static QString _pendingFolder;
    static QSet<QString> _takenById;  // canonical folders of batches taken by id
};
