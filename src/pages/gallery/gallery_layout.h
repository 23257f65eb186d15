#pragma once

// Which layout the PACS browser uses at a width, and what each of its panes
// shows for the page's state.

#include <QtGlobal>

namespace GalleryLayout {

enum class Layout { OnePane, TwoColumns, ThreeColumns };

// Three columns from 900 logical pixels, two from 600, else one pane.
Layout layoutForWidth(qreal width);
// 0.32 of the width, kept within 200..280.
qreal _patientsColumnWidth(qreal width);

// What the columns read of the page.
struct PaneState {
    bool hasServer = false;
    bool isLoading = false;
    bool hasError = false;
    int level = 0;
    bool patientsEmpty = true;
};

// The columns give way to the one pane without a server, or while the first
// patient list is loading or failed.
bool fallsBackToOnePane(const PaneState &state);
// The layout in force: the width's, or the one pane when the columns give way.
Layout chooseLayout(qreal width, const PaneState &state);

// The one pane, first match wins.
enum class OnePaneView { ServerNotFound, Loading, Error, Series, Studies, Patients };
OnePaneView onePaneView(const PaneState &state);

// A studies or series column: the prompt until its parent row is chosen, its
// spinner, the error only while its list is empty, else the list.
enum class ColumnView { Prompt, Loading, Error, List };
ColumnView columnView(bool parentSelected, bool columnLoading, bool hasError, bool listEmpty);

}  // namespace GalleryLayout
