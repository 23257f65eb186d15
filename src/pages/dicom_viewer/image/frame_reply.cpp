/*
 * Turns the plug-in's reply map into a FrameReply. An error key ends parsing at once; otherwise
 * width and height must be whole numbers, data must be bytes when present, and samples per pixel
 * and frame count fall back to 1 and 0. Any malformed field throws FrameReplyError naming the key.
 */
#include "pages/dicom_viewer/image/frame_reply.h"

#include <QMetaType>

namespace {

[[noreturn]] void fail(const QString &key, const char *problem)
{
    throw FrameReplyError(QStringLiteral("Frame reply: \"%1\" %2").arg(key, QLatin1String(problem)).toStdString());
}

// Only integer variant types count, so a double such as 512.0 is rejected rather than rounded.
bool isWhole(const QVariant &value)
{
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

qint64 whole(const QVariantMap &reply, const QString &key)
{
    const auto found = reply.constFind(key);
    // A null value is reported as missing, the same as an absent key.
    if (found == reply.cend() || found->isNull()) fail(key, "is missing");
    if (!isWhole(*found)) fail(key, "is not a whole number");
    return found->value<qint64>();
}

// Absent and null both mean the plug-in did not say.
std::optional<qint64> optionalWhole(const QVariantMap &reply, const QString &key)
{
    const auto found = reply.constFind(key);
    if (found == reply.cend() || found->isNull()) return std::nullopt;
    if (!isWhole(*found)) fail(key, "is not a whole number");
    return found->value<qint64>();
}

}  // namespace

FrameReply FrameReply::parse(const QVariantMap &reply)
{
    FrameReply frame;
    const auto error = reply.constFind(QStringLiteral("error"));
    // Checked first: a reply holding both error and width is a refusal, and its other keys go
    // unchecked.
    if (error != reply.cend()) {
        // A refusal without a readable reason still refuses.
        frame.error = error->typeId() == QMetaType::QString ? error->toString() : QStringLiteral("Unknown error");
        return frame;
    }
    frame.width = whole(reply, QStringLiteral("width"));
    frame.height = whole(reply, QStringLiteral("height"));
    const auto data = reply.constFind(QStringLiteral("data"));
    // Absent or null data leaves bytes empty instead of failing.
    if (data != reply.cend() && !data->isNull()) {
        if (data->typeId() != QMetaType::QByteArray) fail(QStringLiteral("data"), "is not bytes");
        frame.bytes = data->toByteArray();
    }
    frame.samplesPerPixel = optionalWhole(reply, QStringLiteral("samplesPerPixel")).value_or(1);
    frame.totalFrames = optionalWhole(reply, QStringLiteral("totalFrames")).value_or(0);
    return frame;
}
