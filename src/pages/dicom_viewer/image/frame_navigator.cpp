/*
 * Builds the 2D bottom bar of the viewer. A series block holds a thumbnail strip, previous/next
 * buttons and a file slider. A frame block holds its own strip, a frame slider and the cine
 * controls. Every button, slider and strip tap is only re-emitted as a signal. sync() sets
 * visibility, ranges, texts and enabled states from the model and the thumbnail maps, and hides
 * the whole bar when neither block is shown.
 */
#include "pages/dicom_viewer/image/frame_navigator.h"

#include "pages/dicom_viewer/kit/bar_controls.h"
#include "pages/dicom_viewer/kit/dicom_viewer_model.h"
#include "pages/dicom_viewer/kit/thumbnail_strip.h"
#include "shell/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {
const QColor amber = QColor::fromRgba(0xFFFFC107);

// Gives a borderless auto-raise button whose icon is rendered at the same pixel size it is drawn
// at. The size is 24 by default and 36 for the play button.
QToolButton *iconButton(QWidget *parent, const QString &name, Icon icon, const QString &tooltip, int size = 24)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(tooltip);
    button->setIcon(Icons::icon(icon, Qt::white, size));
    button->setIconSize(QSize(size, size));
    button->setAutoRaise(true);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 4px; }"));
    return button;
}

// Makes a container with a margin-free QVBoxLayout. Callers add nested layouts by casting layout()
// back to QVBoxLayout, which holds only because this helper always installs one.
QWidget *column(QWidget *parent, const QString &name)
{
    auto *widget = new QWidget(parent);
    widget->setObjectName(name);
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    return widget;
}
}  // namespace

using namespace BarControls;

FrameNavigator::FrameNavigator(QWidget *parent) : QWidget(parent)
{
    // The sheet gives the bar's plain sliders their groove and handle.
    QVBoxLayout *layout = barColumn(this, QStringLiteral("bottomBar2d"), "viewerBar", QMargins(0, 4, 0, 4), 2);

    m_navigator = column(this, QStringLiteral("seriesNavigator"));
    // A tap on a thumbnail is forwarded with its key. The strip itself does not change the series.
    m_seriesStrip = new ThumbnailStrip([this](qint64 key) { Q_EMIT seriesStripTapped(key); }, m_navigator);
    m_seriesStrip->setObjectName(QStringLiteral("seriesStrip"));
    m_navigator->layout()->addWidget(m_seriesStrip);
    auto *seriesRow = new QHBoxLayout;
    seriesRow->setContentsMargins(8, 0, 8, 0);
    m_previousFile =
        iconButton(m_navigator, QStringLiteral("previousFile"), Icon::ChevronLeft, QStringLiteral("Previous"));
    connect(m_previousFile, &QToolButton::clicked, this, &FrameNavigator::previousFileClicked);
    m_seriesNumber = numberLabel(m_navigator, QStringLiteral("seriesNumber"));
    m_seriesSlider = new QSlider(Qt::Horizontal, m_navigator);
    m_seriesSlider->setObjectName(QStringLiteral("seriesSlider"));
    connect(m_seriesSlider, &QSlider::valueChanged, this, &FrameNavigator::seriesSliderMoved);
    m_seriesCount = numberLabel(m_navigator, QStringLiteral("seriesCount"));
    m_nextFile = iconButton(m_navigator, QStringLiteral("nextFile"), Icon::ChevronRight, QStringLiteral("Next"));
    connect(m_nextFile, &QToolButton::clicked, this, &FrameNavigator::nextFileClicked);
    seriesRow->addWidget(m_previousFile);
    seriesRow->addWidget(m_seriesNumber);
    seriesRow->addWidget(m_seriesSlider, 1);
    seriesRow->addWidget(m_seriesCount);
    seriesRow->addWidget(m_nextFile);
    static_cast<QVBoxLayout *>(m_navigator->layout())->addLayout(seriesRow);
    layout->addWidget(m_navigator);

    m_frameBlock = column(this, QStringLiteral("frameBlock"));
    m_frameStrip = new ThumbnailStrip([this](qint64 key) { Q_EMIT frameStripTapped(key); }, m_frameBlock);
    m_frameStrip->setObjectName(QStringLiteral("frameStrip"));
    m_frameBlock->layout()->addWidget(m_frameStrip);
    // The frame row is its own widget so that a file with one frame can hide the number, slider
    // and count together. The cine controls below stay, because a series can still play.
    m_frameRow = new QWidget(m_frameBlock);
    m_frameRow->setObjectName(QStringLiteral("frameRow"));
    auto *frameRow = new QHBoxLayout(m_frameRow);
    frameRow->setContentsMargins(8, 0, 8, 0);
    m_frameNumber = numberLabel(m_frameRow, QStringLiteral("frameNumber"));
    m_frameSlider = new QSlider(Qt::Horizontal, m_frameRow);
    m_frameSlider->setObjectName(QStringLiteral("frameSlider"));
    connect(m_frameSlider, &QSlider::valueChanged, this, &FrameNavigator::frameSliderMoved);
    m_frameCount = numberLabel(m_frameRow, QStringLiteral("frameCount"));
    frameRow->addWidget(m_frameNumber);
    frameRow->addWidget(m_frameSlider, 1);
    frameRow->addWidget(m_frameCount);
    m_frameBlock->layout()->addWidget(m_frameRow);

    // Stretches on both sides keep the cine controls centered.
    auto *controls = new QHBoxLayout;
    controls->setSpacing(12);
    controls->addStretch(1);
    m_previousFrame = iconButton(m_frameBlock, QStringLiteral("previousFrame"), Icon::SkipPrevious,
                                 QStringLiteral("Previous frame"));
    connect(m_previousFrame, &QToolButton::clicked, this, &FrameNavigator::previousFrameClicked);
    m_play =
        iconButton(m_frameBlock, QStringLiteral("playCine"), Icon::PlayArrow, QStringLiteral("Play cine"), 36);
    connect(m_play, &QToolButton::clicked, this, &FrameNavigator::playClicked);
    m_nextFrame =
        iconButton(m_frameBlock, QStringLiteral("nextFrame"), Icon::SkipNext, QStringLiteral("Next frame"));
    connect(m_nextFrame, &QToolButton::clicked, this, &FrameNavigator::nextFrameClicked);
    // The speed text starts empty. sync() fills it in as a rounded fps value.
    m_speed = pillButton(m_frameBlock, QStringLiteral("cineSpeed"), QString(), 12);
    connect(m_speed, &QPushButton::clicked, this, &FrameNavigator::speedClicked);
    controls->addWidget(m_previousFrame);
    controls->addWidget(m_play);
    controls->addWidget(m_nextFrame);
    controls->addWidget(m_speed);
    controls->addStretch(1);
    static_cast<QVBoxLayout *>(m_frameBlock->layout())->addLayout(controls);
    layout->addWidget(m_frameBlock);
}

void FrameNavigator::sync(const DicomViewerModel &m, const QMap<qint64, QImage> &seriesThumbnails,
                          const QMap<qint64, QImage> &frameThumbnails)
{
    // The MPR bar and the 3D panel take this place in their modes.
    const bool twoD = !m.is3dMode && !m.mprMode;
    // A single-frame file has no frames to step through. Only a count of 2 or more enables the
    // frame row.
    const bool hasFrames = m.totalFrames > 1;
    const qint64 length = m.seriesFiles.size();
    const bool isSeries = length > 1;
    const bool playing = m.isCinePlaying;

    // The series block appears only for more than one file. For example, with seriesIndex 0 of 5
    // files: the number reads 1 and the count 5, the slider spans 0..4 at 0, previous is disabled
    // and next is enabled.
    m_navigator->setVisible(twoD && isSeries);
    if (twoD && isSeries) {
        m_seriesStrip->setVisible(!seriesThumbnails.isEmpty());
        m_seriesStrip->setThumbnails(seriesThumbnails, m.seriesIndex, !playing);
        // While cine plays, file navigation is disabled so manual moves do not compete with
        // playback.
        m_previousFile->setEnabled(m.seriesIndex >= 1 && !playing);
        m_nextFile->setEnabled(m.seriesIndex < length - 1 && !playing);
        m_seriesNumber->setText(QString::number(m.seriesIndex + 1));
        m_seriesCount->setText(QString::number(length));
        showOn(m_seriesSlider, 0, length - 1, m.seriesIndex);
        m_seriesSlider->setEnabled(!playing);
    }

    // Video files never show this block. Otherwise it appears for a multi-frame file, a series, or
    // once cine has started.
    const bool frameBlock = twoD && !m.isVideo && (hasFrames || isSeries || m.cineStarted);
    m_frameBlock->setVisible(frameBlock);
    if (frameBlock) {
        m_frameStrip->setVisible(hasFrames && !frameThumbnails.isEmpty());
        if (hasFrames) m_frameStrip->setThumbnails(frameThumbnails, m.currentFrame, !playing);
        m_frameRow->setVisible(hasFrames);
        if (hasFrames) {
            m_frameNumber->setText(QString::number(m.currentFrame + 1));
            m_frameCount->setText(QString::number(m.totalFrames));
            showOn(m_frameSlider, 0, m.totalFrames - 1, m.currentFrame);
            m_frameSlider->setEnabled(!playing);
        }
        // The step buttons are hidden while playing and for single-frame files. At the ends they
        // stay visible but disabled. For example, with totalFrames 10 and currentFrame 9, next is
        // disabled and previous is enabled.
        const bool steps = hasFrames && !playing;
        m_previousFrame->setVisible(steps);
        m_previousFrame->setEnabled(m.currentFrame >= 1);
        m_nextFrame->setVisible(steps);
        m_nextFrame->setEnabled(m.currentFrame < m.totalFrames - 1);
        // Cine is offered for a multi-frame file or for a series of files.
        const bool cine = hasFrames || isSeries;
        m_play->setVisible(cine);
        m_play->setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Play cine"));
        m_play->setIcon(
            Icons::icon(playing ? Icon::Pause : Icon::PlayArrow, playing ? amber : QColor(Qt::white), 36));
        m_speed->setVisible(cine);
        // The rate is rounded half away from zero, so a cineFps of 12.5 reads "13 fps".
        m_speed->setText(QString::number(std::lround(m.cineFps)) + QStringLiteral(" fps"));
    }
    // isVisibleTo(this) checks each block's own flag relative to this widget. Once the bar has
    // hidden itself, isVisible() would report false for both blocks, and the bar could never come
    // back.
    setVisible(m_navigator->isVisibleTo(this) || m_frameBlock->isVisibleTo(this));
}
