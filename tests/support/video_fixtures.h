#pragma once

// Video in viewer tests: the media back end's files kept in a test folder,
// a DICOM video object made from a short synthetic clip, and a scripted
// player that loads, fails or never loads as the test says.

#include "pages/dicom_viewer/video/video_controller.h"

#include <QImage>
#include <QPointF>
#include <QString>
#include <QVariantMap>

class QWidget;

namespace video_fixtures {

// Points GStreamer's registry and PulseAudio's runtime folder into the
// folder, before the process's first player; the home stays untouched.
void keepMediaFilesIn(const QString &folder);

// A clip of `frames` frames of 64 x 48 at 10 per second in H.264, wrapped in
// a video DICOM object at folder/name. The reply of buildVideoObject, empty
// when ffmpeg cannot make the clip here.
QVariantMap writeVideoObject(const QString &folder, const QString &name, int frames);

// The left mouse button on a widget, at local positions, as a person
// would: press, moves with the button held, release.
void press(QWidget *widget, QPointF pos);
void moveTo(QWidget *widget, QPointF pos);
void release(QWidget *widget, QPointF pos);
void tap(QWidget *widget, QPointF pos);
// Press at from, move in steps to to, release there.
void drag(QWidget *widget, QPointF from, QPointF to, int steps = 4);

}  // namespace video_fixtures

// A player whose every step the test drives: it loads when told, fails
// with the given reason, shows the given frame and size, and counts calls.
class ScriptedVideoController : public VideoController {
    Q_OBJECT
public:
    ScriptedVideoController() = default;
    ~ScriptedVideoController() override;

    void initialise(const QUrl &source) override;
    Status status() const override { return m_status; }
    QString errorText() const override { return m_error; }
    QUrl source() const override { return m_source; }
    void setLooping(bool looping) override { m_looping = looping; }
    bool isLooping() const override { return m_looping; }
    void play() override;
    void pause() override;
    bool isPlaying() const override { return m_playing; }
    void seekTo(qint64 milliseconds) override;
    qint64 position() const override { return m_position; }
    qint64 duration() const override { return m_duration; }
    double bufferedFraction() const override { return m_buffered; }
    QSize videoSize() const override { return m_size; }
    QVideoFrame currentFrame() const override { return m_frame; }
    void dispose() override;

    // What the test makes happen.
    void load(QSize size = QSize(400, 300), qint64 duration = 2000);
    void fail(const QString &reason);
    void showFrame(const QImage &image);
    void showFrame(const QVideoFrame &frame);

    bool disposed = false;
    int plays = 0;
    int pauses = 0;
    QList<qint64> seeks;
    // Set before initialise: the player loads at once, as a 400 x 300 picture.
    bool loadsAtOnce = false;

private:
    Status m_status = Status::idle;
    QString m_error;
    QUrl m_source;
    bool m_looping = false;
    bool m_playing = false;
    qint64 m_position = 0;
    qint64 m_duration = 0;
    double m_buffered = 0;
    QSize m_size;
    QVideoFrame m_frame;
};
