/*
 * Defines the three browser levels' fixed texts and side sizes, and computes a row's height from
 * the widths of its facts. A Measure is built for a list and holds the theme, today's date and the
 * two fonts' metrics. Its key ties a row's cached fact widths to those fonts and that day. The
 * typed rowHeight overloads go through cachedHeight, which keeps a row's fact widths until the key
 * changes and its height until the width changes.
 */
#include "pages/gallery/kit/level_geometry.h"

#include "pages/gallery/gallery_style.h"
#include "pages/gallery/kit/pacs_facts.h"
#include "services/clock.h"

#include <QHash>

#include <algorithm>

using GalleryStyle::rowFont;

namespace LevelGeometry {

QFont titleFont()
{
    return rowFont(15, 500);
}

QFont factFont()
{
    return rowFont(12, 400);
}

const Level &patients()
{
    static const Level level{QStringLiteral("patientsList"), QStringLiteral("patientRows"), QStringLiteral("emptyPatients"),
                             QStringLiteral("No patients found"),
                             {{QStringLiteral("Name"), QStringLiteral("name")},
                              {QStringLiteral("DOB"), QStringLiteral("birthDate")},
                              {QStringLiteral("ID"), QStringLiteral("id")}},
                             40, 20, 40};
    return level;
}

const Level &studies()
{
    static const Level level{QStringLiteral("studiesList"), QStringLiteral("studyRows"), QStringLiteral("noStudies"),
                             QStringLiteral("No studies found"),
                             {{QStringLiteral("Date"), QStringLiteral("date")},
                              {QStringLiteral("Desc"), QStringLiteral("description")}},
                             24, 20, 24};
    return level;
}

const Level &series()
{
    // The trailing side is the two buttons, one above the other.
    static const Level level{QStringLiteral("seriesList"), QStringLiteral("seriesRows"), QStringLiteral("noSeries"),
                             QStringLiteral("No series found"),
                             {{QStringLiteral("#"), QStringLiteral("number")},
                              {QStringLiteral("Mod"), QStringLiteral("modality")}},
                             44, 30, 64};
    return level;
}

Measure::Measure(const AppTheme &theme_)
    : theme(theme_), today(Clock::instance().now().toLocalTime().date()), title(titleFont()), fact(factFont())
{
    factFontKey = factFont().key();
    const QString fonts = titleFont().key() + QLatin1Char('|') + factFontKey;
    // The high 32 bits are a hash of both fonts' keys; the low 32 bits are the day's Julian number
    // with the low bit forced on. A row cached under a different key is measured again.
    key = (quint64(qHash(fonts)) << 32 | quint64(today.toJulianDay() & 0xffffffff)) | 1;
}

int factsWidth(const Level &level, int width)
{
    // For a patients list 400 wide, the facts get 400 - 24 - 4 - 24 - 40 - 40 - 24 = 244.
    return width - 2 * listInset - cardMarginsH - 2 * rowPaddingH - level.leadingWidth - level.trailingWidth -
           2 * innerSpacing;
}

int rowHeight(const Level &level, const QList<int> &factWidths, int extraLines, int width, const Measure &m)
{
    // Each extra line costs one fact line plus a gap of 4. Facts, when they measure above zero,
    // add 4 plus their height.
    int middle = m.title.height() + extraLines * (m.fact.height() + 4);
    const int f = PacsFacts::measure(factWidths, PacsFacts::lineHeight(m.fact), factsWidth(level, width));
    if (f > 0) middle += 4 + f;
    // The side height sets a floor, then 30 is added for padding, margins and the gap. For
    // example, a title 20 with facts 16 gives 40; the patients' floor is also 40, so the row is
    // 70.
    return std::max(middle, level.sideHeight) + 2 * rowPaddingV + cardMarginsV + rowGap;
}

int Measure::factWidth(const PacsFact &fact) const
{
    // One table for the facts' font, kept across lists and rebuilds; a new
    // font starts it again, and so does a table grown past any list.
    static QHash<QString, int> advances;
    static QString tableFont;
    // The table is static and shared by every Measure. It is keyed by label alone, so it holds for
    // one fact font only. A different font key, or more than 200000 entries, empties it.
    if (factFontKey != tableFont || advances.size() > 200000) {
        advances.clear();
        tableFont = factFontKey;
    }
    auto it = advances.constFind(fact.label);
    if (it == advances.constEnd()) it = advances.insert(fact.label, this->fact.horizontalAdvance(fact.label));
    // A fact with an icon adds the icon's size and a gap in front of its label's advance.
    return (fact.icon ? PacsFacts::iconSize + PacsFacts::gap : 0) + it.value();
}

namespace {
// The row's facts are measured with the font once per font and day; the
// height once per width.
template <typename Row, typename Facts>
int cachedHeight(const Level &level, const Row &row, int extraLines, int width,
                 const Measure &m, Facts facts)
{
    RowMeasureCache &cache = *row.measure;
    // A new key means different fonts or another day. The widths are redone, and the width is set
    // to -1 so the height below is recomputed too.
    if (cache.key != m.key) {
        cache.key = m.key;
        cache.factWidths.clear();
        for (const PacsFact &fact : facts()) cache.factWidths.append(m.factWidth(fact));
        cache.width = -1;
    }
    // Between key changes, only a change of width recomputes the height; the facts are not
    // rebuilt.
    if (cache.width != width) {
        cache.height = rowHeight(level, cache.factWidths, extraLines, width, m);
        cache.width = width;
    }
    return cache.height;
}
}  // namespace

int rowHeight(const Level &level, const PatientRow &row, int width, const Measure &m)
{
    return cachedHeight(level, row, 0, width, m, [&] { return GalleryLists::patientFacts(row, m.theme, m.today); });
}

int rowHeight(const Level &level, const StudyRow &row, int width, const Measure &m)
{
    return cachedHeight(level, row, 0, width, m, [&] { return GalleryLists::studyFacts(row, m.theme); });
}

int rowHeight(const Level &level, const SeriesRow &row, int width, const Measure &m)
{
    // A presentation-state series has its line under the title.
    return cachedHeight(level, row, row.isPresentationState ? 1 : 0, width, m,
                        [&] { return GalleryLists::seriesFacts(row, m.theme); });
}

}  // namespace LevelGeometry
