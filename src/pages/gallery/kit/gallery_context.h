#pragma once

// What each source of the gallery page (the PACS browser, the local files,
// the pick) is given: the page's model, the bridge, the page's state widget
// (parent of bodies, messages and dialogs) and its app bar, and the page's
// one road to "build after a change". Sources hold it and never the state.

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

    // Replaces the body with a fresh build for the page's width.
    std::function<void()> rebuild;

    GalleryPageModel &m() const { return *model; }
    template <typename F>
    void setState(F &&change) const
    {
        std::forward<F>(change)();
        if (rebuild) rebuild();
    }
};
