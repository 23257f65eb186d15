// The page layout: the long-lived views, their arrangement (normal, folded
// tabletop, fullscreen), the image area and the bottom bar, brought in line
// with the model on every build; fullscreen and the zoom of the image.

#include "pages/dicom_viewer/viewer_layout.h"

#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/annotations/annotation_layer.h"
#include "pages/dicom_viewer/annotations/annotation_shapes.h"
#include "pages/dicom_viewer/image/image_controller.h"
#include "pages/dicom_viewer/persistence/annotation_persistence.h"
#include "pages/dicom_viewer/image/transformation_controller.h"
#include "pages/dicom_viewer/image/window_level_controller.h"
#include "pages/dicom_viewer/kit/dicom_viewer_model.h"
#include "pages/dicom_viewer/kit/pointer_gesture.h"
#include "pages/dicom_viewer/video/video_controller.h"
#include "pages/dicom_viewer/video/video_view.h"
#include "pages/dicom_viewer/image/viewer_area.h"
#include "pages/dicom_viewer/image/viewer_controls.h"
#include "pages/dicom_viewer/kit/viewer_geometry.h"
#include "pages/dicom_viewer/view3d/view3d_controller.h"
#include "pages/dicom_viewer/mpr/mpr_controller.h"
#include "plugins/adaptive_viewport/tabletop_builder.h"
#include "plugins/adaptive_viewport/tabletop_layout.h"
#include "shell/app_style.h"
#include "shell/icons.h"
#include "shell/nav/navigator.h"
#include "shell/nav/router.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace {

// The background is filled with black from the palette, so any gap between views shows black
// rather than the theme's colour.
void paintBlack(QWidget *widget)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::black);
    widget->setPalette(palette);
}

// Makes an empty named container with a zero-spacing column, which one of the areas fills later.
QWidget *place(QWidget *parent, const QString &name, const QMargins &margins = {})
{
    auto *widget = new QWidget(parent);
    widget->setObjectName(name);
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(margins);
    layout->setSpacing(0);
    return widget;
}

QVBoxLayout *columnOf(QWidget *widget)
{
    // The cast assumes the widget's layout is a QVBoxLayout, as it is for every container made by
    // place.
    return static_cast<QVBoxLayout *>(widget->layout());
}

}  // namespace

ViewerLayout::ViewerLayout(const ViewerContext &context, Areas areas, ImageCanvas::Pointer imagePointer,
                           QObject *parent)
    : QObject(parent), m_context(context), m_areas(areas), m_imagePointer(std::move(imagePointer))
{
    // The transformation controller is parented to the layout, and the viewer area and the
    // annotation hooks read it.
    _transformationController = new TransformationController(this);
}

void ViewerLayout::_createViews()
{
    paintBlack(m_context.page);
    // The root stack holds two pages: the tabletop builder, used both normal and folded, and the
    // fullscreen page. _arrange switches between them.
    m_views.root = new QStackedLayout(m_context.page);
    m_views.root->setContentsMargins(0, 0, 0, 0);

    m_views.tabletop = new TabletopBuilder(
        [this](TabletopBuilder *context, std::optional<TabletopFold>) {
            m_views.body = place(context, QStringLiteral("viewerBody"));
            paintBlack(m_views.body);
            return m_views.body;
        },
        m_context.page);
    connect(m_views.tabletop, &TabletopBuilder::foldChanged, this, [this] { _onFoldChanged(); });
    m_views.root->addWidget(m_views.tabletop);

    m_views.fullscreenPage = place(m_context.page, QStringLiteral("fullscreenPage"));
    paintBlack(m_views.fullscreenPage);
    m_views.root->addWidget(m_views.fullscreenPage);

    // The app bar: a nearly opaque black bar with the back arrow (never
    // guarded) and the file's name; its actions join it later.
    auto *bar = new QFrame(m_views.body);
    bar->setObjectName(QStringLiteral("viewerAppBar"));
    AppStyle::setLook(bar, "viewerAppBar");
    bar->setFixedHeight(48);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 0, 8, 0);
    row->setSpacing(4);
    auto *back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("viewerBack"));
    back->setToolTip(QStringLiteral("Back"));
    back->setIcon(Icons::icon(Icon::ArrowBack, Qt::white, 24));
    back->setIconSize(QSize(24, 24));
    back->setAutoRaise(true);
    back->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 8px; }"));
    // Back captures the page and pops it with safePop; the page is also the connection's context.
    connect(back, &QToolButton::clicked, m_context.page, [widget = m_context.page] { safePop(widget); });
    row->addWidget(back);
    auto *title = new QLabel(bar);
    title->setObjectName(QStringLiteral("viewerTitle"));
    title->setTextFormat(Qt::PlainText);
    AppStyle::setLook(title, "viewerTitle");
    title->setMinimumWidth(0);
    // With an Ignored horizontal policy a long file name cannot widen the bar; the app bar's
    // elider cuts it to the width it gets.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(title, 1);
    m_views.appBar = bar;

    m_views.toolbars = place(m_views.body, QStringLiteral("viewerToolbars"));
    m_views.wlToolbar = place(m_views.toolbars, QStringLiteral("wlToolbarPlace"));
    // The window-level controller is given its place to fill when it builds its toolbar.
    m_areas.windowLevel.setToolbarPlace(m_views.wlToolbar);
    m_views.annotationToolbar = place(m_views.toolbars, QStringLiteral("annotationToolbarPlace"));
    m_views.sourceBanner = place(m_views.toolbars, QStringLiteral("sourceBannerPlace"));
    columnOf(m_views.toolbars)->addWidget(m_views.wlToolbar);
    columnOf(m_views.toolbars)->addWidget(m_views.annotationToolbar);
    columnOf(m_views.toolbars)->addWidget(m_views.sourceBanner);

    m_views.area = new ViewerArea(
        _transformationController, [this] { _zoomIn(); }, [this] { _zoomOut(); }, [this] { _zoomReset(); },
        [this] { _toggleFullscreen(); }, m_views.body);
    ImageCanvas *canvas = m_views.area->image->canvas;
    connect(canvas, &ImageCanvas::doubleClicked, this, [this] { _onViewerDoubleTap(); });
    m_views.area->onFullscreenDoubleClick = [this] { _onViewerDoubleTap(); };
    // Size changes are not rebuilt directly but go through the queued sync.
    connect(canvas, &ImageCanvas::sizeChanged, this, [this] { _queueLayoutSync(); });

    m_views.deck = place(m_views.body, QStringLiteral("deckPlace"), QMargins(12, 8, 12, 8));
    m_views.bottomBar = place(m_views.body, QStringLiteral("bottomBarPlace"));
    m_views.lowerColumn = place(m_views.body, QStringLiteral("lowerColumn"));
    paintBlack(m_views.lowerColumn);
    // The lower column is used only when folded and stays hidden until then.
    m_views.lowerColumn->hide();
}

// Views are only moved when fullscreen or folded has changed since the last call. Otherwise at
// most the fold's position is passed to the tabletop layout.
void ViewerLayout::_arrange()
{
    const bool fullscreen = m_context.m().isFullscreen;
    const std::optional<TabletopFold> fold = m_views.tabletop->fold();
    const bool folded = fold.has_value();
    if (m_arranged && fullscreen == m_arrangedFullscreen && folded == m_arrangedFolded) {
        if (folded && !fullscreen && m_views.tabletopLayout) m_views.tabletopLayout->setFold(*fold);
        return;
    }
    // The new state is recorded first, so a build during the rearrangement does not start it
    // again.
    m_arranged = true;
    m_arrangedFullscreen = fullscreen;
    m_arrangedFolded = folded;

    // Take the views out of the last arrangement; a folded layout goes,
    // its views stay.
    QVBoxLayout *body = columnOf(m_views.body);
    if (m_views.tabletopLayout) {
        m_views.area->setParent(m_views.body);
        m_views.lowerColumn->setParent(m_views.body);
        // Deletion is deferred, and the layout is hidden and forgotten at once so that nothing
        // below uses it.
        m_views.tabletopLayout->deleteLater();
        m_views.tabletopLayout->hide();
        m_views.tabletopLayout = nullptr;
    }

    if (fullscreen) {
        // Only the image area moves to the fullscreen page. The bars stay in the body, on the page
        // the stack hides.
        columnOf(m_views.fullscreenPage)->addWidget(m_views.area);
        m_views.area->show();
        m_views.root->setCurrentWidget(m_views.fullscreenPage);
        return;
    }
    m_views.root->setCurrentWidget(m_views.tabletop);
    if (!folded) {
        // Unfolded, the body is a single column: app bar, toolbars, the image area stretched to
        // take the rest, then the bottom bar. The deck is hidden.
        body->addWidget(m_views.appBar);
        body->addWidget(m_views.toolbars);
        body->addWidget(m_views.area, 1);
        body->addWidget(m_views.bottomBar);
        m_views.lowerColumn->hide();
        m_views.deck->hide();
        m_views.area->show();
        return;
    }
    QVBoxLayout *lower = columnOf(m_views.lowerColumn);
    // Folded, the bars and the deck go into the lower column. The tabletop layout then splits the
    // image area and that column at the fold.
    lower->addWidget(m_views.appBar);
    lower->addWidget(m_views.toolbars);
    lower->addWidget(m_views.deck, 1);
    lower->addWidget(m_views.bottomBar);
    m_views.deck->show();
    m_views.tabletopLayout = new TabletopLayout(*fold, m_views.area, m_views.lowerColumn, m_views.body);
    m_views.tabletopLayout->setObjectName(QStringLiteral("viewerTabletop"));
    body->addWidget(m_views.tabletopLayout, 1);
    m_views.area->show();
    m_views.lowerColumn->show();
    m_views.tabletopLayout->show();
}

void ViewerLayout::_onFoldChanged()
{
    // Fold changes are ignored while the page is not shown.
    if (!m_context.pageShown()) return;
    m_context.rebuild();
}

void ViewerLayout::_queueLayoutSync()
{
    // After the layout pass that resized, never inside a build; many resizes
    // of one pass make one call.
    if (!m_context.pageShown() || m_layoutSyncQueued) return;
    m_layoutSyncQueued = true;
    // The queued call runs after the current event handling, and the flag is cleared just before
    // syncing, so a later resize can queue again.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_layoutSyncQueued = false;
            _syncLayoutSize();
        },
        Qt::QueuedConnection);
}

void ViewerLayout::_syncLayoutSize()
{
    if (!m_context.pageShown() || !m_views.area) return;
    const QSizeF size(m_views.area->image->canvas->size());
    const int windowWidth = m_context.page->window()->width();
    // Only on a change, so a steady layout causes no extra builds.
    if (size == _viewerSize && windowWidth == m_builtWindowWidth) return;
    _viewerSize = size;
    m_context.rebuild();
}

void ViewerLayout::build()
{
    if (!m_views.root) _createViews();
    // The tabletop flag is refreshed before _arrange and before the toolbars, the app bar and the
    // deck read it.
    _tabletopActive = m_views.tabletop->fold().has_value();
    _arrange();

    const DicomViewerModel &m = m_context.m();
    m_views.wlToolbar->setVisible(m.wlMode);
    // The W/L toolbar is built only while it is shown.
    if (m.wlMode) m_areas.windowLevel._buildWLToolbar();
    m_views.annotationToolbar->setVisible(m.annotationMode);
    m_areas.annotations.syncToolbar(m_views.annotationToolbar, _tabletopActive);
    m_areas.persistence.syncBanner(m_views.sourceBanner);

    // The app bar's form follows the window's width.
    m_builtWindowWidth = m_context.page->window()->width();
}

void ViewerLayout::buildArea()
{
    _buildBottomBar();
    _buildViewerArea();
}

void ViewerLayout::_buildViewerArea()
{
    const DicomViewerModel &m = m_context.m();
    ViewerArea *area = m_views.area;
    // The frames are given the current image first, so every case below works from the same image.
    m_areas.image.frames().setImage(m.currentImage);
    area->setExitButtonShown(m.isFullscreen);
    area->setLeavesOnDoubleClick(m.isFullscreen);

    // A frame that came before the open's marks is shown while they load.
    if (m.isLoading && !m.currentImage && !m.mprMode && !m.is3dMode) {
        area->showCase(ViewerArea::Case::loading);
    } else if (m.is3dMode) {
        area->showCase(ViewerArea::Case::view3d);
    } else if (m.mprMode) {
        area->showCase(ViewerArea::Case::mpr);
    } else if (m.isVideo && m_areas.video._videoController && m_areas.video._videoController->isInitialised()) {
        area->showCase(ViewerArea::Case::video);
    } else if (!m.currentImage) {
        // Without an image, the area shows the DICOM info, or a fixed message when there is none.
        area->setText(m.dicomInfo.value_or(QStringLiteral("No image loaded")));
        area->showCase(ViewerArea::Case::text);
    } else {
        area->showCase(ViewerArea::Case::image);
    }
    // The MPR and 3D views are built only in their modes. The video surface is synced on every
    // build.
    if (m.mprMode) m_areas.mpr._buildMprView();
    if (m.is3dMode) m_areas.view3d._buildMipView();
    m_areas.video._buildVideoSurface();
    // The canvas keeps its painter and gestures current even while another
    // case shows, so coming back shows the right frame at once.
    _syncImageView(m.isFullscreen);
}

void ViewerLayout::_syncImageView(bool fullscreen)
{
    const DicomViewerModel &m = m_context.m();
    ImageLayers *layers = m_views.area->image;
    ImageCanvas *canvas = layers->canvas;

    DicomImagePainter painter;
    painter.image = m.currentImage;
    // A new painter is built on every call from the current annotation layer and gesture, and the
    // canvas takes ownership of it.
    painter.paths = m_areas.annotations.layer().paths();
    const MarkGesture &gesture = m_areas.annotations.layer().gesture();
    painter.currentPath = gesture.currentPath();
    painter.pixelSpacingRow = m.pixelSpacingRow;
    painter.pixelSpacingCol = m.pixelSpacingCol;
    // Angle tap points are not drawn in fullscreen.
    if (!fullscreen) painter.angleTapPoints = gesture.angleTaps();
    painter.invert = m.invert;
    painter.rotationTurns = m.rotationTurns;
    painter.flipHorizontal = m.flipHorizontal;
    painter.flipVertical = m.flipVertical;
    painter.selectedIndices = m_areas.annotations.layer().selection();
    painter.activeHandleIndex = gesture.activeHandle();
    painter.activeDragAnnotation = gesture.activeDrag();
    painter.marqueeRect = gesture.marqueeRect();
    painter.frames = &m_areas.image.frames();
    canvas->setPainter(std::move(painter));

    // Normal view: scaling always, panning outside annotation and W/L mode,
    // the listener inside them. Fullscreen: all by annotation mode alone.
    const bool listening = fullscreen ? m.annotationMode : (m.annotationMode || m.wlMode);
    if (fullscreen)
        canvas->setScaleLimits(ViewerGeometry::fullscreenMinScale, ViewerGeometry::fullscreenMaxScale);
    else
        canvas->setScaleLimits(ViewerGeometry::minScale, ViewerGeometry::maxScale);
    canvas->setPanEnabled(!listening);
    canvas->setScaleEnabled(!fullscreen || !m.annotationMode);
    // The pointer listener is only replaced when the listening state changes.
    if (listening != canvas->listening()) {
        if (listening)
            canvas->setPointerListener(m_imagePointer);
        else
            canvas->setPointerListener(std::nullopt);
    }

    // The lens shows only outside fullscreen and only when both the screen position and the focus
    // are set.
    const bool lens = !fullscreen && _magnifierScreenPos && _magnifierFocus;
    if (lens) {
        MagnifierPainter magnifier;
        magnifier.image = m.currentImage;
        magnifier.paths = m_areas.annotations.layer().paths();
        magnifier.currentPath = gesture.currentPath();
        magnifier.focus = *_magnifierFocus;
        magnifier.invert = m.invert;
        magnifier.viewerSize = _viewerSize;
        magnifier.frames = &m_areas.image.frames();
        layers->lens->setPainter(std::move(magnifier));
        layers->lens->move(ViewerGeometry::lensTopLeft(*_magnifierScreenPos).toPoint());
    }
    layers->lens->setVisible(lens);

    const double height = m_views.area->height();
    layers->zoomPill->setVisible(!fullscreen && ViewerGeometry::zoomPillShown(_tabletopActive, height));
    layers->badge->setVisible(!fullscreen && ViewerGeometry::zoomBadgeShown(_tabletopActive));
    // The hint appears only in annotation mode outside fullscreen. Its text depends on the tool
    // and on how many angle taps have been made.
    const std::optional<QString> hint =
        fullscreen || !m.annotationMode ? std::nullopt : AnnotationShapes::tapHint(m.currentTool, gesture.angleTaps().size());
    if (hint) layers->angleHint->setText(*hint);
    layers->angleHint->setVisible(bool(hint));
    // The overlays are positioned again after their visibility and text have changed.
    layers->layoutOverlays();
}

// The bottom bar by mode. The 2D view: the image area's frame navigator.
// MPR: its own bar (mpr/mpr_bar). 3D: the collapsible control panel. Each
// area makes its part once, then keeps it in line with the model.
void ViewerLayout::_buildBottomBar()
{
    // Nothing is done before the views exist. Each area syncs its own part into the same
    // bottom-bar place.
    if (!m_views.bottomBar) return;
    m_areas.image.syncNavigator(m_views.bottomBar);
    m_areas.mpr.syncBar(m_views.bottomBar);
    m_areas.view3d.syncPanel(m_views.bottomBar);
}

void ViewerLayout::_dropHeldTaps()
{
    // Taps held by the pointer and by the MPR area are both dropped, so they do not run after a
    // double tap.
    m_areas.pointer.dropHeldTap();
    m_areas.mpr.dropHeldTaps();
}

void ViewerLayout::_onViewerDoubleTap()
{
    // A double tap is ignored while the page is not shown.
    if (!m_context.pageShown()) return;
    _dropHeldTaps();
    _toggleFullscreen();
}

void ViewerLayout::_toggleFullscreen()
{
    // Only the model's flag is flipped here. _arrange moves the views on the next build.
    m_context.setState([this] { m_context.m().isFullscreen = !m_context.m().isFullscreen; });
}

void ViewerLayout::_zoomIn()
{
    _zoomAround(ViewerGeometry::zoomInFactor);
}

void ViewerLayout::_zoomOut()
{
    _zoomAround(ViewerGeometry::zoomOutFactor);
}

void ViewerLayout::_zoomReset()
{
    // The identity transform removes all zoom and panning.
    _transformationController->setValue(QTransform());
}

void ViewerLayout::_zoomAround(double factor)
{
    // About the centre of the image area, not of the page: the page also
    // holds the bars, and folded the image is only its upper half.
    if (!m_views.area || m_views.area->width() <= 0 || m_views.area->height() <= 0) return;
    // An area 800 by 400 zooms about (400, 200), in the area's own coordinates.
    const QPointF centre(m_views.area->width() / 2.0, m_views.area->height() / 2.0);
    _transformationController->setValue(
        ViewerGeometry::zoomAround(_transformationController->value(), factor, centre));
}
