#include "pages/dicom_viewer/view3d/render_reply.h"

#include "plugins/dcmtk_bridge/channel_reply.h"

namespace {
QVariant required(const QVariantMap &reply, const QString &key, bool (*isKind)(const QVariant &), const char *kind)
{
    const QVariant value = reply.value(key);
    if (channel_reply::isNone(value))
        throw RenderReplyError(QStringLiteral("render reply: no \"%1\"").arg(key).toStdString());
    if (!isKind(value))
        throw RenderReplyError(QStringLiteral("render reply: \"%1\" is %2, not %3")
                                   .arg(key, channel_reply::kindName(value), QLatin1String(kind))
                                   .toStdString());
    return value;
}
}  // namespace

RenderReply parseRenderReply(const QVariantMap &reply)
{
    RenderReply out;
    const QString errorKey = QStringLiteral("error");
    if (!channel_reply::isNone(reply.value(errorKey))) {
        out.error = required(reply, errorKey, channel_reply::isText, "text").toString();
        return out;
    }
    out.width = required(reply, QStringLiteral("width"), channel_reply::isWhole, "a whole number").toLongLong();
    out.height = required(reply, QStringLiteral("height"), channel_reply::isWhole, "a whole number").toLongLong();
    out.data = required(reply, QStringLiteral("data"), channel_reply::isBytes, "bytes").toByteArray();
    return out;
}
