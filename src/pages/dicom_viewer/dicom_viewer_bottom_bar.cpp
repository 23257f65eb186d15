// The bottom bar by mode. The 2D view: the series navigator and the frame
// and cine block, each with its thumbnail strip; while cine plays only pause
// and speed respond. MPR: its own bar (mpr/mpr_bar). 3D: the
// collapsible control panel. Made once, then kept in line with the model.

#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/kit/thumbnail_strip.h"
#include "pages/dicom_viewer/mpr/mpr_controller.h"
#include "pages/dicom_viewer/view3d/view3d_logic.h"
#include "shell/drag_scroll.h"
#include "shell/line_icons.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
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
        connect(m_bar.previousFile, &QToolButton::clicked, this, [this] { _previousInstance(); });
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
        connect(m_bar.nextFile, &QToolButton::clicked, this, [this] { _nextInstance(); });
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
        connect(m_bar.previousFrame, &QToolButton::clicked, this, [this] { _previousFrame(); });
        m_bar.play = iconButton(m_bar.frameBlock, QStringLiteral("playCine"), LineIcon::PlayArrow,
                                QStringLiteral("Play cine"), 36);
        connect(m_bar.play, &QToolButton::clicked, this, [this] { _toggleCine(); });
        m_bar.nextFrame =
            iconButton(m_bar.frameBlock, QStringLiteral("nextFrame"), LineIcon::SkipNext, QStringLiteral("Next frame"));
        connect(m_bar.nextFrame, &QToolButton::clicked, this, [this] { _nextFrame(); });
        m_bar.speed = new QPushButton(m_bar.frameBlock);
        m_bar.speed->setObjectName(QStringLiteral("cineSpeed"));
        m_bar.speed->setCursor(Qt::PointingHandCursor);
        m_bar.speed->setStyleSheet(QStringLiteral("QPushButton { color: white; background: rgba(255,255,255,30);"
                                                  " border: none; border-radius: 10px; padding: 3px 10px; font-size: 12px; }"));
        connect(m_bar.speed, &QPushButton::clicked, this, [this] { _showFpsDialog(); });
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
    _build3dPanel();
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

QPixmap chevron(bool down)
{
    return lineIconPixmap(LineIcon::ChevronRight, Qt::white, 24).transformed(QTransform().rotate(down ? 90 : -90));
}

QComboBox *dropDown(QWidget *parent, const QString &name, const QStringList &items)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(name);
    box->addItems(items);
    box->setStyleSheet(QStringLiteral("QComboBox { color: white; background: rgba(255,255,255,25); border: none;"
                                      " border-radius: 6px; padding: 3px 8px; font-size: 12px; }"
                                      " QComboBox QAbstractItemView { color: white; background: #262626;"
                                      " selection-background-color: #1E88E5; }"));
    return box;
}

const QString barStyle = QStringLiteral("background: #141414;");

const QString thinScrollBars =
    QStringLiteral("QScrollBar:horizontal { height: 4px; background: transparent; margin: 0; }"
                   " QScrollBar:vertical { width: 4px; background: transparent; margin: 0; }"
                   " QScrollBar::handle { background: rgba(255,255,255,70); border-radius: 2px; }"
                   " QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
                   " QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }");

// The 3D panel's column: as tall as its rows at the width it has (the hint
// wraps), at most half the window's height; the rest scrolls.
class CappedColumn : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    QSize sizeHint() const override
    {
        const QWidget *content = widget();
        if (!content) return QScrollArea::sizeHint();
        const int w = viewport()->width() > 0 ? viewport()->width() : content->sizeHint().width();
        const int wanted = content->hasHeightForWidth() ? content->heightForWidth(w) : content->sizeHint().height();
        const int half = std::max(1, window()->height() / 2);
        return {content->sizeHint().width(), std::min(wanted + 2 * frameWidth(), half)};
    }
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void showEvent(QShowEvent *event) override
    {
        QScrollArea::showEvent(event);
        if (m_window != window()) {
            if (m_window) m_window->removeEventFilter(this);
            m_window = window();
            m_window->installEventFilter(this);
        }
        updateGeometry();
    }
    void resizeEvent(QResizeEvent *event) override
    {
        const bool widthChanged = event->oldSize().width() != event->size().width();
        QScrollArea::resizeEvent(event);
        if (widthChanged) updateGeometry();
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Resize) updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> m_window;
};
}  // namespace

void DicomViewerWidgetState::_build3dPanel()
{
    Panel3d &p = m_panel3d;
    if (!p.panel) {
        p.panel = new QWidget(m_views.bottomBar);
        p.panel->setObjectName(QStringLiteral("panel3d"));
        p.panel->setAttribute(Qt::WA_StyledBackground);
        p.panel->setStyleSheet(QStringLiteral("QWidget#panel3d { ") + barStyle + QStringLiteral(" }"));
        auto *layout = new QVBoxLayout(p.panel);
        layout->setContentsMargins(0, 0, 0, 4);
        layout->setSpacing(0);

        p.handle = new QToolButton(p.panel);
        p.handle->setObjectName(QStringLiteral("panel3dHandle"));
        p.handle->setToolTip(QStringLiteral("3D controls"));
        p.handle->setAutoRaise(true);
        p.handle->setIconSize(QSize(24, 24));
        p.handle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        p.handle->setFixedHeight(28);
        p.handle->setStyleSheet(QStringLiteral("QToolButton { border: none; }"));
        connect(p.handle, &QToolButton::clicked, this, [this] { setState([this] { _panel3dExpanded = !_panel3dExpanded; }); });
        layout->addWidget(p.handle);

        auto *scroll = new CappedColumn(p.panel);
        scroll->setObjectName(QStringLiteral("panel3dControls"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; } ") + thinScrollBars);
        p.controls = scroll;
        auto *column = new QWidget(scroll);
        column->setObjectName(QStringLiteral("panel3dColumn"));
        column->setStyleSheet(QStringLiteral("QWidget#panel3dColumn { background: #141414; }"));
        auto *rows = new QVBoxLayout(column);
        rows->setContentsMargins(12, 2, 12, 2);
        rows->setSpacing(6);

        p.size = panelText(column, QStringLiteral("panel3dVolume"), QString(), 11);
        rows->addWidget(p.size);

        auto *modeRow = new QHBoxLayout;
        modeRow->addWidget(panelText(column, QStringLiteral("panel3dModeLabel"), QStringLiteral("Mode")));
        QStringList modes;
        for (const VolumeRenderMode mode : View3d::renderModes()) modes << View3d::modeLabel(mode);
        p.mode = dropDown(column, QStringLiteral("panel3dMode"), modes);
        connect(p.mode, &QComboBox::activated, this, [this](int index) {
            const QList<VolumeRenderMode> all = View3d::renderModes();
            _set3dRenderMode(index >= 0 && index < all.size() ? std::optional(all.at(index)) : std::nullopt);
        });
        modeRow->addWidget(p.mode);
        modeRow->addSpacing(12);
        p.presetLabel = panelText(column, QStringLiteral("panel3dPresetLabel"), QStringLiteral("Preset"));
        modeRow->addWidget(p.presetLabel);
        p.preset = dropDown(column, QStringLiteral("panel3dPreset"), View3d::volumePresets());
        p.preset->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(p.preset, &QComboBox::activated, this,
                [this](int index) { _setVolumePreset(m_panel3d.preset->itemText(index)); });
        modeRow->addWidget(p.preset, 1);
        // Keeps the mode box at the left when the preset is hidden.
        modeRow->addStretch(0);
        rows->addLayout(modeRow);

        auto *views = new QScrollArea(column);
        views->setObjectName(QStringLiteral("panel3dViews"));
        views->setFrameShape(QFrame::NoFrame);
        views->setWidgetResizable(true);
        views->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        views->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        enableDragScrolling(views);
        views->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; } ") + thinScrollBars);
        auto *viewRow = new QWidget(views);
        viewRow->setObjectName(QStringLiteral("panel3dViewRow"));
        viewRow->setStyleSheet(QStringLiteral("QWidget#panel3dViewRow { background: #141414; }"));
        auto *buttons = new QHBoxLayout(viewRow);
        buttons->setContentsMargins(0, 0, 0, 0);
        buttons->setSpacing(6);
        for (const QString &name : View3d::viewPresetNames()) {
            auto *button = new QPushButton(name, viewRow);
            button->setObjectName(QStringLiteral("view3dPreset_") + name);
            button->setCursor(Qt::PointingHandCursor);
            button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: transparent;"
                                                 " border: 1px solid rgba(255,255,255,110); border-radius: 6px;"
                                                 " padding: 3px 10px; font-size: 11px; }"
                                                 " QPushButton:pressed { background: rgba(255,255,255,40); }"));
            connect(button, &QPushButton::clicked, this, [this, name] { _applyViewPreset(name); });
            buttons->addWidget(button);
        }
        buttons->addStretch(1);
        views->setWidget(viewRow);
        views->setFixedHeight(viewRow->sizeHint().height() + 2);
        rows->addWidget(views);

        const QColor white(Qt::white);
        const auto sliderRow = [&](const QString &title, const QString &name) {
            auto *line = new QHBoxLayout;
            QLabel *label = panelText(column, name + QStringLiteral("Label"), title);
            label->setMinimumWidth(36);
            line->addWidget(label);
            return line;
        };
        // A slider of the window, the angles: the field, then a debounced render.
        const auto renderingSlider = [&](const QString &name, auto apply) {
            QSlider *slider = colouredSlider(column, name, white);
            connect(slider, &QSlider::valueChanged, this, [this, apply](int value) {
                setState([&] { apply(*_model, value); });
                _debouncedMipRender(_model->renderMode == VolumeRenderMode::volume);
            });
            return slider;
        };

        QHBoxLayout *window = sliderRow(QStringLiteral("W/L"), QStringLiteral("panel3dWindow"));
        p.width = renderingSlider(QStringLiteral("panel3dWidth"), [](DicomViewerModel &m, int v) { m.windowWidth3d = v; });
        p.centre = renderingSlider(QStringLiteral("panel3dCentre"), [](DicomViewerModel &m, int v) { m.windowCenter3d = v; });
        p.width->setToolTip(QStringLiteral("Window width"));
        p.centre->setToolTip(QStringLiteral("Window centre"));
        window->addWidget(p.width, 1);
        window->addWidget(p.centre, 1);
        rows->addLayout(window);

        QHBoxLayout *az = sliderRow(QStringLiteral("Az"), QStringLiteral("panel3dAzimuth"));
        p.azimuth = renderingSlider(QStringLiteral("panel3dAzimuth"), [](DicomViewerModel &m, int v) { m.azimuth = v; });
        p.azimuthText = numberLabel(column, QStringLiteral("panel3dAzimuthText"));
        p.azimuthText->setMinimumWidth(44);
        az->addWidget(p.azimuth, 1);
        az->addWidget(p.azimuthText);
        rows->addLayout(az);

        QHBoxLayout *el = sliderRow(QStringLiteral("El"), QStringLiteral("panel3dElevation"));
        p.elevation =
            renderingSlider(QStringLiteral("panel3dElevation"), [](DicomViewerModel &m, int v) { m.elevation = v; });
        p.elevationText = numberLabel(column, QStringLiteral("panel3dElevationText"));
        p.elevationText->setMinimumWidth(44);
        el->addWidget(p.elevation, 1);
        el->addWidget(p.elevationText);
        rows->addLayout(el);

        // The zoom scales the last picture; a render follows only on release.
        QHBoxLayout *zoom = sliderRow(QStringLiteral("Zoom"), QStringLiteral("panel3dZoom"));
        p.zoom = colouredSlider(column, QStringLiteral("panel3dZoom"), white);
        connect(p.zoom, &QSlider::valueChanged, this, [this](int value) {
            setState([&] { _model->zoom3d = value / 100.0; });
            // A click on the groove or a key moves it without a press: released at once.
            if (!m_panel3d.zoom->isSliderDown()) _render3d(false);
        });
        connect(p.zoom, &QSlider::sliderReleased, this, [this] { _render3d(false); });
        p.zoomText = numberLabel(column, QStringLiteral("panel3dZoomText"));
        p.zoomText->setMinimumWidth(44);
        zoom->addWidget(p.zoom, 1);
        zoom->addWidget(p.zoomText);
        rows->addLayout(zoom);

        p.hint = panelText(column, QStringLiteral("panel3dHint"), QString(), 10);
        p.hint->setWordWrap(true);
        p.hint->setStyleSheet(QStringLiteral("QLabel { color: rgba(255,255,255,120); font-size: 10px; }"));
        rows->addWidget(p.hint);

        scroll->setWidget(column);
        layout->addWidget(scroll);
        m_views.bottomBar->layout()->addWidget(p.panel);
    }

    const DicomViewerModel &m = *_model;
    p.panel->setVisible(m.is3dMode);
    if (!m.is3dMode) return;
    p.handle->setIcon(QIcon(chevron(_panel3dExpanded)));
    p.controls->setVisible(_panel3dExpanded);
    if (!_panel3dExpanded) return;

    p.size->setText(QStringLiteral("Volume: ") + View3d::volumeSize(m.volumeWidth, m.volumeHeight, m.volumeDepth,
                                                                     m.voxelSpacingX, m.voxelSpacingY, m.voxelSpacingZ));
    const bool volume = m.renderMode == VolumeRenderMode::volume;
    {
        const QSignalBlocker block(p.mode);
        p.mode->setCurrentIndex(int(View3d::renderModes().indexOf(m.renderMode)));
    }
    p.presetLabel->setVisible(volume);
    p.preset->setVisible(volume);
    {
        const QSignalBlocker block(p.preset);
        p.preset->setCurrentIndex(int(View3d::volumePresets().indexOf(m.volumePreset)));
    }
    showOn(p.width, int(View3d::minWindowWidth), int(View3d::maxWindowWidth),
           View3d::sliderPosition(m.windowWidth3d, View3d::minWindowWidth, View3d::maxWindowWidth));
    showOn(p.centre, int(View3d::minWindowCenter), int(View3d::maxWindowCenter),
           View3d::sliderPosition(m.windowCenter3d, View3d::minWindowCenter, View3d::maxWindowCenter));
    showOn(p.azimuth, int(View3d::minAzimuth), int(View3d::maxAzimuth),
           View3d::sliderPosition(m.azimuth, View3d::minAzimuth, View3d::maxAzimuth));
    showOn(p.elevation, int(View3d::minElevation), int(View3d::maxElevation),
           View3d::sliderPosition(m.elevation, View3d::minElevation, View3d::maxElevation));
    if (!p.zoom->isSliderDown())
        showOn(p.zoom, int(View3d::minZoom * 100), int(View3d::maxZoom * 100),
               View3d::sliderPosition(m.zoom3d, View3d::minZoom, View3d::maxZoom, 0.01));
    p.azimuthText->setText(View3d::wholeNumber(m.azimuth) + QStringLiteral("°"));
    p.elevationText->setText(View3d::wholeNumber(m.elevation) + QStringLiteral("°"));
    p.zoomText->setText(QStringLiteral("×") + View3d::oneDecimal(m.zoom3d));
    p.hint->setText(View3d::panelHint(m.renderMode));
    p.controls->updateGeometry();
}
