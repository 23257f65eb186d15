/*
 * Window and level helpers for the DICOM viewer. They cover a fixed table of named presets, lookup
 * by name and an order that depends on the modality. They also map a pointer drag to a new window,
 * give the label texts for a window and a preset, and turn a frame rate into a cine timer
 * interval. The functions keep no state of their own; presets() hands out one static table that
 * the lookup and ordering functions read.
 */
#include "pages/dicom_viewer/window_level.h"

#include <algorithm>
#include <cmath>

namespace WindowLevel {

// The table is built once, on the first call, and returned by reference, so every caller sees the
// same list.
const QList<Preset> &presets()
{
    static const QList<Preset> table = {
        {QStringLiteral("CT Soft Tissue"), 50, 400}, {QStringLiteral("CT Abdomen"), 40, 400},
        {QStringLiteral("CT Liver"), 60, 150},       {QStringLiteral("CT Mediastinum"), 50, 350},
        {QStringLiteral("CT Chest"), -600, 1500},    {QStringLiteral("CT Lung"), -600, 1600},
        {QStringLiteral("CT Brain"), 40, 80},        {QStringLiteral("CT Subdural"), 75, 215},
        {QStringLiteral("CT Stroke"), 32, 8},        {QStringLiteral("CT Bone"), 300, 1500},
        {QStringLiteral("MR Brain"), 650, 1300},     {QStringLiteral("MR Brain Wide"), 900, 2200},
        {QStringLiteral("MR T1"), 550, 1100},        {QStringLiteral("MR T2/FLAIR"), 1050, 2400},
        {QStringLiteral("MR DWI"), 800, 1600},
    };
    return table;
}

std::optional<Preset> presetNamed(const QString &name)
{
    // A linear scan where the first exact, case-sensitive name match wins; an unknown name gives
    // nullopt.
    for (const Preset &preset : presets())
        if (preset.name == name) return preset;
    return std::nullopt;
}

QList<Preset> orderedPresets(const std::optional<QString> &modality)
{
    // The modality is compared case-insensitively, and a missing modality counts as not MR, so CT
    // presets come first.
    const bool mr = modality && modality->toUpper() == QStringLiteral("MR");
    // The study's own family gets group 0, a name with neither prefix gets 1, and the other family
    // gets 2. For example, with modality "mr", "MR T1" is 0 and "CT Bone" is 2.
    const auto group = [mr](const QString &name) {
        if (name.startsWith(QStringLiteral("MR "))) return mr ? 0 : 2;
        if (name.startsWith(QStringLiteral("CT "))) return mr ? 2 : 0;
        return 1;
    };
    QList<Preset> ordered = presets();
    // Groups sort first, then names within a group; the stable sort keeps table order for equal
    // names.
    std::stable_sort(ordered.begin(), ordered.end(), [&](const Preset &a, const Preset &b) {
        const int ga = group(a.name);
        const int gb = group(b.name);
        if (ga != gb) return ga < gb;
        return a.name < b.name;  // by character codes
    });
    return ordered;
}

Window dragged(const Window &from, double dx, double dy)
{
    // Four units per pixel: dragging up (negative dy) raises the centre, and dragging right widens
    // the window. For example, from centre 40 and width 400 with dx 10 and dy -5, the result is
    // centre 60 and width 440. Only the width is clamped, to 1..16000, so it never reaches zero or
    // below.
    return {from.center - 4 * dy, std::clamp(from.width + 4 * dx, 1.0, 16000.0)};
}

QString windowText(bool customWindow, double center, double width)
{
    // Without a custom window the fixed label is shown and the values are ignored.
    if (!customWindow) return QStringLiteral("Default W/L");
    // Both values are rounded to whole numbers, so a centre of 40.6 shows as "41".
    return QStringLiteral("WC: ") + QString::number(center, 'f', 0) + QStringLiteral("  WW: ") +
           QString::number(width, 'f', 0);
}

QString presetValues(const Preset &preset)
{
    return QString::number(preset.center, 'f', 0) + QLatin1Char('/') + QString::number(preset.width, 'f', 0);
}

int cineIntervalMs(double fps)
{
    // Written as !(fps > 0) so that NaN, zero and negative rates all fall back to 1000 ms. For
    // example, 30 fps gives 1000/30 = 33.3, which rounds to 33 ms.
    if (!(fps > 0)) return 1000;
    return int(std::lround(1000 / fps));
}

}  // namespace WindowLevel
