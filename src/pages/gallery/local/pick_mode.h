#pragma once

// The gallery page's "pick" source: the local files' list, unscanned, whose
// start opens the file dialog and hands the chosen file to the viewer.

#include "pages/gallery/local/local_files_view.h"

class PickMode : public LocalFilesView {
    Q_OBJECT
public:
    using LocalFilesView::LocalFilesView;

    void start() override;
};
