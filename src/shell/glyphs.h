#pragma once

// Forwarders to the icon catalogue for call sites not yet renamed.

#include "shell/icons.h"

using Glyph = Icon;

inline void paintGlyph(QPainter &painter, const QRectF &rect, Glyph glyph, const QColor &color)
{
    Icons::paint(painter, rect, glyph, color);
}

inline QIcon glyphIcon(Glyph glyph, const QColor &color)
{
    return Icons::scalable(glyph, color);
}
