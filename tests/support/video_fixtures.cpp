/*
 * Supports viewer video tests. It sets environment variables that keep the media back end's files
 * in a test folder, turns an ffmpeg clip into a DICOM video object through the plug-in's
 * buildVideoObject, and sends synthetic left-button mouse events straight to widgets.
 * ScriptedVideoController implements VideoController with no real player: its state changes only
 * when the viewer or the test calls it, each change emits the matching signal, and public counters
 * record plays, pauses, seeks and disposal.
 */
#include "support/video_fixtures.h"

#include "plugins/dcmtk_bridge/native/video_objects.h"
#include "support/uploads_fixtures.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QWidget>
#include <QVideoFrameFormat>

#include <cstring>

namespace video_fixtures {

void keepMediaFilesIn(const QString &folder)
{
    QDir().mkpath(folder);
    // The variables only take effect for whatever reads them later, so this must run before the
    // first player starts.
    qputenv("GST_REGISTRY", QDir(folder).filePath(QStringLiteral("gstreamer-registry.bin")).toLocal8Bit());
    qputenv("PULSE_RUNTIME_PATH", QDir(folder).filePath(QStringLiteral("pulse")).toLocal8Bit());
}

QVariantMap writeVideoObject(const QString &folder, const QString &name, int frames)
{
    // The intermediate clip sits beside the output, named after it with a ".clip.mp4" suffix.
    const QString clip = QDir(folder).filePath(name + QStringLiteral(".clip.mp4"));
    // H.264 in yuv420p. When ffmpeg fails, an empty map comes back and no DICOM object is built.
    if (!uploads_fixtures::makeClip(clip, frames, {QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                                   QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")}))
        return {};
    dcmtk_plugin::VideoObjectRequest request;
    request.videoPath = clip;
    request.outputPath = QDir(folder).filePath(name);
    request.patientId = QStringLiteral("VID");
    request.patientName = QStringLiteral("Video^Test");
    QVariantMap reply = dcmtk_plugin::buildVideoObject(request);
    // The output path is added to whatever buildVideoObject replied, so the test can find the
    // file.
    reply.insert(QStringLiteral("path"), request.outputPath);
    return reply;
}

namespace {
void send(QWidget *widget, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons)
{
    // A move names no triggering button, while press and release name the left one; buttons is the
    // state after the event.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    // Local, window and global positions are all derived from the widget's own mapping of pos.
    QMouseEvent event(type, pos, widget->mapTo(widget->window(), pos), widget->mapToGlobal(pos), button, buttons,
                      Qt::NoModifier);
    // sendEvent delivers synchronously to the widget, so its handlers have run before this
    // returns.
    QApplication::sendEvent(widget, &event);
}
}  // namespace

void press(QWidget *widget, QPointF pos)
{
    send(widget, QEvent::MouseButtonPress, pos, Qt::LeftButton);
}

void moveTo(QWidget *widget, QPointF pos)
{
    send(widget, QEvent::MouseMove, pos, Qt::LeftButton);
}

void release(QWidget *widget, QPointF pos)
{
    // After a release no button is held.
    send(widget, QEvent::MouseButtonRelease, pos, Qt::NoButton);
}

void tap(QWidget *widget, QPointF pos)
{
    press(widget, pos);
    release(widget, pos);
}

void drag(QWidget *widget, QPointF from, QPointF to, int steps)
{
    press(widget, from);
    // For example, with 4 steps from (0,0) to (40,0), the moves land at 10, 20, 30 and 40, so the
    // last move is on to. A steps value of zero or less makes no moves.
    for (int i = 1; i <= steps; ++i) moveTo(widget, from + (to - from) * (double(i) / steps));
    release(widget, to);
}

}  // namespace video_fixtures

ScriptedVideoController::~ScriptedVideoController() = default;

void ScriptedVideoController::initialise(const QUrl &source)
{
    // The status stays loading until the test calls load or fail, unless loadsAtOnce was set.
    m_source = source;
    m_status = Status::loading;
    if (loadsAtOnce) load();
}

void ScriptedVideoController::play()
{
    // Every call is counted, even one that is ignored because the player is not ready or is
    // already playing.
    ++plays;
    if (m_status != Status::ready || m_playing) return;
    m_playing = true;
    Q_EMIT playingChanged(true);
}

void ScriptedVideoController::pause()
{
    ++pauses;
    // Pausing when not playing is counted but emits nothing.
    if (!m_playing) return;
    m_playing = false;
    Q_EMIT playingChanged(false);
}

void ScriptedVideoController::seekTo(qint64 milliseconds)
{
    // Each seek is recorded and signalled as given, without any clamp to the duration.
    seeks << milliseconds;
    m_position = milliseconds;
    Q_EMIT positionChanged(m_position);
}

void ScriptedVideoController::dispose()
{
    // Position, size and frame are kept; only playback and status are reset.
    disposed = true;
    m_playing = false;
    m_status = Status::idle;
    Q_EMIT statusChanged();
}

void ScriptedVideoController::load(QSize size, qint64 duration)
{
    m_size = size;
    m_duration = duration;
    // A buffered fraction of 1 means the whole media counts as buffered.
    m_buffered = 1;
    m_status = Status::ready;
    Q_EMIT statusChanged();
}

void ScriptedVideoController::fail(const QString &reason)
{
    m_error = reason;
    m_status = Status::failed;
    m_playing = false;
    // failed is emitted before statusChanged, so listeners of the status already have the error
    // text.
    Q_EMIT failed(reason);
    Q_EMIT statusChanged();
}

void ScriptedVideoController::showFrame(const QImage &image)
{
    // After the conversion every pixel takes 4 bytes, which the row copy below relies on.
    const QImage rgb = image.convertToFormat(QImage::Format_RGBX8888);
    QVideoFrame frame(QVideoFrameFormat(rgb.size(), QVideoFrameFormat::Format_RGBX8888));
    if (frame.map(QVideoFrame::WriteOnly)) {
        for (int y = 0; y < rgb.height(); ++y)
            std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), rgb.constScanLine(y), size_t(rgb.width()) * 4);
        frame.unmap();
    }
    showFrame(frame);
}

void ScriptedVideoController::showFrame(const QVideoFrame &frame)
{
    m_frame = frame;
    // The reported video size follows the frame shown last.
    m_size = frame.size();
    Q_EMIT frameChanged();
}
