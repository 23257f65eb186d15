#pragma once

// The viewer's command icons (app bar, menus, deck), drawn in code on the
// same 24-unit grid as the shell's line icons; the ones the shell already
// has (share, tonality, zoom) come from there.

#include "shell/line_icons.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>

#include <variant>

enum class ViewerIcon {
    Invert,
    CropRotate,
    Cube,
    Edit,
    EditOff,
    Fullscreen,
    Info,
    RotateRight,
    RotateLeft,
    Flip,
    CameraFlip,
    Reset,
};

// Either kind, so a command names its icon once.
using CommandIcon = std::variant<LineIcon, ViewerIcon>;

QPixmap viewerIconPixmap(ViewerIcon icon, const QColor &color, int size);
QIcon commandIcon(const CommandIcon &icon, const QColor &color, int size = 24);
