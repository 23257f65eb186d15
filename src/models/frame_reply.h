#pragma once

// A frame as the plug-in answers it, read once where the reply arrives:
// either the plug-in's refusal, or the frame's size, bytes and what the
// pages take from it. A reply that lacks a key, or holds one of the wrong
// kind, is no frame: parse throws, naming the key.

#include "models/reply_reader.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

struct FrameReply {
    // The plug-in could not make the frame; nothing else is read then.
    std::optional<QString> error;
    qint64 width = 0;
    qint64 height = 0;
    QByteArray bytes;           // RGBA or grey; empty when the reply carries none
    qint64 samplesPerPixel = 1; // 1 for grey; an absent count is grey
    qint64 totalFrames = 0;     // 0 when the reply does not say

    bool failed() const { return error.has_value(); }
    // Throws ReplyError for a missing or mistyped key.
    static FrameReply parse(const QVariantMap &reply);
};
