// The MPR area as the page makes it: what it is given of the rest of the
// page (the image area's place, the MPR annotations, the volume's size text).

#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "pages/dicom_viewer/image/viewer_area.h"
#include "pages/dicom_viewer/mpr/mpr_controller.h"
#include "pages/dicom_viewer/view3d/view3d_logic.h"

void DicomViewerWidgetState::_createMpr()
{
    MprController::Hooks hooks;
    hooks.viewPlace = [this]() -> QWidget * { return m_views.area ? m_views.area->placeMpr : nullptr; };
    hooks.volumeSize = [this] {
        const DicomViewerModel &m = *_model;
        return View3d::volumeSize(m.volumeWidth, m.volumeHeight, m.volumeDepth, m.voxelSpacingX, m.voxelSpacingY,
                                  m.voxelSpacingZ);
    };
    hooks.marks = [this](qint64 plane, qint64 slice) {
        return MprPanelMarks{_mprPathsOf(plane), _mprCurrentPath, _mprAngleTapPoints, _mprSelectedIndices,
                             _annotatedMprSlices.contains(_mprAnnotationKey(plane, slice))};
    };
    hooks.loadSliceMarks = [this](qint64 plane, qint64 slice) { _loadMprAnnotationsForSlice(plane, slice); };
    hooks.loadMarkedSlices = [this] { _loadMprAnnotatedSliceSet(); };
    hooks.clearSelection = [this] { _mprSelectedIndices.clear(); };
    hooks.dropGesture = [this] {
        _mprSelectedIndices.clear();
        _mprCurrentPath.reset();
        _mprAngleTapPoints.clear();
    };
    hooks.onTap = [this](qint64 plane, QPointF point, QSizeF size) { _onMprAnnotationTap(plane, point, size); };
    hooks.onPanStart = [this](QPointF point, QSizeF size) { _onMprAnnotationPanStart(point, size); };
    hooks.onPanUpdate = [this](QPointF point, QSizeF size) { _onMprAnnotationPanUpdate(point, size); };
    hooks.onPanEnd = [this](qint64 plane) { _onMprAnnotationPanEnd(plane); };
    m_mprController = new MprController(m_context, std::move(hooks), this);
}

QCoro::Task<void> DicomViewerWidgetState::_tryBuildMprVolume(QStringList filePaths)
{
    return m_mprController->_tryBuildMprVolume(std::move(filePaths));
}

void DicomViewerWidgetState::_reloadAllMprSlices()
{
    m_mprController->_reloadAllMprSlices();
}
