#include "pages/dicom_viewer/video/video_annotations.h"

#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/annotations/annotation_edits.h"
#include "pages/dicom_viewer/annotations/annotation_layer.h"
#include "pages/dicom_viewer/annotations/annotation_text_dialog.h"
#include "pages/dicom_viewer/kit/dicom_viewer_model.h"
#include "pages/dicom_viewer/video/video_geometry.h"

#include <QPointer>

namespace {

constexpr double textSizePerStroke = 6;
}  // namespace

VideoAnnotations::VideoAnnotations(const ViewerContext &context, AnnotationController *annotations, Hooks hooks,
                                   QObject *parent)
    : QObject(parent), m_ctx(context), m_annotations(annotations), m_hooks(std::move(hooks))
{
}

AnnotationLayer &VideoAnnotations::layer() const
{
    return m_annotations->layer();
}

QPointF VideoAnnotations::_screenToVideoNormalized(QPointF point) const
{
    return VideoGeometry::normalized(point, m_hooks.boxSize());
}

void VideoAnnotations::_onVideoAnnotationPointerDown(qint64 pointer, QPointF position)
{
    // Before its first layout the box has no size to take fractions of.
    if (!m_ctx.m().annotationMode || m_hooks.boxSize().isEmpty()) return;
    m_hooks.pointer().down(pointer, position);
}

void VideoAnnotations::_onVideoAnnotationPointerMove(qint64 pointer, QPointF position)
{
    using PointerTracking::Step;
    PointerGesture &gesture = m_hooks.pointer();
    const Step step = gesture.move(pointer, position);
    if (!m_ctx.m().annotationMode || (step != Step::dragStarted && step != Step::dragMoved)) return;
    const AnnotationTool tool = m_ctx.m().currentTool;
    if (step == Step::dragStarted) {
        const QPointF down = gesture.downPosition().value_or(position);
        if (tool == AnnotationTool::select)
            _onVideoSelectDragStart(down);
        else if (AnnotationEdits::drawsByDrag(tool))
            _onVideoPanStart(down);
    }
    if (tool == AnnotationTool::select)
        _onVideoSelectDragUpdate(position);
    else if (AnnotationEdits::drawsByDrag(tool))
        _onVideoPanUpdate(position);
}

void VideoAnnotations::_onVideoAnnotationPointerUp(qint64 pointer, QPointF position)
{
    using PointerTracking::Step;
    const Step step = m_hooks.pointer().up(pointer, position);
    if (!m_ctx.m().annotationMode) return;
    const AnnotationTool tool = m_ctx.m().currentTool;
    if (step == Step::dragEnded) {
        if (tool == AnnotationTool::select)
            _onVideoSelectDragEnd();
        else if (AnnotationEdits::drawsByDrag(tool))
            _onVideoPanEnd();
    } else if (step == Step::tap) {
        _onVideoAnnotationTap(position);
    }
}

void VideoAnnotations::_onVideoAnnotationPointerCancel(qint64 pointer)
{
    // The shape or marquee in progress goes; a move made so far stays.
    if (m_hooks.pointer().cancel(pointer) == PointerTracking::Step::cancelled)
        m_annotations->_cancelAnnotationGesture();
}

void VideoAnnotations::_onVideoPanStart(QPointF position)
{
    const DicomViewerModel &m = m_ctx.m();
    if (!m.annotationMode) return;
    const QPointF p = _screenToVideoNormalized(position);
    m_ctx.setState([&] { layer().beginShape(p, m.currentTool, m.annotationColor, m.strokeWidth); });
}

void VideoAnnotations::_onVideoPanUpdate(QPointF position)
{
    if (!layer().drawing()) return;
    const QPointF p = _screenToVideoNormalized(position);
    m_ctx.setState([&] { layer().extendShape(p); });
}

void VideoAnnotations::_onVideoPanEnd()
{
    if (!layer().drawing()) return;
    // Unlike the 2D image, the annotation source and the local list stay.
    m_ctx.setState([&] { m_annotations->_commitNewAnnotation(layer().takeShape()); });
}

void VideoAnnotations::_onVideoAnnotationTap(QPointF position)
{
    const DicomViewerModel &m = m_ctx.m();
    if (!m.annotationMode) return;
    const QPointF p = _screenToVideoNormalized(position);
    switch (AnnotationShapes::inputOf(m.currentTool)) {
    case AnnotationShapes::Input::text:
        m_hooks.holdTap([this, p] {
            const DicomViewerModel &now = m_ctx.m();
            if (now.annotationMode && now.currentTool == AnnotationTool::text) _showVideoTextAnnotationDialog(p);
        });
        break;
    // The third tap commits the angle, which schedules the save.
    case AnnotationShapes::Input::threeTaps: m_annotations->_onAngleTapAt(p); break;
    case AnnotationShapes::Input::select: _videoSelectAtPoint(p); break;
    case AnnotationShapes::Input::drawn: break;
    }
}

void VideoAnnotations::_videoSelectAtPoint(QPointF point)
{
    m_ctx.setState([&] {
        IndexSet selection = layer().selection();
        VideoGeometry::selectAtPoint(layer().paths(), selection, point, m_hooks.boxSize());
        layer().setSelection(std::move(selection));
    });
}

void VideoAnnotations::_onVideoSelectDragStart(QPointF position)
{
    const QPointF p = _screenToVideoNormalized(position);
    m_ctx.setState([&] {
        AnnotationLayer &l = layer();
        l.endDrag();
        const VideoGeometry::Grab grab = VideoGeometry::selectDragStart(l.paths(), l.selection(), p);
        if (grab.marquee())
            l.startMarquee(p);
        else
            l.grab(grab.annotation, grab.point, p);
    });
}

void VideoAnnotations::_onVideoSelectDragUpdate(QPointF position)
{
    const QPointF q = _screenToVideoNormalized(position);
    AnnotationLayer &l = layer();
    const qint64 grabbed = l.activeDrag();
    if (grabbed >= 0 && grabbed < l.paths().size() && l.paths()[grabbed]) {
        // Only the grabbed mark moves, even with several selected.
        m_ctx.setState([&] { VideoGeometry::moveGrabbed(*l.paths()[grabbed], l.activeHandle(), l.dragTo(q)); });
        m_annotations->_scheduleAnnotationSave();
        return;
    }
    if (l.marqueeStart()) m_ctx.setState([&] { l.setMarqueeEnd(q); });
}

void VideoAnnotations::_onVideoSelectDragEnd()
{
    m_ctx.setState([&] {
        AnnotationLayer &l = layer();
        if (l.marqueeStart() && l.marqueeEnd())
            l.setSelection(VideoGeometry::marqueeSelection(l.paths(), QRectF(*l.marqueeStart(), *l.marqueeEnd())));
        l.endDrag();
    });
}

QCoro::Task<void> VideoAnnotations::_showVideoTextAnnotationDialog(QPointF point)
{
    QPointer<VideoAnnotations> self(this);
    const quint64 open = m_ctx.openGeneration();
    const std::optional<QString> answer = co_await showPlainTextDialog(
        m_ctx.page, {QStringLiteral("videoTextDialog"), QStringLiteral("videoTextField"),
                     QStringLiteral("Text Annotation"), QStringLiteral("Enter text")});
    // Only onto the video it was asked for, on a page still shown; spaces count as text.
    if (!self || !m_ctx.pageShown() || m_ctx.openGeneration() != open || !answer || answer->isEmpty()) co_return;
    const QString text = *answer;
    const DicomViewerModel &m = m_ctx.m();
    m_ctx.setState([&] {
        const double stroke = m.strokeWidth;
        DrawnPathPtr mark = makeDrawnPath(AnnotationTool::text, m.annotationColor, stroke, text, textSizePerStroke * stroke);
        mark->points << point;
        m_annotations->_commitNewAnnotation(std::move(mark));
    });
}
