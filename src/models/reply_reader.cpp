/*
 * Checks values in the plug-in's reply maps by type and throws a ReplyError that names the reply
 * and the key when a value is missing or of the wrong kind. Every getter goes through find, which
 * treats an absent key and a null value alike. The required getters turn that into a "missing"
 * failure, the optional ones into nullopt, and both then run the shared type test.
 */
#include "models/reply_reader.h"

#include <QMetaType>

namespace {

bool isWhole(const QVariant &value)
{
    // Only integer types pass; a Double holding 3.0, a bool or the text "3" is refused.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

qint64 asWhole(const ReplyReader &reader, const QString &key, const QVariant &value)
{
    if (!isWhole(value)) reader.fail(key, "is not a whole number");
    // fail never returns, so the conversion runs only on an integer type.
    return value.value<qint64>();
}

QByteArray asBytes(const ReplyReader &reader, const QString &key, const QVariant &value)
{
    if (value.typeId() != QMetaType::QByteArray) reader.fail(key, "is not bytes");
    return value.toByteArray();
}

}  // namespace

ReplyReader::ReplyReader(QVariantMap reply, QString what) : m_reply(std::move(reply)), m_what(std::move(what)) {}

void ReplyReader::fail(const QString &key, const char *problem) const
{
    throw ReplyError(
        QStringLiteral("%1 reply: \"%2\" %3").arg(m_what, key, QLatin1String(problem)).toStdString());
}

const QVariant *ReplyReader::find(const QString &key) const
{
    const auto found = m_reply.constFind(key);
    // A null value counts as missing, so {"width": null} fails whole() just as an absent key does.
    if (found == m_reply.cend() || found->isNull()) return nullptr;
    // The pointer refers into m_reply, which the reader holds by value, so it stays valid while
    // the reader lives.
    return &*found;
}

const QVariant &ReplyReader::required(const QString &key) const
{
    const QVariant *value = find(key);
    if (!value) fail(key, "is missing");
    return *value;
}

bool ReplyReader::has(const QString &key) const { return find(key) != nullptr; }

qint64 ReplyReader::whole(const QString &key) const { return asWhole(*this, key, required(key)); }

std::optional<qint64> ReplyReader::optionalWhole(const QString &key) const
{
    const QVariant *value = find(key);
    return value ? std::optional(asWhole(*this, key, *value)) : std::nullopt;
}

std::optional<bool> ReplyReader::optionalFlag(const QString &key) const
{
    const QVariant *value = find(key);
    if (!value) return std::nullopt;
    if (value->typeId() != QMetaType::Bool) fail(key, "is not a flag");
    return value->toBool();
}

double ReplyReader::number(const QString &key) const
{
    const QVariant &value = required(key);
    // Integers are widened to double, so 3 gives 3.0; a double is passed through as it is.
    if (isWhole(value)) return double(value.value<qint64>());
    if (value.typeId() != QMetaType::Double) fail(key, "is not a number");
    return value.toDouble();
}

QByteArray ReplyReader::bytes(const QString &key) const { return asBytes(*this, key, required(key)); }

std::optional<QByteArray> ReplyReader::optionalBytes(const QString &key) const
{
    const QVariant *value = find(key);
    return value ? std::optional(asBytes(*this, key, *value)) : std::nullopt;
}

QString ReplyReader::text(const QString &key) const
{
    const QVariant &value = required(key);
    if (value.typeId() != QMetaType::QString) fail(key, "is not text");
    return value.toString();
}
