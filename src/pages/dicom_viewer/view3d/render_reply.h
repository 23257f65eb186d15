#pragma once

// The plug-in's answer to a 3D render, read once where it arrives: the
// picture's size and bytes, or the error the plug-in gave instead.

#include "models/reply_reader.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

struct RenderReply {
    std::optional<QString> error;  // set: the plug-in refused, nothing else was read
    qint64 width = 0;
    qint64 height = 0;
    QByteArray data;
    bool quick = false;  // a quick picture of a view that moves ("preview"); the final one may follow
};

// An "error" text wins over the rest; otherwise width and height (whole
// numbers) and data (bytes) must be there, and "preview" is a flag when
// given. A size below 1 is left to the caller. Throws ReplyError naming the key.
RenderReply parseRenderReply(const QVariantMap &reply);
