// The page layout: the long-lived views, their arrangement (normal, folded
// tabletop, fullscreen), the image area and the bottom bar, brought in line
// with the model by build(); and the pointer listener over the image.

#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/annotations/annotation_shapes.h"
#include "pages/dicom_viewer/image/image_controller.h"
#include "pages/dicom_viewer/persistence/annotation_persistence.h"
#include "pages/dicom_viewer/image/image_canvas.h"
#include "pages/dicom_viewer/image/transformation_controller.h"
#include "pages/dicom_viewer/image/window_level_controller.h"
#include "pages/dicom_viewer/video/video_controller.h"
#include "pages/dicom_viewer/video/video_view.h"
#include "pages/dicom_viewer/image/viewer_area.h"
#include "pages/dicom_viewer/image/viewer_controls.h"
#include "pages/dicom_viewer/kit/viewer_geometry.h"
#include "pages/dicom_viewer/view3d/view3d_controller.h"
#include "pages/dicom_viewer/mpr/mpr_controller.h"
#include "plugins/adaptive_viewport/tabletop_builder.h"
#include "plugins/adaptive_viewport/tabletop_layout.h"
#include "services/recent_files_manager.h"
#include "shell/app_style.h"
#include "shell/icons.h"
#include "shell/nav/navigator.h"
#include "shell/nav/router.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace {

void paintBlack(QWidget *widget)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::black);
    widget->setPalette(palette);
}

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
    return static_cast<QVBoxLayout *>(widget->layout());
}

}  // namespace

void DicomViewerWidgetState::_createViews()
{
    paintBlack(m_widget);
    m_views.root = new QStackedLayout(m_widget);
    m_views.root->setContentsMargins(0, 0, 0, 0);

    m_views.tabletop = new TabletopBuilder(
        [this](TabletopBuilder *context, std::optional<TabletopFold>) {
            m_views.body = place(context, QStringLiteral("viewerBody"));
            paintBlack(m_views.body);
            return m_views.body;
        },
        m_widget);
    connect(m_views.tabletop, &TabletopBuilder::foldChanged, this, [this] { _onFoldChanged(); });
    m_views.root->addWidget(m_views.tabletop);

    m_views.fullscreenPage = place(m_widget, QStringLiteral("fullscreenPage"));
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
    connect(back, &QToolButton::clicked, m_widget, [widget = m_widget] { safePop(widget); });
    row->addWidget(back);
    auto *title = new QLabel(bar);
    title->setObjectName(QStringLiteral("viewerTitle"));
    title->setTextFormat(Qt::PlainText);
    AppStyle::setLook(title, "viewerTitle");
    title->setMinimumWidth(0);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(title, 1);
    m_views.appBar = bar;

    m_views.toolbars = place(m_views.body, QStringLiteral("viewerToolbars"));
    m_views.wlToolbar = place(m_views.toolbars, QStringLiteral("wlToolbarPlace"));
    m_windowLevel->setToolbarPlace(m_views.wlToolbar);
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
    connect(canvas, &ImageCanvas::sizeChanged, this, [this] { _queueLayoutSync(); });

    m_views.deck = place(m_views.body, QStringLiteral("deckPlace"), QMargins(12, 8, 12, 8));
    m_views.bottomBar = place(m_views.body, QStringLiteral("bottomBarPlace"));
    m_views.lowerColumn = place(m_views.body, QStringLiteral("lowerColumn"));
    paintBlack(m_views.lowerColumn);
    m_views.lowerColumn->hide();
}

void DicomViewerWidgetState::_arrange()
{
    const bool fullscreen = _model->isFullscreen;
    const std::optional<TabletopFold> fold = m_views.tabletop->fold();
    const bool folded = fold.has_value();
    if (m_arranged && fullscreen == m_arrangedFullscreen && folded == m_arrangedFolded) {
        if (folded && !fullscreen && m_views.tabletopLayout) m_views.tabletopLayout->setFold(*fold);
        return;
    }
    m_arranged = true;
    m_arrangedFullscreen = fullscreen;
    m_arrangedFolded = folded;

    // Take the views out of the last arrangement; a folded layout goes,
    // its views stay.
    QVBoxLayout *body = columnOf(m_views.body);
    if (m_views.tabletopLayout) {
        m_views.area->setParent(m_views.body);
        m_views.lowerColumn->setParent(m_views.body);
        m_views.tabletopLayout->deleteLater();
        m_views.tabletopLayout->hide();
        m_views.tabletopLayout = nullptr;
    }

    if (fullscreen) {
        columnOf(m_views.fullscreenPage)->addWidget(m_views.area);
        m_views.area->show();
        m_views.root->setCurrentWidget(m_views.fullscreenPage);
        return;
    }
    m_views.root->setCurrentWidget(m_views.tabletop);
    if (!folded) {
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

void DicomViewerWidgetState::_onFoldChanged()
{
    if (m_disposed) return;
    build();
}

void DicomViewerWidgetState::_queueLayoutSync()
{
    // After the layout pass that resized, never inside a build; many resizes
    // of one pass make one call.
    if (m_disposed || m_layoutSyncQueued) return;
    m_layoutSyncQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_layoutSyncQueued = false;
            _syncLayoutSize();
        },
        Qt::QueuedConnection);
}

void DicomViewerWidgetState::_syncLayoutSize()
{
    if (m_disposed || !m_views.area) return;
    const QSizeF size(m_views.area->image->canvas->size());
    const int windowWidth = m_widget->window()->width();
    // Only on a change, so a steady layout causes no extra builds.
    if (size == _viewerSize && windowWidth == m_builtWindowWidth) return;
    _viewerSize = size;
    build();
}

void DicomViewerWidgetState::build()
{
    if (m_disposed) return;
    if (!m_views.root) _createViews();
    _tabletopActive = m_views.tabletop->fold().has_value();
    _arrange();

    const DicomViewerModel &m = *_model;
    m_views.wlToolbar->setVisible(m.wlMode);
    if (m.wlMode) m_windowLevel->_buildWLToolbar();
    m_views.annotationToolbar->setVisible(m.annotationMode);
    m_annotations->syncToolbar(m_views.annotationToolbar, _tabletopActive);
    m_persistence->syncBanner(m_views.sourceBanner);

    // The app bar's form follows the window's width.
    m_builtWindowWidth = m_widget->window()->width();
    _buildAppBar();
    _buildDeck();
    _buildBottomBar();
    _buildViewerArea();
}

void DicomViewerWidgetState::_buildViewerArea()
{
    const DicomViewerModel &m = *_model;
    ViewerArea *area = m_views.area;
    m_image->frames().setImage(m.currentImage);
    area->setExitButtonShown(m.isFullscreen);
    area->setLeavesOnDoubleClick(m.isFullscreen);

    if (m.isLoading && !m.mprMode && !m.is3dMode) {
        area->showCase(ViewerArea::Case::loading);
    } else if (m.is3dMode) {
        area->showCase(ViewerArea::Case::view3d);
    } else if (m.mprMode) {
        area->showCase(ViewerArea::Case::mpr);
    } else if (m.isVideo && m_videoView->_videoController && m_videoView->_videoController->isInitialised()) {
        area->showCase(ViewerArea::Case::video);
    } else if (!m.currentImage) {
        area->setText(m.dicomInfo.value_or(QStringLiteral("No image loaded")));
        area->showCase(ViewerArea::Case::text);
    } else {
        area->showCase(ViewerArea::Case::image);
    }
    if (m.mprMode) mpr()._buildMprView();
    if (m.is3dMode) m_view3d->_buildMipView();
    m_videoView->_buildVideoSurface();
    // The canvas keeps its painter and gestures current even while another
    // case shows, so coming back shows the right frame at once.
    _syncImageView(m.isFullscreen);
}

void DicomViewerWidgetState::_syncImageView(bool fullscreen)
{
    const DicomViewerModel &m = *_model;
    ImageLayers *layers = m_views.area->image;
    ImageCanvas *canvas = layers->canvas;

    DicomImagePainter painter;
    painter.image = m.currentImage;
    painter.paths = m_annotations->layer().paths();
    const MarkGesture &gesture = m_annotations->layer().gesture();
    painter.currentPath = gesture.currentPath();
    painter.pixelSpacingRow = m.pixelSpacingRow;
    painter.pixelSpacingCol = m.pixelSpacingCol;
    if (!fullscreen) painter.angleTapPoints = gesture.angleTaps();
    painter.invert = m.invert;
    painter.rotationTurns = m.rotationTurns;
    painter.flipHorizontal = m.flipHorizontal;
    painter.flipVertical = m.flipVertical;
    painter.selectedIndices = m_annotations->layer().selection();
    painter.activeHandleIndex = gesture.activeHandle();
    painter.activeDragAnnotation = gesture.activeDrag();
    painter.marqueeRect = gesture.marqueeRect();
    painter.frames = &m_image->frames();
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
    if (listening != canvas->listening()) {
        if (listening)
            canvas->setPointerListener(ImageCanvas::Pointer{
                [this](qint64 id, QPointF pos) { _onAnnotationPointerDown(id, pos); },
                [this](qint64 id, QPointF pos) { _onAnnotationPointerMove(id, pos); },
                [this](qint64 id) { _onAnnotationPointerUp(id); },
                [this](qint64 id) { _onAnnotationPointerCancel(id); }});
        else
            canvas->setPointerListener(std::nullopt);
    }

    const bool lens = !fullscreen && _magnifierScreenPos && _magnifierFocus;
    if (lens) {
        MagnifierPainter magnifier;
        magnifier.image = m.currentImage;
        magnifier.paths = m_annotations->layer().paths();
        magnifier.currentPath = gesture.currentPath();
        magnifier.focus = *_magnifierFocus;
        magnifier.invert = m.invert;
        magnifier.viewerSize = _viewerSize;
        magnifier.frames = &m_image->frames();
        layers->lens->setPainter(std::move(magnifier));
        layers->lens->move(ViewerGeometry::lensTopLeft(*_magnifierScreenPos).toPoint());
    }
    layers->lens->setVisible(lens);

    const double height = m_views.area->height();
    layers->zoomPill->setVisible(!fullscreen && ViewerGeometry::zoomPillShown(_tabletopActive, height));
    layers->badge->setVisible(!fullscreen && ViewerGeometry::zoomBadgeShown(_tabletopActive));
    const std::optional<QString> hint =
        fullscreen || !m.annotationMode ? std::nullopt : AnnotationShapes::tapHint(m.currentTool, gesture.angleTaps().size());
    if (hint) layers->angleHint->setText(*hint);
    layers->angleHint->setVisible(bool(hint));
    layers->layoutOverlays();
}

// The bottom bar by mode. The 2D view: the image area's frame navigator.
// MPR: its own bar (mpr/mpr_bar). 3D: the collapsible control panel. Each
// area makes its part once, then keeps it in line with the model.
void DicomViewerWidgetState::_buildBottomBar()
{
    if (!m_views.bottomBar) return;
    m_image->syncNavigator(m_views.bottomBar);
    mpr().syncBar(m_views.bottomBar);
    m_view3d->syncPanel(m_views.bottomBar);
}

// The pointer listener over the image in annotation and window/level mode:
// the page's pointer gesture follows one pointer, pressed then dragging,
// ended as a tap or a drag. The window/level drag and the annotation taps
// and drags join at the steps it reports.
void DicomViewerWidgetState::_onAnnotationPointerDown(qint64 pointer, QPointF position)
{
    _routeAnnotationPointer(m_pointer->down(pointer, position), position);
}

void DicomViewerWidgetState::_onAnnotationPointerMove(qint64 pointer, QPointF position)
{
    const QPointF last = m_pointer->lastPosition();
    const PointerTracking::Step step = m_pointer->move(pointer, position);
    if (step != PointerTracking::Step::dragStarted && step != PointerTracking::Step::dragMoved) return;
    if (_model->wlMode)
        m_windowLevel->_onWLPointerMove(position - last);
    else
        _routeAnnotationPointer(step, position);
}

void DicomViewerWidgetState::_onAnnotationPointerUp(qint64 pointer)
{
    const QPointF last = m_pointer->lastPosition();
    const PointerTracking::Step step = m_pointer->up(pointer, last);
    if (step == PointerTracking::Step::dragEnded && _model->wlMode)
        m_windowLevel->_onWLPanEnd();
    else
        _routeAnnotationPointer(step, last);
}

void DicomViewerWidgetState::_onAnnotationPointerCancel(qint64 pointer)
{
    const bool dragging = m_pointer->isDragging();
    const PointerTracking::Step step = m_pointer->cancel(pointer);
    // The window a cut-short drag left in the toolbar is the one rendered.
    if (step == PointerTracking::Step::cancelled && dragging && _model->wlMode)
        m_windowLevel->_onWLPanEnd();
    else
        _routeAnnotationPointer(step, m_pointer->lastPosition());
}

void DicomViewerWidgetState::_holdTap(std::function<void()> tap)
{
    m_pointer->holdTap([this, tap = std::move(tap)] {
        if (!m_disposed) tap();
    });
}

void DicomViewerWidgetState::_dropHeldTaps()
{
    m_pointer->dropHeldTap();
    mpr().dropHeldTaps();
}

void DicomViewerWidgetState::_onViewerDoubleTap()
{
    if (m_disposed) return;
    _dropHeldTaps();
    _toggleFullscreen();
}

void DicomViewerWidgetState::_routeAnnotationPointer(PointerTracking::Step step, QPointF position)
{
    using PointerTracking::Step;
    MarkInput &input = m_annotations->input();
    if (step == Step::cancelled) {
        input._cancelAnnotationGesture();
        return;
    }
    if (step == Step::ignored || !_model->annotationMode) return;
    // A shape committed before the image's marks are loaded would be saved
    // over the stored ones.
    if (_model->isLoading) return;
    // The keys follow the page once the image is touched.
    if (step == Step::pressed && m_widget && !m_widget->isAncestorOf(QApplication::focusWidget()))
        m_widget->setFocus(Qt::MouseFocusReason);
    input.step(step, position, m_pointer->downPosition().value_or(position));
}
