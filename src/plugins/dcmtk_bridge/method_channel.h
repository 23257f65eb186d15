#pragma once

// A named method channel between the program and an in-process plug-in.
// Calls start on the UI thread; a handler may answer from any thread and the
// reply is always delivered back on the thread that made the call.

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// An error reported by the plug-in: a code and an optional message.
class PlatformException : public std::exception {
public:
    PlatformException(QString code, std::optional<QString> message = std::nullopt,
                      QVariant details = {});
    const QString &code() const { return _code; }
    const std::optional<QString> &message() const { return _message; }
    const QVariant &details() const { return _details; }
    const char *what() const noexcept override { return _what.constData(); }

private:
    QString _code;
    std::optional<QString> _message;
    QVariant _details;
    QByteArray _what;
};

// No handler answers the method (none registered, or it does not know it).
class MissingPluginException : public std::exception {
public:
    explicit MissingPluginException(QString message);
    const QString &message() const { return _message; }
    const char *what() const noexcept override { return _what.constData(); }

private:
    QString _message;
    QByteArray _what;
};

// A value of a kind the channel does not carry, or a reply of the wrong kind.
class ChannelTypeError : public std::runtime_error {
public:
    explicit ChannelTypeError(const QString &what);
};

// The argument of a call: text keys in the order the caller gave them.
class ChannelArgs {
public:
    ChannelArgs() = default;
    ChannelArgs(std::initializer_list<QPair<QString, QVariant>> entries);

    void append(const QString &key, const QVariant &value);
    bool contains(const QString &key) const;
    QVariant value(const QString &key) const;  // null when absent
    QStringList keys() const;
    const QList<QPair<QString, QVariant>> &entries() const { return _entries; }
    int size() const { return int(_entries.size()); }
    QVariantMap toMap() const;
    static ChannelArgs fromMap(const QVariantMap &map);

private:
    QList<QPair<QString, QVariant>> _entries;
};

struct MethodCall {
    QString method;
    std::optional<ChannelArgs> arguments;  // nullopt for calls that take none
};

class MethodResult {
public:
    // Each may be called once, from any thread; later calls are ignored.
    void success(const QVariant &value = {}) const;
    void error(const QString &code, const std::optional<QString> &message = std::nullopt,
               const QVariant &details = {}) const;
    void notImplemented() const;

    struct State;
    explicit MethodResult(std::shared_ptr<State> state) : _state(std::move(state)) {}

private:
    std::shared_ptr<State> _state;
};

using MethodCallHandler = std::function<void(const MethodCall &, const MethodResult &)>;

class MethodChannel {
public:
    explicit MethodChannel(QString name);
    const QString &name() const { return _name; }

    // Sends a call and completes with the reply. Throws PlatformException,
    // MissingPluginException or ChannelTypeError.
    QCoro::Task<QVariant> invokeMethod(QString method,
                                       std::optional<ChannelArgs> arguments = std::nullopt) const;

    // Registers the handler for a channel's name; an empty function removes it.
    static void setHandler(const QString &channelName, MethodCallHandler handler);
    static bool hasHandler(const QString &channelName);

private:
    QString _name;
};

namespace channel_value {
// Brings a value to one of the eight kinds the channel carries (text, whole
// number, real, flag, bytes, list, map with text keys, none). Integral kinds
// become qint64, float becomes double, string lists become lists; any other
// kind throws ChannelTypeError.
QVariant normalize(const QVariant &value);
}  // namespace channel_value
