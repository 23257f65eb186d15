/*
 * Lays out a row's facts as wrapped lines and paints them. measure and paint both wrap through
 * lineStarts over the same widths. So with the same font, the height measured at a width is the
 * height painted at it.
 */
#include "pages/gallery/kit/pacs_facts.h"

#include "shell/icons.h"

#include <QPainter>

#include <algorithm>

namespace PacsFacts {

namespace {
int factWidth(const PacsFact &fact, const QFontMetrics &metrics)
{
    // A fact without an icon takes only its label's width.
    return (fact.icon ? iconSize + gap : 0) + metrics.horizontalAdvance(fact.label);
}

// Lines of facts: the index of the first fact of each line.
QList<int> lineStarts(const QList<int> &widths, int width)
{
    QList<int> starts;
    int x = 0;
    for (int i = 0; i < widths.size(); ++i) {
        // A fact wider than the line is counted at the line's width, so it sits alone on its line.
        const int w = std::min(widths.at(i), std::max(1, width));
        // The first fact always starts a line. Widths 50, 60, 40 at width 130 give 50, then
        // 50+12+60=122, then 122+12+40=174 > 130 wraps: starts {0, 2}.
        if (starts.isEmpty() || (x > 0 && x + spacing + w > width)) {
            starts.append(i);
            x = w;
        } else {
            x += spacing + w;
        }
    }
    return starts;
}
}  // namespace

int lineHeight(const QFontMetrics &metrics)
{
    return std::max(iconSize, metrics.height());
}

QList<int> widths(const QList<PacsFact> &facts, const QFontMetrics &metrics)
{
    QList<int> out;
    out.reserve(facts.size());
    for (const PacsFact &fact : facts) out.append(factWidth(fact, metrics));
    return out;
}

int measure(const QList<int> &widths, int lineHeight, int width)
{
    // No facts take no height, not one empty line.
    if (widths.isEmpty()) return 0;
    const int lines = int(lineStarts(widths, width).size());
    // Two lines at a line height of 16 take 2*16 + 1*2 = 34.
    return lines * lineHeight + (lines - 1) * runSpacing;
}

int measure(const QList<PacsFact> &facts, const QFont &font, int width)
{
    return measure(facts, QFontMetrics(font), width);
}

int measure(const QList<PacsFact> &facts, const QFontMetrics &metrics, int width)
{
    return measure(widths(facts, metrics), lineHeight(metrics), width);
}

void paint(QPainter &p, const QRect &rect, const QList<PacsFact> &facts)
{
    const QFontMetrics metrics = p.fontMetrics();
    const QList<int> starts = lineStarts(widths(facts, metrics), rect.width());
    const int lh = lineHeight(metrics);
    for (int line = 0; line < starts.size(); ++line) {
        const int from = starts.at(line);
        const int to = line + 1 < starts.size() ? starts.at(line + 1) : int(facts.size());
        int x = 0;
        const int y = rect.top() + line * (lh + runSpacing);
        for (int i = from; i < to; ++i) {
            const PacsFact &fact = facts.at(i);
            // room is what remains of the line; a label longer than it is cut with an ellipsis,
            // down to nothing.
            int room = rect.width() - x;
            if (fact.icon) {
                Icons::paint(p, QRectF(rect.left() + x, y + (lh - iconSize) / 2.0, iconSize, iconSize), *fact.icon,
                             fact.color);
                x += iconSize + gap;
                room -= iconSize + gap;
            }
            const QString shown = metrics.elidedText(fact.label, Qt::ElideRight, std::max(0, room));
            p.setPen(fact.color);
            // Plain text: the values come from the PACS.
            p.drawText(QRect(rect.left() + x, y, std::max(0, room), lh),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
            // x moves by the label as drawn, elided or not.
            x += metrics.horizontalAdvance(shown) + spacing;
        }
    }
}

}  // namespace PacsFacts
