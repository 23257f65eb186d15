#pragma once

// A playing video: the player of the open file, its surface in the viewer
// area, the player's buttons, and a player that fails while playing. The
// annotations over the box are the annotation area's; the surface draws
// them and hands the box's pointer to it.

#include "pages/dicom_viewer/video/video_annotation_painter.h"
#include "pages/dicom_viewer/video/video_controller.h"
#include "pages/dicom_viewer/video/video_surface.h"

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class QWidget;
struct ViewerContext;

class VideoView : public QObject {
    Q_OBJECT
public:
    // What the video asks of the page and the annotation area.
    struct Hooks {
        // Where the surface goes (a widget with a layout).
        std::function<QWidget *()> place;
        // The file's marks as drawn over the box: the list, the shape being
        // drawn, the selection and the marquee in fractions.
        std::function<VideoAnnotationPainter()> marks;
        // The box's pointer in annotation mode.
        std::function<VideoBox::Pointer()> pointer;
        // Whether marks wait for their save, and the save made at once.
        std::function<bool()> marksUnsaved;
        std::function<void()> saveMarksNow;
    };

    VideoView(const ViewerContext &context, Hooks hooks, QObject *parent = nullptr);
    ~VideoView() override;

    VideoSurface *videoSurface() const { return m_video.surface; }
    // Brings the surface in line with the model; made once a player plays.
    void _buildVideoSurface();
    // The player and one still loading for an earlier open go.
    void _disposeVideo();
    // A new file: the last one's player goes.
    void resetForOpen() { _disposeVideo(); }
    // Extracts the file's video and starts a looping player; true once it
    // plays. Stops, touching nothing, when the page closed or another open
    // began meanwhile; a failure is left in the model's info text.
    QCoro::Task<bool> _extractAndPlayVideo(QString path);
    // The started player becomes the page's; a later failure replaces the surface.
    void _adoptVideoPlayer(std::unique_ptr<VideoController> player);
    void _onVideoFailed(VideoController *player, QString reason);
    void _onVideoBoxLaidOut(QSizeF size);
    void _replayVideo();
    void _toggleVideoPlayback();
    // Annotation mode on pauses the player; off saves pending marks at once.
    void _onVideoAnnotationModeChanged();

    // The player loading for the newest open, until it is adopted or fails.
    VideoController *pendingPlayer() const { return m_video.pending; }
    void setPendingPlayer(VideoController *player) { m_video.pending = player; }

    std::unique_ptr<VideoController> _videoController;
    QSizeF _videoBoxSize;  // the box's size after its last layout

Q_SIGNALS:
    // The file's video was written to output (the export copies it).
    void videoExtracted(QString source, QString output);
    // The player failed while it played: a gesture over it ends.
    void playerLost();

private:
    struct VideoRuntime {
        VideoSurface *surface = nullptr;
        QPointer<VideoController> pending;  // loading for the newest open
    };

    const ViewerContext &m_context;
    Hooks m_hooks;
    VideoRuntime m_video;
};
