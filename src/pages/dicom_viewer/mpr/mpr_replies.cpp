/*
 * Turns the plug-in's raw reply maps for a built volume and for one slice into the MprReplies
 * structs. Each reader checks for the "error" key first and reports its text as refused. Otherwise
 * it reads the fields through a ReplyReader, catches any ReplyError and keeps its text as the
 * struct's error. readSlice first treats an empty map as no slice for the index, before it looks
 * for an error.
 */
#include "pages/dicom_viewer/mpr/mpr_replies.h"

#include "models/reply_reader.h"

namespace MprReplies {
namespace {

const QString errorKey = QStringLiteral("error");

// Reads a whole number and hands any value of 0 or below to the reader's fail, with the key named.
qint64 size(const ReplyReader &read, const QString &key)
{
    const qint64 value = read.whole(key);
    if (value <= 0) read.fail(key, "is not above 0");
    return value;
}

}  // namespace

VolumeRead readVolume(const QVariantMap &reply)
{
    VolumeRead out;
    // A refusal returns before the id is read, so volumeId stays unset and the caller has no id to
    // free.
    if (reply.contains(errorKey)) {
        out.refused = reply.value(errorKey).toString();
        return out;
    }
    const ReplyReader read(reply, QStringLiteral("Volume"));
    try {
        // The id first: a volume named is freed even when the rest is unreadable.
        out.volumeId = read.whole(QStringLiteral("volumeId"));
        const qint64 width = size(read, QStringLiteral("width"));
        const qint64 height = size(read, QStringLiteral("height"));
        const qint64 depth = size(read, QStringLiteral("depth"));
        const double sx = read.number(QStringLiteral("pixelSpacingX"));
        const double sy = read.number(QStringLiteral("pixelSpacingY"));
        const double sz = read.number(QStringLiteral("sliceSpacing"));
        const double wc = read.number(QStringLiteral("windowCenter"));
        const double ww = read.number(QStringLiteral("windowWidth"));
        // volumeId is already set by this point, so a size or number that fails to read leaves
        // volume empty but keeps the id.
        out.volume = VolumeReply{*out.volumeId, {width, height, depth, sx, sy, sz}, wc, ww};
    } catch (const ReplyError &error) {
        out.error = QString::fromUtf8(error.what());
    }
    return out;
}

SliceRead readSlice(const QVariantMap &reply)
{
    SliceRead out;
    // The empty check comes before the error key, so an empty map counts as "no slice" and not as
    // a refusal or an unreadable reply.
    if (reply.isEmpty()) {
        out.empty = true;
        return out;
    }
    if (reply.contains(errorKey)) {
        out.refused = reply.value(errorKey).toString();
        return out;
    }
    const ReplyReader read(reply, QStringLiteral("Slice"));
    try {
        const qint64 width = read.whole(QStringLiteral("width"));
        const qint64 height = read.whole(QStringLiteral("height"));
        // Sizes the bytes do not fit are the picture's reading to refuse.
        out.slice = SliceReply{read.bytes(QStringLiteral("data")), width, height};
    } catch (const ReplyError &error) {
        out.error = QString::fromUtf8(error.what());
    }
    return out;
}

}  // namespace MprReplies
