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
    const PointerTracking::Step step = PointerTracking::down(tracked(*this), pointer, position);
    if (step == PointerTracking::Step::pressed) m_lastPointerPos = position;
    _routeAnnotationPointer(step, position);
}

void DicomViewerWidgetState::_onAnnotationPointerMove(qint64 pointer, QPointF position)
{
    const PointerTracking::Step step = PointerTracking::move(tracked(*this), pointer, position);
    if (step == PointerTracking::Step::ignored) return;
    const QPointF delta = position - m_lastPointerPos;
    m_lastPointerPos = position;
    if (step != PointerTracking::Step::dragStarted && step != PointerTracking::Step::dragMoved) return;
    if (_model->wlMode)
        _onWLPointerMove(delta);
    else
        _routeAnnotationPointer(step, position);
}

void DicomViewerWidgetState::_onAnnotationPointerUp(qint64 pointer)
{
    const PointerTracking::Step step = PointerTracking::up(tracked(*this), pointer);
    if (step == PointerTracking::Step::dragEnded && _model->wlMode)
        _onWLPanEnd();
    else
        _routeAnnotationPointer(step, m_lastPointerPos);
}

void DicomViewerWidgetState::_onAnnotationPointerCancel(qint64 pointer)
{
    const bool dragging = _isDragging;
    const PointerTracking::Step step = PointerTracking::cancel(tracked(*this), pointer);
    // The window a cut-short drag left in the toolbar is the one rendered.
    if (step == PointerTracking::Step::cancelled && dragging && _model->wlMode)
        _onWLPanEnd();
    else
        _routeAnnotationPointer(step, m_lastPointerPos);
}
