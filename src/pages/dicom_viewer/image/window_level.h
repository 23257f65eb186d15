#pragma once

// Window/level and cine without widgets: the preset table and its order by
// modality, the drag rule, the toolbar's window text and the cine period.

#include <QList>
#include <QString>

#include <optional>

namespace WindowLevel {

struct Preset {
    QString name;
    double center = 0;
    double width = 0;
};

// The 15 presets in table order.
const QList<Preset> &presets();
std::optional<Preset> presetNamed(const QString &name);
// By group, then by name: for MR the MR presets first and CT last, for any
// other modality CT first and MR last.
QList<Preset> orderedPresets(const std::optional<QString> &modality);

struct Window {
    double center = 0;
    double width = 0;
};
// One move of a drag by (dx, dy) logical pixels from the model's window:
// right widens (to 16000 at most, 1 at least), down lowers the centre.
Window dragged(const Window &from, double dx, double dy);

// "WC: 40  WW: 400" while a window is set, else "Default W/L"; values are
// rounded half away from zero, and never read "-0".
QString windowText(bool customWindow, double center, double width);
// "40/400" for a preset's menu row.
QString presetValues(const Preset &preset);

// The period of cine at fps frames per second, rounded to whole ms.
int cineIntervalMs(double fps);
// Cine ticks fall on slots k x 1000 / fps ms after its clock started: the
// first slot after elapsedMs, and the wait until a slot.
qint64 cineSlotAfter(double fps, double elapsedMs);
int cineDelayMs(double fps, qint64 slot, double elapsedMs);

}  // namespace WindowLevel
