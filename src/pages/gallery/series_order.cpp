/*
 * Reads each file's Instance Number, Image Position and Image Orientation out of a plug-in
 * attribute listing into SliceFacts, then sorts the paths by number, by position along one slice
 * normal, by file name and finally by full path. The normal comes from the first slice whose
 * orientation gives a usable cross product, and that one normal serves every slice, so all
 * positions are compared along the same axis.
 */
#include "pages/gallery/series_order.h"

#include "plugins/dcmtk_bridge/bridge_text.h"
#include "services/dicom_listing.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace SeriesOrder {

namespace {
// Splits a backslash-separated multi-value into exactly N finite doubles. No text, a wrong count,
// a part that does not parse, or a NaN or infinity gives nothing; for example "1\2" with N = 3
// fails, and so does "1\x\3".
template <std::size_t N>
std::optional<std::array<double, N>> numbers(const std::optional<QString> &text)
{
    if (!text) return std::nullopt;
    const QStringList parts = text->split(QLatin1Char('\\'));
    if (parts.size() != qsizetype(N)) return std::nullopt;
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        bool ok = false;
        out[i] = parts.at(qsizetype(i)).trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(out[i])) return std::nullopt;
    }
    return out;
}

// The cross product of the row direction (o[0..2]) and the column direction (o[3..5]), scaled to
// unit length; 1\0\0\0\1\0 gives (0,0,1). Parallel or zero vectors give a length at or near zero
// and no normal, and the negated test also rejects a NaN length.
std::optional<std::array<double, 3>> normalOf(const std::array<double, 6> &o)
{
    const std::array<double, 3> n{o[1] * o[5] - o[2] * o[4], o[2] * o[3] - o[0] * o[5], o[0] * o[4] - o[1] * o[3]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (!(length > 1e-6)) return std::nullopt;
    return std::array<double, 3>{n[0] / length, n[1] / length, n[2] / length};
}

// Present values first, then smaller ones; 0 when equal or both absent.
template <typename T>
int compareOptional(const std::optional<T> &a, const std::optional<T> &b)
{
    if (a.has_value() != b.has_value()) return a.has_value() ? -1 : 1;
    if (!a || *a == *b) return 0;
    return *a < *b ? -1 : 1;
}
}  // namespace

SliceFacts factsFromListing(const QString &path, const QString &listing)
{
    SliceFacts facts;
    facts.path = path;
    // A failed listing leaves every value empty, so the file sorts after the others and by its
    // name.
    if (BridgeText::isFailure(listing)) return facts;
    if (const std::optional<QString> number = DicomListing::value(listing, u"InstanceNumber")) {
        bool ok = false;
        // A value that is not a whole number, such as "3.0", leaves instanceNumber empty instead
        // of guessing.
        const qint64 value = number->toLongLong(&ok);
        if (ok) facts.instanceNumber = value;
    }
    facts.position = numbers<3>(DicomListing::value(listing, u"ImagePositionPatient"));
    facts.orientation = numbers<6>(DicomListing::value(listing, u"ImageOrientationPatient"));
    return facts;
}

QStringList sorted(const QList<SliceFacts> &slices)
{
    std::optional<std::array<double, 3>> normal;
    // An orientation that yields no normal is skipped, because normal is reassigned from the next
    // slice that has one.
    for (const SliceFacts &s : slices) {
        if (s.orientation) normal = normalOf(*s.orientation);
        if (normal) break;
    }
    struct Key {
        std::optional<qint64> number;
        std::optional<double> along;
        QString name;
        QString path;
    };
    QList<Key> keys;
    keys.reserve(slices.size());
    for (const SliceFacts &s : slices) {
        Key key{s.instanceNumber, std::nullopt, QFileInfo(s.path).fileName(), s.path};
        // The signed distance along the normal: position (10,20,-35) with normal (0,0,1) gives
        // -35. Without a position, or when no slice gave a normal, along stays empty and the file
        // sorts after the positioned ones.
        if (normal && s.position)
            key.along = (*s.position)[0] * (*normal)[0] + (*s.position)[1] * (*normal)[1] +
                        (*s.position)[2] * (*normal)[2];
        keys << key;
    }
    // Stable, so files that tie on every key, which needs equal paths, keep their input order.
    std::stable_sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
        if (const int c = compareOptional(a.number, b.number)) return c < 0;
        if (const int c = compareOptional(a.along, b.along)) return c < 0;
        if (const int c = a.name.compare(b.name)) return c < 0;
        return a.path < b.path;
    });
    QStringList out;
    out.reserve(keys.size());
    for (const Key &k : keys) out << k.path;
    return out;
}

}  // namespace SeriesOrder
