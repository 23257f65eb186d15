/*
 * Makes the video player behind the viewer. create returns what the testing factory makes when one
 * is set, and otherwise a Qt Multimedia player. That player keeps its own status of idle, loading,
 * ready or failed, mapped from the media status, and ignores play, pause and seek until it is
 * ready. Frames come in through a video sink and are kept for painting. A failure is reported once
 * through failed, and dispose returns the player to idle; status changes and errors are then
 * ignored until initialise runs again.
 */
#include "pages/dicom_viewer/video/video_controller.h"

#include "pages/dicom_viewer/video/video_geometry.h"

#include <QAudioOutput>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QMediaTimeRange>
#include <QVideoSink>

namespace {

// The factory is a function-local static that stays empty until one is set.
VideoController::Factory &testFactory()
{
    static VideoController::Factory factory;
    return factory;
}

// Qt Multimedia's player with a sink whose frames we paint ourselves and
// an audio output for clips with sound.
class MediaVideoController final : public VideoController {
public:
    MediaVideoController()
    {
        m_player.setVideoOutput(&m_sink);
        m_player.setAudioOutput(&m_audio);
        connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            onMediaStatus(status);
        });
        connect(&m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString &text) {
            // Only a real error fails the player; a NoError report is ignored.
            if (error != QMediaPlayer::NoError) fail(text);
        });
        connect(&m_player, &QMediaPlayer::positionChanged, this, &VideoController::positionChanged);
        connect(&m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
            Q_EMIT playingChanged(state == QMediaPlayer::PlayingState);
        });
        connect(&m_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
            // The newest frame is kept so currentFrame can return it whenever asked.
            m_frame = frame;
            Q_EMIT frameChanged();
        });
    }
    // Destruction disposes first, which stops playback and clears the source.
    ~MediaVideoController() override { dispose(); }

    void initialise(const QUrl &source) override
    {
        // The status and error are reset before setSource, so a failure reported during the call
        // is not ignored as belonging to an idle player.
        m_status = Status::loading;
        m_error.clear();
        m_player.setSource(source);
        // A source the back end refuses at once fails without a status change.
        if (m_player.error() != QMediaPlayer::NoError)
            fail(m_player.errorString());
        else
            onMediaStatus(m_player.mediaStatus());
    }
    Status status() const override { return m_status; }
    QString errorText() const override { return m_error; }
    QUrl source() const override { return m_player.source(); }

    // Looping asks the player for infinite loops; otherwise it plays once.
    void setLooping(bool looping) override { m_player.setLoops(looping ? QMediaPlayer::Infinite : 1); }
    bool isLooping() const override { return m_player.loops() == QMediaPlayer::Infinite; }
    void play() override
    {
        // Before the status is ready, play does nothing.
        if (m_status == Status::ready) m_player.play();
    }
    void pause() override
    {
        if (m_status == Status::ready) m_player.pause();
    }
    bool isPlaying() const override { return m_player.playbackState() == QMediaPlayer::PlayingState; }
    void seekTo(qint64 milliseconds) override
    {
        // A negative position is clamped to 0.
        if (m_status == Status::ready) m_player.setPosition(std::max<qint64>(0, milliseconds));
    }
    qint64 position() const override { return m_player.position(); }
    qint64 duration() const override { return m_player.duration(); }
    double bufferedFraction() const override
    {
        const qint64 total = m_player.duration();
        const QMediaTimeRange ranges = m_player.bufferedTimeRange();
        // Buffering is the end of the latest buffered range over the duration: 2500 ms of a 10000
        // ms clip gives 0.25.
        if (total > 0 && !ranges.isEmpty()) return std::clamp(double(ranges.latestTime()) / double(total), 0.0, 1.0);
        // A local file reports no ranges; once fully buffered it says so.
        const QMediaPlayer::MediaStatus status = m_player.mediaStatus();
        if (status == QMediaPlayer::BufferedMedia || status == QMediaPlayer::EndOfMedia) return 1;
        // Otherwise the player's own buffer progress is used, clamped to the range 0 to 1.
        return std::clamp(double(m_player.bufferProgress()), 0.0, 1.0);
    }
    QSize videoSize() const override
    {
        // The size of frames actually shown is preferred; before the first frame, the resolution
        // in the metadata is used.
        const QSize shown = m_sink.videoSize();
        if (!shown.isEmpty()) return shown;
        return m_player.metaData().value(QMediaMetaData::Resolution).toSize();
    }
    QVideoFrame currentFrame() const override { return m_frame; }
    void dispose() override
    {
        // A second dispose, or one on a player that never started, does nothing.
        if (m_status == Status::idle) return;
        m_status = Status::idle;
        m_player.stop();
        m_player.setSource(QUrl());
        m_frame = QVideoFrame();
        Q_EMIT statusChanged();
    }

private:
    void onMediaStatus(QMediaPlayer::MediaStatus status)
    {
        // Once idle or failed, media status reports no longer change the status.
        if (m_status == Status::idle || m_status == Status::failed) return;
        switch (status) {
        case QMediaPlayer::LoadedMedia:
        case QMediaPlayer::BufferingMedia:
        case QMediaPlayer::BufferedMedia:
            // Loaded, buffering and buffered all count as ready to play.
            setStatus(Status::ready);
            break;
        case QMediaPlayer::EndOfMedia:
            setStatus(Status::ready);
            // A back end that ignores the loop count stops here: start over.
            if (isLooping()) {
                m_player.setPosition(0);
                m_player.play();
            }
            break;
        case QMediaPlayer::InvalidMedia:
            fail(m_player.errorString());
            break;
        default:
            break;
        }
    }
    void setStatus(Status status)
    {
        // The status signal fires only on a real change.
        if (m_status == status) return;
        m_status = status;
        Q_EMIT statusChanged();
    }
    void fail(const QString &text)
    {
        // The player fails at most once per initialise. An empty error text is replaced with a
        // general message.
        if (m_status == Status::idle || m_status == Status::failed) return;
        m_error = text.isEmpty() ? QStringLiteral("the media cannot be played") : text;
        m_status = Status::failed;
        m_player.stop();
        // failed is emitted before statusChanged, so its receivers see the reason first.
        Q_EMIT failed(m_error);
        Q_EMIT statusChanged();
    }

    // The player goes first: it holds the sink and the output.
    QVideoSink m_sink;
    QAudioOutput m_audio;
    QMediaPlayer m_player;
    QVideoFrame m_frame;
    Status m_status = Status::idle;
    QString m_error;
};

}  // namespace

std::unique_ptr<VideoController> VideoController::create()
{
    // An empty factory counts as unset, and a real player is made.
    if (testFactory()) return testFactory()();
    return std::make_unique<MediaVideoController>();
}

void VideoController::setFactoryForTesting(Factory factory)
{
    testFactory() = std::move(factory);
}

VideoController::~VideoController() = default;

// The ratio comes from videoSize, so it follows the shown frames once they arrive.
double VideoController::aspectRatio() const
{
    return VideoGeometry::aspectRatioOf(videoSize());
}
