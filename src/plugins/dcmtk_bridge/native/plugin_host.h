#pragma once

// The host side of the native DICOM plug-in: the handler on the channel
// "dcmtk_bridge", its worker pools, and the table of operations. Each
// operation is a plain function of its arguments, so it can be tested without
// the channel; it throws PluginError for a failure the caller should see.

#include "plugins/dcmtk_bridge/method_channel.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <stdexcept>

class QThreadPool;

namespace dcmtk_plugin {

class PluginError : public std::runtime_error {
public:
    PluginError(QString code, QString message);
    const QString &code() const { return _code; }
    const QString &message() const { return _message; }

private:
    QString _code;
    QString _message;
};

// Where an operation runs: CPU work (decoding, rendering), one association
// each, or the thread of the standing receiver.
enum class Pool { Cpu, Association, Receiver };

using Operation = std::function<QVariant(const ChannelArgs &args)>;

// Runs on the dispatching thread, before the call goes to its pool, and
// returns the work for the pool: for state that must be read (or changed) in
// the order calls are made, such as the TLS settings of an association.
using Binder = std::function<Operation(const ChannelArgs &args)>;

class PluginHost {
public:
    static PluginHost &instance();

    void add(const QString &method, Pool pool, Operation operation);
    void addBound(const QString &method, Pool pool, Binder binder);
    bool has(const QString &method) const;

    // Runs an operation on the calling thread (tests, benchmarks).
    QVariant call(const QString &method, const ChannelArgs &args) const;

    // The dispatch step alone: binds the call as handle() would and returns
    // the work still to run.
    Operation prepare(const QString &method, const ChannelArgs &args) const;

    // The channel handler: dispatches to the operation's pool and answers there.
    void handle(const MethodCall &call, const MethodResult &result) const;

    QThreadPool *pool(Pool pool) const;
    // Waits up to msecs for the calls running on the plug-in's pools (and the
    // shared pool its calls fan out on) to end.
    void waitForCalls(int msecs) const;

private:
    PluginHost();
    struct Entry {
        Pool pool;
        Operation operation;
        Binder binder;
    };
    QHash<QString, Entry> _operations;
    QThreadPool *_cpu;
    QThreadPool *_association;
    QThreadPool *_receiver;
};

// Registers the plug-in's handler on the channel "dcmtk_bridge", as a plug-in
// registrant of the host program would. Safe to call more than once.
void registerPlugin();

// Strict readers of call arguments; a missing or wrong-kind value is a
// PluginError with the code "bad-args".
QString textArg(const ChannelArgs &args, const QString &key);
QString optionalTextArg(const ChannelArgs &args, const QString &key, const QString &fallback = {});
qint64 wholeArg(const ChannelArgs &args, const QString &key);
double realArg(const ChannelArgs &args, const QString &key);  // a whole number is read as a real
bool flagArg(const ChannelArgs &args, const QString &key);
QStringList textListArg(const ChannelArgs &args, const QString &key);

}  // namespace dcmtk_plugin
