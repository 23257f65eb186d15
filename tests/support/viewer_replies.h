#pragma once

// Plug-in replies that the viewer's scripted tests hand to the fake channel.

#include <QString>
#include <QVariantMap>

#include <optional>

namespace viewer_replies {

// The info text of a small CT file with the given frame count.
QString ctInfo(qint64 frames = 1);

// A grey frame of width x height filled with value; totalFrames only when given.
QVariantMap grey(int value, qint64 width = 2, qint64 height = 2, std::optional<qint64> totalFrames = std::nullopt);

// A volume of 4 wide, 6 high and depth deep, window 50/windowWidth.
QVariantMap volume(qint64 id = 7, qint64 depth = 5, double pixelSpacingY = 0.5, double windowWidth = 350);

}  // namespace viewer_replies
