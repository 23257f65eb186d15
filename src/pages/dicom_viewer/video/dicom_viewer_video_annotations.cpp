// The annotations drawn over the video box. Video annotations are the file's
// ordinary marks with points in fractions of the box; they show over every
// frame.

#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/video/video_geometry.h"
#include "pages/dicom_viewer/video/video_view.h"
#include "shell/dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Tools whose drag draws a shape (select drags, angle and text only tap).
bool drawsByDrag(AnnotationTool tool)
{
    // Every other tool, freehand included, draws a shape while the pointer drags.
    return tool != AnnotationTool::select && tool != AnnotationTool::angle && tool != AnnotationTool::text;
}

// The text size is this times the stroke width, so a stroke of 2 gives text of size 12.
constexpr double textSizePerStroke = 6;
}  // namespace

// Turns a point in box pixels into fractions of the box, using the size last stored after the
// box's layout.
QPointF DicomViewerWidgetState::_screenToVideoNormalized(QPointF point) const
{
    return VideoGeometry::normalized(point, m_videoView->_videoBoxSize);
}

void DicomViewerWidgetState::_onVideoAnnotationPointerDown(qint64 pointer, QPointF position)
{
    // Before its first layout the box has no size to take fractions of.
    if (!_model->annotationMode || m_videoView->_videoBoxSize.isEmpty()) return;
    // This only records the pointer; later move and up steps decide whether it becomes a drag or a
    // tap.
    m_pointer->down(pointer, position);
}

void DicomViewerWidgetState::_onVideoAnnotationPointerMove(qint64 pointer, QPointF position)
{
    using PointerTracking::Step;
    // The tracker is stepped before the mode check, so it follows every move, including ones
    // ignored below.
    const Step step = m_pointer->move(pointer, position);
    if (!_model->annotationMode || (step != Step::dragStarted && step != Step::dragMoved)) return;
    const AnnotationTool tool = _model->currentTool;
    if (step == Step::dragStarted) {
        // On the first drag step the gesture begins where the pointer went down, not where it is
        // now, so the shape starts at the press. The current position is used when no down
        // position was recorded.
        const QPointF down = m_pointer->downPosition().value_or(position);
        if (tool == AnnotationTool::select)
            _onVideoSelectDragStart(down);
        else if (drawsByDrag(tool))
            _onVideoPanStart(down);
    }
    // A dragStarted step also falls through here, so the first step both starts the gesture and
    // applies the current position.
    if (tool == AnnotationTool::select)
        _onVideoSelectDragUpdate(position);
    else if (drawsByDrag(tool))
        _onVideoPanUpdate(position);
}

void DicomViewerWidgetState::_onVideoAnnotationPointerUp(qint64 pointer, QPointF position)
{
    using PointerTracking::Step;
    // The up step ends the tracked gesture even outside annotation mode.
    const Step step = m_pointer->up(pointer, position);
    if (!_model->annotationMode) return;
    const AnnotationTool tool = _model->currentTool;
    if (step == Step::dragEnded) {
        if (tool == AnnotationTool::select)
            _onVideoSelectDragEnd();
        else if (drawsByDrag(tool))
            _onVideoPanEnd();
    } else if (step == Step::tap) {
        _onVideoAnnotationTap(position);
    }
}

// Only a step reported as cancelled clears the gesture; a cancel for a pointer that is not
// followed does nothing.
void DicomViewerWidgetState::_onVideoAnnotationPointerCancel(qint64 pointer)
{
    // The shape or marquee in progress goes; a move made so far stays.
    if (m_pointer->cancel(pointer) == PointerTracking::Step::cancelled) _cancelAnnotationGesture();
}

void DicomViewerWidgetState::_onVideoPanStart(QPointF position)
{
    if (!_model->annotationMode) return;
    // The point is converted before setState, so the stored path starts in fractions of the box.
    const QPointF p = _screenToVideoNormalized(position);
    setState([&] {
        // The new path takes the current tool, colour and stroke width, with the down point as its
        // first point.
        _currentPath = makeDrawnPath(_model->currentTool, _model->annotationColor, _model->strokeWidth);
        _currentPath->points << p;
    });
}

void DicomViewerWidgetState::_onVideoPanUpdate(QPointF position)
{
    if (!_currentPath) return;
    const QPointF p = _screenToVideoNormalized(position);
    setState([&] {
        QList<QPointF> &points = _currentPath->points;
        // Freehand keeps every point. Other shapes keep two points, the start and the latest end:
        // a line after three moves holds [down, third move].
        if (_currentPath->tool == AnnotationTool::freehand || points.size() < 2)
            points << p;
        else
            points.last() = p;
    });
}

void DicomViewerWidgetState::_onVideoPanEnd()
{
    if (!_currentPath) return;
    // Unlike the 2D image, the annotation source and the local list stay.
    setState([&] {
        // _currentPath is emptied before the commit, so the shape is no longer drawn as the one in
        // progress.
        DrawnPathPtr shape = std::move(_currentPath);
        _currentPath.reset();
        _commitNewAnnotation(std::move(shape));
    });
}

void DicomViewerWidgetState::_onVideoAnnotationTap(QPointF position)
{
    if (!_model->annotationMode) return;
    const QPointF p = _screenToVideoNormalized(position);
    switch (_model->currentTool) {
    case AnnotationTool::text:
        // A text tap waits before opening its dialog. On firing it checks the mode and tool again,
        // because either may have changed while it waited.
        _holdTap([this, p] {
            if (_model->annotationMode && _model->currentTool == AnnotationTool::text) _showVideoTextAnnotationDialog(p);
        });
        break;
    // The third tap commits the angle, which schedules the save.
    case AnnotationTool::angle: _onAngleTapAt(p); break;
    // The tap picks the mark under the point; the box size goes with the fractional point.
    case AnnotationTool::select: _videoSelectAtPoint(p); break;
    default: break;
    }
}

void DicomViewerWidgetState::_videoSelectAtPoint(QPointF point)
{
    // The selection is updated in place inside setState, so the change is repainted.
    setState([&] { VideoGeometry::selectAtPoint(_drawnPaths, _selectedIndices, point, m_videoView->_videoBoxSize); });
}

void DicomViewerWidgetState::_onVideoSelectDragStart(QPointF position)
{
    const QPointF p = _screenToVideoNormalized(position);
    setState([&] {
        _marqueeStart.reset();
        _marqueeEnd.reset();
        // The grab names the annotation and handle under the point; when it asks for a marquee,
        // both corners start at the press.
        const VideoGeometry::Grab grab = VideoGeometry::selectDragStart(_drawnPaths, _selectedIndices, p);
        _activeDragAnnotation = grab.annotation;
        _activeHandleIndex = grab.point;
        if (grab.marquee()) {
            _marqueeStart = p;
            _marqueeEnd = p;
        } else {
            // Later drag steps move the mark by the offset from this point.
            _lastDragPoint = p;
        }
    });
}

void DicomViewerWidgetState::_onVideoSelectDragUpdate(QPointF position)
{
    const QPointF q = _screenToVideoNormalized(position);
    // The index is checked against the current list, since the paths can change between drag
    // steps.
    if (_activeDragAnnotation >= 0 && _activeDragAnnotation < _drawnPaths.size() && _drawnPaths[_activeDragAnnotation]) {
        setState([&] {
            // The mark moves by the offset since the last step, and the base then advances, so
            // offsets do not add up. A step from (0.20, 0.20) to (0.25, 0.20) moves it 0.05 to the
            // right.
            VideoGeometry::moveGrabbed(*_drawnPaths[_activeDragAnnotation], _activeHandleIndex, q - _lastDragPoint);
            _lastDragPoint = q;
        });
        // The save is scheduled on each move step, outside setState.
        _scheduleAnnotationSave();
        return;
    }
    // Without a grabbed mark, the drag only stretches the marquee, if one was started.
    if (_marqueeStart) setState([&] { _marqueeEnd = q; });
}

void DicomViewerWidgetState::_onVideoSelectDragEnd()
{
    setState([&] {
        // A finished marquee replaces the selection with the marks it takes.
        if (_marqueeStart && _marqueeEnd)
            _selectedIndices = VideoGeometry::marqueeSelection(_drawnPaths, QRectF(*_marqueeStart, *_marqueeEnd));
        _marqueeStart.reset();
        _marqueeEnd.reset();
        // -1 in both means nothing is grabbed.
        _activeDragAnnotation = -1;
        _activeHandleIndex = -1;
    });
}

QCoro::Task<void> DicomViewerWidgetState::_showVideoTextAnnotationDialog(QPointF point)
{
    // The page and the open generation are captured before the await, so the result can be dropped
    // if either changes while the dialog is shown.
    QPointer<DicomViewerWidgetState> self(this);
    const quint64 open = m_openGeneration;
    // Owned by the page's window; a page that goes first takes it along.
    QPointer<QDialog> dialog = new QDialog(m_widget);
    dialog->setObjectName(QStringLiteral("videoTextDialog"));
    dialog->setWindowTitle(QStringLiteral("Text Annotation"));
    auto *column = new QVBoxLayout(dialog);
    QPointer<QLineEdit> field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("videoTextField"));
    field->setPlaceholderText(QStringLiteral("Enter text"));
    column->addWidget(field);
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    QPushButton *add = buttons->addButton(QStringLiteral("Add"), QDialogButtonBox::AcceptRole);
    add->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    // Focus goes to the field, so typing starts there at once.
    field->setFocus();

    // The field may be gone when the dialog returns, so its text is read through the QPointer and
    // is empty if it is null.
    const int result = co_await showDialog(dialog);
    const QString text = field ? field->text() : QString();
    // The dialog is deleted later rather than at once, after its result has been read.
    if (dialog) dialog->deleteLater();
    // Only onto the video it was asked for, on a page still shown; spaces count as text.
    if (!self || m_disposed || m_openGeneration != open || result != QDialog::Accepted || text.isEmpty()) co_return;
    setState([&] {
        const double stroke = _model->strokeWidth;
        DrawnPathPtr mark =
            makeDrawnPath(AnnotationTool::text, _model->annotationColor, stroke, text, textSizePerStroke * stroke);
        // A text mark has a single point, its anchor in box fractions.
        mark->points << point;
        _commitNewAnnotation(std::move(mark));
    });
}
