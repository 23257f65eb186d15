/*
 * Builds the 3D bottom panel as a fixed-height fold handle over a scrolling column of rows, and
 * refreshes those widgets from the model in sync. The constructor turns each user action into one
 * of the panel's signals and keeps no model state of its own. sync writes the model back into the
 * widgets, blocking the drop-downs' signals while it does so. CappedColumn ties the column's
 * height to its content's wrapped height and to half the window, and asks for a new layout
 * whenever the window's height or its own width changes.
 */
#include "pages/dicom_viewer/view3d/panel3d.h"

#include "pages/dicom_viewer/kit/bar_controls.h"
#include "pages/dicom_viewer/view3d/view3d_logic.h"
#include "shell/app_style.h"
#include "shell/drag_scroll.h"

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

#include <algorithm>

namespace {
// The panel's column: as tall as its rows at the width it has (the hint
// wraps), at most half the window's height; the rest scrolls.
class CappedColumn : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    // The height is what the content needs at the viewport's width, or at the content's own hint
    // width before the viewport has one, plus both frames, capped at half the window's height with
    // a floor of 1. For example, content wanting 500 in a window 800 tall gives min(500 + 0, 400)
    // = 400, since the constructor sets no frame; the rest scrolls.
    QSize sizeHint() const override
    {
        const QWidget *content = widget();
        if (!content) return QScrollArea::sizeHint();
        const int w = viewport()->width() > 0 ? viewport()->width() : content->sizeHint().width();
        const int wanted = content->hasHeightForWidth() ? content->heightForWidth(w) : content->sizeHint().height();
        const int half = std::max(1, window()->height() / 2);
        return {content->sizeHint().width(), std::min(wanted + 2 * frameWidth(), half)};
    }
    // A zero minimum width lets the bar narrow the column freely. A minimum height equal to the
    // hint keeps the layout from squeezing it below its capped height.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void showEvent(QShowEvent *event) override
    {
        QScrollArea::showEvent(event);
        // The filter follows whichever top-level window holds the column, and leaves the old
        // window when it moves. QPointer turns m_window null if that window was destroyed, so no
        // call goes to it.
        if (m_window != window()) {
            if (m_window) m_window->removeEventFilter(this);
            m_window = window();
            m_window->installEventFilter(this);
        }
        // The window may have been resized while the column was hidden, so the cap is worked out
        // again on show.
        updateGeometry();
    }
    void resizeEvent(QResizeEvent *event) override
    {
        // Only a width change alters how the rows wrap, so a resize that changes the height alone
        // does not ask for a new layout.
        const bool widthChanged = event->oldSize().width() != event->size().width();
        QScrollArea::resizeEvent(event);
        if (widthChanged) updateGeometry();
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A window resize moves the half-height cap. The event is still passed on, so the window
        // handles it as usual.
        if (watched == m_window && event->type() == QEvent::Resize) updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> m_window;
};
}  // namespace

using namespace BarControls;

Panel3d::Panel3d(QWidget *parent) : QWidget(parent)
{
    QVBoxLayout *layout = barColumn(this, QStringLiteral("panel3d"), "viewerBar", QMargins(0, 0, 0, 4), 0);

    m_handle = new QToolButton(this);
    m_handle->setObjectName(QStringLiteral("panel3dHandle"));
    m_handle->setToolTip(QStringLiteral("3D controls"));
    m_handle->setAutoRaise(true);
    m_handle->setIconSize(QSize(24, 24));
    // Expanding horizontally makes the handle span the bar's width, so a click anywhere along it
    // folds or unfolds the panel.
    m_handle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_handle->setFixedHeight(28);
    m_handle->setStyleSheet(QStringLiteral("QToolButton { border: none; }"));
    connect(m_handle, &QToolButton::clicked, this, &Panel3d::handleClicked);
    layout->addWidget(m_handle);

    auto *scroll = new CappedColumn(this);
    scroll->setObjectName(QStringLiteral("panel3dControls"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    AppStyle::setLook(scroll, "viewerPanelScroll");
    // sync hides this column when the panel is folded, leaving only the handle.
    m_controls = scroll;
    auto *column = new QWidget(scroll);
    column->setObjectName(QStringLiteral("panel3dColumn"));
    AppStyle::setLook(column, "viewerPanelFill");
    auto *rows = new QVBoxLayout(column);
    rows->setContentsMargins(12, 2, 12, 2);
    rows->setSpacing(6);

    m_size = panelText(column, QStringLiteral("panel3dVolume"), QString(), 11);
    rows->addWidget(m_size);

    auto *modeRow = new QHBoxLayout;
    modeRow->addWidget(panelText(column, QStringLiteral("panel3dModeLabel"), QStringLiteral("Mode")));
    QStringList modes;
    for (const VolumeRenderMode mode : View3d::renderModes()) modes << View3d::modeLabel(mode);
    m_mode = dropDown(column, QStringLiteral("panel3dMode"), modes);
    // activated fires only on a user choice, not on sync's setCurrentIndex. The index maps back
    // into renderModes(), the order the labels were added in. An index outside that list, such as
    // -1, emits nothing.
    connect(m_mode, &QComboBox::activated, this, [this](int index) {
        const QList<VolumeRenderMode> all = View3d::renderModes();
        if (index >= 0 && index < all.size()) Q_EMIT modeChosen(all.at(index));
    });
    modeRow->addWidget(m_mode);
    modeRow->addSpacing(12);
    m_presetLabel = panelText(column, QStringLiteral("panel3dPresetLabel"), QStringLiteral("Preset"));
    modeRow->addWidget(m_presetLabel);
    m_preset = dropDown(column, QStringLiteral("panel3dPreset"), View3d::volumePresets());
    m_preset->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The item's text is sent as is; the controller ignores an empty name or the preset already in
    // use.
    connect(m_preset, &QComboBox::activated, this, [this](int index) { Q_EMIT presetChosen(m_preset->itemText(index)); });
    modeRow->addWidget(m_preset, 1);
    // Keeps the mode box at the left when the preset is hidden.
    modeRow->addStretch(0);
    rows->addLayout(modeRow);

    // The named views sit in one row that scrolls sideways by dragging only; both scroll bars are
    // off.
    auto *views = new QScrollArea(column);
    views->setObjectName(QStringLiteral("panel3dViews"));
    views->setFrameShape(QFrame::NoFrame);
    views->setWidgetResizable(true);
    views->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    views->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    enableDragScrolling(views);
    AppStyle::setLook(views, "viewerPanelScroll");
    m_viewRow = new QWidget(views);
    m_viewRow->setObjectName(QStringLiteral("panel3dViewRow"));
    AppStyle::setLook(m_viewRow, "viewerPanelFill");
    auto *buttons = new QHBoxLayout(m_viewRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(6);
    for (const QString &name : View3d::viewPresetNames()) {
        auto *button = new QPushButton(name, m_viewRow);
        button->setObjectName(QStringLiteral("view3dPreset_") + name);
        button->setCursor(Qt::PointingHandCursor);
        AppStyle::setLook(button, "viewerOutlineButton");
        connect(button, &QPushButton::clicked, this, [this, name] { Q_EMIT viewChosen(name); });
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    views->setWidget(m_viewRow);
    // The height is fixed to the buttons' hint plus 2, so the row never grows or shrinks the
    // column.
    views->setFixedHeight(m_viewRow->sizeHint().height() + 2);
    rows->addWidget(views);

    const auto sliderRow = [&](const QString &title, const QString &name) {
        auto *line = new QHBoxLayout;
        QLabel *label = panelText(column, name + QStringLiteral("Label"), title);
        label->setMinimumWidth(36);
        line->addWidget(label);
        return line;
    };
    // Each slider reports every value change straight to the given member signal.
    const auto slider = [&](const QString &name, void (Panel3d::*moved)(int)) {
        QSlider *s = tintedSlider(column, name, "white");
        connect(s, &QSlider::valueChanged, this, moved);
        return s;
    };

    QHBoxLayout *window = sliderRow(QStringLiteral("W/L"), QStringLiteral("panel3dWindow"));
    m_width = slider(QStringLiteral("panel3dWidth"), &Panel3d::widthMoved);
    m_centre = slider(QStringLiteral("panel3dCentre"), &Panel3d::centreMoved);
    m_width->setToolTip(QStringLiteral("Window width"));
    m_centre->setToolTip(QStringLiteral("Window centre"));
    window->addWidget(m_width, 1);
    window->addWidget(m_centre, 1);
    rows->addLayout(window);

    QHBoxLayout *az = sliderRow(QStringLiteral("Az"), QStringLiteral("panel3dAzimuth"));
    m_azimuth = slider(QStringLiteral("panel3dAzimuth"), &Panel3d::azimuthMoved);
    m_azimuthText = numberLabel(column, QStringLiteral("panel3dAzimuthText"), 44);
    az->addWidget(m_azimuth, 1);
    az->addWidget(m_azimuthText);
    rows->addLayout(az);

    QHBoxLayout *el = sliderRow(QStringLiteral("El"), QStringLiteral("panel3dElevation"));
    m_elevation = slider(QStringLiteral("panel3dElevation"), &Panel3d::elevationMoved);
    m_elevationText = numberLabel(column, QStringLiteral("panel3dElevationText"), 44);
    el->addWidget(m_elevation, 1);
    el->addWidget(m_elevationText);
    rows->addLayout(el);

    QHBoxLayout *zoom = sliderRow(QStringLiteral("Zoom"), QStringLiteral("panel3dZoom"));
    m_zoom = tintedSlider(column, QStringLiteral("panel3dZoom"), "white");
    // The slider works in hundredths: a position of 150 is sent as zoom 1.5. While the handle is
    // held, only zoomMoved fires, and the release at sliderReleased settles it.
    connect(m_zoom, &QSlider::valueChanged, this, [this](int value) {
        Q_EMIT zoomMoved(value / 100.0);
        if (!m_zoom->isSliderDown()) Q_EMIT zoomSettled();
    });
    connect(m_zoom, &QSlider::sliderReleased, this, &Panel3d::zoomSettled);
    m_zoomText = numberLabel(column, QStringLiteral("panel3dZoomText"), 44);
    zoom->addWidget(m_zoom, 1);
    zoom->addWidget(m_zoomText);
    rows->addLayout(zoom);

    // This wrapping hint gives the column a height that depends on its width, which CappedColumn's
    // sizeHint reads.
    m_hint = panelText(column, QStringLiteral("panel3dHint"), QString(), 10);
    m_hint->setWordWrap(true);
    AppStyle::setLook(m_hint, "viewerHint");
    rows->addWidget(m_hint);

    scroll->setWidget(column);
    layout->addWidget(scroll);
}

void Panel3d::sync(const DicomViewerModel &m, bool expanded)
{
    // Outside 3D the whole panel is hidden, and nothing else is refreshed.
    setVisible(m.is3dMode);
    if (!m.is3dMode) return;
    m_handle->setIcon(QIcon(chevron(expanded)));
    m_controls->setVisible(expanded);
    // While the panel is folded, nothing below the handle is refreshed.
    if (!expanded) return;

    m_size->setText(QStringLiteral("Volume: ") + View3d::volumeSize(m.volumeWidth, m.volumeHeight, m.volumeDepth,
                                                                     m.voxelSpacingX, m.voxelSpacingY, m.voxelSpacingZ));
    const bool volume = m.renderMode == VolumeRenderMode::volume;
    {
        // The blocker keeps showing the model's mode from emitting the box's own signals. A mode
        // missing from renderModes() gives index -1, which clears the selection.
        const QSignalBlocker block(m_mode);
        m_mode->setCurrentIndex(int(View3d::renderModes().indexOf(m.renderMode)));
    }
    // The preset only applies to volume rendering, so its label and box hide in the other modes.
    m_presetLabel->setVisible(volume);
    m_preset->setVisible(volume);
    {
        const QSignalBlocker block(m_preset);
        // A preset name that is not in the list gives -1 and leaves the box with no selection.
        m_preset->setCurrentIndex(int(View3d::volumePresets().indexOf(m.volumePreset)));
    }
    showOn(m_width, int(View3d::minWindowWidth), int(View3d::maxWindowWidth),
           View3d::sliderPosition(m.windowWidth3d, View3d::minWindowWidth, View3d::maxWindowWidth));
    showOn(m_centre, int(View3d::minWindowCenter), int(View3d::maxWindowCenter),
           View3d::sliderPosition(m.windowCenter3d, View3d::minWindowCenter, View3d::maxWindowCenter));
    showOn(m_azimuth, int(View3d::minAzimuth), int(View3d::maxAzimuth),
           View3d::sliderPosition(m.azimuth, View3d::minAzimuth, View3d::maxAzimuth));
    showOn(m_elevation, int(View3d::minElevation), int(View3d::maxElevation),
           View3d::sliderPosition(m.elevation, View3d::minElevation, View3d::maxElevation));
    // A held zoom handle is left where the finger is, so the model's value does not move it while
    // it is dragged; the range is the zoom limits times 100, matching the hundredths that
    // zoomMoved divides back out.
    if (!m_zoom->isSliderDown())
        showOn(m_zoom, int(View3d::minZoom * 100), int(View3d::maxZoom * 100),
               View3d::sliderPosition(m.zoom3d, View3d::minZoom, View3d::maxZoom, 0.01));
    m_azimuthText->setText(View3d::wholeNumber(m.azimuth) + QStringLiteral("°"));
    m_elevationText->setText(View3d::wholeNumber(m.elevation) + QStringLiteral("°"));
    m_zoomText->setText(QStringLiteral("×") + View3d::oneDecimal(m.zoom3d));
    m_hint->setText(View3d::panelHint(m.renderMode));
    // New texts can change how the hint wraps, so the column's capped height is asked for again.
    m_controls->updateGeometry();
}
