#pragma once

// What the viewer area shows for a playing video: the box at the picture's
// aspect ratio, filling the height left and centred, with the player's
// frames and the annotations over them; under it the progress bar and a
// row of two buttons (replay, play/pause). Frames come from the player's
// video sink and are painted here, so a grab of the window holds them.
// While annotation mode is on, the box follows one pointer (mouse id 0,
// touch points from 1) and hands it to the page.

#include "pages/dicom_viewer/video/video_annotation_painter.h"

#include <QImage>
#include <QPointer>
#include <QVideoFrame>
#include <QWidget>

#include <functional>
#include <optional>

class PointerGesture;
class QToolButton;
class VideoController;

// Draws the frame scaled to the box, then the annotations.
class VideoBox : public QWidget {
    Q_OBJECT
public:
    struct Pointer {
        std::function<void(qint64, QPointF)> down, move, up;
        std::function<void(qint64)> cancel;
    };

    explicit VideoBox(QWidget *parent = nullptr);

    void setController(VideoController *controller);
    void setPainter(VideoAnnotationPainter painter, bool shown);
    const VideoAnnotationPainter &painter() const { return m_painter; }
    bool painterShown() const { return m_painterShown; }
    void setPointerListener(std::optional<Pointer> listener);
    bool listening() const { return m_listener.has_value(); }
    PointerGesture *gesture() const { return m_gesture; }
    // The last frame as an image (converted once per frame).
    QImage frameImage() const;

Q_SIGNALS:
    void sizeChanged(QSizeF size);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QPointer<VideoController> m_controller;
    VideoAnnotationPainter m_painter;
    bool m_painterShown = false;
    std::optional<Pointer> m_listener;
    PointerGesture *m_gesture = nullptr;
    mutable QVideoFrame m_frame;
    mutable QImage m_image;
};

// The played part in blue and the buffered part in grey on black 54 %;
// a press or drag seeks while seeking is on.
class VideoProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit VideoProgressBar(QWidget *parent = nullptr);
    void setController(VideoController *controller);
    void setSeekEnabled(bool on) { m_seekEnabled = on; }
    bool seekEnabled() const { return m_seekEnabled; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void seekAt(double x);
    QPointer<VideoController> m_controller;
    bool m_seekEnabled = true;
};

class VideoSurface : public QWidget {
    Q_OBJECT
public:
    struct Model {
        VideoController *controller = nullptr;
        bool annotating = false;
        VideoAnnotationPainter painter;
        bool painterShown = false;
    };

    VideoSurface(std::function<void()> replay, std::function<void()> playPause, QWidget *parent = nullptr);

    void setModel(Model model);
    // Places the box for the area's size and the picture's aspect ratio.
    void layoutBox();

    QWidget *boxArea = nullptr;
    VideoBox *box = nullptr;
    VideoProgressBar *progressBar = nullptr;
    QToolButton *replayButton = nullptr;
    QToolButton *playPauseButton = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showPlaying(bool playing);

    QPointer<VideoController> m_controller;
    double m_aspectRatio = 1;
    bool m_playingShown = false;
};
