/*
 * Classifies channel values by their exact metatype and reads them strictly. Each require function
 * checks one kind and throws ChannelTypeError naming the field, the expected kind and the kind
 * received, so nothing is converted. The optional readers treat an absent key or a null as nullopt
 * and pass anything else through the same strict check.
 */
#include "plugins/dcmtk_bridge/channel_reply.h"

namespace channel_reply {

namespace {
// An invalid variant maps to UnknownType, so an absent map value and an explicit nullptr both
// count as none.
int typeOf(const QVariant &v) { return v.isValid() ? v.metaType().id() : QMetaType::UnknownType; }

[[noreturn]] void wrongKind(const QVariant &value, const QString &what, const char *expected)
{
    // Example message: "width: expected whole number, got text".
    throw ChannelTypeError(QStringLiteral("%1: expected %2, got %3")
                               .arg(what, QLatin1String(expected), kindName(value)));
}
}  // namespace

QString kindName(const QVariant &value)
{
    switch (typeOf(value)) {
    case QMetaType::UnknownType: return QStringLiteral("none");
    case QMetaType::Nullptr: return QStringLiteral("none");
    case QMetaType::QString: return QStringLiteral("text");
    case QMetaType::LongLong: return QStringLiteral("whole number");
    case QMetaType::Double: return QStringLiteral("real");
    case QMetaType::Bool: return QStringLiteral("flag");
    case QMetaType::QByteArray: return QStringLiteral("bytes");
    case QMetaType::QVariantList: return QStringLiteral("list");
    case QMetaType::QVariantMap: return QStringLiteral("map");
    // Unnamed types fall back to Qt's type name, so a plain int shows as "int", not "whole
    // number".
    default: return QString::fromLatin1(value.typeName());
    }
}

bool isNone(const QVariant &v)
{
    return typeOf(v) == QMetaType::UnknownType || typeOf(v) == QMetaType::Nullptr;
}
bool isText(const QVariant &v) { return typeOf(v) == QMetaType::QString; }
// Only qint64 counts as whole; a variant holding int or uint fails this check and every require
// that uses it.
bool isWhole(const QVariant &v) { return typeOf(v) == QMetaType::LongLong; }
bool isReal(const QVariant &v) { return typeOf(v) == QMetaType::Double; }
bool isFlag(const QVariant &v) { return typeOf(v) == QMetaType::Bool; }
bool isBytes(const QVariant &v) { return typeOf(v) == QMetaType::QByteArray; }
bool isList(const QVariant &v) { return typeOf(v) == QMetaType::QVariantList; }
bool isMap(const QVariant &v) { return typeOf(v) == QMetaType::QVariantMap; }

QVariantMap requireMap(const QVariant &value, const QString &what)
{
    if (!isMap(value)) wrongKind(value, what, "map");
    return value.toMap();
}

QVariantList requireList(const QVariant &value, const QString &what)
{
    if (!isList(value)) wrongKind(value, what, "list");
    return value.toList();
}

QString requireText(const QVariant &value, const QString &what)
{
    if (!isText(value)) wrongKind(value, what, "text");
    return value.toString();
}

bool requireFlag(const QVariant &value, const QString &what)
{
    if (!isFlag(value)) wrongKind(value, what, "flag");
    return value.toBool();
}

qint64 requireWhole(const QVariant &value, const QString &what)
{
    if (!isWhole(value)) wrongKind(value, what, "whole number");
    return value.toLongLong();
}

std::optional<qint64> optionalWhole(const QVariantMap &map, const QString &key)
{
    // QVariantMap::value returns an invalid variant for a missing key, which isNone treats like an
    // explicit null.
    const auto v = map.value(key);
    if (isNone(v)) return std::nullopt;
    return requireWhole(v, key);
}

std::optional<QString> optionalText(const QVariantMap &map, const QString &key)
{
    const auto v = map.value(key);
    if (isNone(v)) return std::nullopt;
    return requireText(v, key);
}

std::optional<QByteArray> optionalBytes(const QVariantMap &map, const QString &key)
{
    const auto v = map.value(key);
    if (isNone(v)) return std::nullopt;
    // No requireBytes exists, so the kind check for bytes is done inline here.
    if (!isBytes(v)) wrongKind(v, key, "bytes");
    return v.toByteArray();
}

}  // namespace channel_reply
