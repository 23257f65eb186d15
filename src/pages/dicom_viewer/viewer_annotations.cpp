// The page's side of the annotation areas: creating them with what they
// reach of other areas, and the image pointer's steps routed to them.

#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/mpr/mpr_annotations.h"
#include "pages/dicom_viewer/video/video_annotations.h"
#include "pages/dicom_viewer/annotations/annotation_edits.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/image/transformation_controller.h"
#include "pages/dicom_viewer/persistence/annotation_persistence.h"
#include "pages/dicom_viewer/video/video_view.h"

#include <QApplication>

void DicomViewerWidgetState::_createAnnotationAreas()
{
    // Each hook captures this and reads or changes the page state at the moment it is called. This
    // lets the controller reach the transform, the viewer size, the magnifier, persistence and the
    // pointer without holding the page.
    AnnotationController::Hooks hooks;
    hooks.viewMatrix = [this] { return _transformationController->value(); };
    hooks.viewerSize = [this] { return _viewerSize; };
    // An empty optional in either argument clears that part of the magnifier.
    hooks.magnifier = [this](std::optional<QPointF> screen, std::optional<QPointF> focus) {
        _magnifierScreenPos = screen;
        _magnifierFocus = focus;
    };
    // After a local drawing edit, persistence is told the 2D layer's current paths.
    hooks.drawnLocally = [this] { m_persistence->noteLocalEdit(m_annotations->layer().paths()); };
    hooks.resetPointer = [this] { m_pointer->reset(); };
    hooks.holdTap = [this](std::function<void()> tap) { _holdTap(std::move(tap)); };
    hooks.dropHeldTaps = [this] { _dropHeldTaps(); };
    hooks.upload = [this] { m_persistence->_uploadAnnotationsToGsps(); };
    hooks.modeChanged = [this] { m_videoView->_onVideoAnnotationModeChanged(); };

    // The maximised plane's shown slice is the MPR's layer.
    m_mprAnnotations = new MprAnnotations(m_context, this);
    // The MPR area is created before the controller and its pointer is copied into the two layer
    // hooks. Those hooks use the area directly, and mprLayer returns a reference into it.
    MprAnnotations *mprArea = m_mprAnnotations;
    hooks.mprLayer = [mprArea]() -> AnnotationLayer & { return mprArea->layer(); };
    hooks.loadMprShownSlice = [mprArea] { mprArea->loadShownSlice(); };
    // m_annotations is set here, before the video annotations below, which are given it.
    m_annotations = new AnnotationController(m_context, std::move(hooks), this);

    VideoAnnotations::Hooks video;
    // Both video hooks read the video view and the shared pointer gesture at the time they are
    // called, not when they are created.
    video.boxSize = [this] { return m_videoView->_videoBoxSize; };
    video.pointer = [this]() -> PointerGesture & { return *m_pointer; };
    video.holdTap = [this](std::function<void()> tap) { _holdTap(std::move(tap)); };
    m_videoAnnotations = new VideoAnnotations(m_context, m_annotations, std::move(video), this);
}

void DicomViewerWidgetState::_routeAnnotationPointer(PointerTracking::Step step, QPointF position)
{
    using PointerTracking::Step;
    AnnotationController &a = *m_annotations;
    // A cancel is checked before the mode and loading checks, so a half-made gesture is cleared
    // even after annotation mode was turned off.
    if (step == Step::cancelled) {
        a._cancelAnnotationGesture();
        return;
    }
    if (step == Step::ignored || !_model->annotationMode) return;
    // A shape committed before the image's marks are loaded would be saved
    // over the stored ones.
    if (_model->isLoading) return;
    // The tool is read once, so every branch for this step acts on the same tool.
    const AnnotationTool tool = _model->currentTool;
    switch (step) {
    case Step::pressed:
        // The keys follow the page once the image is touched.
        if (m_widget && !m_widget->isAncestorOf(QApplication::focusWidget())) m_widget->setFocus(Qt::MouseFocusReason);
        break;
    case Step::dragStarted: {
        // The drag starts where the pointer went down, or at the current position if no press was
        // recorded. After a press at (10,10) and a drag detected at (14,10), the start is (10,10)
        // and the fall-through update is (14,10).
        const QPointF down = m_pointer->downPosition().value_or(position);
        if (tool == AnnotationTool::select)
            a._onSelectDragStart(down);
        else if (AnnotationEdits::drawsByDrag(tool))
            a._onPanStart(down);
        [[fallthrough]];
    }
    case Step::dragMoved:
        // The select tool moves or marquees shapes. Tools that draw by drag build a shape. Any
        // other tool ignores drags.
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
        // Every tap goes to the controller, whatever the tool.
        a._onAnnotationTapAt(position);
        break;
    // Ignored and cancelled steps have already returned, and any other step changes nothing.
    default:
        break;
    }
}
