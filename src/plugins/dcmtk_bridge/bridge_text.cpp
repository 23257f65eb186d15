/*
 * Writes and recognises the in-band failure form of text replies, a fixed prefix before the
 * message, and blanks failed tag reads.
 */
#include "plugins/dcmtk_bridge/bridge_text.h"

namespace BridgeText {

namespace {
constexpr QLatin1String failurePrefix("Error: ");
}  // namespace

QString failure(const QString &message)
{
    return QString(failurePrefix) + message;
}

bool isFailure(const QString &text)
{
    return text.startsWith(failurePrefix);
}

QString tagValue(const QString &raw)
{
    return isFailure(raw) ? QString() : raw;
}

}  // namespace BridgeText
