// The pointer listener over the image, and the hold of taps.

#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "pages/dicom_viewer/annotations/annotation_edits.h"
#include "pages/dicom_viewer/annotations/annotation_controller.h"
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
    AnnotationController &a = *m_annotations;
    if (step == Step::cancelled) {
        a._cancelAnnotationGesture();
        return;
    }
    if (step == Step::ignored || !_model->annotationMode) return;
    // A shape committed before the image's marks are loaded would be saved
    // over the stored ones.
    if (_model->isLoading) return;
    const AnnotationTool tool = _model->currentTool;
    switch (step) {
    case Step::pressed:
        // The keys follow the page once the image is touched.
        if (m_widget && !m_widget->isAncestorOf(QApplication::focusWidget())) m_widget->setFocus(Qt::MouseFocusReason);
        break;
    case Step::dragStarted: {
        const QPointF down = m_pointer->downPosition().value_or(position);
        if (tool == AnnotationTool::select)
            a._onSelectDragStart(down);
        else if (AnnotationEdits::drawsByDrag(tool))
            a._onPanStart(down);
        [[fallthrough]];
    }
    case Step::dragMoved:
        if (tool == AnnotationTool::select)
            a._onSelectDragUpdate(position);
        else if (AnnotationEdits::drawsByDrag(tool))
            a._onPanUpdate(position);
        break;
    case Step::dragEnded:
        if (tool == AnnotationTool::select)
            a._onSelectDragEnd();
        else if (AnnotationEdits::drawsByDrag(tool))
            a._onPanEnd();
        break;
    case Step::tap:
        a._onAnnotationTapAt(position);
        break;
    default:
        break;
    }
}
