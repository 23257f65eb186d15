/*
 * Reads a render reply into a RenderReply, returning right after an error text and otherwise
 * taking size, bytes and the preview flag.
 */
#include "pages/dicom_viewer/view3d/render_reply.h"

RenderReply parseRenderReply(const QVariantMap &reply)
{
    RenderReply out;
    const ReplyReader read(reply, QStringLiteral("Render"));
    const QString errorKey = QStringLiteral("error");
    if (read.has(errorKey)) {
        out.error = read.text(errorKey);
        return out;
    }
    out.width = read.whole(QStringLiteral("width"));
    out.height = read.whole(QStringLiteral("height"));
    out.data = read.bytes(QStringLiteral("data"));
    // A reply without "preview" counts as a final picture.
    out.quick = read.optionalFlag(QStringLiteral("preview")).value_or(false);
    return out;
}
