#pragma once

// Forwarders to the icon catalogue for call sites not yet renamed.

#include "shell/icons.h"
#include "shell/line_icons.h"

using ViewerIcon = Icon;
using CommandIcon = Icon;

inline QPixmap viewerIconPixmap(ViewerIcon icon, const QColor &color, int size)
{
    return Icons::pixmap(icon, color, size);
}

// A command's icon looks the same when the command is off: its colour says so.
inline QIcon commandIcon(const CommandIcon &icon, const QColor &color, int size = 24)
{
    return Icons::icon(icon, color, size, color);
}
