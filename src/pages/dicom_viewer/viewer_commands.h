#pragma once

// The viewer's commands without widgets: the conditions derived from the
// model, the app bar's controls per form, the Transform and More menus, the
// deck's entries and the action keys they share. The page turns these into
// buttons, menu items and tiles on every build.

#include "pages/dicom_viewer/kit/dicom_viewer_model.h"
#include "shell/icons.h"

#include <QList>
#include <QString>

#include <optional>

namespace ViewerCommands {

inline constexpr quint32 white = 0xFFFFFFFF;
inline constexpr quint32 amber = 0xFFFFC107;
inline constexpr quint32 white70 = 0xB3FFFFFF;
inline constexpr quint32 white30 = 0x4DFFFFFF;
// Narrower than this (and not folded) the app bar is compact.
inline constexpr double compactBelowWidth = 560;

// Rotation or a flip; inversion is no transform.
bool transformSet(const DicomViewerModel &m);
// Not video, and a volume, 3 or more frames, or 3 or more series files.
bool threeDPossible(const DicomViewerModel &m);
// Not video, and monochrome or MPR.
bool wlOffered(const DicomViewerModel &m);
bool compact(bool tabletop, double windowWidth);
// An image shown, not video, MPR or 3D.
bool deckZoomAvailable(const DicomViewerModel &m);

// Runs a key that changes the view flags (invert, rotations, flips,
// reset_transform); false for keys that call an operation and unknown ones.
bool applyViewKey(DicomViewerModel &m, const QString &key);
bool isViewKey(const QString &key);
// The Transform menu's own values ("rotate_cw", "rotate_ccw", "flip_h",
// "flip_v", "reset"); other values change nothing.
void applyTransformValue(DicomViewerModel &m, const QString &value);

enum class BarForm { wide, compact, tabletop };
BarForm barFormOf(bool tabletop, double windowWidth);
// The file name after the last "/", "DICOM Viewer" without a path; none in the compact form.
std::optional<QString> titleOf(const DicomViewerModel &m, BarForm form);

enum class BarControl { share, invert, transform, windowLevel, view3d, annotate, fullscreen, info, more, zoomOut,
                        fitScreen, zoomIn };
struct BarControlState {
    BarControl control;
    QString objectName;
    QString tooltip;
    Icon icon;
    bool shown = false;
    bool enabled = true;
    bool amber = false;
};
// All twelve controls, left to right, with what the form and the state make of them.
QList<BarControlState> appBarControls(const DicomViewerModel &m, BarForm form, bool hasVideoPlayer);

struct MenuEntry {
    QString text;
    QString value;
    std::optional<Icon> icon;
    quint32 color = white;
    bool operator==(const MenuEntry &other) const
    {
        return text == other.text && value == other.value && color == other.color &&
               icon.has_value() == other.icon.has_value();
    }
};
QList<MenuEntry> transformMenu(const DicomViewerModel &m);
QList<MenuEntry> moreMenu(const DicomViewerModel &m);

// One deck entry: "annotate" runs the annotation toggle, an empty key has no
// callback, any other key goes to the action-key handler.
struct DeckEntry {
    QString label;
    Icon icon;
    bool active = false;
    QString key;
};
QList<DeckEntry> deckEntries(const DicomViewerModel &m);

// Disabled white 30 %, else amber when active, else white.
quint32 tileColor(bool enabled, bool active);

}  // namespace ViewerCommands
