#pragma once

// One level of the PACS browser (patients, studies or series) as a list:
// the bars above it, its sort chips, and its rows (a LevelView over a
// LevelModel) or its empty text. The three levels differ only in their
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

class LevelView;
class QVBoxLayout;

class LevelList : public QWidget {
    Q_OBJECT
public:
    // The theme is the page's: a list is built before it has a parent.
    LevelList(const LevelGeometry::Level &level, const AppTheme &theme, QWidget *parent = nullptr);
    const LevelGeometry::Level &level() const { return m_level; }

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

private:
    LevelGeometry::Level m_level;
    AppTheme m_theme;
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_content;
};
