#include "pages/gallery/kit/pacs_facts.h"

#include "pages/gallery/gallery_style.h"
#include "shell/icons.h"

#include <QPainter>

#include <algorithm>

PacsFacts::PacsFacts(QList<PacsFact> facts, QWidget *parent) : QWidget(parent), m_facts(std::move(facts))
{
    setFont(GalleryStyle::rowFont(12, 400));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

namespace {
int factWidth(const PacsFact &fact, const QFontMetrics &metrics)
{
    return (fact.icon ? PacsFacts::iconSize + PacsFacts::gap : 0) + metrics.horizontalAdvance(fact.label);
}

// Lines of facts: the index of the first fact of each line.
QList<int> lineStarts(const QList<int> &widths, int width)
{
    QList<int> starts;
    int x = 0;
    for (int i = 0; i < widths.size(); ++i) {
        const int w = std::min(widths.at(i), std::max(1, width));
        if (starts.isEmpty() || (x > 0 && x + PacsFacts::spacing + w > width)) {
            starts.append(i);
            x = w;
        } else {
            x += PacsFacts::spacing + w;
        }
    }
    return starts;
}
}  // namespace

int PacsFacts::lineHeight(const QFontMetrics &metrics)
{
    return std::max(PacsFacts::iconSize, metrics.height());
}

QList<int> PacsFacts::widths(const QList<PacsFact> &facts, const QFontMetrics &metrics)
{
    QList<int> out;
    out.reserve(facts.size());
    for (const PacsFact &fact : facts) out.append(factWidth(fact, metrics));
    return out;
}

int PacsFacts::measure(const QList<int> &widths, int lineHeight, int width)
{
    if (widths.isEmpty()) return 0;
    const int lines = int(lineStarts(widths, width).size());
    return lines * lineHeight + (lines - 1) * runSpacing;
}

int PacsFacts::measure(const QList<PacsFact> &facts, const QFont &font, int width)
{
    return measure(facts, QFontMetrics(font), width);
}

int PacsFacts::measure(const QList<PacsFact> &facts, const QFontMetrics &metrics, int width)
{
    return measure(widths(facts, metrics), lineHeight(metrics), width);
}

QSize PacsFacts::sizeHint() const
{
    const QFontMetrics metrics(font());
    int w = 0;
    for (const PacsFact &fact : m_facts) w += factWidth(fact, metrics) + spacing;
    return {w, measure(m_facts, font(), w)};
}

void PacsFacts::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics(font());
    const QList<int> starts = lineStarts(widths(m_facts, metrics), width());
    const int lh = lineHeight(metrics);
    for (int line = 0; line < starts.size(); ++line) {
        const int from = starts.at(line);
        const int to = line + 1 < starts.size() ? starts.at(line + 1) : int(m_facts.size());
        int x = 0;
        const int y = line * (lh + runSpacing);
        for (int i = from; i < to; ++i) {
            const PacsFact &fact = m_facts.at(i);
            int room = width() - x;
            if (fact.icon) {
                Icons::paint(p, QRectF(x, y + (lh - iconSize) / 2.0, iconSize, iconSize), *fact.icon, fact.color);
                x += iconSize + gap;
                room -= iconSize + gap;
            }
            const QString shown = metrics.elidedText(fact.label, Qt::ElideRight, std::max(0, room));
            p.setPen(fact.color);
            // Plain text: the values come from the PACS.
            p.drawText(QRect(x, y, std::max(0, room), lh), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                       shown);
            x += metrics.horizontalAdvance(shown) + spacing;
        }
    }
}
