/*
 * Pointer steps from one surface are routed into edits of its annotation layer: step drops
 * everything outside annotation mode except a cancel, then sends taps and drags by the current
 * tool's input kind to the drawing, tap, text or picking handlers. Every edit runs inside
 * m_ctx.setState, so the gesture change, the commit and the lens update land as one state change.
 * The Surface hooks override the defaults: toLayer maps points, commit replaces the layer's
 * commit, and lens drives the magnifier. Text taps are coroutines that await a dialog and place
 * nothing if the page or the opened file changed meanwhile.
 */
#include "pages/dicom_viewer/annotations/mark_input.h"

#include "pages/dicom_viewer/annotations/annotation_layer.h"
#include "pages/dicom_viewer/annotations/annotation_shapes.h"
#include "pages/dicom_viewer/kit/dicom_viewer_model.h"

#include <QPointer>

namespace {

// Used when the sized dialog gives no usable size, or for plain text when textSizePerStroke is 0
// or less.
constexpr double defaultTextSize = 16;

using AnnotationShapes::Input;

// Read afresh on each call, so a tool change between two steps of one drag is seen by the next
// step.
Input inputNow(const DicomViewerModel &m)
{
    return AnnotationShapes::inputOf(m.currentTool);
}

}  // namespace

MarkInput::MarkInput(const ViewerContext &context, AnnotationLayer &layer, Surface surface, QObject *parent)
    : QObject(parent), m_ctx(context), m_layer(layer), m_surface(std::move(surface))
{
}

void MarkInput::showLens(std::optional<QPointF> screen, std::optional<QPointF> focus)
{
    if (m_surface.lens) m_surface.lens(screen, focus);
}

void MarkInput::commit(DrawnPathPtr mark, bool select)
{
    // A surface commit hook replaces the layer's commit entirely; either one gets the select flag
    // as passed.
    if (m_surface.commit)
        m_surface.commit(std::move(mark), select);
    else
        m_layer.commit(std::move(mark), select);
}

void MarkInput::commitTapped(DrawnPathPtr mark)
{
    commit(std::move(mark), m_surface.tappedMarksSelect);
    // The one flag decides both whether the new mark is selected and whether the tool returns to
    // select.
    if (m_surface.tappedMarksSelect) m_ctx.m().currentTool = AnnotationTool::select;
}

void MarkInput::step(PointerTracking::Step step, QPointF position, QPointF down)
{
    using PointerTracking::Step;
    // A cancel is handled before the annotation-mode check, so a gesture begun before the mode was
    // switched off is still dropped.
    if (step == Step::cancelled) {
        _cancelAnnotationGesture();
        return;
    }
    if (!m_ctx.m().annotationMode) return;
    switch (step) {
    case Step::dragStarted:
        dragStarted(down);
        // The first move is fed at once, so the shape starts at the down point and already reaches
        // where the pointer was when the drag was recognised.
        dragMoved(position);
        break;
    case Step::dragMoved: dragMoved(position); break;
    case Step::dragEnded: dragEnded(); break;
    case Step::tap: _onAnnotationTapAt(position); break;
    default: break;
    }
}

void MarkInput::_onAnnotationTapAt(QPointF position)
{
    const DicomViewerModel &m = m_ctx.m();
    if (!m.annotationMode) return;
    const QPointF p = toLayer(position);
    switch (inputNow(m)) {
    case Input::taps: _onAngleTapAt(p); break;
    case Input::text:
        if (!m_surface.holdText) {
            _onTextTapAt(p);
            break;
        }
        // The deferred callback checks the mode and tool again, since either may have changed
        // during the wait.
        m_surface.holdText([this, p] {
            const DicomViewerModel &now = m_ctx.m();
            if (now.annotationMode && inputNow(now) == Input::text) _onTextTapAt(p);
        });
        break;
    case Input::select:
        // Without a picking tap rule, a select tap does nothing on this surface.
        if (picks()) _onSelectTapAt(p);
        break;
    // Drawn tools act only on drags, so a tap is ignored.
    case Input::drawn: break;
    }
}

bool MarkInput::selecting() const
{
    return picks() && inputNow(m_ctx.m()) == Input::select;
}

bool MarkInput::drawing() const
{
    return inputNow(m_ctx.m()) == Input::drawn;
}

void MarkInput::dragStarted(QPointF down)
{
    // Selecting and drawing are re-evaluated on every drag step, so if the tool changes mid-drag,
    // the later steps go to the other branch or to none.
    if (selecting())
        _onSelectDragStart(down);
    else if (drawing())
        _onPanStart(down);
}

void MarkInput::dragMoved(QPointF position)
{
    if (selecting())
        _onSelectDragUpdate(position);
    else if (drawing())
        _onPanUpdate(position);
}

void MarkInput::dragEnded()
{
    if (selecting())
        _onSelectDragEnd();
    else if (drawing())
        _onPanEnd();
}

void MarkInput::_onPanStart(QPointF position)
{
    const DicomViewerModel &m = m_ctx.m();
    if (!m.annotationMode) return;
    const QPointF p = toLayer(position);
    m_ctx.setState([&] {
        m_layer.gesture().beginShape(p, m.currentTool, m.annotationColor, m.strokeWidth);
        showLens(position, p);
    });
}

void MarkInput::_onPanUpdate(QPointF position)
{
    // A move arriving with no shape in progress is ignored, for instance a drag that began under
    // another tool.
    if (!m_ctx.m().annotationMode || !m_layer.gesture().drawing()) return;
    const QPointF p = toLayer(position);
    m_ctx.setState([&] {
        showLens(position, p);
        m_layer.gesture().extendShape(p);
    });
}

void MarkInput::_onPanEnd()
{
    DicomViewerModel &m = m_ctx.m();
    if (!m.annotationMode || !m_layer.gesture().drawing()) return;
    m_ctx.setState([&] {
        // Taking the shape empties the gesture first, so drawing() is false by the time the commit
        // runs.
        DrawnPathPtr shape = m_layer.gesture().takeShape();
        showLens(std::nullopt, std::nullopt);
        commit(std::move(shape), true);
        // A hand-drawn shape always selects and returns to the select tool, whatever
        // tappedMarksSelect says.
        m.currentTool = AnnotationTool::select;
        Q_EMIT drawnByHand();
    });
}

void MarkInput::_onAngleTapAt(QPointF layerPoint)
{
    const DicomViewerModel &m = m_ctx.m();
    if (!m.annotationMode || inputNow(m) != Input::taps) return;
    m_ctx.setState([&] {
        // tap returns null until the last tap of the tool's shape, so only the completing tap
        // commits.
        if (DrawnPathPtr mark = m_layer.gesture().tap(layerPoint, m.currentTool, m.annotationColor, m.strokeWidth))
            commitTapped(std::move(mark));
    });
}

QCoro::Task<void> MarkInput::_onTextTapAt(QPointF layerPoint)
{
    // The QPointer notices if this object is deleted while a dialog is awaited, and the generation
    // is taken before awaiting so a file opened meanwhile drops the text.
    QPointer<MarkInput> self(this);
    const quint64 open = m_ctx.openGeneration();
    QString text;
    std::optional<double> size;
    if (m_surface.plainText) {
        // Spaces count as text.
        const std::optional<QString> typed = co_await m_surface.plainText();
        if (!self || !typed) co_return;
        text = *typed;
    } else {
        const std::optional<QVariantMap> answer = co_await m_surface.sizedText();
        if (!self || !answer) co_return;
        text = answer->value(QStringLiteral("text")).toString();
        bool number = false;
        const double asked = answer->value(QStringLiteral("fontSize")).toDouble(&number);
        // A non-numeric or non-positive fontSize falls back to 16; for example an answer of 0
        // gives 16, and 24 gives 24.
        size = number && asked > 0 ? asked : defaultTextSize;
    }
    // Only onto the file it was asked for, on a page still shown.
    if (!m_ctx.pageShown() || m_ctx.openGeneration() != open || text.isEmpty()) co_return;
    const DicomViewerModel &m = m_ctx.m();
    // Plain text size: with textSizePerStroke 8 and stroke width 2 the size is 16; with
    // textSizePerStroke 0 it is 16 whatever the stroke.
    if (!size) size = m_surface.textSizePerStroke > 0 ? m_surface.textSizePerStroke * m.strokeWidth : defaultTextSize;
    m_ctx.setState([&] {
        DrawnPathPtr mark = makeDrawnPath(AnnotationTool::text, m.annotationColor, m.strokeWidth, text, *size);
        // A text mark has a single point, the tapped layer point, as its anchor.
        mark->points << layerPoint;
        commitTapped(std::move(mark));
    });
}

void MarkInput::_onSelectTapAt(QPointF layerPoint)
{
    m_ctx.setState([&] { m_surface.picking.tap(layerPoint); });
}

void MarkInput::_onSelectDragStart(QPointF position)
{
    const QPointF p = toLayer(position);
    m_ctx.setState([&] { m_surface.picking.dragStart(p); });
}

void MarkInput::_onSelectDragUpdate(QPointF position)
{
    const QPointF q = toLayer(position);
    m_ctx.setState([&] {
        // The lens follows the pointer only while the picking rule reports that a mark moved.
        if (m_surface.picking.dragUpdate(q)) showLens(position, q);
    });
}

void MarkInput::_onSelectDragEnd()
{
    m_ctx.setState([&] {
        showLens(std::nullopt, std::nullopt);
        // A save is scheduled only when the picking rule reports that a grabbed mark had moved.
        if (m_surface.picking.dragEnd()) m_layer.scheduleSave();
    });
}

void MarkInput::_cancelAnnotationGesture()
{
    // A move or resize made so far stays; an unfinished shape or band goes.
    m_ctx.setState([&] {
        // The grab is checked before drop clears it; a move already applied to a mark stays, so it
        // needs saving.
        if (m_layer.gesture().activeDrag() >= 0) m_layer.scheduleSave();
        m_layer.gesture().drop();
        showLens(std::nullopt, std::nullopt);
    });
}
