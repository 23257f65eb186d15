/*
 * Carries calls from the UI thread to the handler registered under the channel's name and hands
 * the reply back as a coroutine result. invokeMethod copies the handler out of a locked registry,
 * normalizes each argument, then builds one shared State that the handler's MethodResult copies, a
 * Sentinel and the caller's ReplyAwaiter all reach. Whichever of success, error, notImplemented or
 * the sentinel's destructor first sets `answered` decides the reply. That value or exception is
 * queued to the application object, so the caller resumes on the UI thread's event loop.
 */
#include "plugins/dcmtk_bridge/method_channel.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QThread>

#include <coroutine>
#include <limits>

PlatformException::PlatformException(QString code, std::optional<QString> message, QVariant details)
    : _code(std::move(code)), _message(std::move(message)), _details(std::move(details))
{
    // The text what() returns is built once here, so what() can stay noexcept and its pointer
    // lives as long as the exception; code "io" with no message gives "PlatformException(io,
    // null)".
    _what = QStringLiteral("PlatformException(%1, %2)")
                .arg(_code, _message.value_or(QStringLiteral("null")))
                .toUtf8();
}

MissingPluginException::MissingPluginException(QString message) : _message(std::move(message))
{
    _what = ("MissingPluginException(" + _message + ")").toUtf8();
}

ChannelTypeError::ChannelTypeError(const QString &what) : std::runtime_error(what.toStdString()) {}

ChannelArgs::ChannelArgs(std::initializer_list<QPair<QString, QVariant>> entries)
{
    for (const auto &e : entries) append(e.first, e.second);
}

// A repeated key keeps its first position but takes the last value: appending a:1, b:2, a:3 leaves
// a:3 then b:2.
void ChannelArgs::append(const QString &key, const QVariant &value)
{
    for (auto &e : _entries) {
        if (e.first == key) {
            e.second = value;
            return;
        }
    }
    _entries.append({key, value});
}

bool ChannelArgs::contains(const QString &key) const
{
    for (const auto &e : _entries)
        if (e.first == key) return true;
    return false;
}

QVariant ChannelArgs::value(const QString &key) const
{
    for (const auto &e : _entries)
        if (e.first == key) return e.second;
    return {};
}

QStringList ChannelArgs::keys() const
{
    QStringList out;
    for (const auto &e : _entries) out << e.first;
    return out;
}

// QVariantMap sorts its keys, so the caller's order is lost here and fromMap yields keys in sorted
// order.
QVariantMap ChannelArgs::toMap() const
{
    QVariantMap out;
    for (const auto &e : _entries) out.insert(e.first, e.second);
    return out;
}

ChannelArgs ChannelArgs::fromMap(const QVariantMap &map)
{
    ChannelArgs out;
    for (auto it = map.begin(); it != map.end(); ++it) out.append(it.key(), it.value());
    return out;
}

namespace channel_value {
QVariant normalize(const QVariant &value)
{
    if (!value.isValid() || value.isNull()) {
        // A null QString or QByteArray is still text or bytes, not none.
        switch (value.metaType().id()) {
        case QMetaType::QString: return QString(QLatin1String(""));
        case QMetaType::QByteArray: return QByteArray("");
        // Any other null, an invalid QVariant included, becomes the none kind.
        default: return QVariant();
        }
    }
    switch (value.metaType().id()) {
    case QMetaType::QString:
    case QMetaType::Double:
    case QMetaType::Bool:
    case QMetaType::QByteArray:
        return value;
    case QMetaType::LongLong:
        return value;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::Long:
        // Each of these fits in qint64, so toLongLong keeps the number unchanged.
        return QVariant(qint64(value.toLongLong()));
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong u = value.toULongLong();
        // A value above the qint64 maximum, such as 2^63, throws instead of wrapping to a negative
        // number.
        if (u > qulonglong(std::numeric_limits<qint64>::max()))
            throw ChannelTypeError(QStringLiteral("unsigned value too large for the channel"));
        return QVariant(qint64(u));
    }
    case QMetaType::Float:
        return QVariant(double(value.toFloat()));
    case QMetaType::QStringList: {
        QVariantList out;
        for (const auto &s : value.toStringList()) out << s;
        return out;
    }
    case QMetaType::QVariantList: {
        QVariantList out;
        const auto in = value.toList();
        out.reserve(in.size());
        // Nested values are normalized too, so one unsupported kind deep inside a list or map
        // makes the whole value throw.
        for (const auto &v : in) out << normalize(v);
        return out;
    }
    case QMetaType::QVariantMap: {
        QVariantMap out;
        const auto in = value.toMap();
        for (auto it = in.begin(); it != in.end(); ++it) out.insert(it.key(), normalize(it.value()));
        return out;
    }
    case QMetaType::QVariantHash: {
        // Hash keys come out sorted, as in any QVariantMap.
        QVariantMap out;
        const auto in = value.toHash();
        for (auto it = in.begin(); it != in.end(); ++it) out.insert(it.key(), normalize(it.value()));
        return out;
    }
    default:
        throw ChannelTypeError(QStringLiteral("the channel cannot carry a value of type %1")
                                   .arg(QString::fromLatin1(value.typeName())));
    }
}
}  // namespace channel_value

// Shared by the caller's awaiter and every copy of the handler's MethodResult.
struct MethodResult::State {
    QString method;
    QPointer<QObject> replyContext;  // lives on the calling thread
    std::atomic<bool> answered{false};

    // Touched on the calling thread only.
    bool delivered = false;
    QVariant value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;

    // Both outcomes are moved into a lambda queued to replyContext, so state is written and the
    // waiter resumed only on the calling thread; `self` keeps the state alive until that lambda
    // runs, and `delivered` makes a second delivery a no-op.
    void deliver(QVariant v, std::exception_ptr e, std::shared_ptr<State> self)
    {
        auto apply = [self, v = std::move(v), e]() mutable {
            if (self->delivered) return;
            self->delivered = true;
            self->value = std::move(v);
            self->error = e;
            // The waiter is cleared before resuming so it is resumed at most once; with no waiter
            // yet, the stored value is picked up by await_ready.
            if (auto h = std::exchange(self->waiter, {})) h.resume();
        };
        // With the application object gone the reply is dropped and nothing resumes the caller.
        if (!replyContext) return;  // the caller's event loop is gone
        QMetaObject::invokeMethod(replyContext.data(), std::move(apply), Qt::QueuedConnection);
    }
};

void MethodResult::success(const QVariant &value) const
{
    // exchange makes the first answer win even when several threads answer at once; later calls
    // return here.
    if (_state->answered.exchange(true)) return;
    try {
        // A reply of a kind the channel cannot carry throws from normalize; that error is
        // delivered instead, so the caller sees it thrown from co_await.
        _state->deliver(channel_value::normalize(value), nullptr, _state);
    } catch (...) {
        _state->deliver({}, std::current_exception(), _state);
    }
}

void MethodResult::error(const QString &code, const std::optional<QString> &message,
                         const QVariant &details) const
{
    if (_state->answered.exchange(true)) return;
    _state->deliver({}, std::make_exception_ptr(PlatformException(code, message, details)), _state);
}

void MethodResult::notImplemented() const
{
    if (_state->answered.exchange(true)) return;
    _state->deliver({},
                    std::make_exception_ptr(MissingPluginException(
                        QStringLiteral("No implementation found for method %1").arg(_state->method))),
                    _state);
}

namespace {
// Every read and write of the handler registry takes this lock.
QMutex g_handlersMutex;
QHash<QString, MethodCallHandler> &handlers()
{
    static QHash<QString, MethodCallHandler> h;
    return h;
}

// Owns the handler's view of the call; a handler that drops every copy of its
// MethodResult without answering must not leave the caller waiting forever.
struct Sentinel {
    std::shared_ptr<MethodResult::State> state;
    // Runs when the last holder of the handler's MethodResult lets go; an unanswered call then
    // gets a "no-reply" PlatformException.
    ~Sentinel()
    {
        if (!state->answered.exchange(true)) {
            state->deliver({},
                           std::make_exception_ptr(PlatformException(
                               QStringLiteral("no-reply"),
                               QStringLiteral("The plug-in dropped the call %1 without a reply")
                                   .arg(state->method))),
                           state);
        }
    }
};

struct ReplyAwaiter {
    std::shared_ptr<MethodResult::State> state;
    // True only once the queued delivery has already run on this thread.
    bool await_ready() const noexcept { return state->delivered; }
    void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
    QVariant await_resume()
    {
        if (state->error) std::rethrow_exception(state->error);
        // The value is moved out, so the reply can be read once.
        return std::move(state->value);
    }
};
}  // namespace

MethodChannel::MethodChannel(QString name) : _name(std::move(name)) {}

void MethodChannel::setHandler(const QString &channelName, MethodCallHandler handler)
{
    QMutexLocker lock(&g_handlersMutex);
    if (handler)
        handlers().insert(channelName, std::move(handler));
    else
        handlers().remove(channelName);
}

bool MethodChannel::hasHandler(const QString &channelName)
{
    QMutexLocker lock(&g_handlersMutex);
    return handlers().contains(channelName);
}

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method,
                                                  std::optional<ChannelArgs> arguments) const
{
    MethodCallHandler handler;
    {
        QMutexLocker lock(&g_handlersMutex);
        // The handler is copied under the lock and called without it, so a setHandler during the
        // call does not affect this call.
        handler = handlers().value(_name);
    }
    if (!handler) {
        throw MissingPluginException(
            QStringLiteral("No implementation found for method %1 on channel %2").arg(method, _name));
    }

    // No arguments stay nullopt, which the handler can tell apart from an empty ChannelArgs.
    MethodCall call{method, std::nullopt};
    if (arguments) {
        ChannelArgs normalized;
        // A ChannelTypeError here is thrown before the handler sees the call.
        for (const auto &e : arguments->entries())
            normalized.append(e.first, channel_value::normalize(e.second));
        call.arguments = std::move(normalized);
    }

    auto state = std::make_shared<MethodResult::State>();
    state->method = method;
    // The reply comes back on this thread's event loop.
    QObject *context = QThread::currentThread() == qApp->thread()
                           ? static_cast<QObject *>(qApp)
                           : nullptr;
    if (!context) throw std::logic_error("method channel calls must start on the UI thread");
    state->replyContext = context;

    {
        auto sentinel = std::make_shared<Sentinel>();
        sentinel->state = state;
        // Every copy of the handler's result keeps the sentinel alive.
        auto wrapped = std::shared_ptr<MethodResult::State>(sentinel, state.get());
        handler(call, MethodResult(wrapped));
    }

    // A named awaiter: GCC 12 destroys some co_await temporaries twice.
    ReplyAwaiter awaiter{state};
    co_return co_await awaiter;
}
