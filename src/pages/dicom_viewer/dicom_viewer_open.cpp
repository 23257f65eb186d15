// Opening a file, which the page runs across its areas: its info text, the
// road it takes (presentation state, video, image), frame 0 by the image
// area, the fall-back to a file of the series that renders, the offer to
// build a volume and the file's marks.
//
// Opens can overlap: each takes a generation and, after every await, stops
// without touching anything when the page is gone or a newer open began.

#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/annotations/annotation_layer.h"
#include "pages/dicom_viewer/export/export_logic.h"
#include "pages/dicom_viewer/mpr/mpr_annotations.h"
#include "pages/dicom_viewer/image/image_controller.h"
#include "pages/dicom_viewer/export/viewer_export.h"
#include "pages/dicom_viewer/image/open_rules.h"
#include "pages/dicom_viewer/mpr/mpr_controller.h"
#include "pages/dicom_viewer/persistence/annotation_persistence.h"
#include "pages/dicom_viewer/image/cine_controller.h"
#include "pages/dicom_viewer/video/video_controller.h"
#include "pages/dicom_viewer/video/video_view.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "services/standard_folders.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QUrl>

#include <exception>

namespace {
constexpr const char *mrWindowName = "MR Brain Wide";
constexpr double mrWindowCenter = 900;
constexpr double mrWindowWidth = 2200;
constexpr qint64 videoLoadTimeoutMs = 10000;

}  // namespace

QCoro::Task<void> DicomViewerWidgetState::_loadDicomFile(QString path, bool allowAutoSwitch,
                                                        qint64 autoSwitchDirection)
{
    QPointer<DicomViewerWidgetState> self(this);

    // The previous image's pending marks go first. Its timer goes too, or
    // it would fire mid-open and store the next image's empty list under
    // the next image's UID; an image without a UID can never be saved.
    // The save belongs to the previous open, so it comes before this one's generation.
    if (m_annotations->layer().isDirty() && _model->sopInstanceUid) m_annotations->_saveAnnotationsNow();
    m_annotations->layer().stopSave();
    // The next image starts clean whatever the store answers: a refusal
    // that comes back before this open's generation (the store's worker was
    // quicker than the await) marks the marks that are about to go.
    m_annotations->layer().setDirty(false);

    const quint64 open = ++m_openGeneration;
    const auto current = [&] { return self && !self->m_disposed && self->m_openGeneration == open; };
    // Whichever way this open ends, what waited for the first one starts.
    struct AfterOpen {
        QPointer<DicomViewerWidgetState> page;
        ~AfterOpen()
        {
            if (page) page->_runAfterFirstOpen();
        }
    } const afterOpen{self};

    // Asked before the page rebuilds: the plug-in reads the file meanwhile.
    QCoro::Task<QString> infoRead = image()._fileInfo(path);
    setState([&] {
        _model->isLoading = true;
        _model->currentFilePath = path;
        _model->currentImage.reset();
        _model->isVideo = false;
        _resetAnnotationsForOpen();
        m_persistence->resetForOpen();
    });
    m_videoView->_disposeVideo();
    image().resetForOpen();

    try {
        const QString info = co_await std::move(infoRead);
        if (!current()) co_return;
        const std::optional<QString> transferSyntax = OpenRules::infoValue(info, QStringLiteral("TransferSyntaxUID"));
        const QString sopClass = OpenRules::infoValue(info, QStringLiteral("SOPClassUID")).value_or(QString());
        const QString modality = OpenRules::infoValue(info, QStringLiteral("Modality")).value_or(QString()).toUpper();
        _model->modality = modality;
        _model->volumePreset = OpenRules::volumePresetFor(modality, _model->volumePreset);
        if (modality == QStringLiteral("MR") && !_model->customWindow) {
            _model->windowCenter = mrWindowCenter;
            _model->windowWidth = mrWindowWidth;
            _model->customWindow = true;
            _model->wlPresetName = QString::fromLatin1(mrWindowName);
        }

        if (sopClass == OpenRules::presentationStateClass) {
            // Opens the image it refers to, or says why not; meanwhile no
            // image's marks may be saved under the last image's UID.
            _model->sopInstanceUid.reset();
            co_await m_persistence->_handleGspsFile(path);
            co_return;
        }

        const bool video = OpenRules::playsAsVideo(sopClass, transferSyntax);
        _model->sopInstanceUid = OpenRules::infoValue(info, QStringLiteral("SOPInstanceUID"));
        _model->studyInstanceUid = OpenRules::infoValue(info, QStringLiteral("StudyInstanceUID"));
        // A volume built before the first file's info waits for its UID.
        if (_model->volumeId && m_mprAnnotations->markersPending()) m_mprAnnotations->_loadMprAnnotatedSliceSet();

        if (video) {
            _model->wlMode = false;
            co_await _extractAndPlayVideo(path);
            if (!current()) co_return;
            setState([&] {
                if (!m_videoView->_videoController && _model->isVideo)
                    _model->dicomInfo = _model->dicomInfo.value_or(QString()) + OpenRules::infoSeparator + info;
                else
                    _model->dicomInfo = info;
                _model->isLoading = false;
            });
            co_return;
        }

        const qint64 frames = OpenRules::frameCountOf(info);
        _model->currentFrame = 0;
        _model->totalFrames = frames;
        const OpenRules::Spacing spacing = OpenRules::pixelSpacingOf(info);
        _model->pixelSpacingRow = spacing.row;
        _model->pixelSpacingCol = spacing.col;

        const ImageController::FrameOutcome shown = co_await image()._showFrame(path, 0);
        if (!current()) co_return;
        // The request's own failure has ended the open with its text.
        if (shown == ImageController::FrameOutcome::threw) co_return;

        if (shown == ImageController::FrameOutcome::failed && allowAutoSwitch && _model->seriesFiles.size() > 1) {
            const qint64 here = _model->seriesFiles.indexOf(path);
            if (here >= 0) {
                const std::optional<qint64> other =
                    co_await image()._findRenderableInstanceIndex(autoSwitchDirection, here);
                if (!current()) co_return;
                if (other && *other != here) {
                    _model->seriesIndex = *other;
                    co_await _loadDicomFile(_model->seriesFiles.at(*other), false, autoSwitchDirection);
                    co_return;
                }
            }
        }

        if (frames > 1) image()._loadThumbnails(path, frames);
        // Offered whatever frame 0 did: a frame request overtaken by a slider
        // move must not lose the offer, and a frame the decoder refuses may
        // still build.
        // The series' own volume, still to come, is the one to build.
        const bool seriesVolumeDue = m_afterFirstOpen && _model->seriesFiles.size() > 2;
        if (frames > 2 && !_model->volumeId && !seriesVolumeDue) mpr()._tryBuildMprVolume(QStringList{path});
        co_await m_persistence->_loadAnnotationsWithDualSource(path);
        if (!current()) co_return;

        // Frame 0 overtaken by a newer request of this file: that request's
        // failure, if it failed, is what the page shows.
        const bool failed = shown == ImageController::FrameOutcome::failed ||
                            (shown == ImageController::FrameOutcome::dropped && image().frameFailure());
        setState([&] {
            if (!failed)
                _model->dicomInfo = info;
            else
                _model->dicomInfo = image().frameFailure().value_or(QStringLiteral("Image preview unavailable")) +
                                    OpenRules::infoSeparator + info;
            _model->isLoading = false;
        });
    } catch (const std::exception &error) {
        if (!current()) co_return;
        const QString text = ImageController::errorText(error);
        setState([&] {
            _model->dicomInfo = QStringLiteral("Error: ") + text;
            _model->currentImage.reset();
            _model->isLoading = false;
        });
    }
}

QCoro::Task<void> DicomViewerWidgetState::_extractAndPlayVideo(QString path)
{
    QPointer<DicomViewerWidgetState> self(this);
    const quint64 open = m_openGeneration;
    const auto current = [&] { return self && !self->m_disposed && self->m_openGeneration == open; };
    // In the temporary folder itself, joined with "/" on every platform.
    // The name the video export looks for.
    const QString output = QDir(StandardFolders::temporary()).filePath(ExportLogic::videoFileName(path));
    const std::optional<QVariantMap> reply = co_await _bridge->extractVideo(path, output);
    if (!current()) co_return;
    if (!reply) {
        setState([&] {
            _model->isVideo = true;
            _model->dicomInfo = QStringLiteral("Video extraction failed.");
        });
        co_return;
    }
    m_exporter->_noteExtractedVideo(path, output);
    // The player loops the extracted file; it counts as started once the
    // media has loaded. An error, or no load within the time-out, fails.
    std::unique_ptr<VideoController> player = VideoController::create();
    m_videoView->setPendingPlayer(player.get());
    player->setLooping(true);
    player->initialise(QUrl::fromLocalFile(reply->value(QStringLiteral("outputPath")).toString()));
    QElapsedTimer waited;
    waited.start();
    std::optional<QString> failure;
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
        co_await qCoro(player.get(), &VideoController::statusChanged, std::chrono::milliseconds(left));
        // A player whose open was superseded or whose page closed goes with
        // this coroutine, never shown.
        if (!current()) co_return;
    }
    if (failure) {
        if (m_videoView->pendingPlayer() == player.get()) m_videoView->setPendingPlayer(nullptr);
        player.reset();
        setState([&] {
            _model->isVideo = true;
            _model->dicomInfo = QStringLiteral("Playback failed: ") + *failure;
        });
        co_return;
    }
    player->play();
    setState([&] {
        m_videoView->_adoptVideoPlayer(std::move(player));
        _model->isVideo = true;
        _model->videoMimeType = reply->value(QStringLiteral("mimeType")).toString();
    });
    co_await m_persistence->_loadAnnotationsWithDualSource(path);
}

void DicomViewerWidgetState::_resetAnnotationsForOpen()
{
    m_annotations->layer().replaceMarks({});
    // A gesture on the last image must not go on over this one.
    m_annotations->_endAnnotationGesture();
}
