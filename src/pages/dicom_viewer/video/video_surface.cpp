/*
 * Builds the widgets for a playing video. VideoBox paints the controller's current frame stretched
 * to its own rectangle, draws the annotation painter over it, and hands the pointer gesture's
 * events to an optional listener. VideoProgressBar paints the buffered and played fractions and
 * seeks on a left-button press or drag. VideoSurface stacks the box area, the bar and a row of
 * buttons, and keeps the box sized to the controller's aspect ratio. setModel attaches a
 * controller to all three, each holding it through a QPointer and reconnecting only when it
 * changes; frame signals repaint the box and, when the ratio changes, relayout it, while position
 * signals repaint the bar.
 */
#include "pages/dicom_viewer/video/video_surface.h"

#include "pages/dicom_viewer/image/dicom_image_painter.h"
#include "pages/dicom_viewer/kit/pointer_gesture.h"
#include "pages/dicom_viewer/video/video_controller.h"
#include "pages/dicom_viewer/video/video_geometry.h"
#include "shell/app_style.h"
#include "shell/icons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <cmath>

namespace {
constexpr QRgb playedBlue = 0xFF2196F3;
constexpr QRgb bufferedGrey = 0xFF9E9E9E;
constexpr int replayIconSize = 24;
constexpr int playIconSize = 36;

// The replay symbol: a circle open at the top left, its arrow pointing
// back; dimmed while disabled.
QPixmap replayPixmap(const QColor &color)
{
    // Drawn at twice the logical size with a device pixel ratio of 2, so the icon stays sharp on
    // dense screens while the drawing coordinates stay in the 24-unit logical space.
    const qreal ratio = 2;
    QPixmap pixmap(QSize(replayIconSize, replayIconSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QRectF ring(5, 6, 14, 14);
    QPainterPath arc;
    // Qt arc angles are degrees counter-clockwise from three o'clock. The arc starts at 100° and
    // sweeps 320° clockwise to 140°, leaving the 40° gap at the top left.
    arc.arcMoveTo(ring, 100);
    arc.arcTo(ring, 100, -320);
    p.drawPath(arc);
    QPainterPath head;
    // A chevron with its tip at (9, 6), just left of where the arc begins near (10.8, 6.1) on the
    // ring centred at (12, 13) with radius 7.
    head.moveTo(12.5, 2.5);
    head.lineTo(9, 6);
    head.lineTo(12.5, 9.5);
    p.drawPath(head);
    p.end();
    return pixmap;
}

QIcon replayIcon()
{
    QIcon icon(replayPixmap(Qt::white));
    // The disabled state uses the same shape in white at alpha 97 of 255, about 38 %.
    icon.addPixmap(replayPixmap(QColor(255, 255, 255, 97)), QIcon::Disabled);
    return icon;
}

QToolButton *iconButton(const QString &name, const QString &tip, int iconSize, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(tip);
    button->setIconSize(QSize(iconSize, iconSize));
    button->setAutoRaise(true);
    // The buttons never take keyboard focus, so clicking them leaves focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 8px; }"));
    return button;
}
}  // namespace

VideoBox::VideoBox(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("videoBox"));
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // While listening every pointer goes to the listener, which follows one.
    // The second click of a double click is a press like the first.
    PointerGesture::Options options;
    options.touch = true;
    options.skipMouseFromTouch = true;
    options.doubleClick = PointerGesture::DoubleClick::secondPress;
    m_gesture = new PointerGesture(this, options);
    // Starts not following; setPointerListener turns following on only while a listener is set.
    m_gesture->setFollowing(false);
    // Each forwarder checks both the listener and its function, since any of the four callbacks
    // may be empty.
    connect(m_gesture, &PointerGesture::pointerDown, this, [this](qint64 id, QPointF pos) {
        if (m_listener && m_listener->down) m_listener->down(id, pos);
    });
    connect(m_gesture, &PointerGesture::pointerMoved, this, [this](qint64 id, QPointF pos) {
        if (m_listener && m_listener->move) m_listener->move(id, pos);
    });
    connect(m_gesture, &PointerGesture::pointerUp, this, [this](qint64 id, QPointF pos) {
        if (m_listener && m_listener->up) m_listener->up(id, pos);
    });
    connect(m_gesture, &PointerGesture::pointerCancelled, this, [this](qint64 id) {
        if (m_listener && m_listener->cancel) m_listener->cancel(id);
    });
}

void VideoBox::setController(VideoController *controller)
{
    // Setting the same controller again would add duplicate connections and throw away the cached
    // frame, so it returns early.
    if (m_controller == controller) return;
    if (m_controller) disconnect(m_controller, nullptr, this, nullptr);
    m_controller = controller;
    // The cache is cleared so that a frame from the previous controller is never reused for the
    // new one.
    m_frame = QVideoFrame();
    m_image = QImage();
    // Each new frame only schedules a repaint; paintEvent then pulls the frame through frameImage.
    if (controller) connect(controller, &VideoController::frameChanged, this, qOverload<>(&QWidget::update));
    update();
}

void VideoBox::setPainter(VideoAnnotationPainter painter, bool shown)
{
    m_painter = std::move(painter);
    m_painterShown = shown;
    update();
}

void VideoBox::setPointerListener(std::optional<Pointer> listener)
{
    m_listener = std::move(listener);
    m_gesture->setFollowing(m_listener.has_value());
}

QImage VideoBox::frameImage() const
{
    const QVideoFrame frame = m_controller ? m_controller->currentFrame() : QVideoFrame();
    if (!frame.isValid()) return {};
    // Converts only when the controller's frame differs from the cached one, so repaints without a
    // new frame reuse the image. This is why the cache members are mutable in a const method.
    if (!(frame == m_frame) || m_image.isNull()) {
        m_frame = frame;
        m_image = frame.toImage();
    }
    return m_image;
}

void VideoBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // WA_OpaquePaintEvent means Qt does not clear the background, so black is filled first; it
    // also shows while no frame exists.
    p.fillRect(rect(), Qt::black);
    const QImage image = frameImage();
    if (!image.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Stretched to the whole box. The aspect ratio is kept by VideoSurface sizing the box, not
        // here.
        p.drawImage(QRectF(rect()), image, QRectF(image.rect()));
    }
    // The painter gets the box size, so annotation fractions map onto the same pixels as the
    // frame.
    if (m_painterShown) m_painter.paint(p, QSizeF(size()));
}

void VideoBox::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Emitted on every resize; VideoView receives it queued and stores the size.
    Q_EMIT sizeChanged(QSizeF(size()));
}

VideoProgressBar::VideoProgressBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("videoProgressBar"));
    // The height is gap 5 + bar 4 = 9 pixels; the top 5 are never painted.
    setFixedHeight(VideoGeometry::progressBarGap + VideoGeometry::progressBarHeight);
}

void VideoProgressBar::setController(VideoController *controller)
{
    if (m_controller == controller) return;
    if (m_controller) disconnect(m_controller, nullptr, this, nullptr);
    m_controller = controller;
    if (controller) connect(controller, &VideoController::positionChanged, this, qOverload<>(&QWidget::update));
    update();
}

void VideoProgressBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRectF bar(0, VideoGeometry::progressBarGap, width(), VideoGeometry::progressBarHeight);
    p.fillRect(bar, QColor::fromRgba(ViewerPaint::black54));
    if (!m_controller) return;
    const double total = double(m_controller->duration());
    // A zero or unknown duration leaves only the background, which also avoids dividing by zero.
    if (total <= 0) return;
    const double buffered = std::clamp(m_controller->bufferedFraction(), 0.0, 1.0);
    const double played = std::clamp(double(m_controller->position()) / total, 0.0, 1.0);
    // Buffered is painted first so the played part lies over it. Example: duration 20000, position
    // 5000, buffered 0.6 and width 400 give grey to 240 px and blue to 100 px.
    p.fillRect(QRectF(bar.left(), bar.top(), bar.width() * buffered, bar.height()), QColor::fromRgba(bufferedGrey));
    p.fillRect(QRectF(bar.left(), bar.top(), bar.width() * played, bar.height()), QColor::fromRgba(playedBlue));
}

void VideoProgressBar::seekAt(double x)
{
    // Seeking is switched off while annotating; a zero width would divide by zero.
    if (!m_seekEnabled || !m_controller || width() <= 0) return;
    // Example: x = 150 on a 600 px bar with an 8000 ms duration gives 0.25, a seek to 2000 ms;
    // presses past either end clamp to 0 or the duration.
    const double fraction = std::clamp(x / width(), 0.0, 1.0);
    m_controller->seekTo(qint64(std::llround(fraction * double(m_controller->duration()))));
    update();
}

void VideoProgressBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) return;
    seekAt(event->position().x());
}

void VideoProgressBar::mouseMoveEvent(QMouseEvent *event)
{
    // Uses buttons() rather than button(), because moves report no single button; holding the left
    // button drags the seek along.
    if (event->buttons() & Qt::LeftButton) seekAt(event->position().x());
}

VideoSurface::VideoSurface(std::function<void()> replay, std::function<void()> playPause, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("videoSurface"));
    // Black of its own: under the application's sheet a widget no longer
    // takes the black its parents set in their palettes.
    setAttribute(Qt::WA_StyledBackground);
    AppStyle::setLook(this, "viewerVideoSurface");
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The area takes all spare height with stretch 1. The box is its child but is placed by hand
    // rather than by a layout, so the event filter relayouts it on each resize of the area.
    boxArea = new QWidget(this);
    boxArea->setObjectName(QStringLiteral("videoBoxArea"));
    boxArea->installEventFilter(this);
    box = new VideoBox(boxArea);
    column->addWidget(boxArea, 1);

    progressBar = new VideoProgressBar(this);
    column->addWidget(progressBar);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    replayButton = iconButton(QStringLiteral("videoReplay"), QStringLiteral("Replay"), replayIconSize, this);
    replayButton->setIcon(replayIcon());
    // The callbacks are moved into the lambdas; an empty function makes the button do nothing.
    connect(replayButton, &QToolButton::clicked, this, [replay = std::move(replay)] {
        if (replay) replay();
    });
    row->addWidget(replayButton);
    playPauseButton = iconButton(QStringLiteral("videoPlayPause"), QStringLiteral("Play"), playIconSize, this);
    playPauseButton->setIcon(Icons::icon(Icon::PlayArrow, Qt::white, playIconSize));
    connect(playPauseButton, &QToolButton::clicked, this, [playPause = std::move(playPause)] {
        if (playPause) playPause();
    });
    row->addWidget(playPauseButton);
    row->addStretch(1);
    column->addLayout(row);
}

void VideoSurface::setModel(Model model)
{
    VideoController *controller = model.controller;
    // Reconnecting only on change avoids duplicate handlers; box and bar are still updated below,
    // because they guard themselves.
    if (m_controller != controller) {
        if (m_controller) disconnect(m_controller, nullptr, this, nullptr);
        m_controller = controller;
        if (controller) {
            // The size is known with the first frames; the box follows it.
            connect(controller, &VideoController::frameChanged, this, [this] {
                // frameChanged fires for every frame, so a relayout happens only when the ratio
                // differs from the one last laid out.
                if (m_controller && m_controller->aspectRatio() != m_aspectRatio) layoutBox();
            });
            connect(controller, &VideoController::playingChanged, this, [this](bool playing) { showPlaying(playing); });
        }
    }
    box->setController(controller);
    progressBar->setController(controller);
    // While annotating, seeking and replay are off so the picture under the marks stays put.
    progressBar->setSeekEnabled(!model.annotating);
    replayButton->setEnabled(!model.annotating);
    box->setPainter(std::move(model.painter), model.painterShown);
    // Refreshed on every setModel because playingChanged is only heard once connected, so a state
    // set before that would be missed.
    showPlaying(controller && controller->isPlaying());
    layoutBox();
}

void VideoSurface::showPlaying(bool playing)
{
    // Skips the work when nothing changed, unless the button has no icon.
    if (playing == m_playingShown && !playPauseButton->icon().isNull()) return;
    m_playingShown = playing;
    playPauseButton->setIcon(Icons::icon(playing ? Icon::Pause : Icon::PlayArrow, Qt::white, playIconSize));
    playPauseButton->setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
}

void VideoSurface::layoutBox()
{
    m_aspectRatio = m_controller ? m_controller->aspectRatio() : 1;
    const QRectF placed = VideoGeometry::boxRect(QSizeF(boxArea->size()), m_aspectRatio);
    // Rounded to whole pixels; the comparison below avoids setting an identical geometry again.
    const QRect rect = placed.toRect();
    if (box->geometry() != rect) box->setGeometry(rect);
}

bool VideoSurface::eventFilter(QObject *watched, QEvent *event)
{
    // Only watches the area's resizes and never consumes the event.
    if (watched == boxArea && event->type() == QEvent::Resize) layoutBox();
    return QWidget::eventFilter(watched, event);
}
