/*
 * Pure decisions for the PACS browser's layout. The width picks how many columns to show, the page
 * state can force the one pane back, and the pane and each column pick their content by checks
 * taken in order, where the first match wins.
 */
#include "pages/gallery/gallery_layout.h"

#include <algorithm>

namespace GalleryLayout {

Layout layoutForWidth(qreal width)
{
    // The boundaries are inclusive: 900 gives three columns, 899.5 gives two, and 600 gives two.
    if (width >= 900) return Layout::ThreeColumns;
    if (width >= 600) return Layout::TwoColumns;
    return Layout::OnePane;
}

qreal _patientsColumnWidth(qreal width)
{
    // For example, width 500 gives 200, 800 gives 256, and 1000 gives 280.
    return std::clamp(0.32 * width, 200.0, 280.0);
}

bool fallsBackToOnePane(const PaneState &state)
{
    if (!state.hasServer) return true;
    // With a server, only level 0 with an empty patient list that is loading or failed falls back;
    // deeper levels keep their columns.
    return state.level == 0 && state.patientsEmpty && (state.isLoading || state.hasError);
}

Layout chooseLayout(qreal width, const PaneState &state)
{
    const Layout layout = layoutForWidth(width);
    if (layout != Layout::OnePane && fallsBackToOnePane(state)) return Layout::OnePane;
    return layout;
}

OnePaneView onePaneView(const PaneState &state)
{
    if (!state.hasServer) return OnePaneView::ServerNotFound;
    // Loading and error are checked before the level, so a failed load at any level shows the
    // error.
    if (state.isLoading) return OnePaneView::Loading;
    if (state.hasError) return OnePaneView::Error;
    if (state.level == 2) return OnePaneView::Series;
    if (state.level == 1) return OnePaneView::Studies;
    return OnePaneView::Patients;
}

ColumnView columnView(bool parentSelected, bool columnLoading, bool hasError, bool listEmpty)
{
    if (!parentSelected) return ColumnView::Prompt;
    if (columnLoading) return ColumnView::Loading;
    // An error while rows are still listed shows the list, not the error.
    if (hasError && listEmpty) return ColumnView::Error;
    return ColumnView::List;
}

}  // namespace GalleryLayout
