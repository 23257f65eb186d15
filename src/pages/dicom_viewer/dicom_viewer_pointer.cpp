// The pointer listener over the image in annotation and window/level mode:
// one followed pointer, pressed then dragging, ended as a tap or a drag.
// The window/level drag and the annotation taps and drags join at the steps
// the tracking reports.

#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "pages/dicom_viewer/pointer_tracking.h"

namespace {
PointerTracking::Tracked tracked(DicomViewerWidgetState &state)
{
    return {state._activePointer, state._pointerDownPos, state._isDragging};
}
}  // namespace

void DicomViewerWidgetState::_onAnnotationPointerDown(qint64 pointer, QPointF position)
{
    PointerTracking::down(tracked(*this), pointer, position);
}

void DicomViewerWidgetState::_onAnnotationPointerMove(qint64 pointer, QPointF position)
{
    PointerTracking::move(tracked(*this), pointer, position);
}

void DicomViewerWidgetState::_onAnnotationPointerUp(qint64 pointer)
{
    PointerTracking::up(tracked(*this), pointer);
}

void DicomViewerWidgetState::_onAnnotationPointerCancel(qint64 pointer)
{
    PointerTracking::cancel(tracked(*this), pointer);
}
