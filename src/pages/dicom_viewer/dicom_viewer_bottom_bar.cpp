// The bottom bar by mode. The 2D view: the image area's frame navigator.
// MPR: its own bar (mpr/mpr_bar). 3D: the collapsible control panel. Each
// area makes its part once, then keeps it in line with the model.

#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "pages/dicom_viewer/image/image_controller.h"
#include "pages/dicom_viewer/mpr/mpr_controller.h"
#include "pages/dicom_viewer/view3d/view3d_controller.h"

void DicomViewerWidgetState::_buildBottomBar()
{
    if (!m_views.bottomBar) return;
    m_image->syncNavigator(m_views.bottomBar);
    mpr().syncBar(m_views.bottomBar);
    m_view3d->syncPanel(m_views.bottomBar);
}
