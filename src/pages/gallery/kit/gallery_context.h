#pragma once

// What each source of the gallery page (the PACS browser, the local files,
// the pick) is given: the page's model, the bridge, the page's state widget
// (parent of the body, messages and dialogs) and its app bar, and the page's
// one road to "show a change". Sources hold it and never the state.

#include <functional>
#include <utility>

class DcmtkBridge;
class GalleryPageModel;
class QFrame;
class QLabel;
class QWidget;

struct GalleryContext {
    GalleryPageModel *model = nullptr;
    DcmtkBridge *bridge = nullptr;
    QWidget *page = nullptr;  // the state widget: the width, dialogs, messages
    QFrame *appBar = nullptr;
    QLabel *title = nullptr;

    // Brings the source's views up to its state.
    std::function<void()> refresh;

    GalleryPageModel &m() const { return *model; }
    template <typename F>
    void setState(F &&change) const
    {
        std::forward<F>(change)();
        if (refresh) refresh();
    }
};
