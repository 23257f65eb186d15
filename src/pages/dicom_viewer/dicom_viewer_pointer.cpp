// The pointer listener over the image in annotation and window/level mode:
// one followed pointer, pressed then dragging, ended as a tap or a drag.
// The window/level drag and the annotation taps and drags join at the steps
// the tracking reports.

#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "pages/dicom_viewer/mpr/mpr_controller.h"
#include "pages/dicom_viewer/kit/pointer_tracking.h"

#include <QGuiApplication>
#include <QStyleHints>

#include <utility>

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

void DicomViewerWidgetState::_holdTap(std::function<void()> tap)
{
    if (!m_tapHold) {
        m_tapHold = new QTimer(this);
        m_tapHold->setSingleShot(true);
        connect(m_tapHold, &QTimer::timeout, this, [this] {
            const std::function<void()> tap = std::exchange(m_heldTap, nullptr);
            if (tap && !m_disposed) tap();
        });
    }
    // A tap far from the held one was no double click: the held one lands first.
    if (m_tapHold->isActive()) {
        m_tapHold->stop();
        if (const std::function<void()> held = std::exchange(m_heldTap, nullptr)) held();
    }
    m_heldTap = std::move(tap);
    m_tapHold->start(QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

void DicomViewerWidgetState::_dropHeldTaps()
{
    if (m_tapHold) m_tapHold->stop();
    m_heldTap = nullptr;
    mpr().dropHeldTaps();
}

void DicomViewerWidgetState::_onViewerDoubleTap()
{
    if (m_disposed) return;
    _dropHeldTaps();
    _toggleFullscreen();
}
