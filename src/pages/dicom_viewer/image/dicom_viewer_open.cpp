// Opening a file: its info text, the road it takes (presentation state,
// video, image), frames at the active window, the frame cache, the fall-back
// to a file of the series that renders, and the thumbnails.
//
// Opens can overlap: each takes a generation and, after every await, stops
// without touching anything when the page is gone or a newer open began.
// Only the newest frame request of the file on screen is shown.

#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "pages/dicom_viewer/image/open_rules.h"
#include "pages/dicom_viewer/kit/thumbnail_strip.h"
#include "pages/dicom_viewer/video/video_controller.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "shell/frame_image.h"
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

QString errorText(const std::exception &error)
{
    if (dynamic_cast<const PixelBufferError *>(&error))
        return QStringLiteral("Exception: ") + QString::fromUtf8(error.what());
    return QString::fromUtf8(error.what());
}

}  // namespace

std::pair<double, double> DicomViewerWidgetState::_requestWindow() const
{
    if (_model->customWindow) return {_model->windowCenter, _model->windowWidth};
    return {0.0, 0.0};
}

void DicomViewerWidgetState::_clearFrameCache()
{
    _frameCache.clear();
    ++m_cacheEpoch;
}

QImage DicomViewerWidgetState::_convertRgbaToImage(const QByteArray &bytes, qint64 width, qint64 height) const
{
    return convertRgbaToImage(bytes, width, height);
}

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
    if (!_model->sopInstanceUid || _model->sopInstanceUid->isEmpty()) m_annotations->layer().setDirty(false);

    const quint64 open = ++m_openGeneration;
    const auto current = [&] { return self && !self->m_disposed && self->m_openGeneration == open; };

    setState([&] {
        _model->isLoading = true;
        _model->currentFilePath = path;
        _model->currentImage.reset();
        _model->isVideo = false;
        m_annotations->layer().paths().clear();
        m_annotations->layer().redoStack().clear();
        m_annotations->layer().selection().clear();
        // A gesture on the last image must not go on over this one.
        m_annotations->_endAnnotationGesture();
        _annotationSource.reset();
        _localPaths.clear();
        _gspsPaths.clear();
        _localSavedAt.reset();
        _gspsCreatedAt.reset();
    });
    _disposeVideo();
    _clearFrameCache();
    _frameThumbnails.clear();

    try {
        const QString info = co_await _fileInfo(path);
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
            co_await _handleGspsFile(path);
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
                if (!_videoController && _model->isVideo)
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

        const FrameOutcome shown = co_await _showFrame(path, 0);
        if (!current()) co_return;
        // The request's own failure has ended the open with its text.
        if (shown == FrameOutcome::threw) co_return;

        if (shown == FrameOutcome::failed && allowAutoSwitch && _model->seriesFiles.size() > 1) {
            const qint64 here = _model->seriesFiles.indexOf(path);
            if (here >= 0) {
                const std::optional<qint64> other = co_await _findRenderableInstanceIndex(autoSwitchDirection, here);
                if (!current()) co_return;
                if (other && *other != here) {
                    _model->seriesIndex = *other;
                    co_await _loadDicomFile(_model->seriesFiles.at(*other), false, autoSwitchDirection);
                    co_return;
                }
            }
        }

        if (frames > 1) _loadThumbnails(path, frames);
        // Offered whatever frame 0 did: a frame request overtaken by a slider
        // move must not lose the offer, and a frame the decoder refuses may
        // still build.
        if (frames > 2 && !_model->volumeId) _tryBuildMprVolume(QStringList{path});
        co_await _loadAnnotationsWithDualSource(path);
        if (!current()) co_return;

        // Frame 0 overtaken by a newer request of this file: that request's
        // failure, if it failed, is what the page shows.
        const bool failed = shown == FrameOutcome::failed || (shown == FrameOutcome::dropped && m_frameFailure);
        setState([&] {
            if (!failed)
                _model->dicomInfo = info;
            else
                _model->dicomInfo =
                    m_frameFailure.value_or(QStringLiteral("Image preview unavailable")) + OpenRules::infoSeparator + info;
            _model->isLoading = false;
        });
    } catch (const std::exception &error) {
        if (!current()) co_return;
        const QString text = errorText(error);
        setState([&] {
            _model->dicomInfo = QStringLiteral("Error: ") + text;
            _model->currentImage.reset();
            _model->isLoading = false;
        });
    }
}

QCoro::Task<bool> DicomViewerWidgetState::_loadFrame(QString path, qint64 frameIndex)
{
    QPointer<DicomViewerWidgetState> self(this);
    const FrameOutcome outcome = co_await _showFrame(path, frameIndex);
    co_return self && outcome == FrameOutcome::shown;
}

QCoro::Task<DicomViewerWidgetState::FrameOutcome> DicomViewerWidgetState::_showFrame(QString path, qint64 frameIndex)
{
    QPointer<DicomViewerWidgetState> self(this);
    const quint64 request = ++m_frameRequest;
    m_frameFailure.reset();
    const auto [centre, width] = _requestWindow();
    QVariantMap reply;
    std::optional<QString> thrown;
    try {
        reply = co_await _frameReply(path, frameIndex, centre, width);
    } catch (const std::exception &error) {
        // A malformed reply or a missing plug-in: the steps that start this
        // are detached, so the text is shown here or nowhere.
        thrown = QStringLiteral("Error: ") + errorText(error);
    }
    // A slider drag answers out of order: only the newest request of the
    // file on screen counts.
    if (!self || m_disposed || m_frameRequest != request || _model->currentFilePath != path)
        co_return FrameOutcome::dropped;
    if (thrown) {
        m_frameFailure = thrown;
        setState([&] {
            _model->dicomInfo = m_frameFailure;
            _model->currentImage.reset();
            _model->isLoading = false;
        });
        co_return FrameOutcome::threw;
    }

    if (reply.contains(QStringLiteral("error"))) {
        const QVariant error = reply.value(QStringLiteral("error"));
        const QString text = error.typeId() == QMetaType::QString ? error.toString() : QStringLiteral("Unknown error");
        m_frameFailure = QStringLiteral("Image extraction failed:\n") + text;
        setState([&] {
            _model->dicomInfo = m_frameFailure;
            _model->currentImage.reset();
            _model->isLoading = false;
        });
        co_return FrameOutcome::failed;
    }
    const qint64 total = reply.value(QStringLiteral("totalFrames")).value<qint64>();
    if (total > 0) _model->totalFrames = total;
    const QVariant samples = reply.value(QStringLiteral("samplesPerPixel"));
    _model->isMonochrome = samples.isNull() || samples.value<qint64>() == 1;
    if (!_model->isMonochrome) _model->wlMode = false;
    try {
        QImage image = _convertRgbaToImage(reply.value(QStringLiteral("data")).toByteArray(),
                                           reply.value(QStringLiteral("width")).value<qint64>(),
                                           reply.value(QStringLiteral("height")).value<qint64>());
        setState([&] {
            _model->currentImage = std::move(image);
            _model->currentFrame = frameIndex;
        });
        co_return FrameOutcome::shown;
    } catch (const std::exception &error) {
        m_frameFailure = QStringLiteral("Error converting pixel data: ") + errorText(error);
        setState([&] {
            _model->currentImage.reset();
            _model->dicomInfo = m_frameFailure;
            _model->isLoading = false;
        });
        co_return FrameOutcome::failed;
    }
}

QCoro::Task<void> DicomViewerWidgetState::_awaitPrefetch(QString path)
{
    // The read under way is waited for rather than made twice. A timer
    // belongs to this coroutine alone, so nothing outlives a closed page.
    QPointer<DicomViewerWidgetState> self(this);
    while (self && !m_disposed && m_prefetching.contains(path)) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
}

QCoro::Task<QString> DicomViewerWidgetState::_fileInfo(QString path)
{
    QPointer<DicomViewerWidgetState> self(this);
    co_await _awaitPrefetch(path);
    if (!self || m_disposed) co_return QString();
    const auto found = m_prefetched.find(path);
    if (found != m_prefetched.end() && found->info) {
        const QString info = *std::exchange(found->info, std::nullopt);
        if (!found->frame) m_prefetched.erase(found);
        co_return info;
    }
    co_return co_await _bridge->loadDicomFile(path);
}

QCoro::Task<QVariantMap> DicomViewerWidgetState::_frameReply(QString path, qint64 frameIndex, double centre,
                                                              double width)
{
    const auto found = m_prefetched.find(path);
    if (frameIndex == 0 && found != m_prefetched.end() && found->frame &&
        found->window == std::pair<double, double>(centre, width)) {
        const QVariantMap reply = *found->frame;
        m_prefetched.erase(found);
        co_return reply;
    }
    co_return co_await _bridge->extractImage(path, frameIndex, centre, width);
}

void DicomViewerWidgetState::_prefetchSeriesAfter(qint64 index)
{
    constexpr qint64 ahead = 2;
    const qint64 n = _model->seriesFiles.size();
    QSet<QString> wanted;
    for (qint64 k = 1; k <= std::min(ahead, n - 1); ++k) wanted.insert(_model->seriesFiles.at((index + k) % n));
    // Only the next files are kept: a frame is a full-size decode.
    for (auto it = m_prefetched.begin(); it != m_prefetched.end();)
        it = wanted.contains(it.key()) ? std::next(it) : m_prefetched.erase(it);
    for (const QString &path : std::as_const(wanted))
        if (!m_prefetched.contains(path) && !m_prefetching.contains(path)) _prefetchFile(path, m_cineRun);
}

QCoro::Task<void> DicomViewerWidgetState::_prefetchFile(QString path, quint64 run)
{
    QPointer<DicomViewerWidgetState> self(this);
    m_prefetching.insert(path);
    const auto [centre, width] = _requestWindow();
    Prefetched ahead;
    ahead.window = {centre, width};
    try {
        // Both at once: the plug-in answers from its worker threads.
        QCoro::Task<QString> info = _bridge->loadDicomFile(path);
        QCoro::Task<QVariantMap> frame = _bridge->extractImage(path, 0, centre, width);
        ahead.info = co_await std::move(info);
        ahead.frame = co_await std::move(frame);
    } catch (const std::exception &) {
        // The step asks again and shows what goes wrong.
        ahead = {};
    }
    if (!self || m_disposed) co_return;
    m_prefetching.remove(path);
    // A file is no image's when its info failed; a stopped cine keeps nothing.
    if (run == m_cineRun && ahead.info && !ahead.info->startsWith(QStringLiteral("Error: ")))
        m_prefetched.insert(path, std::move(ahead));
}

QCoro::Task<void> DicomViewerWidgetState::_loadFrameCached(QString path, qint64 frameIndex)
{
    QPointer<DicomViewerWidgetState> self(this);
    if (_frameCache.contains(frameIndex)) {
        setState([&] {
            _model->currentImage = _frameCache.value(frameIndex);
            _model->currentFrame = frameIndex;
        });
    } else {
        const quint64 epoch = m_cacheEpoch;
        const FrameOutcome outcome = co_await _showFrame(path, frameIndex);
        if (!self || m_disposed) co_return;
        // A frame made at a window that has changed meanwhile is not kept.
        if (outcome == FrameOutcome::shown && epoch == m_cacheEpoch && _model->currentImage)
            _frameCache.insert(frameIndex, *_model->currentImage, _model->currentFrame);
    }
    const qint64 total = std::max<qint64>(1, _model->totalFrames);
    _preloadFrame(path, (frameIndex + 1) % total);
}

QCoro::Task<void> DicomViewerWidgetState::_preloadFrame(QString path, qint64 frameIndex)
{
    if (_frameCache.contains(frameIndex)) co_return;
    QPointer<DicomViewerWidgetState> self(this);
    const quint64 epoch = m_cacheEpoch;
    const auto [centre, width] = _requestWindow();
    QVariantMap reply;
    try {
        reply = co_await _bridge->extractImage(path, frameIndex, centre, width);
    } catch (const std::exception &) {
        // Silent like any preload failure: the frame's own step shows it.
        co_return;
    }
    if (!self || m_disposed || epoch != m_cacheEpoch || _model->currentFilePath != path) co_return;
    if (reply.contains(QStringLiteral("error"))) co_return;
    try {
        _frameCache.insert(frameIndex,
                           _convertRgbaToImage(reply.value(QStringLiteral("data")).toByteArray(),
                                               reply.value(QStringLiteral("width")).value<qint64>(),
                                               reply.value(QStringLiteral("height")).value<qint64>()),
                           _model->currentFrame);
    } catch (const std::exception &) {
        // A preload that cannot be decoded is dropped; the frame decodes when shown.
    }
}

QCoro::Task<std::optional<qint64>> DicomViewerWidgetState::_findRenderableInstanceIndex(qint64 direction,
                                                                                       qint64 fromIndex)
{
    QPointer<DicomViewerWidgetState> self(this);
    const QStringList files = _model->seriesFiles;
    const qint64 n = files.size();
    if (n <= 1) co_return std::nullopt;
    const qint64 step = direction < 0 ? -1 : 1;
    for (qint64 k = 1; k < n; ++k) {
        const qint64 candidate = (((fromIndex + step * k) % n) + n) % n;
        const QVariantMap reply = co_await _bridge->extractImage(files.at(candidate), 0, 0.0, 0.0);
        if (!self || m_disposed) co_return std::nullopt;
        if (!reply.contains(QStringLiteral("error"))) co_return candidate;
    }
    co_return std::nullopt;
}

void DicomViewerWidgetState::_loadThumbnails(QString path, qint64 frameCount)
{
    _frameThumbnails.clear();
    _runThumbnails(std::move(path), frameCount);
}

QCoro::Task<void> DicomViewerWidgetState::_runThumbnails(QString path, qint64 frameCount)
{
    QPointer<DicomViewerWidgetState> self(this);
    const quint64 open = m_openGeneration;
    const auto onFile = [&] {
        return self && !self->m_disposed && self->m_openGeneration == open && self->_model->currentFilePath == path;
    };
    for (const qint64 index : OpenRules::sampleIndices(frameCount)) {
        if (!onFile()) co_return;
        if (_frameThumbnails.contains(index)) continue;
        const QVariantMap reply = co_await _bridge->extractImage(path, index, 0.0, 0.0);
        if (!onFile()) co_return;
        if (reply.contains(QStringLiteral("error"))) continue;
        try {
            // Only the tile's size is kept; a full frame per tile would add up to gigabytes.
            _frameThumbnails.insert(index, ThumbnailStrips::keptImage(_convertRgbaToImage(
                                               reply.value(QStringLiteral("data")).toByteArray(),
                                               reply.value(QStringLiteral("width")).value<qint64>(),
                                               reply.value(QStringLiteral("height")).value<qint64>())));
            build();
        } catch (const std::exception &) {
            // The strip simply lacks this thumbnail.
        }
    }
    if (self && !m_disposed) build();
}

void DicomViewerWidgetState::_loadSeriesThumbnails()
{
    _seriesThumbnails.clear();
    if (_model->seriesFiles.size() <= 1) return;
    _runSeriesThumbnails();
}

QCoro::Task<void> DicomViewerWidgetState::_runSeriesThumbnails()
{
    QPointer<DicomViewerWidgetState> self(this);
    const QStringList files = _model->seriesFiles;
    const auto sameSeries = [&] {
        return self && !self->m_disposed && self->_model->seriesFiles.size() == files.size() &&
               self->_model->seriesFiles.first() == files.first();
    };
    for (const qint64 index : OpenRules::sampleIndices(files.size())) {
        if (!sameSeries()) co_return;
        if (_seriesThumbnails.contains(index)) continue;
        const QVariantMap reply = co_await _bridge->extractImage(files.at(index), 0, 0.0, 0.0);
        if (!sameSeries()) co_return;
        if (reply.contains(QStringLiteral("error"))) continue;
        try {
            _seriesThumbnails.insert(index, ThumbnailStrips::keptImage(_convertRgbaToImage(
                                                reply.value(QStringLiteral("data")).toByteArray(),
                                                reply.value(QStringLiteral("width")).value<qint64>(),
                                                reply.value(QStringLiteral("height")).value<qint64>())));
            build();
        } catch (const std::exception &) {
        }
    }
    if (self && !m_disposed) build();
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
    _noteExtractedVideo(path, output);
    // The player loops the extracted file; it counts as started once the
    // media has loaded. An error, or no load within the time-out, fails.
    std::unique_ptr<VideoController> player = VideoController::create();
    m_video.pending = player.get();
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
        if (m_video.pending == player.get()) m_video.pending = nullptr;
        player.reset();
        setState([&] {
            _model->isVideo = true;
            _model->dicomInfo = QStringLiteral("Playback failed: ") + *failure;
        });
        co_return;
    }
    player->play();
    setState([&] {
        _adoptVideoPlayer(std::move(player));
        _model->isVideo = true;
        _model->videoMimeType = reply->value(QStringLiteral("mimeType")).toString();
    });
    co_await _loadAnnotationsWithDualSource(path);
}
