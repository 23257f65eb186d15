#include "plugins/adaptive_viewport/fold_posture.h"

std::optional<TabletopFold> FoldPosture::tabletopOf(const QList<DisplayFeature> &features)
{
    for (const DisplayFeature &feature : features) {
        if (feature.type != DisplayFeature::Type::Fold && feature.type != DisplayFeature::Type::Hinge) continue;
        if (feature.state != DisplayFeature::State::HalfOpened) continue;
        const QRectF &b = feature.bounds;
        // A vertical fold splits left from right: no tabletop.
        if (b.right() - b.left() <= b.bottom() - b.top()) continue;
        return TabletopFold{b.top(), b.bottom()};
    }
    return std::nullopt;
}

std::optional<TabletopFold> FoldPosture::tabletopOf(const QWidget *)
{
    // Features are reported for the program's one window.
    return tabletopOf(DisplayFeatureSource::instance().features());
}
