#pragma once

// The player of an open video: loading, looping, play and pause, seeking,
// the played and buffered parts, the picture's size and its frames. The
// viewer makes one through create(); tests put in their own factory (a
// player that never loads, one that fails) with setFactoryForTesting.

#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVideoFrame>

#include <functional>
#include <memory>

class VideoController : public QObject {
    Q_OBJECT
public:
    enum class Status { idle, loading, ready, failed };
    using Factory = std::function<std::unique_ptr<VideoController>()>;

    // The real player, or what the test's factory makes.
    static std::unique_ptr<VideoController> create();
    // An empty factory brings the real player back.
    static void setFactoryForTesting(Factory factory);

    ~VideoController() override;

    // Starts loading the file; status() goes from loading to ready or failed.
    virtual void initialise(const QUrl &source) = 0;
    virtual Status status() const = 0;
    bool isInitialised() const { return status() == Status::ready; }
    // Why the player failed; empty while it has not.
    virtual QString errorText() const = 0;
    virtual QUrl source() const = 0;

    virtual void setLooping(bool looping) = 0;
    virtual bool isLooping() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual bool isPlaying() const = 0;
    virtual void seekTo(qint64 milliseconds) = 0;
    virtual qint64 position() const = 0;
    virtual qint64 duration() const = 0;
    // How much of the media is buffered, 0..1.
    virtual double bufferedFraction() const = 0;
    // The picture's size; empty while unknown.
    virtual QSize videoSize() const = 0;
    // Width over height; 1 while the size is unknown or empty.
    double aspectRatio() const;
    virtual QVideoFrame currentFrame() const = 0;
    // Stops and lets go of the media; the player is idle afterwards.
    virtual void dispose() = 0;

Q_SIGNALS:
    void statusChanged();
    void positionChanged(qint64 position);
    void playingChanged(bool playing);
    void frameChanged();
    // An error while loading or playing; status() is failed.
    void failed(const QString &reason);

protected:
    VideoController() = default;
};
