/*
 * Holds the plug-in's operation table and three thread pools, and answers channel calls from them.
 * The constructor prepares DCMTK, sizes the pools and fills the table through registerOperations;
 * instance() builds one host for the process. handle() looks the method up, runs its binder (if it
 * has one) on the calling thread, then starts the operation on its pool, where the result or a
 * mapped error code is sent back. The argument readers check each value's exact Qt type and throw
 * bad-args on any mismatch.
 */
#include "plugins/dcmtk_bridge/native/plugin_host.h"

#include "plugins/dcmtk_bridge/native/dcmtk_setup.h"
#include "plugins/dcmtk_bridge/native/operations.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QThread>
#include <QThreadPool>

#include <mutex>

namespace dcmtk_plugin {

PluginError::PluginError(QString code, QString message)
    : std::runtime_error(message.toStdString()), _code(std::move(code)), _message(std::move(message))
{
}

PluginHost::PluginHost()
    : _cpu(new QThreadPool()), _association(new QThreadPool()), _receiver(new QThreadPool())
{
    // CPU work gets as many threads as the machine has cores, with a minimum of one. Associations
    // run up to 8 at a time. The receiver pool has a single thread, so receiver calls run one
    // after another.
    _cpu->setMaxThreadCount(qMax(1, QThread::idealThreadCount()));
    _association->setMaxThreadCount(8);
    _receiver->setMaxThreadCount(1);
    // Codecs and dictionary before the first call; a missing dictionary is
    // reported by each call that needs it.
    try {
        // A setup failure is caught so that the host is still built and its operations still
        // registered.
        ensureDcmtkReady();
    } catch (const PluginError &) {
    }
    registerOperations(*this);
}

namespace {
// How long the application's end waits for the calls still running.
constexpr int callsAtExitMs = 3000;

// A call still running when the process ends reads what the static
// destructors free (DCMTK's dictionary, the volume store): a volume build of a
// page closed just before would. The application's end lets them finish first.
void waitForCallsAtExit()
{
    PluginHost::instance().waitForCalls(callsAtExitMs);
}
}  // namespace

PluginHost &PluginHost::instance()
{
    // Never destroyed: pool threads may still be answering while the process exits.
    static PluginHost *host = [] {
        auto *made = new PluginHost();
        // A post routine needs an application object. Without one, as in tests, nothing waits at
        // exit.
        if (QCoreApplication::instance()) qAddPostRoutine(waitForCallsAtExit);
        return made;
    }();
    return *host;
}

void PluginHost::waitForCalls(int msecs) const
{
    const QDeadlineTimer deadline(msecs);
    // All pools share one deadline. With 3000 ms, if the first pool takes 2000 ms, the other three
    // together get the remaining 1000 ms, and a pool reached after the deadline waits 0 ms.
    for (QThreadPool *pool : {_cpu, _association, _receiver, QThreadPool::globalInstance()})
        pool->waitForDone(int(qMax<qint64>(0, deadline.remainingTime())));
}

void PluginHost::add(const QString &method, Pool pool, Operation operation)
{
    // QHash::insert replaces any earlier entry of the same method, binder included. An entry holds
    // either an operation or a binder, with the other left empty.
    _operations.insert(method, Entry{pool, std::move(operation), {}});
}

void PluginHost::addBound(const QString &method, Pool pool, Binder binder)
{
    _operations.insert(method, Entry{pool, {}, std::move(binder)});
}

bool PluginHost::has(const QString &method) const { return _operations.contains(method); }

QVariant PluginHost::call(const QString &method, const ChannelArgs &args) const
{
    // The binder (if any) and the operation both run on this thread, and their exceptions reach
    // the caller unchanged.
    return prepare(method, args)(args);
}

Operation PluginHost::prepare(const QString &method, const ChannelArgs &args) const
{
    const auto it = _operations.find(method);
    if (it == _operations.end())
        throw PluginError(QStringLiteral("not-implemented"), QStringLiteral("unknown method ") + method);
    // A bound entry calls its binder now with these arguments; a plain entry returns its stored
    // operation.
    return it->binder ? it->binder(args) : it->operation;
}

QThreadPool *PluginHost::pool(Pool pool) const
{
    switch (pool) {
    case Pool::Cpu: return _cpu;
    case Pool::Association: return _association;
    case Pool::Receiver: return _receiver;
    }
    // Reached only for a value outside the enum's three cases.
    return _cpu;
}

void PluginHost::handle(const MethodCall &call, const MethodResult &result) const
{
    const auto it = _operations.find(call.method);
    if (it == _operations.end()) {
        // An unknown method answers not-implemented, whereas prepare() throws a PluginError.
        result.notImplemented();
        return;
    }
    // Absent arguments become an empty map, so each strict reader then throws bad-args for its
    // required key.
    const ChannelArgs args = call.arguments.value_or(ChannelArgs());
    Operation operation;
    try {
        // The binder runs on the dispatching thread, in call order. If it fails, the error is
        // answered at once and nothing is queued.
        operation = it->binder ? it->binder(args) : it->operation;
    } catch (const PluginError &e) {
        result.error(e.code(), e.message());
        return;
    } catch (const std::exception &e) {
        result.error(QStringLiteral("internal-error"), QString::fromUtf8(e.what()));
        return;
    }
    // The lambda captures copies of the operation, the arguments and the result, because the pool
    // runs it after handle() has returned.
    pool(it->pool)->start([operation, args, result]() {
        try {
            result.success(operation(args));
        } catch (const PluginError &e) {
            result.error(e.code(), e.message());
        } catch (const std::bad_alloc &) {
            // Memory exhaustion is caught before the generic std::exception handler, which would
            // otherwise take it, so it gets its own error code.
            result.error(QStringLiteral("out-of-memory"), QStringLiteral("Not enough memory for this operation"));
        } catch (const std::exception &e) {
            result.error(QStringLiteral("internal-error"), QString::fromUtf8(e.what()));
        }
    });
}

void registerPlugin()
{
    static std::once_flag once;
    // The host is built only once, even when registerPlugin is called again; the handler, however,
    // is set on every call.
    std::call_once(once, [] { PluginHost::instance(); });
    MethodChannel::setHandler(QStringLiteral("dcmtk_bridge"),
                              [](const MethodCall &call, const MethodResult &result) {
                                  PluginHost::instance().handle(call, result);
                              });
}

namespace {
[[noreturn]] void badArg(const QString &key, const char *expected)
{
    throw PluginError(QStringLiteral("bad-args"),
                      QStringLiteral("argument %1 must be %2").arg(key, QLatin1String(expected)));
}
// A missing key gives an invalid QVariant, which is read as UnknownType; optionalTextArg relies on
// this to tell an absent value from a wrong one.
int kind(const QVariant &v) { return v.isValid() ? v.metaType().id() : QMetaType::UnknownType; }
}  // namespace

QString textArg(const ChannelArgs &args, const QString &key)
{
    const QVariant v = args.value(key);
    if (kind(v) != QMetaType::QString) badArg(key, "text");
    return v.toString();
}

QString optionalTextArg(const ChannelArgs &args, const QString &key, const QString &fallback)
{
    const QVariant v = args.value(key);
    if (kind(v) == QMetaType::UnknownType) return fallback;
    if (kind(v) != QMetaType::QString) badArg(key, "text");
    return v.toString();
}

qint64 wholeArg(const ChannelArgs &args, const QString &key)
{
    const QVariant v = args.value(key);
    // Only the 64-bit integer type is accepted, so a value of any other type is refused, even a
    // double holding a whole number.
    if (kind(v) != QMetaType::LongLong) badArg(key, "a whole number");
    return v.toLongLong();
}

double realArg(const ChannelArgs &args, const QString &key)
{
    const QVariant v = args.value(key);
    if (kind(v) == QMetaType::Double) return v.toDouble();
    if (kind(v) == QMetaType::LongLong) return double(v.toLongLong());
    // badArg is noreturn, so the function needs no return value after it.
    badArg(key, "a number");
}

bool flagArg(const ChannelArgs &args, const QString &key)
{
    const QVariant v = args.value(key);
    if (kind(v) != QMetaType::Bool) badArg(key, "a flag");
    return v.toBool();
}

QStringList textListArg(const ChannelArgs &args, const QString &key)
{
    const QVariant v = args.value(key);
    if (kind(v) != QMetaType::QVariantList) badArg(key, "a list of texts");
    QStringList out;
    for (const auto &item : v.toList()) {
        // A single non-text item refuses the whole list.
        if (kind(item) != QMetaType::QString) badArg(key, "a list of texts");
        out << item.toString();
    }
    return out;
}

}  // namespace dcmtk_plugin
