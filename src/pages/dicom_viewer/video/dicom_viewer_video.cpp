// A playing video: its surface in the viewer area, the player's buttons,
// a player that fails while playing, and the annotations drawn over the
// video box. Video annotations are the file's ordinary marks with points
// in fractions of the box; they show over every frame.

#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/image/open_rules.h"
#include "pages/dicom_viewer/kit/pointer_tracking.h"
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
        m_annotations->_endAnnotationGesture();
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
    model.painter.paths = m_annotations->layer().paths();
    model.painter.currentPath = m_annotations->layer().currentPath();
    if (m.annotationMode) {
        model.painter.selectedIndices = m_annotations->layer().selection();
        model.painter.marqueeRect = m_annotations->layer().marqueeRect();
    }
    model.painterShown = !m_annotations->layer().paths().isEmpty() || m_annotations->layer().currentPath();
    m_video.surface->setModel(std::move(model));

    VideoBox *box = m_video.surface->box;
    if (m.annotationMode && !box->listening())
        box->setPointerListener(VideoBox::Pointer{
            [this](qint64 id, QPointF pos) { m_videoAnnotations->_onVideoAnnotationPointerDown(id, pos); },
            [this](qint64 id, QPointF pos) { m_videoAnnotations->_onVideoAnnotationPointerMove(id, pos); },
            [this](qint64 id, QPointF pos) { m_videoAnnotations->_onVideoAnnotationPointerUp(id, pos); },
            [this](qint64 id) { m_videoAnnotations->_onVideoAnnotationPointerCancel(id); }});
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
    } else if (m_annotations->layer().isDirty()) {
        m_annotations->layer().stopSave();
        m_annotations->_saveAnnotationsNow();
    }
}
