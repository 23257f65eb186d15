/*
 * Connects pointer events on the video box to the shared mark input. Each event is first fed to
 * the page's PointerGesture, and the resulting step goes to MarkInput. MarkInput calls back
 * through the surface built in the constructor: it converts box pixels to box fractions and
 * applies the video's own select, grab, drag and marquee rules to the annotation layer. The box
 * size and the pointer come through Hooks, which every event handler calls.
 */
#include "pages/dicom_viewer/video/video_annotations.h"

#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/annotations/annotation_layer.h"
#include "pages/dicom_viewer/annotations/annotation_text_dialog.h"
#include "pages/dicom_viewer/annotations/mark_input.h"
#include "pages/dicom_viewer/kit/dicom_viewer_model.h"
#include "pages/dicom_viewer/video/video_geometry.h"

namespace {

// The text size is this times the stroke width when a text mark is made.
constexpr double textSizePerStroke = 6;
}  // namespace

VideoAnnotations::VideoAnnotations(const ViewerContext &context, AnnotationController *annotations, Hooks hooks,
                                   QObject *parent)
    : QObject(parent), m_ctx(context), m_annotations(annotations), m_hooks(std::move(hooks))
{
    MarkInput::Surface box;
    // Every point MarkInput stores goes through this conversion into fractions of the box.
    box.toLayer = [this](QPointF p) { return _screenToVideoNormalized(p); };
    box.picking.tap = [this](QPointF p) { _videoSelectAtPoint(p); };
    box.picking.dragStart = [this](QPointF p) { _videoGrabAt(p); };
    box.picking.dragUpdate = [this](QPointF p) { return _videoDragTo(p); };
    box.picking.dragEnd = [this] { return _videoDragEnd(); };
    box.holdText = [this](std::function<void()> tap) { m_hooks.holdText(std::move(tap)); };
    // The dialog's parent page is captured by value when the surface is built.
    box.plainText = [page = m_ctx.page] {
        return showPlainTextDialog(page, {QStringLiteral("videoTextDialog"), QStringLiteral("videoTextField"),
                                          QStringLiteral("Text Annotation"), QStringLiteral("Enter text")});
    };
    box.textSizePerStroke = textSizePerStroke;
    // Unlike the 2D image, a shape drawn here leaves the annotation source and the local list as they are.
    m_input = new MarkInput(m_ctx, m_annotations->layer(), std::move(box), this);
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
    // The down event only starts tracking; it is ignored outside annotation mode or before the box
    // has a size.
    m_hooks.pointer().down(pointer, position);
}

void VideoAnnotations::_onVideoAnnotationPointerMove(qint64 pointer, QPointF position)
{
    PointerGesture &gesture = m_hooks.pointer();
    // The down position goes along with the move, falling back to the current point when none was
    // kept.
    m_input->step(gesture.move(pointer, position), position, gesture.downPosition().value_or(position));
}

void VideoAnnotations::_onVideoAnnotationPointerUp(qint64 pointer, QPointF position)
{
    // An up has no separate press point, so the release position is passed for both.
    m_input->step(m_hooks.pointer().up(pointer, position), position, position);
}

void VideoAnnotations::_onVideoAnnotationPointerCancel(qint64 pointer)
{
    // The shape or marquee in progress goes; a move made so far stays.
    m_input->step(m_hooks.pointer().cancel(pointer), {}, {});
}

void VideoAnnotations::_onVideoPanStart(QPointF position)
{
    m_input->_onPanStart(position);
}

void VideoAnnotations::_onVideoPanUpdate(QPointF position)
{
    m_input->_onPanUpdate(position);
}

void VideoAnnotations::_onVideoPanEnd()
{
    m_input->_onPanEnd();
}

void VideoAnnotations::_onVideoSelectDragStart(QPointF position)
{
    m_input->_onSelectDragStart(position);
}

void VideoAnnotations::_onVideoSelectDragUpdate(QPointF position)
{
    m_input->_onSelectDragUpdate(position);
}

void VideoAnnotations::_onVideoSelectDragEnd()
{
    m_input->_onSelectDragEnd();
}

void VideoAnnotations::_onVideoAnnotationTap(QPointF position)
{
    m_input->_onAnnotationTapAt(position);
}

void VideoAnnotations::_videoSelectAtPoint(QPointF point)
{
    // The selection is copied, changed by the hit test and then set back on the layer as a whole.
    IndexSet selection = layer().selection();
    VideoGeometry::selectAtPoint(layer().paths(), selection, point, m_hooks.boxSize());
    layer().setSelection(std::move(selection));
}

void VideoAnnotations::_videoGrabAt(QPointF point)
{
    AnnotationLayer &l = layer();
    // Any earlier drag or marquee state is cleared before the new grab.
    l.gesture().endDrag();
    const VideoGeometry::Grab grab = VideoGeometry::selectDragStart(l.paths(), l.selection(), point);
    if (grab.marquee())
        l.gesture().startMarquee(point);
    else
        l.gesture().grab(grab.annotation, grab.point, point);
}

bool VideoAnnotations::_videoDragTo(QPointF point)
{
    AnnotationLayer &l = layer();
    MarkGesture &g = l.gesture();
    const qint64 grabbed = g.activeDrag();
    // The grabbed index is checked against the current list and for a null entry before moving.
    if (grabbed >= 0 && grabbed < l.paths().size() && l.paths()[grabbed]) {
        // Only the grabbed mark moves, even with several selected.
        VideoGeometry::moveGrabbed(*l.paths()[grabbed], g.activeHandle(), g.dragTo(point));
        // A save is scheduled on every moving step, so the position is stored as the drag goes.
        l.scheduleSave();
        return true;
    }
    // With no grabbed mark, the point only stretches the marquee, if one was started.
    if (g.marqueeStart()) g.setMarqueeEnd(point);
    return false;
}

bool VideoAnnotations::_videoDragEnd()
{
    AnnotationLayer &l = layer();
    MarkGesture &g = l.gesture();
    // A marquee needs both corners; then its marks replace the selection.
    if (g.marqueeStart() && g.marqueeEnd())
        l.setSelection(VideoGeometry::marqueeSelection(l.paths(), QRectF(*g.marqueeStart(), *g.marqueeEnd())));
    // A move was saved as it went.
    g.endDrag();
    // The drag's end reports false in every case.
    return false;
}
