#pragma once

#include <QList>
#include <QObject>
#include <QRectF>

#include <memory>

// A fold, hinge or cut-out of the window's display, as the windowing layer
// reports it, with its bounds in window coordinates (logical pixels).
struct DisplayFeature {
    enum class Type { Fold, Hinge, Cutout };
    enum class State { Unknown, Flat, HalfOpened };

    Type type = Type::Fold;
    State state = State::Unknown;
    QRectF bounds;

    bool operator==(const DisplayFeature &) const = default;
};

// Where the display features come from. A desktop reports none; tests and
// foldable platforms give a source of their own. changed() follows any change.
class DisplayFeatureSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QList<DisplayFeature> features() const = 0;

    // The process-wide source, created on first use (none reported).
    static DisplayFeatureSource &instance();
    // Replaces the process-wide source; null restores the desktop one.
    static void setInstance(std::unique_ptr<DisplayFeatureSource> source);

Q_SIGNALS:
    void changed();
};

// The desktop: a flat screen without folds.
class DesktopDisplayFeatures : public DisplayFeatureSource {
    Q_OBJECT
public:
    using DisplayFeatureSource::DisplayFeatureSource;
    QList<DisplayFeature> features() const override { return {}; }
};

// A source whose features are set by hand (tests, emulated postures).
class FixedDisplayFeatures : public DisplayFeatureSource {
    Q_OBJECT
public:
    using DisplayFeatureSource::DisplayFeatureSource;
    QList<DisplayFeature> features() const override { return m_features; }
    void setFeatures(QList<DisplayFeature> features);

private:
    QList<DisplayFeature> m_features;
};
