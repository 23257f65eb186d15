#pragma once

// Writes synthetic CT series for the volume tests: each pixel's value is a
// function of its position in patient space (millimetres), so the same
// phantom can be acquired in any plane and order.

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <vector>

namespace volume_fixtures {

using Vec3 = std::array<double, 3>;
using Phantom = std::function<double(const Vec3 &patientMm)>;

struct SeriesSpec {
    int columns = 24;
    int rows = 20;
    double columnSpacing = 1.0;  // between columns, along rowDirection
    double rowSpacing = 1.0;     // between rows, along columnDirection
    Vec3 rowDirection{1, 0, 0};
    Vec3 columnDirection{0, 1, 0};
    std::vector<Vec3> positions;  // top-left pixel of each slice, in the order written
    bool writePositions = true;
    QString modality = QStringLiteral("CT");
    QString frameOfReference = QStringLiteral("1.2.826.0.1.3680043.9.7133.1.1");
    double slope = 1.0;
    double intercept = -1024.0;
    bool unsignedPixels = false;
    double spacingBetweenSlices = 0.0;  // written when above 0
    bool shuffle = true;                // files and instance numbers in a scrambled order
    Phantom phantom;
};

// Positions origin + i * step for i in [0, count).
std::vector<Vec3> slicePositions(const Vec3 &origin, const Vec3 &step, int count);

// One file per slice in folder; returns the paths in the order written.
QStringList writeSeries(const QString &folder, const SeriesSpec &spec);

// Enhanced multi-frame CT: one file, per-frame positions in functional groups.
QString writeMultiFrame(const QString &path, const SeriesSpec &spec);
// A multi-frame grey loop with a frame time.
QString writeCine(const QString &path, int frames);
// An RGB secondary capture.
QString writeColour(const QString &path);
// A presentation state: no pixels.
QString writePresentationState(const QString &path);

}  // namespace volume_fixtures
