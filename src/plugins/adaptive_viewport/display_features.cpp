/*
 * Holds the process-wide source of display features in a function-local slot. The slot is filled
 * lazily with a desktop source on first use, or replaced through setInstance.
 */
#include "plugins/adaptive_viewport/display_features.h"

namespace {
std::unique_ptr<DisplayFeatureSource> &sourceSlot()
{
    static std::unique_ptr<DisplayFeatureSource> source;
    return source;
}
}  // namespace

DisplayFeatureSource &DisplayFeatureSource::instance()
{
    auto &slot = sourceSlot();
    // After setInstance(nullptr), the next call creates a fresh desktop source.
    if (!slot) slot = std::make_unique<DesktopDisplayFeatures>();
    return *slot;
}

void DisplayFeatureSource::setInstance(std::unique_ptr<DisplayFeatureSource> source)
{
    sourceSlot() = std::move(source);
}

void FixedDisplayFeatures::setFeatures(QList<DisplayFeature> features)
{
    // Features are compared field by field, so setting an equal list emits no changed signal.
    if (features == m_features) return;
    m_features = std::move(features);
    Q_EMIT changed();
}
