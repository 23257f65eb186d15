// Only the newest frame request of the file on screen is shown; every step
// after an await stops without touching anything once the page is gone.

#include "pages/dicom_viewer/image/image_controller.h"

#include "pages/dicom_viewer/image/frame_navigator.h"
#include "pages/dicom_viewer/image/open_rules.h"
#include "pages/dicom_viewer/kit/dicom_viewer_model.h"
#include "pages/dicom_viewer/kit/thumbnail_strip.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "shell/frame_image.h"

#include <QCoro/QCoroFuture>
#include <QLayout>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace {

// Frames are made ready on threads of their own: the plug-in's volume build
// fans out on the shared pool, and a step must not wait behind it.
QThreadPool *framePool()
{
    static QThreadPool *pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(2);
        return made;
    }();
    return pool;
}

}  // namespace

ImageController::ImageController(const ViewerContext &context, QObject *parent) : QObject(parent), m_context(context)
{
}

ImageController::~ImageController() = default;

QString ImageController::errorText(const std::exception &error)
{
    if (dynamic_cast<const PixelBufferError *>(&error))
        return QStringLiteral("Exception: ") + QString::fromUtf8(error.what());
    return QString::fromUtf8(error.what());
}

std::pair<double, double> ImageController::_requestWindow() const
{
    if (m().customWindow) return {m().windowCenter, m().windowWidth};
    return {0.0, 0.0};
}

void ImageController::_clearFrameCache()
{
    _frameCache.clear();
    ++m_cacheEpoch;
}

void ImageController::resetForOpen()
{
    _clearFrameCache();
    _frameThumbnails.clear();
}

void ImageController::fileKnown(const OpenRules::FileFacts &facts)
{
    m().currentFrame = 0;
    m().totalFrames = facts.frames;
    m().pixelSpacingRow = facts.spacing.row;
    m().pixelSpacingCol = facts.spacing.col;
}

void ImageController::clearPrefetched()
{
    m_prefetched.clear();
    ++m_readAheadRun;
}

void ImageController::dispose()
{
    _frameCache.clear();
    _frameThumbnails.clear();
    _seriesThumbnails.clear();
    // An open waiting on a read ahead sees the page gone and ends.
    for (const std::shared_ptr<QPromise<void>> &read : std::exchange(m_prefetching, {})) read->finish();
}

QCoro::Task<bool> ImageController::_loadFrame(QString path, qint64 frameIndex)
{
    QPointer<ImageController> self(this);
    const FrameOutcome outcome = co_await _showFrame(path, frameIndex);
    co_return self && outcome == FrameOutcome::shown;
}

QCoro::Task<ImageController::FrameOutcome> ImageController::_showFrame(QString path, qint64 frameIndex)
{
    QPointer<ImageController> self(this);
    const quint64 request = ++m_frameRequest;
    m_frameFailure.reset();
    const auto [centre, width] = _requestWindow();
    PreparedFrame frame;
    std::optional<QString> thrown;
    try {
        frame = co_await _frameReply(path, frameIndex, centre, width);
    } catch (const std::exception &error) {
        // A malformed reply or a missing plug-in: the steps that start this
        // are detached, so the text is shown here or nowhere.
        thrown = QStringLiteral("Error: ") + errorText(error);
    }
    // A slider drag answers out of order: only the newest request of the
    // file on screen counts.
    if (!self || !alive() || m_frameRequest != request || m().currentFilePath != path)
        co_return FrameOutcome::dropped;
    if (thrown) {
        m_frameFailure = thrown;
        m_context.setState([&] {
            m().dicomInfo = m_frameFailure;
            m().currentImage.reset();
            m().isLoading = false;
        });
        co_return FrameOutcome::threw;
    }

    const FrameReply &reply = frame.reply;
    if (reply.failed()) {
        m_frameFailure = QStringLiteral("Image extraction failed:\n") + *reply.error;
        m_context.setState([&] {
            m().dicomInfo = m_frameFailure;
            m().currentImage.reset();
            m().isLoading = false;
        });
        co_return FrameOutcome::failed;
    }
    if (reply.totalFrames > 0) m().totalFrames = reply.totalFrames;
    m().isMonochrome = reply.samplesPerPixel == 1;
    if (!m().isMonochrome) m().wlMode = false;
    if (frame.conversionError) {
        m_frameFailure = QStringLiteral("Error converting pixel data: ") + *frame.conversionError;
        m_context.setState([&] {
            m().currentImage.reset();
            m().dicomInfo = m_frameFailure;
            m().isLoading = false;
        });
        co_return FrameOutcome::failed;
    }
    m_context.setState([&] {
        m().currentImage = std::move(frame.image);
        m().currentFrame = frameIndex;
    });
    co_return FrameOutcome::shown;
}

QCoro::Task<ImageController::PreparedFrame> ImageController::_prepareFrame(QVariantMap answer)
{
    PreparedFrame frame;
    frame.reply = FrameReply::parse(answer);
    if (frame.reply.failed()) co_return frame;
    const QByteArray bytes = std::exchange(frame.reply.bytes, QByteArray());
    const qint64 width = frame.reply.width;
    const qint64 height = frame.reply.height;
    using Made = std::pair<QImage, std::optional<QString>>;
    const auto convert = [bytes, width, height]() -> Made {
        try {
            return {displayFrameImage(bytes, width, height), std::nullopt};
        } catch (const std::exception &error) {
            return {QImage(), errorText(error)};
        }
    };
    // Made before the await: g++ 12 destroys a closure made inside a
    // co_await expression twice.
    QFuture<Made> converting = QtConcurrent::run(framePool(), convert);
    const Made made = co_await converting;
    frame.image = made.first;
    frame.conversionError = made.second;
    co_return frame;
}

QCoro::Task<void> ImageController::_awaitPrefetch(QString path)
{
    // The read under way is waited for rather than made twice. Every read
    // ahead settles, and a closing page settles the ones still running.
    QPointer<ImageController> self(this);
    while (self && alive()) {
        const auto running = m_prefetching.constFind(path);
        if (running == m_prefetching.cend()) break;
        co_await running.value()->future();
    }
}

QCoro::Task<QString> ImageController::_fileInfo(QString path)
{
    co_return co_await m_context.bridge->loadDicomFile(path);
}

QCoro::Task<ImageController::PreparedFrame> ImageController::_frameReply(QString path, qint64 frameIndex, double centre,
                                                                         double width)
{
    // Frame 0 asked beside the header is waited for, not asked twice.
    if (frameIndex == 0 && m_prefetching.contains(path)) {
        QPointer<ImageController> self(this);
        co_await _awaitPrefetch(path);
        if (!self || !alive()) co_return PreparedFrame{};
    }
    const auto found = m_prefetched.find(path);
    if (frameIndex == 0 && found != m_prefetched.end()) {
        // Made at another window, it is of no use to anyone.
        PreparedFrame frame = *found;
        m_prefetched.erase(found);
        if (frame.window == std::pair<double, double>(centre, width)) co_return frame;
    }
    const QVariantMap answer = co_await m_context.bridge->extractImage(path, frameIndex, centre, width);
    PreparedFrame frame = co_await _prepareFrame(answer);
    frame.window = {centre, width};
    co_return frame;
}

QCoro::Task<std::optional<ImageController::PreparedFrame>> ImageController::_preparedFile(QString path,
                                                                                         std::function<bool()> wanted)
{
    QPointer<ImageController> self(this);
    const auto take = [&]() -> std::optional<PreparedFrame> {
        const auto found = m_prefetched.find(path);
        if (found == m_prefetched.end() || found->window != _requestWindow()) return std::nullopt;
        PreparedFrame frame = *found;
        m_prefetched.erase(found);
        return frame;
    };
    // The read under way, else one made now: the first step's file was not
    // read ahead, and a read of a stopped run keeps nothing.
    for (int tries = 0; tries < 2; ++tries) {
        co_await _awaitPrefetch(path);
        if (!self || !alive() || !wanted()) co_return std::nullopt;
        if (std::optional<PreparedFrame> frame = take()) co_return frame;
        if (tries == 0) _prefetchFile(path, m_readAheadRun);
    }
    co_return std::nullopt;
}

void ImageController::askFrameZero(const QString &path)
{
    if (!m_prefetching.contains(path) && !m_prefetched.contains(path)) _prefetchFile(path, m_readAheadRun);
}

qint64 ImageController::seriesReadAhead() const
{
    // A quarter of a second of play covers a step slowed by other work; the
    // read-ahead holds full frames, so the frame cache's budget bounds it.
    const double fps = m().cineFps > 0 ? m().cineFps : 1;
    const qint64 byRate = std::max<qint64>(2, qint64(std::ceil(fps / 4)));
    const qint64 frameBytes = m().currentImage ? m().currentImage->sizeInBytes() : 0;
    const qint64 byBudget = frameBytes > 0 ? _frameCache.budget() / frameBytes : byRate;
    return std::clamp<qint64>(std::min(byRate, byBudget), 1, std::max<qint64>(1, m().seriesFiles.size() - 1));
}

void ImageController::_prefetchSeriesAfter(qint64 index)
{
    const qint64 ahead = seriesReadAhead();
    const qint64 n = m().seriesFiles.size();
    QSet<QString> wanted;
    for (qint64 k = 1; k <= std::min(ahead, n - 1); ++k) wanted.insert(m().seriesFiles.at((index + k) % n));
    // Only the next files are kept: a frame is a full-size decode.
    for (auto it = m_prefetched.begin(); it != m_prefetched.end();)
        it = wanted.contains(it.key()) ? std::next(it) : m_prefetched.erase(it);
    // The nearest first: the pool takes requests in order.
    for (qint64 k = 1; k <= std::min(ahead, n - 1); ++k) {
        const QString &path = m().seriesFiles.at((index + k) % n);
        if (!m_prefetched.contains(path) && !m_prefetching.contains(path)) _prefetchFile(path, m_readAheadRun);
    }
}

QCoro::Task<void> ImageController::_prefetchFile(QString path, quint64 run)
{
    QPointer<ImageController> self(this);
    const auto settled = std::make_shared<QPromise<void>>();
    settled->start();
    m_prefetching.insert(path, settled);
    const auto [centre, width] = _requestWindow();
    std::optional<PreparedFrame> ahead;
    try {
        const QVariantMap answer = co_await m_context.bridge->extractImage(path, 0, centre, width);
        ahead = co_await _prepareFrame(answer);
        ahead->window = {centre, width};
    } catch (const std::exception &) {
        // The step opens the file and shows what goes wrong.
        ahead.reset();
    }
    if (!self || !alive()) {
        settled->finish();
        co_return;
    }
    m_prefetching.remove(path);
    // A stopped cine keeps nothing.
    if (run == m_readAheadRun && ahead) m_prefetched.insert(path, std::move(*ahead));
    settled->finish();
}

QCoro::Task<void> ImageController::_loadFrameCached(QString path, qint64 frameIndex)
{
    QPointer<ImageController> self(this);
    if (_frameCache.contains(frameIndex)) {
        m_context.setState([&] {
            m().currentImage = _frameCache.value(frameIndex);
            m().currentFrame = frameIndex;
        });
    } else {
        const quint64 epoch = m_cacheEpoch;
        const FrameOutcome outcome = co_await _showFrame(path, frameIndex);
        if (!self || !alive()) co_return;
        // A frame made at a window that has changed meanwhile is not kept.
        if (outcome == FrameOutcome::shown && epoch == m_cacheEpoch && m().currentImage)
            _frameCache.insert(frameIndex, *m().currentImage, m().currentFrame);
    }
    const qint64 total = std::max<qint64>(1, m().totalFrames);
    _preloadFrame(path, (frameIndex + 1) % total);
}

QCoro::Task<void> ImageController::_preloadFrame(QString path, qint64 frameIndex)
{
    if (_frameCache.contains(frameIndex)) co_return;
    QPointer<ImageController> self(this);
    const quint64 epoch = m_cacheEpoch;
    const auto [centre, width] = _requestWindow();
    PreparedFrame frame;
    try {
        const QVariantMap answer = co_await m_context.bridge->extractImage(path, frameIndex, centre, width);
        frame = co_await _prepareFrame(answer);
    } catch (const std::exception &) {
        // Silent like any preload failure: the frame's own step shows it.
        co_return;
    }
    if (!self || !alive() || epoch != m_cacheEpoch || m().currentFilePath != path) co_return;
    // A preload that cannot be decoded is dropped; the frame decodes when shown.
    if (frame.shows()) _frameCache.insert(frameIndex, frame.image, m().currentFrame);
}

QCoro::Task<std::optional<qint64>> ImageController::_findRenderableInstanceIndex(qint64 direction, qint64 fromIndex)
{
    QPointer<ImageController> self(this);
    const QStringList files = m().seriesFiles;
    const qint64 n = files.size();
    if (n <= 1) co_return std::nullopt;
    const qint64 step = direction < 0 ? -1 : 1;
    for (qint64 k = 1; k < n; ++k) {
        const qint64 candidate = (((fromIndex + step * k) % n) + n) % n;
        const QVariantMap reply = co_await m_context.bridge->extractImage(files.at(candidate), 0, 0.0, 0.0);
        if (!self || !alive()) co_return std::nullopt;
        if (!reply.contains(QStringLiteral("error"))) co_return candidate;
    }
    co_return std::nullopt;
}

void ImageController::_loadThumbnails(QString path, qint64 frameCount)
{
    _frameThumbnails.clear();
    _runThumbnails(std::move(path), frameCount);
}

QCoro::Task<void> ImageController::_runThumbnails(QString path, qint64 frameCount)
{
    QPointer<ImageController> self(this);
    const quint64 open = m_context.openGeneration();
    const auto onFile = [&] {
        return self && self->alive() && self->m_context.openGeneration() == open && self->m().currentFilePath == path;
    };
    for (const qint64 index : OpenRules::sampleIndices(frameCount)) {
        if (!onFile()) co_return;
        if (_frameThumbnails.contains(index)) continue;
        const QVariantMap answer = co_await m_context.bridge->extractImage(path, index, 0.0, 0.0);
        if (!onFile()) co_return;
        try {
            const FrameReply reply = FrameReply::parse(answer);
            if (reply.failed()) continue;
            // Only the tile's size is kept; a full frame per tile would add up to gigabytes.
            _frameThumbnails.insert(
                index, ThumbnailStrips::keptImage(convertRgbaToImage(reply.bytes, reply.width, reply.height)));
            m_context.rebuild();
        } catch (const std::exception &) {
            // The strip simply lacks this thumbnail.
        }
    }
    if (self && alive()) m_context.rebuild();
}

void ImageController::_loadSeriesThumbnails()
{
    _seriesThumbnails.clear();
    if (m().seriesFiles.size() <= 1) return;
    _runSeriesThumbnails();
}

QCoro::Task<void> ImageController::_runSeriesThumbnails()
{
    QPointer<ImageController> self(this);
    const QStringList files = m().seriesFiles;
    const auto sameSeries = [&] {
        return self && self->alive() && self->m().seriesFiles.size() == files.size() &&
               self->m().seriesFiles.first() == files.first();
    };
    for (const qint64 index : OpenRules::sampleIndices(files.size())) {
        if (!sameSeries()) co_return;
        if (_seriesThumbnails.contains(index)) continue;
        const QVariantMap answer = co_await m_context.bridge->extractImage(files.at(index), 0, 0.0, 0.0);
        if (!sameSeries()) co_return;
        try {
            const FrameReply reply = FrameReply::parse(answer);
            if (reply.failed()) continue;
            _seriesThumbnails.insert(
                index, ThumbnailStrips::keptImage(convertRgbaToImage(reply.bytes, reply.width, reply.height)));
            m_context.rebuild();
        } catch (const std::exception &) {
        }
    }
    if (self && alive()) m_context.rebuild();
}

void ImageController::chooseSeriesFile(qint64 index)
{
    if (m().isCinePlaying) return;
    if (index == m().seriesIndex || index < 0 || index >= m().seriesFiles.size()) return;
    const qint64 direction = index < m().seriesIndex ? -1 : 1;
    m().seriesIndex = index;
    Q_EMIT openRequested(m().seriesFiles.at(index), true, direction);
}

void ImageController::chooseFrame(qint64 index)
{
    if (m().isCinePlaying || !m().currentFilePath) return;
    _loadFrame(*m().currentFilePath, index);
}

void ImageController::syncNavigator(QWidget *place)
{
    if (!m_navigator) {
        // Kept at once: laying the bar out builds again.
        m_navigator = new FrameNavigator(place);
        FrameNavigator *bar = m_navigator;
        connect(bar, &FrameNavigator::seriesStripTapped, this, &ImageController::chooseSeriesFile);
        connect(bar, &FrameNavigator::seriesSliderMoved, this, &ImageController::chooseSeriesFile);
        connect(bar, &FrameNavigator::frameStripTapped, this, &ImageController::chooseFrame);
        connect(bar, &FrameNavigator::frameSliderMoved, this, &ImageController::chooseFrame);
        connect(bar, &FrameNavigator::previousFileClicked, this, &ImageController::previousFileRequested);
        connect(bar, &FrameNavigator::nextFileClicked, this, &ImageController::nextFileRequested);
        connect(bar, &FrameNavigator::previousFrameClicked, this, &ImageController::previousFrameRequested);
        connect(bar, &FrameNavigator::nextFrameClicked, this, &ImageController::nextFrameRequested);
        connect(bar, &FrameNavigator::playClicked, this, &ImageController::playRequested);
        connect(bar, &FrameNavigator::speedClicked, this, &ImageController::speedRequested);
        place->layout()->addWidget(bar);
        bar->show();
    }
    m_navigator->sync(m(), _seriesThumbnails, _frameThumbnails);
}
