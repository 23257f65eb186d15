#pragma once

// Forwarders to the icon catalogue for call sites not yet renamed.

#include "shell/icons.h"

using LineIcon = Icon;

inline QPixmap lineIconPixmap(LineIcon icon, const QColor &color, int size)
{
    return Icons::pixmap(icon, color, size);
}

inline QPixmap gridIconPixmap(int size, const std::function<void(QPainter &)> &draw)
{
    return Icons::gridPixmap(size, draw);
}

inline QIcon lineIcon(LineIcon icon, const QColor &color, int size = 24)
{
    return Icons::icon(icon, color, size);
}
