#pragma once

// Strict readers for values that come back over the method channel. A value of
// the wrong kind is a ChannelTypeError; nothing is converted silently.

#include "plugins/dcmtk_bridge/method_channel.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace channel_reply {

QString kindName(const QVariant &value);

bool isNone(const QVariant &value);
bool isText(const QVariant &value);
bool isWhole(const QVariant &value);
bool isReal(const QVariant &value);
bool isFlag(const QVariant &value);
bool isBytes(const QVariant &value);
bool isList(const QVariant &value);
bool isMap(const QVariant &value);

QVariantMap requireMap(const QVariant &value, const QString &what);
QVariantList requireList(const QVariant &value, const QString &what);
QString requireText(const QVariant &value, const QString &what);
bool requireFlag(const QVariant &value, const QString &what);
qint64 requireWhole(const QVariant &value, const QString &what);

// Reads a map entry: a missing key or none yields nullopt, another kind throws.
std::optional<qint64> optionalWhole(const QVariantMap &map, const QString &key);
std::optional<QString> optionalText(const QVariantMap &map, const QString &key);
std::optional<QByteArray> optionalBytes(const QVariantMap &map, const QString &key);

}  // namespace channel_reply
