#pragma once

#include "pages/gallery/kit/gallery_lists.h"

#include <QFont>
#include <QFontMetrics>
#include <QList>
#include <QRect>

class QPainter;

// The facts under a row, laid out as a wrap, each an optional icon and a
// label cut with an ellipsis, drawn as plain text.
namespace PacsFacts {
inline constexpr int iconSize = 14;
inline constexpr int gap = 4;         // icon to label
inline constexpr int spacing = 12;    // between facts
inline constexpr int runSpacing = 2;  // between lines

// The height the facts take at the width with the font.
int measure(const QList<PacsFact> &facts, const QFont &font, int width);
int measure(const QList<PacsFact> &facts, const QFontMetrics &metrics, int width);
// The same from the facts' widths (icon and label) and the line height.
QList<int> widths(const QList<PacsFact> &facts, const QFontMetrics &metrics);
int measure(const QList<int> &widths, int lineHeight, int width);
int lineHeight(const QFontMetrics &metrics);

// Paints the facts from the top left of the rectangle, wrapped at its
// width, in the painter's font.
void paint(QPainter &p, const QRect &rect, const QList<PacsFact> &facts);
}  // namespace PacsFacts
