// The MPR area as the page makes it: what it is given of the rest of the
// page (the image area's place, the MPR annotations, the volume's size text).

#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "pages/dicom_viewer/image/viewer_area.h"
#include "pages/dicom_viewer/annotations/annotation_layer.h"
#include "pages/dicom_viewer/mpr/mpr_annotations.h"
#include "pages/dicom_viewer/mpr/mpr_controller.h"
#include "pages/dicom_viewer/view3d/view3d_logic.h"

void DicomViewerWidgetState::_createMpr()
{
    // The MPR controller reaches the rest of the page only through these callbacks, each of which
    // captures this; any hook that uses m_mprAnnotations must not be called before that area
    // exists.
    MprController::Hooks hooks;
    // Null until the image area is made, so the MPR then has no widget to show in.
    hooks.viewPlace = [this]() -> QWidget * { return m_views.area ? m_views.area->placeMpr : nullptr; };
    hooks.volumeSize = [this] {
        // Read at call time, so the size text follows the model's current volume dimensions and
        // voxel spacing.
        const DicomViewerModel &m = *_model;
        return View3d::volumeSize(m.volumeWidth, m.volumeHeight, m.volumeDepth, m.voxelSpacingX, m.voxelSpacingY,
                                  m.voxelSpacingZ);
    };
    hooks.marks = [this](qint64 plane, qint64 slice) {
        const AnnotationLayer &shown = m_mprAnnotations->layer();
        // The path list is the asked plane's, but the stroke, angle taps and selection come from
        // the one shown layer; the flag is whether this plane and slice key is among the annotated
        // slices.
        return MprPanelMarks{m_mprAnnotations->_mprPathsOf(plane), shown.currentPath(), shown.angleTaps(), shown.selection(),
                             m_mprAnnotations->annotatedSlices().contains(m_mprAnnotations->_mprAnnotationKey(plane, slice))};
    };
    hooks.loadSliceMarks = [this](qint64 plane, qint64 slice) { m_mprAnnotations->_loadMprAnnotationsForSlice(plane, slice); };
    hooks.loadMarkedSlices = [this] { m_mprAnnotations->_loadMprAnnotatedSliceSet(); };
    hooks.clearSelection = [this] { m_mprAnnotations->layer().clearSelection(); };
    // Taps of one panel never finish an angle on another.
    hooks.dropGesture = [this] { m_mprAnnotations->dropPanelGesture(); };
    hooks.onTap = [this](qint64 plane, QPointF point, QSizeF size) { m_mprAnnotations->_onMprAnnotationTap(plane, point, size); };
    hooks.onPanStart = [this](QPointF point, QSizeF size) { m_mprAnnotations->_onMprAnnotationPanStart(point, size); };
    hooks.onPanUpdate = [this](QPointF point, QSizeF size) { m_mprAnnotations->_onMprAnnotationPanUpdate(point, size); };
    hooks.onPanEnd = [this](qint64 plane) { m_mprAnnotations->_onMprAnnotationPanEnd(plane); };
    // Given the page as QObject parent, the controller is deleted with it.
    m_mprController = new MprController(m_context, std::move(hooks), this);
}


