#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "pages/dicom_viewer/image/image_controller.h"
#include "pages/dicom_viewer/mpr/mpr_annotations.h"
#include "pages/dicom_viewer/video/video_annotations.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/annotations/annotation_layer.h"
#include "pages/dicom_viewer/export/viewer_export.h"
#include "pages/dicom_viewer/image/cine_controller.h"
#include "pages/dicom_viewer/image/transformation_controller.h"
#include "pages/dicom_viewer/image/window_level_controller.h"
#include "pages/dicom_viewer/persistence/annotation_persistence.h"
#include "pages/dicom_viewer/video/video_controller.h"
#include "pages/dicom_viewer/video/video_view.h"
#include "pages/dicom_viewer/image/viewer_area.h"
#include "pages/dicom_viewer/kit/viewer_geometry.h"
#include "pages/dicom_viewer/view3d/view3d_controller.h"
#include "pages/dicom_viewer/mpr/mpr_controller.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "services/annotation_storage_service.h"
#include "services/recent_files_manager.h"
#include "shell/transient_message.h"

#include <QDebug>
#include <QPointer>

#include <exception>

DicomViewerWidgetState::DicomViewerWidgetState(DicomViewerWidget *widget) : QObject(nullptr), m_widget(widget)
{
    _bridge = &DcmtkBridge::instance();
    _transformationController = new TransformationController(this);
    m_pointer = new PointerGesture(this);
    m_context.bridge = _bridge;
    m_context.page = widget;
    m_context.rebuild = [this] { build(); };
    m_context.pageShown = [this] { return !m_disposed; };
    m_context.openGeneration = [this] { return m_openGeneration; };
    _createAnnotationAreas();
    m_windowLevel = new WindowLevelController(
        m_context,
        {.clearFrameCache = [this] { m_image->_clearFrameCache(); },
         .loadFrame = [this](QString path, qint64 frame) { m_image->_loadFrame(std::move(path), frame); },
         .reloadAllMprSlices = [this] { mpr()._reloadAllMprSlices(); }},
        this);
    m_cine = new CineController(
        m_context,
        {.loadFrame = [this](QString path, qint64 frame) { m_image->_loadFrame(std::move(path), frame); },
         .loadFrameCached = [this](QString path, qint64 frame) { return m_image->_loadFrameCached(std::move(path), frame); },
         .loadDicomFile = [this](QString path, bool allowAutoSwitch,
                                 qint64 direction) { return _loadDicomFile(std::move(path), allowAutoSwitch, direction); },
         .prefetchSeriesAfter = [this](qint64 index) { m_image->_prefetchSeriesAfter(index); },
         .dropPrefetched = [this] { m_image->clearPrefetched(); }},
        this);
    m_videoView = new VideoView(
        m_context,
        {.place = [this] { return static_cast<QWidget *>(m_views.area->placeVideo); },
         .marks =
             [this] {
                 const AnnotationLayer &shown = m_annotations->layer();
                 VideoAnnotationPainter marks;
                 marks.paths = shown.paths();
                 marks.currentPath = shown.currentPath();
                 marks.selectedIndices = shown.selection();
                 marks.marqueeRect = shown.marqueeRect();
                 return marks;
             },
         .pointer =
             [this] {
                 return VideoBox::Pointer{
                     [this](qint64 id, QPointF pos) { m_videoAnnotations->_onVideoAnnotationPointerDown(id, pos); },
                     [this](qint64 id, QPointF pos) { m_videoAnnotations->_onVideoAnnotationPointerMove(id, pos); },
                     [this](qint64 id, QPointF pos) { m_videoAnnotations->_onVideoAnnotationPointerUp(id, pos); },
                     [this](qint64 id) { m_videoAnnotations->_onVideoAnnotationPointerCancel(id); }};
             },
         .endAnnotationGesture = [this] { m_annotations->_endAnnotationGesture(); },
         .marksUnsaved = [this] { return m_annotations->layer().isDirty(); },
         .saveMarksNow =
             [this] {
                 m_annotations->layer().stopSave();
                 m_annotations->_saveAnnotationsNow();
             }},
        this);
    m_view3d = new View3dController(
        m_context,
        {.buildVolume = [this](QStringList files) { return mpr()._tryBuildMprVolume(std::move(files)); },
         .viewPlace = [this] { return m_views.area->place3d; }},
        this);
    _createMpr();

    m_image = new ImageController(m_context, {.cineRun = [this] { return m_cine->cineRun(); }}, this);
    connect(m_image, &ImageController::openRequested, this,
            [this](QString path, bool allowAutoSwitch, qint64 direction) {
                _loadDicomFile(std::move(path), allowAutoSwitch, direction);
            });
    connect(m_image, &ImageController::previousFileRequested, this, [this] { m_cine->_previousInstance(); });
    connect(m_image, &ImageController::nextFileRequested, this, [this] { m_cine->_nextInstance(); });
    connect(m_image, &ImageController::previousFrameRequested, this, [this] { m_cine->_previousFrame(); });
    connect(m_image, &ImageController::nextFrameRequested, this, [this] { m_cine->_nextFrame(); });
    connect(m_image, &ImageController::playRequested, this, [this] { m_cine->_toggleCine(); });
    connect(m_image, &ImageController::speedRequested, this, [this] { m_cine->_showFpsDialog(); });

    AnnotationPersistence::Hooks stored;
    stored.shownMarks = [this] { return m_annotations->layer().paths(); };
    stored.showMarks = [this](DrawnPathList paths) { m_annotations->layer().replaceMarks(std::move(paths)); };
    stored.saveMarksNow = [this] {
        m_annotations->layer().setDirty(true);
        m_annotations->layer().stopSave();
        m_annotations->_saveAnnotationsNow();
    };
    stored.markClean = [this] {
        m_annotations->layer().stopSave();
        m_annotations->layer().setDirty(false);
    };
    stored.serverId = [this] { return m_widget->serverId; };
    stored.openFile = [this](QString path) { return _loadDicomFile(std::move(path)); };
    m_persistence = new AnnotationPersistence(m_context, std::move(stored), this);

    ViewerExport::Hooks exported;
    exported.shownMarks = [this] { return m_annotations->layer().paths(); };
    exported.hasVideoPlayer = [this] { return m_videoView->_videoController != nullptr; };
    m_exporter = new ViewerExport(m_context, std::move(exported), this);
}





DicomViewerWidgetState::~DicomViewerWidgetState() = default;

void DicomViewerWidgetState::initState()
{
    _model = createModel(m_widget, [] { return std::make_unique<DicomViewerModel>(); });
    m_context.model = _model.get();
    const QStringList paths = m_widget->filePaths.value_or(QStringList());
    if (paths.isEmpty()) {
        if (m_widget->filePath) {
            _loadDicomFile(*m_widget->filePath);
            RecentFilesManager::instance().addFile(*m_widget->filePath);
        }
        return;
    }
    _model->seriesFiles = paths;
    _model->seriesIndex = 0;
    // A volume of 300 files loads on every core, and the thumbnails ask the
    // same pool: started with the first open, they made its frame wait.
    m_afterFirstOpen = [this, paths] {
        if (paths.size() > 1) m_image->_loadSeriesThumbnails();
        if (paths.size() > 2) mpr()._tryBuildMprVolume(paths);
    };
    _loadDicomFile(paths.first());
    RecentFilesManager::instance().addFiles(paths);
}

void DicomViewerWidgetState::_runAfterFirstOpen()
{
    if (m_disposed || !m_afterFirstOpen) return;
    std::exchange(m_afterFirstOpen, nullptr)();
}

bool DicomViewerWidgetState::allowsSystemBack() const
{
    return !_model || !(_model->annotationMode || _model->wlMode);
}

void DicomViewerWidgetState::dispose()
{
    if (m_disposed) return;
    m_disposed = true;
    m_pointer->dropHeldTap();
    m_annotations->dispose();
    m_mprAnnotations->dispose();
    m_cine->dispose();
    m_view3d->dispose();
    _model->isCinePlaying = false;
    m_image->dispose();
    m_videoView->_disposeVideo();
    _transformationController->disconnect();
    m_mprController->dispose();
    _model->dispose();
}


void DicomViewerWidgetState::_toggleFullscreen()
{
    setState([this] { _model->isFullscreen = !_model->isFullscreen; });
}

void DicomViewerWidgetState::_zoomIn()
{
    _zoomAround(ViewerGeometry::zoomInFactor);
}

void DicomViewerWidgetState::_zoomOut()
{
    _zoomAround(ViewerGeometry::zoomOutFactor);
}

void DicomViewerWidgetState::_zoomReset()
{
    _transformationController->setValue(QTransform());
}

void DicomViewerWidgetState::_zoomAround(double factor)
{
    // About the centre of the image area, not of the page: the page also
    // holds the bars, and folded the image is only its upper half.
    if (!m_views.area || m_views.area->width() <= 0 || m_views.area->height() <= 0) return;
    const QPointF centre(m_views.area->width() / 2.0, m_views.area->height() / 2.0);
    _transformationController->setValue(
        ViewerGeometry::zoomAround(_transformationController->value(), factor, centre));
}
