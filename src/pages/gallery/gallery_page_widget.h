#pragma once

// The gallery page: one page with three sources. "pacs" browses the
// patients, studies and series of one PACS server; "local" lists the DICOM
// files under "DICOM Downloads"; "pick" hands a chosen file to the viewer.
// The page holds its route values; its state composes the page of the app
// bar, the body and the one source the mode chooses.

#include "pages/gallery/gallery_page_model.h"
#include "pages/gallery/kit/gallery_context.h"
#include "pages/gallery/local/local_files_view.h"
#include "pages/gallery/pacs/pacs_browser.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class DcmtkBridge;
class GallerySource;
class PageSkeleton;
class QFrame;
class QLabel;
class GalleryPageWidgetState;

class GalleryPageWidget : public QWidget {
    Q_OBJECT
public:
    // Both route values are optional; a missing source means "local".
    GalleryPageWidget(std::optional<QString> source, std::optional<QString> serverId, QWidget *parent = nullptr);
    ~GalleryPageWidget() override;

    const std::optional<QString> source;
    const std::optional<QString> serverId;

    GalleryPageWidgetState *state() const { return m_state; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    GalleryPageWidgetState *m_state = nullptr;
    bool m_firstFrameDone = false;
};

// Everything of the gallery page but its route values: the model, the app
// bar and the theme, and the one source of the mode, whose body the page
// shows for its life.
class GalleryPageWidgetState : public QWidget {
    Q_OBJECT
public:
    explicit GalleryPageWidgetState(GalleryPageWidget *widget);
    ~GalleryPageWidgetState() override;

    GalleryPageWidget *widget() const { return m_widget; }

    void initState();
    // The mode's start, once the first frame is shown.
    void startAfterFirstFrame();
    void dispose();

    // The fields of the page.
    std::unique_ptr<GalleryPageModel> _model;
    DcmtkBridge &_bridge;

    // The source of the mode. pacs(): the PACS browser of "pacs", else null.
    // local(): the local files of "local", "pick" and any other mode but
    // "pacs", where it is null.
    GallerySource *source() const { return m_source; }
    PacsBrowser *pacs() const { return m_pacs; }
    LocalFilesView *local() const { return m_local; }
    QFrame *appBar() const { return m_appBar; }

    // Applies a change and brings the source's views up to it.
    template <typename Fn>
    void setState(Fn &&fn)
    {
        std::forward<Fn>(fn)();
        refresh();
    }
    void refresh();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildAppBar();
    void restyle();

    GalleryPageWidget *m_widget;
    // What the source is given; the app bar's parts are filled in once built.
    GalleryContext m_context;
    GallerySource *m_source = nullptr;
    PacsBrowser *m_pacs = nullptr;
    LocalFilesView *m_local = nullptr;
    PageSkeleton *m_skeleton = nullptr;
    QFrame *m_appBar = nullptr;
    QLabel *m_title = nullptr;
};
