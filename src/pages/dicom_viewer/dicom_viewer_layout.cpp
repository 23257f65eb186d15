// The pointer listener over the image, and the hold of taps.

#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/annotations/mark_input.h"
#include "pages/dicom_viewer/image/window_level_controller.h"

#include <QApplication>
#include <QWidget>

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
