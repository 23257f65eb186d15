#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/image/transformation_controller.h"
#include "pages/dicom_viewer/video/video_controller.h"
#include "pages/dicom_viewer/image/viewer_area.h"
#include "pages/dicom_viewer/kit/viewer_geometry.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "services/annotation_storage_service.h"
#include "services/recent_files_manager.h"
#include "shell/transient_message.h"

#include <QDebug>
#include <QPointer>

#include <exception>

namespace {

// Sent when the page closes, answered after it is gone; a failure of the
// free must not end the program.
QCoro::Task<void> freeVolume(DcmtkBridge *bridge, qint64 volumeId)
{
    try {
        co_await bridge->freeMprVolume(volumeId);
    } catch (const std::exception &error) {
        qWarning().noquote() << "[MPR] freeing volume" << volumeId << "failed:" << error.what();
    }
}

}  // namespace

DicomViewerWidgetState::DicomViewerWidgetState(DicomViewerWidget *widget) : QObject(nullptr), m_widget(widget)
{
    _bridge = &DcmtkBridge::instance();
    _transformationController = new TransformationController(this);
    m_context.bridge = _bridge;
    m_context.page = widget;
    m_context.rebuild = [this] { build(); };
    m_context.pageShown = [this] { return !m_disposed; };
    m_context.openGeneration = [this] { return m_openGeneration; };
    _createAnnotationAreas();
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
    _loadDicomFile(paths.first());
    for (const QString &path : paths) RecentFilesManager::instance().addFile(path);
    if (paths.size() > 1) _loadSeriesThumbnails();
    if (paths.size() > 2) _tryBuildMprVolume(paths);
}

bool DicomViewerWidgetState::allowsSystemBack() const
{
    return !_model || !(_model->annotationMode || _model->wlMode);
}

void DicomViewerWidgetState::dispose()
{
    if (m_disposed) return;
    m_disposed = true;
    if (m_tapHold) m_tapHold->stop();
    m_heldTap = nullptr;
    m_annotations->dispose();
    m_mprAnnotations->dispose();
    if (_cineTimer) _cineTimer->stop();
    _cineTimer.reset();
    if (_render3dDebounce) _render3dDebounce->stop();
    m_3d.pending.reset();
    _model->isCinePlaying = false;
    _frameCache.clear();
    _frameThumbnails.clear();
    _seriesThumbnails.clear();
    _axialThumbnails.clear();
    _sagittalThumbnails.clear();
    _coronalThumbnails.clear();
    _disposeVideo();
    _transformationController->disconnect();
    if (_model->volumeId) {
        const qint64 id = *_model->volumeId;
        _model->volumeId.reset();  // freed once
        freeVolume(_bridge, id);
    }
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
