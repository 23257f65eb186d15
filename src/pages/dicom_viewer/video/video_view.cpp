/*
 * Runs the video side of an open. _extractAndPlayVideo has the bridge write the video out of the
 * DICOM file into the temporary folder, creates a player, and waits up to 10 s for it to load
 * before adopting it and updating the model inside setState. The player is remembered as pending
 * while it loads, so _disposeVideo or a newer open can stop it. After adoption, the player's
 * failure signal arrives queued, drops the player and puts the reason into the info text.
 * _buildVideoSurface creates the surface once in the hooks' place and refreshes its model from the
 * viewer model and marks on every call; play, pause and replay do nothing in annotation mode.
 */
#include "pages/dicom_viewer/video/video_view.h"

#include "pages/dicom_viewer/export/export_logic.h"
#include "pages/dicom_viewer/image/open_rules.h"
#include "pages/dicom_viewer/kit/dicom_viewer_model.h"
#include "pages/dicom_viewer/kit/viewer_context.h"
#include "pages/dicom_viewer/video/video_controller.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "services/standard_folders.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QElapsedTimer>
#include <QLayout>
#include <QPointer>
#include <QUrl>
#include <QWidget>

namespace {
constexpr qint64 videoLoadTimeoutMs = 10000;
}  // namespace

VideoView::VideoView(const ViewerContext &context, Hooks hooks, QObject *parent)
    : QObject(parent), m_context(context), m_hooks(std::move(hooks))
{
}

VideoView::~VideoView() = default;

void VideoView::_disposeVideo()
{
    // A player still loading for an earlier open stops now; its open ends.
    if (m_video.pending) m_video.pending->dispose();
    // Cleared before the owned player is released, so no pointer to a disposed pending player is
    // left behind.
    m_video.pending = nullptr;
    _videoController.reset();
}

QCoro::Task<bool> VideoView::_extractAndPlayVideo(QString path)
{
    QPointer<VideoView> self(this);
    const ViewerContext &context = m_context;
    const quint64 open = context.openGeneration();
    // Captured by reference into the coroutine frame; false once the view is gone, the page is
    // hidden or another open has started.
    const auto current = [&] { return self && context.pageShown() && context.openGeneration() == open; };
    DicomViewerModel &m = context.m();
    // In the temporary folder itself, joined with "/" on every platform.
    // The name the video export looks for.
    const QString output = QDir(StandardFolders::temporary()).filePath(ExportLogic::videoFileName(path));
    const std::optional<QVariantMap> reply = co_await context.bridge->extractVideo(path, output);
    // Re-checked after each suspension, because the world may have moved on while extraction ran.
    if (!current()) co_return false;
    // An empty reply marks the page as video anyway, so the failure text is shown in the video
    // state.
    if (!reply) {
        context.setState([&] {
            m.isVideo = true;
            m.dicomInfo = QStringLiteral("Video extraction failed.");
        });
        co_return false;
    }
    Q_EMIT videoExtracted(path, output);
    // The player loops the extracted file; it counts as started once the
    // media has loaded. An error, or no load within the time-out, fails.
    std::unique_ptr<VideoController> player = VideoController::create();
    // Registered as pending before initialise, so _disposeVideo can stop it during the wait below.
    setPendingPlayer(player.get());
    player->setLooping(true);
    player->initialise(QUrl::fromLocalFile(reply->value(QStringLiteral("outputPath")).toString()));
    QElapsedTimer waited;
    waited.start();
    std::optional<QString> failure;
    // Each wake re-reads the status, because statusChanged also fires for steps short of ready.
    // Example: after 7200 ms the next wait lasts at most 2800 ms.
    while (player->status() != VideoController::Status::ready) {
        if (player->status() == VideoController::Status::failed) {
            failure = player->errorText();
            break;
        }
        const qint64 left = videoLoadTimeoutMs - waited.elapsed();
        if (left <= 0) {
            failure = QStringLiteral("the media did not load within 10 s");
            break;
        }
        // Resumes on the next statusChanged or when the remaining time runs out, whichever comes
        // first.
        co_await qCoro(player.get(), &VideoController::statusChanged, std::chrono::milliseconds(left));
        // A player whose open was superseded or whose page closed goes with
        // this coroutine, never shown.
        if (!current()) co_return false;
    }
    if (failure) {
        // Cleared only while it still names this player, so a newer pending player is left alone.
        if (pendingPlayer() == player.get()) setPendingPlayer(nullptr);
        player.reset();
        context.setState([&] {
            m.isVideo = true;
            m.dicomInfo = QStringLiteral("Playback failed: ") + *failure;
        });
        co_return false;
    }
    player->play();
    context.setState([&] {
        // Adopted inside setState, so the player swap and the model flags land in one state
        // update.
        _adoptVideoPlayer(std::move(player));
        m.isVideo = true;
        m.videoMimeType = reply->value(QStringLiteral("mimeType")).toString();
    });
    co_return true;
}

void VideoView::_adoptVideoPlayer(std::unique_ptr<VideoController> player)
{
    // The player is owned now, so it is no longer pending.
    m_video.pending = nullptr;
    VideoController *raw = player.get();
    // Queued: the player is let go outside its own signal.
    connect(raw, &VideoController::failed, this,
            [this, raw](const QString &reason) { _onVideoFailed(raw, reason); }, Qt::QueuedConnection);
    _videoController = std::move(player);
}

void VideoView::_onVideoFailed(VideoController *player, QString reason)
{
    // Compares the raw pointer only, so failures from a player already replaced or released are
    // ignored without being dereferenced.
    if (!m_context.pageShown() || !player || _videoController.get() != player) return;
    DicomViewerModel &m = m_context.m();
    m_context.setState([&] {
        // Emitted before the reset, while the player still exists.
        Q_EMIT playerLost();
        _videoController.reset();
        QString text = QStringLiteral("Playback failed: ") + reason;
        // The open's own end adds the info text when it has not yet.
        if (!m.isLoading && m.dicomInfo) text += OpenRules::infoSeparator + *m.dicomInfo;
        m.dicomInfo = text;
    });
}

void VideoView::_buildVideoSurface()
{
    if (!m_video.surface) {
        // No surface is built without a player.
        if (!_videoController) return;
        QWidget *place = m_hooks.place();
        m_video.surface = new VideoSurface([this] { _replayVideo(); }, [this] { _toggleVideoPlayback(); }, place);
        // The hooks' place must already have a layout.
        place->layout()->addWidget(m_video.surface);
        // Stored after the layout pass that made it, as a later event.
        connect(m_video.surface->box, &VideoBox::sizeChanged, this,
                [this](QSizeF size) { _onVideoBoxLaidOut(size); }, Qt::QueuedConnection);
    }
    const DicomViewerModel &m = m_context.m();
    VideoSurface::Model model;
    model.controller = _videoController.get();
    model.annotating = m.annotationMode;
    model.painter = m_hooks.marks();
    // Outside annotation mode, selection and marquee are dropped so they are never drawn.
    if (!m.annotationMode) {
        model.painter.selectedIndices = {};
        model.painter.marqueeRect.reset();
    }
    // The painter is shown only when there is a finished path or one being drawn.
    model.painterShown = !model.painter.paths.isEmpty() || model.painter.currentPath;
    m_video.surface->setModel(std::move(model));

    VideoBox *box = m_video.surface->box;
    // The listener is set or cleared only when the mode changes, so rebuilding does not reset a
    // pointer that is still being followed.
    if (m.annotationMode && !box->listening())
        box->setPointerListener(m_hooks.pointer());
    else if (!m.annotationMode && box->listening())
        box->setPointerListener(std::nullopt);
}

void VideoView::_onVideoBoxLaidOut(QSizeF size)
{
    // Repeated sizes are ignored, so only a real change goes through setState.
    if (!m_context.pageShown() || size == _videoBoxSize) return;
    m_context.setState([&] { _videoBoxSize = size; });
}

void VideoView::_replayVideo()
{
    if (m_context.m().annotationMode || !_videoController) return;
    // Only seeks to the start; whether it plays stays as it was.
    _videoController->seekTo(0);
}

void VideoView::_toggleVideoPlayback()
{
    if (m_context.m().annotationMode || !_videoController) return;
    m_context.setState([&] {
        // Chooses by the current playing state.
        if (_videoController->isPlaying())
            _videoController->pause();
        else
            _videoController->play();
    });
}

void VideoView::_onVideoAnnotationModeChanged()
{
    const DicomViewerModel &m = m_context.m();
    if (!m.isVideo || !_videoController) return;
    if (m.annotationMode) {
        // Entering annotation mode pauses the picture; leaving it saves marks that are not yet
        // saved.
        m_context.setState([&] { _videoController->pause(); });
    } else if (m_hooks.marksUnsaved()) {
        m_hooks.saveMarksNow();
    }
}
