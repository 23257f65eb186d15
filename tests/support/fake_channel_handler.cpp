/*
 * Stands in for a plug-in on a method channel. The constructor registers handle() for the channel,
 * which records each call and then either answers at once or, for held methods, parks the call in
 * _pending until release(). answer() tries a per-call Answerer first, then a fixed script, and
 * otherwise replies not implemented. The reply is sent on the calling thread or on a detached one.
 */
#include "support/fake_channel_handler.h"

#include <QSet>

#include <thread>

FakeChannelHandler::FakeChannelHandler(QString channel) : _channel(std::move(channel))
{
    MethodChannel::setHandler(_channel, [this](const MethodCall &call, const MethodResult &result) {
        handle(call, result);
    });
}

// Replaces the handler with an empty one, because the registered lambda captures this.
FakeChannelHandler::~FakeChannelHandler() { MethodChannel::setHandler(_channel, {}); }

void FakeChannelHandler::script(const QString &method, Response response)
{
    // Each method keeps either a script or an answerer. answer() tries answerers first, so a stale
    // answerer would shadow the new script.
    _answerers.remove(method);
    _scripts.insert(method, std::move(response));
}

void FakeChannelHandler::scriptBy(const QString &method, Answerer answerer)
{
    _scripts.remove(method);
    _answerers.insert(method, std::move(answerer));
}

void FakeChannelHandler::hold(const QString &method, bool held)
{
    if (held)
        _held.insert(method);
    else
        _held.remove(method);
}

int FakeChannelHandler::heldCount() const { return int(_pending.size()); }

QList<QVariantMap> FakeChannelHandler::heldValues() const
{
    QList<QVariantMap> out;
    for (const Pending &pending : _pending) out << pending.values;
    return out;
}

void FakeChannelHandler::release(int index)
{
    // An out-of-range index is ignored. The reply uses whatever is scripted at release time, not
    // what was scripted when the call arrived.
    if (index < 0 || index >= _pending.size()) return;
    const Pending pending = _pending.takeAt(index);
    answer(pending.method, pending.values, pending.result);
}

int FakeChannelHandler::callCount(const QString &method) const
{
    int n = 0;
    for (const auto &c : _calls)
        if (c.method == method) ++n;
    return n;
}

void FakeChannelHandler::handle(const MethodCall &call, const MethodResult &result)
{
    Call recorded;
    recorded.method = call.method;
    recorded.hasArguments = call.arguments.has_value();
    // A call without arguments is recorded with empty keys and values, and is answered with an
    // empty map.
    if (call.arguments) {
        recorded.keys = call.arguments->keys();
        recorded.values = call.arguments->toMap();
    }
    _calls << recorded;
    if (_held.contains(call.method)) {
        _pending.append({call.method, recorded.values, result});
        return;
    }
    answer(call.method, recorded.values, result);
}

void FakeChannelHandler::answer(const QString &method, const QVariantMap &values, const MethodResult &result)
{
    Response response = Response::notImplemented();
    if (const auto by = _answerers.constFind(method); by != _answerers.constEnd()) {
        response = (*by)(values);
        response.value = channel_value::normalize(response.value);
    } else if (const auto it = _scripts.constFind(method); it != _scripts.constEnd()) {
        response = *it;
    }
    // Captures the response and result by copy, so a detached thread does not read the handler's
    // members.
    auto send = [response, result]() {
        switch (response.kind) {
        case Response::Value: result.success(response.value); break;
        case Response::Error: result.error(response.code, response.message); break;
        case Response::NotImplemented: result.notImplemented(); break;
        }
    };
    if (_otherThread)
        std::thread(send).detach();
    else
        send();
}
