#pragma once

// A scripted stand-in for a plug-in on a method channel. It records every
// call (method, keys in order, values) and answers with what the test set:
// a value, a platform error with or without a message, none, or not
// implemented. A call can be held until the test releases it, and answers
// can come from another thread, as a real plug-in's do.

#include "plugins/dcmtk_bridge/method_channel.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class FakeChannelHandler {
public:
    struct Response {
        enum Kind { Value, Error, NotImplemented } kind = Value;
        QVariant value;
        QString code;
        std::optional<QString> message;

        static Response withValue(QVariant v) { return {Value, std::move(v), {}, {}}; }
        static Response none() { return {Value, QVariant(), {}, {}}; }
        static Response error(QString code, std::optional<QString> message = std::nullopt)
        {
            return {Error, {}, std::move(code), std::move(message)};
        }
        static Response notImplemented() { return {NotImplemented, {}, {}, {}}; }
    };

    struct Call {
        QString method;
        bool hasArguments = false;
        QStringList keys;  // in the order sent
        QVariantMap values;
    };

    explicit FakeChannelHandler(QString channel = QStringLiteral("dcmtk_bridge"));
    ~FakeChannelHandler();
    FakeChannelHandler(const FakeChannelHandler &) = delete;
    FakeChannelHandler &operator=(const FakeChannelHandler &) = delete;

    // The answer to every later call of the method.
    void script(const QString &method, Response response);
    // Shorthands for script().
    void replyWith(const QString &method, QVariant value) { script(method, Response::withValue(std::move(value))); }
    void failWith(const QString &method, QString code, std::optional<QString> message = std::nullopt)
    {
        script(method, Response::error(std::move(code), std::move(message)));
    }

    // The answer to every later call of the method, made from the call's
    // arguments: for replies that differ from call to call.
    using Answerer = std::function<Response(const QVariantMap &values)>;
    void scriptBy(const QString &method, Answerer answerer);

    // Calls of the method are kept unanswered until release().
    void hold(const QString &method, bool held = true);
    int heldCount() const;
    // The values of each held call, in the order release() indexes them.
    QList<QVariantMap> heldValues() const;
    // Answers the held call at the index with the method's scripted response.
    void release(int index = 0);

    // Answer from a worker thread instead of the calling thread.
    void setAnswerFromOtherThread(bool on) { _otherThread = on; }

    QList<Call> calls() const { return _calls; }
    Call lastCall() const { return _calls.isEmpty() ? Call{} : _calls.last(); }
    int callCount(const QString &method) const;
    void clearCalls() { _calls.clear(); }

private:
    void handle(const MethodCall &call, const MethodResult &result);
    void answer(const QString &method, const QVariantMap &values, const MethodResult &result);
    struct Pending {
        QString method;
        QVariantMap values;
        MethodResult result;
    };

    QString _channel;
    QMap<QString, Response> _scripts;
    QMap<QString, Answerer> _answerers;
    QSet<QString> _held;
    QList<Pending> _pending;
    QList<Call> _calls;
    bool _otherThread = false;
};
