#pragma once

// A C-STORE receiver on DCMTK's own SCP class: it answers only to its own AE
// title, accepts verification and every storage SOP class in any transfer
// syntax, and writes each instance into its folder under a name from a
// checked UID. A bounded pool of workers serves several associations at once
// (a peer that connects and stays silent holds one worker, not the port); an
// association idle for longer than its time-out is dropped. stop() returns
// once the port is closed and every association has ended.

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dcmtk_plugin {

class ReceiverTransport;

class StorageReceiver {
public:
    struct Options {
        QString aeTitle;
        quint16 port = 0;
        QString folder;
    };
    // Associations served at once; more wait in the listen queue.
    static constexpr int maxAssociations = 8;

    explicit StorageReceiver(Options options);
    ~StorageReceiver();
    StorageReceiver(const StorageReceiver &) = delete;
    StorageReceiver &operator=(const StorageReceiver &) = delete;

    // Opens the port (a PluginError when it cannot, e.g. in use) and starts accepting.
    void start();
    void stop();
    bool running() const { return _running; }
    // Why the receiver stopped on its own, if it did.
    QString failure() const;
    // Waits until no association is open or the time is up.
    void waitIdle(int timeoutMs) const;

    const Options &options() const { return _options; }
    QStringList receivedFiles() const;

    // For the workers.
    bool stopRequested() const { return _stopRequested; }
    void recordFile(const QString &path);
    void associationStarted() { ++_openAssociations; }
    void associationEnded() { --_openAssociations; }

private:
    void work();
    void setFailure(const QString &message);

    Options _options;
    T_ASC_Network *_network = nullptr;
    std::unique_ptr<ReceiverTransport> _transport;
    std::vector<std::thread> _workers;
    std::atomic<bool> _running{false};
    std::atomic<bool> _stopRequested{false};
    std::atomic<int> _openAssociations{0};
    std::atomic<int> _workersLeft{0};
    mutable std::mutex _mutex;
    QStringList _files;
    QSet<QString> _fileSet;
    QString _failure;
};

// The plug-in's one standing receiver.
namespace standing_receiver {
QVariantMap start(const QString &aeTitle, qint64 port, const QString &storageDir);
QVariantMap stop();
QVariantMap status();
}  // namespace standing_receiver

}  // namespace dcmtk_plugin
