#pragma once

// What tells the browser's three levels apart (their names, texts and sort
// chips, the sides of a row) and what a row measures: the card geometry,
// the fonts, and a row's height at a width from its facts' widths. The
// level's list, model and delegate read it; it builds no widget.

#include "pages/gallery/kit/gallery_lists.h"
#include "models/pacs_rows.h"
#include "shell/app_theme.h"

#include <QDate>
#include <QFont>
#include <QFontMetrics>
#include <QList>
#include <QString>

namespace LevelGeometry {

struct Chip {
    QString label;
    QString key;
};

struct Level {
    QString column;     // the list's object name
    QString rows;       // the row list's object name
    QString empty;      // the empty text's object name
    QString emptyText;
    QList<Chip> chips;
    // The row's sides, which the facts' width and the height read.
    int leadingWidth = 0;
    int trailingWidth = 0;
    int sideHeight = 0;  // the taller of leading and trailing
};
const Level &patients();
const Level &studies();
const Level &series();

// Card geometry shared by the rows and their heights.
inline constexpr int cardMarginsH = 4;  // CardFrame's contents margins, left and right
inline constexpr int cardMarginsV = 4;
inline constexpr int rowPaddingH = 12;
inline constexpr int rowPaddingV = 10;
inline constexpr int rowGap = 6;  // between rows
inline constexpr int innerSpacing = 12;
inline constexpr int listInset = 12;  // the list's side margins
// Room below the last row for the floating button.
inline constexpr int bottomPadding = 76;

// The rows' titles and facts.
QFont titleFont();
QFont factFont();

// What the heights of one list read, taken once for all its rows.
struct Measure {
    explicit Measure(const AppTheme &theme);
    AppTheme theme;
    QDate today;
    QFontMetrics title;
    QFontMetrics fact;
    // The fonts and the day: what a row's cached widths are for.
    quint64 key;
    QString factFontKey;
    // A fact's width (icon and label) in the facts' font; the label's
    // advance is shaped once per text (counts and dates repeat).
    int factWidth(const PacsFact &fact) const;
};

// A row's height at the list's width, from its facts' widths; the typed
// rows keep their widths and last height (RowMeasureCache).
int rowHeight(const Level &level, const QList<int> &factWidths, int extraLines, int width, const Measure &m);
int rowHeight(const Level &level, const PatientRow &row, int width, const Measure &m);
int rowHeight(const Level &level, const StudyRow &row, int width, const Measure &m);
int rowHeight(const Level &level, const SeriesRow &row, int width, const Measure &m);
// The width the facts of a row have.
int factsWidth(const Level &level, int width);

}  // namespace LevelGeometry
