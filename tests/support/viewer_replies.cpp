/*
 * Builds the canned plug-in replies that the fake channel returns: an info text of tag lines with
 * a chosen frame count, a one-sample grey frame of any size, and a volume description with a fixed
 * width and height.
 */
#include "support/viewer_replies.h"

#include <QByteArray>

namespace viewer_replies {

QString ctInfo(qint64 frames)
{
    return QStringLiteral("TransferSyntaxUID: 1.2.840.10008.1.2.1\nSOPClassUID: 1.2.840.10008.5.1.4.1.1.2\n"
                          "SOPInstanceUID: 1.1\nStudyInstanceUID: 1.2.9\nModality: CT\nNumberOfFrames: %1\n")
        .arg(frames);
}

QVariantMap grey(int value, qint64 width, qint64 height, std::optional<qint64> totalFrames)
{
    QVariantMap reply{{QStringLiteral("width"), width},
                      {QStringLiteral("height"), height},
                      {QStringLiteral("data"), QByteArray(int(width * height), char(value))},
                      {QStringLiteral("samplesPerPixel"), qint64(1)}};
    // With no count given the key is absent, not zero, so a test can check how a reply without it
    // is handled.
    if (totalFrames) reply.insert(QStringLiteral("totalFrames"), *totalFrames);
    return reply;
}

QVariantMap volume(qint64 id, qint64 depth, double pixelSpacingY, double windowWidth)
{
    return {{QStringLiteral("volumeId"), id},           {QStringLiteral("width"), qint64(4)},
            {QStringLiteral("height"), qint64(6)},      {QStringLiteral("depth"), depth},
            {QStringLiteral("pixelSpacingX"), 0.5},     {QStringLiteral("pixelSpacingY"), pixelSpacingY},
            {QStringLiteral("sliceSpacing"), qint64(2)}, {QStringLiteral("windowCenter"), 50.0},
            {QStringLiteral("windowWidth"), windowWidth}};
}

}  // namespace viewer_replies
