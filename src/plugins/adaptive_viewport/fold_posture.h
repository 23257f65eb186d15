#pragma once

#include "plugins/adaptive_viewport/display_features.h"

#include <QList>

#include <optional>

class QWidget;

// The upper and lower edge of a horizontal fold in window coordinates
// (equal for a fold without width).
struct TabletopFold {
    qreal top = 0;
    qreal bottom = 0;

    bool operator==(const TabletopFold &) const = default;
};

// Recognises the tabletop posture: a device folded horizontally, half open.
namespace FoldPosture {
// The first fold or hinge that is half opened and wider than tall.
std::optional<TabletopFold> tabletopOf(const QList<DisplayFeature> &features);
// The same for the features that the process-wide source reports now.
std::optional<TabletopFold> tabletopOf(const QWidget *context);
}
