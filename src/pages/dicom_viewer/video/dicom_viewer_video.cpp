// A playing video: its surface in the viewer area, the player's buttons,
// a player that fails while playing, and the annotations drawn over the
// video box. Video annotations are the file's ordinary marks with points
// in fractions of the box; they show over every frame.

#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/image/open_rules.h"
#include "pages/dicom_viewer/video/video_controller.h"
#include "pages/dicom_viewer/video/video_geometry.h"
#include "pages/dicom_viewer/video/video_surface.h"
#include "pages/dicom_viewer/image/viewer_area.h"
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
    return tool != AnnotationTool::select && tool != AnnotationTool::angle && tool != AnnotationTool::text;
}

constexpr double textSizePerStroke = 6;
}  // namespace

VideoSurface *DicomViewerWidgetState::videoSurface() const
{
    return m_video.surface;
}

void DicomViewerWidgetState::_disposeVideo()
{
    // A player still loading for an earlier open stops now; its open ends.
    if (m_video.pending) m_video.pending->dispose();
    m_video.pending = nullptr;
    _videoController.reset();
}

void DicomViewerWidgetState::_adoptVideoPlayer(std::unique_ptr<VideoController> player)
{
    m_video.pending = nullptr;
    VideoController *raw = player.get();
    // Queued: the player is let go outside its own signal.
    connect(raw, &VideoController::failed, this,
            [this, raw](const QString &reason) { _onVideoFailed(raw, reason); }, Qt::QueuedConnection);
    _videoController = std::move(player);
}

void DicomViewerWidgetState::_onVideoFailed(VideoController *player, QString reason)
{
    if (m_disposed || !player || _videoController.get() != player) return;
    setState([&] {
        _endAnnotationGesture();
        _videoController.reset();
        QString text = QStringLiteral("Playback failed: ") + reason;
        // The open's own end adds the info text when it has not yet.
        if (!_model->isLoading && _model->dicomInfo) text += OpenRules::infoSeparator + *_model->dicomInfo;
        _model->dicomInfo = text;
    });
}

void DicomViewerWidgetState::_buildVideoSurface()
{
    if (!m_video.surface) {
        if (!_videoController) return;
        m_video.surface = new VideoSurface([this] { _replayVideo(); }, [this] { _toggleVideoPlayback(); },
                                           m_views.area->placeVideo);
        m_views.area->placeVideo->layout()->addWidget(m_video.surface);
        // Stored after the layout pass that made it, as a later event.
        connect(m_video.surface->box, &VideoBox::sizeChanged, this,
                [this](QSizeF size) { _onVideoBoxLaidOut(size); }, Qt::QueuedConnection);
    }
    const DicomViewerModel &m = *_model;
    VideoSurface::Model model;
    model.controller = _videoController.get();
    model.annotating = m.annotationMode;
    model.painter.paths = _drawnPaths;
    model.painter.currentPath = _currentPath;
    if (m.annotationMode) {
        model.painter.selectedIndices = _selectedIndices;
        if (_marqueeStart && _marqueeEnd) model.painter.marqueeRect = QRectF(*_marqueeStart, *_marqueeEnd).normalized();
    }
    model.painterShown = !_drawnPaths.isEmpty() || _currentPath;
    m_video.surface->setModel(std::move(model));

    VideoBox *box = m_video.surface->box;
    if (m.annotationMode && !box->listening())
        box->setPointerListener(VideoBox::Pointer{
            [this](qint64 id, QPointF pos) { _onVideoAnnotationPointerDown(id, pos); },
            [this](qint64 id, QPointF pos) { _onVideoAnnotationPointerMove(id, pos); },
            [this](qint64 id, QPointF pos) { _onVideoAnnotationPointerUp(id, pos); },
            [this](qint64 id) { _onVideoAnnotationPointerCancel(id); }});
    else if (!m.annotationMode && box->listening())
        box->setPointerListener(std::nullopt);
}

void DicomViewerWidgetState::_onVideoBoxLaidOut(QSizeF size)
{
    if (m_disposed || size == _videoBoxSize) return;
    setState([&] { _videoBoxSize = size; });
}

void DicomViewerWidgetState::_replayVideo()
{
    if (_model->annotationMode || !_videoController) return;
    _videoController->seekTo(0);
}

void DicomViewerWidgetState::_toggleVideoPlayback()
{
    if (_model->annotationMode || !_videoController) return;
    setState([&] {
        if (_videoController->isPlaying())
            _videoController->pause();
        else
            _videoController->play();
    });
}

void DicomViewerWidgetState::_onVideoAnnotationModeChanged()
{
    if (!_model->isVideo || !_videoController) return;
    if (_model->annotationMode) {
        setState([&] { _videoController->pause(); });
    } else if (_annotationsDirty) {
        if (_saveTimer) _saveTimer->stop();
        _saveAnnotationsNow();
    }
}

QPointF DicomViewerWidgetState::_screenToVideoNormalized(QPointF point) const
{
    return VideoGeometry::normalized(point, _videoBoxSize);
}

void DicomViewerWidgetState::_onVideoAnnotationPointerDown(qint64 pointer, QPointF position)
{
    // Before its first layout the box has no size to take fractions of.
    if (!_model->annotationMode || _videoBoxSize.isEmpty()) return;
    m_pointer->down(pointer, position);
}

void DicomViewerWidgetState::_onVideoAnnotationPointerMove(qint64 pointer, QPointF position)
{
    using PointerTracking::Step;
    const Step step = m_pointer->move(pointer, position);
    if (!_model->annotationMode || (step != Step::dragStarted && step != Step::dragMoved)) return;
    const AnnotationTool tool = _model->currentTool;
    if (step == Step::dragStarted) {
        const QPointF down = m_pointer->downPosition().value_or(position);
        if (tool == AnnotationTool::select)
            _onVideoSelectDragStart(down);
        else if (drawsByDrag(tool))
            _onVideoPanStart(down);
    }
    if (tool == AnnotationTool::select)
        _onVideoSelectDragUpdate(position);
    else if (drawsByDrag(tool))
        _onVideoPanUpdate(position);
}

void DicomViewerWidgetState::_onVideoAnnotationPointerUp(qint64 pointer, QPointF position)
{
    using PointerTracking::Step;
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

void DicomViewerWidgetState::_onVideoAnnotationPointerCancel(qint64 pointer)
{
    // The shape or marquee in progress goes; a move made so far stays.
    if (m_pointer->cancel(pointer) == PointerTracking::Step::cancelled) _cancelAnnotationGesture();
}

void DicomViewerWidgetState::_onVideoPanStart(QPointF position)
{
    if (!_model->annotationMode) return;
    const QPointF p = _screenToVideoNormalized(position);
    setState([&] {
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
        _holdTap([this, p] {
            if (_model->annotationMode && _model->currentTool == AnnotationTool::text) _showVideoTextAnnotationDialog(p);
        });
        break;
    // The third tap commits the angle, which schedules the save.
    case AnnotationTool::angle: _onAngleTapAt(p); break;
    case AnnotationTool::select: _videoSelectAtPoint(p); break;
    default: break;
    }
}

void DicomViewerWidgetState::_videoSelectAtPoint(QPointF point)
{
    setState([&] { VideoGeometry::selectAtPoint(_drawnPaths, _selectedIndices, point, _videoBoxSize); });
}

void DicomViewerWidgetState::_onVideoSelectDragStart(QPointF position)
{
    const QPointF p = _screenToVideoNormalized(position);
    setState([&] {
        _marqueeStart.reset();
        _marqueeEnd.reset();
        const VideoGeometry::Grab grab = VideoGeometry::selectDragStart(_drawnPaths, _selectedIndices, p);
        _activeDragAnnotation = grab.annotation;
        _activeHandleIndex = grab.point;
        if (grab.marquee()) {
            _marqueeStart = p;
            _marqueeEnd = p;
        } else {
            _lastDragPoint = p;
        }
    });
}

void DicomViewerWidgetState::_onVideoSelectDragUpdate(QPointF position)
{
    const QPointF q = _screenToVideoNormalized(position);
    if (_activeDragAnnotation >= 0 && _activeDragAnnotation < _drawnPaths.size() && _drawnPaths[_activeDragAnnotation]) {
        setState([&] {
            VideoGeometry::moveGrabbed(*_drawnPaths[_activeDragAnnotation], _activeHandleIndex, q - _lastDragPoint);
            _lastDragPoint = q;
        });
        _scheduleAnnotationSave();
        return;
    }
    if (_marqueeStart) setState([&] { _marqueeEnd = q; });
}

void DicomViewerWidgetState::_onVideoSelectDragEnd()
{
    setState([&] {
        if (_marqueeStart && _marqueeEnd)
            _selectedIndices = VideoGeometry::marqueeSelection(_drawnPaths, QRectF(*_marqueeStart, *_marqueeEnd));
        _marqueeStart.reset();
        _marqueeEnd.reset();
        _activeDragAnnotation = -1;
        _activeHandleIndex = -1;
    });
}

QCoro::Task<void> DicomViewerWidgetState::_showVideoTextAnnotationDialog(QPointF point)
{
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
    field->setFocus();

    const int result = co_await showDialog(dialog);
    const QString text = field ? field->text() : QString();
    if (dialog) dialog->deleteLater();
    // Only onto the video it was asked for, on a page still shown; spaces count as text.
    if (!self || m_disposed || m_openGeneration != open || result != QDialog::Accepted || text.isEmpty()) co_return;
    setState([&] {
        const double stroke = _model->strokeWidth;
        DrawnPathPtr mark =
            makeDrawnPath(AnnotationTool::text, _model->annotationColor, stroke, text, textSizePerStroke * stroke);
        mark->points << point;
        _commitNewAnnotation(std::move(mark));
    });
}
