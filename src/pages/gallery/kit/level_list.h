#pragma once

// One level of the PACS browser (patients, studies or series) as a list:
// the bars above it, its sort chips, its rows (a LevelView over a
// LevelModel) or its empty text, and the height of a row. The three levels
// differ only in their description (`Level`).

#include "pages/gallery/kit/gallery_lists.h"
#include "models/pacs_rows.h"
#include "shell/app_theme.h"

#include <QDate>
#include <QFontMetrics>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class LevelView;
class QVBoxLayout;

class LevelList : public QWidget {
    Q_OBJECT
public:
    struct Chip {
        QString label;
        QString key;
    };
    // What tells the levels apart.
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
    static const Level &patients();
    static const Level &studies();
    static const Level &series();

    // Card geometry shared by the rows and their heights.
    static constexpr int cardMarginsH = 4;  // CardFrame's contents margins, left and right
    static constexpr int cardMarginsV = 4;
    static constexpr int rowPaddingH = 12;
    static constexpr int rowPaddingV = 10;
    static constexpr int rowGap = 6;  // between rows
    static constexpr int innerSpacing = 12;
    static constexpr int listInset = 12;  // the list's side margins
    // Room below the last row for the floating button.
    static constexpr int bottomPadding = 76;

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

    // The theme is the page's: a list is built before it has a parent.
    LevelList(const Level &level, const AppTheme &theme, QWidget *parent = nullptr);
    const Level &level() const { return m_level; }

    // A bar above the rows, in the order added.
    void addBar(QWidget *bar);
    // The chips of the level for the sort in force; a tap hands on the sort
    // that follows it.
    QList<QWidget *> sortChips(const GalleryLists::SortState &now,
                               std::function<void(GalleryLists::SortState)> onChange) const;
    // The header of a studies or series list: the back arrow (or a gap), the
    // text and the chips.
    QWidget *header(bool showBackButton, const QString &text, QList<QWidget *> chips,
                    std::function<void()> onBack) const;

    // The rows, in the order's places when one is given (LevelModel); the
    // list keeps its place for later calls (the patient filter).
    void setRows(QList<PatientRow> rows, std::optional<GalleryLists::Order> order = std::nullopt);
    void setRows(QList<StudyRow> rows, std::optional<GalleryLists::Order> order = std::nullopt);
    void setRows(QList<SeriesRow> rows, std::optional<GalleryLists::Order> order = std::nullopt);
    // The rows' list, made on first use in place of the empty view.
    LevelView *rowList();
    // The empty view given, or the level's text; in place of the rows.
    void showEmpty(QWidget *view = nullptr);

    // A row's height at the list's width, from its facts' widths; the typed
    // rows keep their widths and last height (RowMeasureCache).
    static int rowHeight(const Level &level, const QList<int> &factWidths, int extraLines, int width,
                         const Measure &m);
    static int rowHeight(const Level &level, const PatientRow &row, int width, const Measure &m);
    static int rowHeight(const Level &level, const StudyRow &row, int width, const Measure &m);
    static int rowHeight(const Level &level, const SeriesRow &row, int width, const Measure &m);
    // The width the facts of a row have.
    static int factsWidth(const Level &level, int width);

    // The rows' titles and facts.
    static QFont titleFont();
    static QFont factFont();

private:

    Level m_level;
    AppTheme m_theme;
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_content;
};
