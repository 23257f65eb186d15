#pragma once

// One level of the PACS browser (patients, studies or series) as a list:
// the bars above it, its sort chips, and its rows (a LevelView over a
// LevelModel) or its empty view in their place. Made once for the page's
// life; its setters bring it in line. The three levels differ only in their
// description (LevelGeometry::Level).

#include "pages/gallery/kit/gallery_lists.h"
#include "pages/gallery/kit/level_geometry.h"
#include "models/pacs_rows.h"
#include "shell/app_theme.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ElidedLabel;
class LevelView;
class QLabel;
class QPushButton;
class QSpacerItem;
class QToolButton;
class QVBoxLayout;

class LevelList : public QWidget {
    Q_OBJECT
public:
    // The theme is the page's: a list is built before it has a parent.
    LevelList(const LevelGeometry::Level &level, const AppTheme &theme, QWidget *parent = nullptr);
    const LevelGeometry::Level &level() const { return m_level; }

    // A bar above the rows, in the order added.
    void addBar(QWidget *bar);
    // The chips of the level, made once, for the sort in force; a tap hands
    // on the sort that follows the one shown.
    QList<QWidget *> sortChips(const GalleryLists::SortState &now,
                               std::function<void(GalleryLists::SortState)> onChange);
    void setSort(const GalleryLists::SortState &now);
    // The header of a studies or series list, made once: the back arrow (or
    // a gap), the text and the chips; setHeader shows which and what.
    QWidget *header(QList<QWidget *> chips, std::function<void()> onBack);
    void setHeader(bool showBackButton, const QString &text);

    // The rows, in the order's places when one is given (LevelModel). Rows
    // that are new reset the model; the current row stays by its id.
    void setRows(QList<PatientRow> rows, std::optional<GalleryLists::Order> order = std::nullopt);
    void setRows(QList<StudyRow> rows, std::optional<GalleryLists::Order> order = std::nullopt);
    void setRows(QList<SeriesRow> rows, std::optional<GalleryLists::Order> order = std::nullopt);
    LevelView *rowList() const { return m_rows; }
    // The rows, or the empty view in their place.
    void showRows(bool shown);
    // The empty view in place of the level's text.
    void setEmptyView(QWidget *view);
    // The colours of the theme, in place.
    void restyle(const AppTheme &theme);

private:
    template <typename Rows>
    void keepCurrent(Rows rows, std::optional<GalleryLists::Order> order);
    void styleHeader();
    void styleChips();

    LevelGeometry::Level m_level;
    AppTheme m_theme;
    QVBoxLayout *m_layout;
    LevelView *m_rows;
    QWidget *m_empty;
    QPointer<QLabel> m_emptyText;  // the level's text, unless a view replaced it
    QList<QPushButton *> m_chips;
    GalleryLists::SortState m_sort;
    QPointer<QWidget> m_header;
    QToolButton *m_back = nullptr;
    QSpacerItem *m_gap = nullptr;
    ElidedLabel *m_headerText = nullptr;
};
