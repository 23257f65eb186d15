#pragma once

// A C-STORE receiver on DCMTK's association layer: it answers only to its own AE title,
// accepts verification and every storage SOP class in any transfer syntax,
// and writes each instance into its folder under a name from a checked UID.
// The accept loop runs on a thread of its own; stop() returns once the port
// is closed.

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace dcmtk_plugin {


class StorageReceiver {
public:
    struct Options {
        QString aeTitle;
        quint16 port = 0;
        QString folder;
    };

    explicit StorageReceiver(Options options);
    ~StorageReceiver();
    StorageReceiver(const StorageReceiver &) = delete;
    StorageReceiver &operator=(const StorageReceiver &) = delete;

    // Opens the port (a PluginError when it cannot, e.g. in use) and starts accepting.
    void start();
    void stop();
    bool running() const { return _running; }
    // Why the loop ended on its own, if it did.
    QString failure() const;
    // Waits until no association is open or the time is up.
    void waitIdle(int timeoutMs) const;

    const Options &options() const { return _options; }
    QStringList receivedFiles() const;

private:
    void acceptLoop();
    void serve(T_ASC_Association *assoc);
    OFCondition receiveStore(T_ASC_Association *assoc, T_ASC_PresentationContextID presId,
                             const T_DIMSE_C_StoreRQ &request);
    void recordFile(const QString &path);
    void setFailure(const QString &message);

    Options _options;
    T_ASC_Network *_network = nullptr;
    std::thread _thread;
    std::atomic<bool> _running{false};
    std::atomic<bool> _stopRequested{false};
    std::atomic<int> _openAssociations{0};
    mutable std::mutex _mutex;
    QStringList _files;
    QString _failure;
};

// The plug-in's one standing receiver.
namespace standing_receiver {
QVariantMap start(const QString &aeTitle, qint64 port, const QString &storageDir);
QVariantMap stop();
QVariantMap status();
}  // namespace standing_receiver

}  // namespace dcmtk_plugin
