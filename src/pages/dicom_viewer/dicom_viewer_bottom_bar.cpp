// The bottom bar by mode. The 2D view: the series navigator and the frame
// and cine block, each with its thumbnail strip; while cine plays only pause
// and speed respond. MPR: its own bar (mpr/mpr_bar). 3D: the
// collapsible control panel. Made once, then kept in line with the model.

#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/image/cine_controller.h"

#include "pages/dicom_viewer/kit/thumbnail_strip.h"
#include "pages/dicom_viewer/mpr/mpr_controller.h"
#include "pages/dicom_viewer/view3d/view3d_controller.h"
#include "pages/dicom_viewer/view3d/view3d_logic.h"
#include "shell/line_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {
const QColor amber = QColor::fromRgba(0xFFFFC107);

QToolButton *iconButton(QWidget *parent, const QString &name, LineIcon icon, const QString &tooltip, int size = 24)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(tooltip);
    button->setIcon(lineIcon(icon, Qt::white, size));
    button->setIconSize(QSize(size, size));
    button->setAutoRaise(true);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 4px; }"));
    return button;
}

QLabel *numberLabel(QWidget *parent, const QString &name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setMinimumWidth(28);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("QLabel { color: rgba(255,255,255,178); font-size: 12px; }"));
    return label;
}

void setSlider(QSlider *slider, qint64 maximum, qint64 value)
{
    const QSignalBlocker block(slider);
    slider->setRange(0, int(std::max<qint64>(0, maximum)));
    // A value outside the range shows clamped; the model keeps its own.
    slider->setValue(int(std::clamp<qint64>(value, 0, std::max<qint64>(0, maximum))));
}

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

void DicomViewerWidgetState::_buildBottomBar()
{
    if (!m_views.bottomBar) return;
    if (!m_bar.bar) {
        // Kept at once: laying the bar out builds again.
        auto *bar = new QWidget(m_views.bottomBar);
        m_bar.bar = bar;
        bar->setObjectName(QStringLiteral("bottomBar2d"));
        bar->setAttribute(Qt::WA_StyledBackground);
        bar->setStyleSheet(QStringLiteral("QWidget#bottomBar2d { background: #141414; }"
                                          " QSlider::groove:horizontal { height: 4px; background: rgba(255,255,255,60); }"
                                          " QSlider::handle:horizontal { width: 14px; margin: -5px 0; border-radius: 7px;"
                                          " background: white; }"));
        auto *layout = new QVBoxLayout(bar);
        layout->setContentsMargins(0, 4, 0, 4);
        layout->setSpacing(2);

        m_bar.navigator = column(bar, QStringLiteral("seriesNavigator"));
        m_bar.seriesStrip = new ThumbnailStrip(
            [this](qint64 key) {
                if (_model->isCinePlaying) return;
                if (key == _model->seriesIndex || key < 0 || key >= _model->seriesFiles.size()) return;
                const qint64 direction = key < _model->seriesIndex ? -1 : 1;
                _model->seriesIndex = key;
                _loadDicomFile(_model->seriesFiles.at(key), true, direction);
            },
            m_bar.navigator);
        m_bar.seriesStrip->setObjectName(QStringLiteral("seriesStrip"));
        m_bar.navigator->layout()->addWidget(m_bar.seriesStrip);
        auto *seriesRow = new QHBoxLayout;
        seriesRow->setContentsMargins(8, 0, 8, 0);
        m_bar.previousFile =
            iconButton(m_bar.navigator, QStringLiteral("previousFile"), LineIcon::ChevronLeft, QStringLiteral("Previous"));
        connect(m_bar.previousFile, &QToolButton::clicked, this, [this] { m_cine->_previousInstance(); });
        m_bar.seriesNumber = numberLabel(m_bar.navigator, QStringLiteral("seriesNumber"));
        m_bar.seriesSlider = new QSlider(Qt::Horizontal, m_bar.navigator);
        m_bar.seriesSlider->setObjectName(QStringLiteral("seriesSlider"));
        connect(m_bar.seriesSlider, &QSlider::valueChanged, this, [this](int value) {
            if (_model->isCinePlaying || value == _model->seriesIndex || value >= _model->seriesFiles.size()) return;
            const qint64 direction = value < _model->seriesIndex ? -1 : 1;
            _model->seriesIndex = value;
            _loadDicomFile(_model->seriesFiles.at(value), true, direction);
        });
        m_bar.seriesCount = numberLabel(m_bar.navigator, QStringLiteral("seriesCount"));
        m_bar.nextFile =
            iconButton(m_bar.navigator, QStringLiteral("nextFile"), LineIcon::ChevronRight, QStringLiteral("Next"));
        connect(m_bar.nextFile, &QToolButton::clicked, this, [this] { m_cine->_nextInstance(); });
        seriesRow->addWidget(m_bar.previousFile);
        seriesRow->addWidget(m_bar.seriesNumber);
        seriesRow->addWidget(m_bar.seriesSlider, 1);
        seriesRow->addWidget(m_bar.seriesCount);
        seriesRow->addWidget(m_bar.nextFile);
        static_cast<QVBoxLayout *>(m_bar.navigator->layout())->addLayout(seriesRow);
        layout->addWidget(m_bar.navigator);

        m_bar.frameBlock = column(bar, QStringLiteral("frameBlock"));
        m_bar.frameStrip = new ThumbnailStrip(
            [this](qint64 key) {
                if (_model->isCinePlaying || !_model->currentFilePath) return;
                _loadFrame(*_model->currentFilePath, key);
            },
            m_bar.frameBlock);
        m_bar.frameStrip->setObjectName(QStringLiteral("frameStrip"));
        m_bar.frameBlock->layout()->addWidget(m_bar.frameStrip);
        m_bar.frameRow = new QWidget(m_bar.frameBlock);
        m_bar.frameRow->setObjectName(QStringLiteral("frameRow"));
        auto *frameRow = new QHBoxLayout(m_bar.frameRow);
        frameRow->setContentsMargins(8, 0, 8, 0);
        m_bar.frameNumber = numberLabel(m_bar.frameRow, QStringLiteral("frameNumber"));
        m_bar.frameSlider = new QSlider(Qt::Horizontal, m_bar.frameRow);
        m_bar.frameSlider->setObjectName(QStringLiteral("frameSlider"));
        connect(m_bar.frameSlider, &QSlider::valueChanged, this, [this](int value) {
            if (_model->isCinePlaying || !_model->currentFilePath) return;
            _loadFrame(*_model->currentFilePath, value);
        });
        m_bar.frameCount = numberLabel(m_bar.frameRow, QStringLiteral("frameCount"));
        frameRow->addWidget(m_bar.frameNumber);
        frameRow->addWidget(m_bar.frameSlider, 1);
        frameRow->addWidget(m_bar.frameCount);
        m_bar.frameBlock->layout()->addWidget(m_bar.frameRow);

        auto *controls = new QHBoxLayout;
        controls->setSpacing(12);
        controls->addStretch(1);
        m_bar.previousFrame = iconButton(m_bar.frameBlock, QStringLiteral("previousFrame"), LineIcon::SkipPrevious,
                                         QStringLiteral("Previous frame"));
        connect(m_bar.previousFrame, &QToolButton::clicked, this, [this] { m_cine->_previousFrame(); });
        m_bar.play = iconButton(m_bar.frameBlock, QStringLiteral("playCine"), LineIcon::PlayArrow,
                                QStringLiteral("Play cine"), 36);
        connect(m_bar.play, &QToolButton::clicked, this, [this] { m_cine->_toggleCine(); });
        m_bar.nextFrame =
            iconButton(m_bar.frameBlock, QStringLiteral("nextFrame"), LineIcon::SkipNext, QStringLiteral("Next frame"));
        connect(m_bar.nextFrame, &QToolButton::clicked, this, [this] { m_cine->_nextFrame(); });
        m_bar.speed = new QPushButton(m_bar.frameBlock);
        m_bar.speed->setObjectName(QStringLiteral("cineSpeed"));
        m_bar.speed->setCursor(Qt::PointingHandCursor);
        m_bar.speed->setStyleSheet(QStringLiteral("QPushButton { color: white; background: rgba(255,255,255,30);"
                                                  " border: none; border-radius: 10px; padding: 3px 10px; font-size: 12px; }"));
        connect(m_bar.speed, &QPushButton::clicked, this, [this] { m_cine->_showFpsDialog(); });
        controls->addWidget(m_bar.previousFrame);
        controls->addWidget(m_bar.play);
        controls->addWidget(m_bar.nextFrame);
        controls->addWidget(m_bar.speed);
        controls->addStretch(1);
        static_cast<QVBoxLayout *>(m_bar.frameBlock->layout())->addLayout(controls);
        layout->addWidget(m_bar.frameBlock);

        m_views.bottomBar->layout()->addWidget(bar);
        bar->show();
    }

    const DicomViewerModel &m = *_model;
    // The MPR bar and the 3D panel take this place in their modes.
    const bool twoD = !m.is3dMode && !m.mprMode;
    const bool hasFrames = m.totalFrames > 1;
    const qint64 length = m.seriesFiles.size();
    const bool isSeries = length > 1;
    const bool playing = m.isCinePlaying;

    m_bar.navigator->setVisible(twoD && isSeries);
    if (twoD && isSeries) {
        m_bar.seriesStrip->setVisible(!_seriesThumbnails.isEmpty());
        m_bar.seriesStrip->setThumbnails(_seriesThumbnails, m.seriesIndex, !playing);
        m_bar.previousFile->setEnabled(m.seriesIndex >= 1 && !playing);
        m_bar.nextFile->setEnabled(m.seriesIndex < length - 1 && !playing);
        m_bar.seriesNumber->setText(QString::number(m.seriesIndex + 1));
        m_bar.seriesCount->setText(QString::number(length));
        setSlider(m_bar.seriesSlider, length - 1, m.seriesIndex);
        m_bar.seriesSlider->setEnabled(!playing);
    }

    const bool frameBlock = twoD && !m.isVideo && (hasFrames || isSeries || m.cineStarted);
    m_bar.frameBlock->setVisible(frameBlock);
    if (frameBlock) {
        m_bar.frameStrip->setVisible(hasFrames && !_frameThumbnails.isEmpty());
        if (hasFrames) m_bar.frameStrip->setThumbnails(_frameThumbnails, m.currentFrame, !playing);
        m_bar.frameRow->setVisible(hasFrames);
        if (hasFrames) {
            m_bar.frameNumber->setText(QString::number(m.currentFrame + 1));
            m_bar.frameCount->setText(QString::number(m.totalFrames));
            setSlider(m_bar.frameSlider, m.totalFrames - 1, m.currentFrame);
            m_bar.frameSlider->setEnabled(!playing);
        }
        const bool steps = hasFrames && !playing;
        m_bar.previousFrame->setVisible(steps);
        m_bar.previousFrame->setEnabled(m.currentFrame >= 1);
        m_bar.nextFrame->setVisible(steps);
        m_bar.nextFrame->setEnabled(m.currentFrame < m.totalFrames - 1);
        const bool cine = hasFrames || isSeries;
        m_bar.play->setVisible(cine);
        m_bar.play->setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Play cine"));
        m_bar.play->setIcon(lineIcon(playing ? LineIcon::Pause : LineIcon::PlayArrow, playing ? amber : QColor(Qt::white), 36));
        m_bar.speed->setVisible(cine);
        m_bar.speed->setText(QString::number(std::lround(m.cineFps)) + QStringLiteral(" fps"));
    }
    m_bar.bar->setVisible(m_bar.navigator->isVisibleTo(m_bar.bar) || m_bar.frameBlock->isVisibleTo(m_bar.bar));
    mpr().syncBar(m_views.bottomBar);
    m_view3d->syncPanel(m_views.bottomBar);
}

namespace {
QString rgba(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

void colourSlider(QSlider *slider, const QColor &colour, int grooveHeight = 4)
{
    const int handle = grooveHeight + 10;
    slider->setStyleSheet(QStringLiteral("QSlider::groove:horizontal { height: %1px; background: rgba(255,255,255,50);"
                                         " border-radius: %2px; }"
                                         " QSlider::sub-page:horizontal { background: %3; border-radius: %2px; }"
                                         " QSlider::handle:horizontal { width: %4px; margin: -5px 0;"
                                         " border-radius: %5px; background: %3; }")
                              .arg(grooveHeight)
                              .arg(grooveHeight / 2)
                              .arg(rgba(colour))
                              .arg(handle)
                              .arg(handle / 2));
}

QSlider *colouredSlider(QWidget *parent, const QString &name, const QColor &colour, int grooveHeight = 4)
{
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(name);
    colourSlider(slider, colour, grooveHeight);
    return slider;
}

QLabel *panelText(QWidget *parent, const QString &name, const QString &text = QString(), int fontSize = 12)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("QLabel { color: rgba(255,255,255,200); font-size: %1px; }").arg(fontSize));
    return label;
}

// Sets a slider without it reporting a move; a value outside shows clamped.
void showOn(QSlider *slider, int minimum, int maximum, int value)
{
    const QSignalBlocker block(slider);
    slider->setRange(minimum, std::max(minimum, maximum));
    slider->setValue(std::clamp(value, minimum, std::max(minimum, maximum)));
}

const QString barStyle = QStringLiteral("background: #141414;");

}  // namespace
