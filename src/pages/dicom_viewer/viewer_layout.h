#pragma once

// The viewer page's layout: the long-lived views, their arrangement (normal,
// folded tabletop, fullscreen), the image area and the bottom bar, brought
// in line with the model on every build; fullscreen and the image's zoom.

#include "pages/dicom_viewer/image/image_canvas.h"
#include "pages/dicom_viewer/kit/viewer_context.h"

#include <QObject>
#include <QPointF>
#include <QSizeF>

#include <optional>

class AnnotationController;
class AnnotationPersistence;
class ImageController;
class MprController;
class PointerGesture;
class QStackedLayout;
class TabletopBuilder;
class TabletopLayout;
class TransformationController;
class VideoView;
class View3dController;
class ViewerArea;
class WindowLevelController;

class ViewerLayout : public QObject {
    Q_OBJECT
public:
    // The areas whose widgets the layout places and keeps in line.
    struct Areas {
        ImageController &image;
        WindowLevelController &windowLevel;
        AnnotationController &annotations;
        AnnotationPersistence &persistence;
        MprController &mpr;
        View3dController &view3d;
        VideoView &video;
        PointerGesture &pointer;  // the one followed over the image
    };
    // imagePointer: where the image's pointer goes in annotation and W/L mode.
    ViewerLayout(const ViewerContext &context, Areas areas, ImageCanvas::Pointer imagePointer,
                 QObject *parent = nullptr);

    // The views that later operations fill (tests and screenshots read them too).
    struct Views {
        QStackedLayout *root = nullptr;  // the normal page or the fullscreen page
        TabletopBuilder *tabletop = nullptr;
        QWidget *body = nullptr;            // what the tabletop builder shows
        QWidget *fullscreenPage = nullptr;  // black page holding the area in fullscreen
        QWidget *appBar = nullptr;
        QWidget *toolbars = nullptr;  // the optional toolbars, in order:
        QWidget *wlToolbar = nullptr;
        QWidget *annotationToolbar = nullptr;
        QWidget *sourceBanner = nullptr;
        ViewerArea *area = nullptr;
        QWidget *deck = nullptr;  // deck panel, in tabletop layout only
        QWidget *bottomBar = nullptr;
        QWidget *lowerColumn = nullptr;            // the column under the fold
        TabletopLayout *tabletopLayout = nullptr;  // while folded
    };
    const Views &views() const { return m_views; }

    // The first half of the page's build: the views (made once), their
    // arrangement and the toolbars.
    void build();
    // The second half, after the app bar and deck: the bottom bar and the area.
    void buildArea();
    // The page or the image area changed size: the layout catches up after the pass.
    void _queueLayoutSync();

    void _toggleFullscreen();
    // A double click on the image, or in fullscreen anywhere on the area:
    // held taps go, and fullscreen toggles.
    void _onViewerDoubleTap();
    void _zoomIn();
    void _zoomOut();
    void _zoomReset();
    void _zoomAround(double factor);
    // Every held tap goes: the image's or the video's, and the MPR overlays'.
    void _dropHeldTaps();

    // The image's zoom and pan.
    TransformationController *_transformationController = nullptr;
    QSizeF _viewerSize;
    std::optional<QPointF> _magnifierScreenPos;
    std::optional<QPointF> _magnifierFocus;
    bool _tabletopActive = false;

private:
    void _buildBottomBar();
    void _createViews();
    void _arrange();
    void _buildViewerArea();
    void _syncImageView(bool fullscreen);
    void _syncLayoutSize();
    void _onFoldChanged();

    const ViewerContext &m_context;
    Areas m_areas;
    ImageCanvas::Pointer m_imagePointer;
    Views m_views;
    bool m_arrangedFullscreen = false;
    bool m_arrangedFolded = false;
    bool m_arranged = false;
    bool m_layoutSyncQueued = false;
    int m_builtWindowWidth = -1;  // the window width the last build laid out for
};
