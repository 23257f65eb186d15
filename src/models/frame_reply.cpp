#include "models/frame_reply.h"

#include <QMetaType>

FrameReply FrameReply::parse(const QVariantMap &reply)
{
    FrameReply frame;
    const auto error = reply.constFind(QStringLiteral("error"));
    if (error != reply.cend()) {
        // A refusal without a readable reason still refuses.
        frame.error = error->typeId() == QMetaType::QString ? error->toString() : QStringLiteral("Unknown error");
        return frame;
    }
    const ReplyReader read(reply, QStringLiteral("Frame"));
    frame.width = read.whole(QStringLiteral("width"));
    frame.height = read.whole(QStringLiteral("height"));
    frame.bytes = read.optionalBytes(QStringLiteral("data")).value_or(QByteArray());
    // Absent and null both mean the plug-in did not say.
    frame.samplesPerPixel = read.optionalWhole(QStringLiteral("samplesPerPixel")).value_or(1);
    frame.totalFrames = read.optionalWhole(QStringLiteral("totalFrames")).value_or(0);
    return frame;
}
