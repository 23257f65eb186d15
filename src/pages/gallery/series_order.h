#pragma once

// The order a series is shown in: by Instance Number, then by the position
// along the slice normal, then by file name, so that the viewer opens on the
// first slice and cine and the strip step through the volume.

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace SeriesOrder {

// What one file says of its place in the series.
struct SliceFacts {
    QString path;
    std::optional<qint64> instanceNumber;
    std::optional<std::array<double, 3>> position;     // Image Position (Patient)
    std::optional<std::array<double, 6>> orientation;  // Image Orientation (Patient)
};

// The facts from the plug-in's attribute listing of the file (one
// "Keyword: value" line per attribute, nested ones indented); a listing that
// is empty or an error gives only the path.
SliceFacts factsFromListing(const QString &path, const QString &listing);

// The paths in slice order. A file without an Instance Number comes after
// those with one, a file without a position after those with one; the
// normal is the series' first valid orientation. The sort is stable.
QStringList sorted(const QList<SliceFacts> &slices);

}  // namespace SeriesOrder
