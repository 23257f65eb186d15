// The bottom bar by mode. The 2D view: the image area's frame navigator.
// MPR: the slice sliders of the planes. 3D: the collapsible control panel.
// Made once, then kept in line with the model.

#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "pages/dicom_viewer/dicom_viewer_widget.h"

#include "pages/dicom_viewer/kit/thumbnail_strip.h"
#include "pages/dicom_viewer/mpr/mpr_geometry.h"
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
}  // namespace

void DicomViewerWidgetState::_buildBottomBar()
{
    if (!m_views.bottomBar) return;
    m_image->syncNavigator(m_views.bottomBar);
    _buildMprBar();
    _build3dPanel();
}

namespace {
QColor withAlpha(quint32 argb, int alpha)
{
    QColor colour = QColor::fromRgba(argb);
    colour.setAlpha(alpha);
    return colour;
}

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

QLabel *chip(QWidget *parent, const QString &name, int fontSize = 12)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setProperty("fontSize", fontSize);
    return label;
}

void colourChip(QLabel *label, quint32 planeColour)
{
    const int fontSize = label->property("fontSize").toInt();
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; padding: 2px 8px;"
                                        " font-size: %3px; font-weight: bold; }")
                             .arg(rgba(QColor::fromRgba(planeColour)), rgba(withAlpha(planeColour, 38)))
                             .arg(fontSize));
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

void DicomViewerWidgetState::_buildMprBar()
{
    if (!m_mprBar.bar) {
        auto *bar = new QWidget(m_views.bottomBar);
        m_mprBar.bar = bar;
        bar->setObjectName(QStringLiteral("mprBar"));
        bar->setAttribute(Qt::WA_StyledBackground);
        bar->setStyleSheet(QStringLiteral("QWidget#mprBar { ") + barStyle + QStringLiteral(" }"));
        auto *layout = new QVBoxLayout(bar);
        layout->setContentsMargins(0, 4, 0, 6);
        layout->setSpacing(4);
        // The plane's strip comes first; the MPR view owns it.
        layout->addWidget(_buildMprThumbnailStrip(0));

        m_mprBar.sliceRow = new QWidget(bar);
        m_mprBar.sliceRow->setObjectName(QStringLiteral("mprSliceRow"));
        auto *row = new QHBoxLayout(m_mprBar.sliceRow);
        row->setContentsMargins(8, 0, 8, 0);
        m_mprBar.planeChip = chip(m_mprBar.sliceRow, QStringLiteral("mprPlaneChip"));
        m_mprBar.sliceNumber = numberLabel(m_mprBar.sliceRow, QStringLiteral("mprSliceNumber"));
        m_mprBar.slider = colouredSlider(m_mprBar.sliceRow, QStringLiteral("mprSliceSlider"),
                                         QColor::fromRgba(MprGeometry::axialColour));
        m_mprBar.plane = -1;
        connect(m_mprBar.slider, &QSlider::valueChanged, this,
                [this](int value) { _setMprSlice(m_mprBar.plane, value); });
        m_mprBar.sliceCount = numberLabel(m_mprBar.sliceRow, QStringLiteral("mprSliceCount"));
        row->addWidget(m_mprBar.planeChip);
        row->addWidget(m_mprBar.sliceNumber);
        row->addWidget(m_mprBar.slider, 1);
        row->addWidget(m_mprBar.sliceCount);
        layout->addWidget(m_mprBar.sliceRow);

        m_mprBar.thinRow = new QWidget(bar);
        m_mprBar.thinRow->setObjectName(QStringLiteral("mprThinRow"));
        auto *thin = new QHBoxLayout(m_mprBar.thinRow);
        thin->setContentsMargins(8, 0, 8, 0);
        thin->setSpacing(6);
        QLabel *sagittalChip = chip(m_mprBar.thinRow, QStringLiteral("mprSagittalChip"), 10);
        sagittalChip->setText(QStringLiteral("Sag"));
        colourChip(sagittalChip, MprGeometry::sagittalColour);
        m_mprBar.sagittal = colouredSlider(m_mprBar.thinRow, QStringLiteral("mprSagittalSlider"),
                                           withAlpha(MprGeometry::sagittalColour, 153), 2);
        QLabel *coronalChip = chip(m_mprBar.thinRow, QStringLiteral("mprCoronalChip"), 10);
        coronalChip->setText(QStringLiteral("Cor"));
        colourChip(coronalChip, MprGeometry::coronalColour);
        m_mprBar.coronal = colouredSlider(m_mprBar.thinRow, QStringLiteral("mprCoronalSlider"),
                                          withAlpha(MprGeometry::coronalColour, 153), 2);
        connect(m_mprBar.sagittal, &QSlider::valueChanged, this, [this](int value) { _setMprSlice(1, value); });
        connect(m_mprBar.coronal, &QSlider::valueChanged, this, [this](int value) { _setMprSlice(2, value); });
        thin->addWidget(sagittalChip);
        thin->addWidget(m_mprBar.sagittal, 1);
        thin->addSpacing(8);
        thin->addWidget(coronalChip);
        thin->addWidget(m_mprBar.coronal, 1);
        layout->addWidget(m_mprBar.thinRow);

        m_mprBar.size = panelText(bar, QStringLiteral("mprVolumeSize"), QString(), 11);
        m_mprBar.size->setAlignment(Qt::AlignCenter);
        layout->addWidget(m_mprBar.size);
        m_views.bottomBar->layout()->addWidget(bar);
    }

    const DicomViewerModel &m = *_model;
    const bool shown = !m.is3dMode && m.mprMode;
    m_mprBar.bar->setVisible(shown);
    if (!shown) return;

    const qint64 plane = m.maximizedPanel >= 0 && m.maximizedPanel < MprGeometry::planeCount ? m.maximizedPanel : 0;
    const qint64 slice = plane == 0 ? m.axialSlice : plane == 1 ? m.sagittalSlice : m.coronalSlice;
    const qint64 last = _mprMaxSlice(plane);
    _buildMprThumbnailStrip(plane);

    m_mprBar.sliceRow->setVisible(last > 0);
    if (last > 0) {
        const quint32 colour = MprGeometry::planeColour(int(plane));
        if (m_mprBar.plane != plane) {
            // Another plane: the slider's colour and target change together.
            colourSlider(m_mprBar.slider, QColor::fromRgba(colour));
            m_mprBar.plane = plane;
            m_mprBar.planeChip->setText(MprGeometry::planeName(int(plane)));
            colourChip(m_mprBar.planeChip, colour);
        }
        m_mprBar.sliceNumber->setText(QString::number(slice + 1));
        m_mprBar.sliceCount->setText(QString::number(last + 1));
        showOn(m_mprBar.slider, 0, int(last), int(slice));
    }

    const bool thin = m.maximizedPanel < 0;
    m_mprBar.thinRow->setVisible(thin);
    if (thin) {
        showOn(m_mprBar.sagittal, 0, int(m.volumeWidth - 1), int(m.sagittalSlice));
        showOn(m_mprBar.coronal, 0, int(m.volumeHeight - 1), int(m.coronalSlice));
    }
    m_mprBar.size->setText(QStringLiteral("MPR: ") + View3d::volumeSize(m.volumeWidth, m.volumeHeight, m.volumeDepth,
                                                                         m.voxelSpacingX, m.voxelSpacingY,
                                                                         m.voxelSpacingZ));
}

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
