/*
 * Holds the window/level rules that need no widgets: a fixed table of named presets, a lookup by
 * name, an order that puts the modality's own presets first, the drag rule, the text forms of a
 * window, and the cine timing. Cine timing works from one clock: each tick's slot is a whole
 * multiple of the period, and the delay is measured from the elapsed time to that slot. Because of
 * this, a tick that runs late gets a shorter wait to its slot.
 */
#include "pages/dicom_viewer/image/window_level.h"

#include <algorithm>
#include <cmath>

namespace WindowLevel {

const QList<Preset> &presets()
{
    // The table is built once, on the first call. presetNamed returns the first entry with a given
    // name.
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
    for (const Preset &preset : presets())
        if (preset.name == name) return preset;
    return std::nullopt;
}

QList<Preset> orderedPresets(const std::optional<QString> &modality)
{
    // A missing modality counts as not MR, so the CT presets lead.
    const bool mr = modality && modality->toUpper() == QStringLiteral("MR");
    const auto group = [mr](const QString &name) {
        if (name.startsWith(QStringLiteral("MR "))) return mr ? 0 : 2;
        if (name.startsWith(QStringLiteral("CT "))) return mr ? 2 : 0;
        // Names with neither prefix sit between the two groups; the table shown has none.
        return 1;
    };
    QList<Preset> ordered = presets();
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
    // Each logical pixel moves four units. From 40/400, a move of (10, 5) gives centre 20 and
    // width 440. Only the width is clamped, to 1..16000; the centre has no bound.
    return {from.center - 4 * dy, std::clamp(from.width + 4 * dx, 1.0, 16000.0)};
}

namespace {
QString rounded(double value)
{
    // Printing with no decimals rounds halves to even and keeps the sign of
    // a value that rounds to zero.
    const double whole = std::round(value);
    // For -0.4, round gives -0.0, which compares equal to 0 and is replaced by 0.0.
    return QString::number(whole == 0 ? 0.0 : whole, 'f', 0);
}

double cinePeriodMs(double fps)
{
    // A zero or negative rate falls back to a period of 1000 ms.
    return fps > 0 ? 1000 / fps : 1000;
}
}  // namespace

QString windowText(bool customWindow, double center, double width)
{
    if (!customWindow) return QStringLiteral("Default W/L");
    return QStringLiteral("WC: ") + rounded(center) + QStringLiteral("  WW: ") + rounded(width);
}

QString presetValues(const Preset &preset)
{
    return rounded(preset.center) + QLatin1Char('/') + rounded(preset.width);
}

int cineIntervalMs(double fps)
{
    // At 15 fps the period of 66.67 ms rounds to 67. At 0 fps the fallback gives 1000.
    return int(std::lround(cinePeriodMs(fps)));
}

qint64 cineSlotAfter(double fps, double elapsedMs)
{
    // At 15 fps an elapsed time of 100 ms gives floor(1.5) + 1 = slot 2. A negative elapsed time
    // counts as 0 and gives slot 1.
    return qint64(std::floor(std::max(0.0, elapsedMs) / cinePeriodMs(fps))) + 1;
}

int cineDelayMs(double fps, qint64 slot, double elapsedMs)
{
    // Slot 2 at 15 fps falls at 133.33 ms, so from 100 ms the wait is 33. A slot already past
    // gives 0, never a negative delay.
    return int(std::max<qint64>(0, std::llround(double(slot) * cinePeriodMs(fps) - elapsedMs)));
}

}  // namespace WindowLevel
