// Window/level: the drag mode, presets, reset and the toolbar. The window
// is applied by the plug-in when it renders; a change empties the frame
// cache and renders the frame on screen once.

#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "shell/line_icons.h"

#include <QAction>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

// Turning drag mode on also switches annotation mode off, so a drag on the image is read only as a
// window change. Turning drag mode off leaves annotation mode as it is.
void DicomViewerWidgetState::_toggleWLMode()
{
    setState([this] {
        _model->wlMode = !_model->wlMode;
        if (_model->wlMode) _model->annotationMode = false;
    });
}

// The hint on the toolbar says horizontal motion changes the width and vertical motion changes the
// center. WindowLevel::dragged derives the new pair from the current pair plus the delta. The
// model is written directly, without setState.
void DicomViewerWidgetState::_onWLPointerMove(QPointF delta)
{
    const WindowLevel::Window next =
        WindowLevel::dragged({_model->windowCenter, _model->windowWidth}, delta.x(), delta.y());
    _model->windowCenter = next.center;
    _model->windowWidth = next.width;
    // Any dragged value counts as a custom window, so the toolbar shows Reset. The preset name is
    // dropped because the values no longer match a preset, and this hides the preset chip.
    _model->customWindow = true;
    _model->wlPresetName.reset();
    // Only the toolbar follows the drag; the frame renders when it ends.
    _buildWLToolbar();
}

void DicomViewerWidgetState::_onWLPanEnd()
{
    // A pan that ends outside drag mode was not a window change, so nothing renders again.
    if (!_model->wlMode) return;
    // Cached frames were rendered with the old window, so they are discarded. Only the frame on
    // screen is loaded again here; other frames render with the new window when they are next
    // visited.
    image()._clearFrameCache();
    if (_model->currentFilePath) image()._loadFrame(*_model->currentFilePath, _model->currentFrame);
}

QList<WindowLevel::Preset> DicomViewerWidgetState::_orderedWlPresets() const
{
    // The preset list and its order depend on the modality of the file shown.
    return WindowLevel::orderedPresets(_model->modality);
}

void DicomViewerWidgetState::_applyWLPreset(const QString &name)
{
    const std::optional<WindowLevel::Preset> preset = WindowLevel::presetNamed(name);
    // An unknown name leaves the window, the cache and the page untouched.
    if (!preset) return;
    _model->windowCenter = preset->center;
    _model->windowWidth = preset->width;
    _model->customWindow = true;
    _model->wlPresetName = name;
    // The cache is cleared before the reload so the reload cannot reuse a frame rendered with the
    // old window. In MPR mode every slice is reloaded instead of the single 2D frame.
    image()._clearFrameCache();
    if (_model->mprMode)
        _reloadAllMprSlices();
    else if (_model->currentFilePath)
        image()._loadFrame(*_model->currentFilePath, _model->currentFrame);
    // build() runs after the reload so the page reflects the new values.
    build();
}

void DicomViewerWidgetState::_resetWL()
{
    // A center and width of 0 with customWindow false mark the window as not custom, and
    // windowText receives that flag. Unlike the end of a drag, this reloads whether or not drag
    // mode is on.
    setState([this] {
        _model->windowCenter = 0;
        _model->windowWidth = 0;
        _model->customWindow = false;
        _model->wlPresetName.reset();
    });
    image()._clearFrameCache();
    if (_model->mprMode)
        _reloadAllMprSlices();
    else if (_model->currentFilePath)
        image()._loadFrame(*_model->currentFilePath, _model->currentFrame);
}

void DicomViewerWidgetState::_buildWLToolbar()
{
    // Without the host view there is nothing to build or update.
    if (!m_views.wlToolbar) return;
    if (!m_wl.band) {
        // Kept at once: showing it lays the page out, which builds again.
        auto *band = new QWidget(m_views.wlToolbar);
        m_wl.band = band;
        band->setObjectName(QStringLiteral("wlToolbar"));
        band->setAttribute(Qt::WA_StyledBackground);
        band->setStyleSheet(QStringLiteral("QWidget#wlToolbar { background: #1E1E1E; }"));
        auto *column = new QVBoxLayout(band);
        column->setContentsMargins(12, 6, 8, 6);
        column->setSpacing(2);
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *icon = new QLabel(band);
        icon->setPixmap(lineIconPixmap(LineIcon::Tonality, QColor::fromRgba(0xFFFFC107), 18));
        row->addWidget(icon);
        m_wl.windowText = new QLabel(band);
        m_wl.windowText->setObjectName(QStringLiteral("wlWindowText"));
        m_wl.windowText->setTextFormat(Qt::PlainText);
        // A fixed-width font keeps the numbers from shifting width while they change during a
        // drag.
        m_wl.windowText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        m_wl.windowText->setStyleSheet(QStringLiteral("QLabel { color: white; }"));
        row->addWidget(m_wl.windowText);
        m_wl.presetChip = new QLabel(band);
        m_wl.presetChip->setObjectName(QStringLiteral("wlPresetChip"));
        m_wl.presetChip->setTextFormat(Qt::PlainText);
        m_wl.presetChip->setStyleSheet(QStringLiteral("QLabel { color: black; background: #FFC107; border-radius: 8px;"
                                                      " padding: 1px 8px; font-size: 11px; font-weight: 600; }"));
        row->addWidget(m_wl.presetChip);
        row->addStretch(1);
        m_wl.reset = new QPushButton(QStringLiteral("Reset"), band);
        m_wl.reset->setObjectName(QStringLiteral("wlReset"));
        m_wl.reset->setCursor(Qt::PointingHandCursor);
        m_wl.reset->setStyleSheet(QStringLiteral("QPushButton { color: white; background: rgba(255,255,255,30);"
                                                 " border: none; border-radius: 10px; padding: 3px 10px; }"));
        // Reset is only visible while the window is custom (see below).
        connect(m_wl.reset, &QPushButton::clicked, this, [this] { _resetWL(); });
        row->addWidget(m_wl.reset);
        m_wl.presets = new QToolButton(band);
        m_wl.presets->setObjectName(QStringLiteral("wlPresets"));
        m_wl.presets->setToolTip(QStringLiteral("W/L Presets"));
        m_wl.presets->setIcon(lineIcon(LineIcon::Tune, Qt::white, 20));
        m_wl.presets->setAutoRaise(true);
        m_wl.presets->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 4px; }"));
        connect(m_wl.presets, &QToolButton::clicked, this, [this] { _showWlPresetMenu(); });
        row->addWidget(m_wl.presets);
        column->addLayout(row);
        auto *hint = new QLabel(QStringLiteral("Drag on image: horizontal = width, vertical = center"), band);
        hint->setObjectName(QStringLiteral("wlHint"));
        hint->setStyleSheet(QStringLiteral("QLabel { color: rgba(255,255,255,120); font-size: 11px; }"));
        column->addWidget(hint);
        m_views.wlToolbar->layout()->addWidget(band);
        band->show();
    }
    const DicomViewerModel &m = *_model;
    // Everything below runs on every call, including each pointer move of a drag. After a drag the
    // chip is hidden and Reset is shown. After a preset, both are shown. After a reset, both are
    // hidden.
    m_wl.windowText->setText(WindowLevel::windowText(m.customWindow, m.windowCenter, m.windowWidth));
    m_wl.presetChip->setVisible(m.wlPresetName.has_value());
    if (m.wlPresetName) m_wl.presetChip->setText(*m.wlPresetName);
    m_wl.reset->setVisible(m.customWindow);
}

void DicomViewerWidgetState::_showWlPresetMenu()
{
    // The menu is created once, parented to the presets button, and emptied and refilled on each
    // opening. This way the check mark follows the current preset and the list follows the current
    // modality. clear() deletes the previous actions and, with them, their connections.
    if (!m_wl.menu) {
        m_wl.menu = new QMenu(m_wl.presets);
        m_wl.menu->setObjectName(QStringLiteral("wlPresetMenu"));
    }
    m_wl.menu->clear();
    // A checkable item draws an empty box in most styles: the mark and the
    // blank are icons of one size instead. The values sit in the dimmer
    // column at the right end.
    constexpr int markSize = 16;
    const QIcon mark = lineIcon(LineIcon::Check, QColor::fromRgba(0xFFFFC107), markSize);
    QPixmap empty(markSize, markSize);
    empty.fill(Qt::transparent);
    const QIcon blank(empty);
    for (const WindowLevel::Preset &preset : _orderedWlPresets()) {
        QAction *item = m_wl.menu->addAction(preset.name + QLatin1Char('\t') + WindowLevel::presetValues(preset));
        item->setData(preset.name);
        // The optional compares equal only when a preset name is set and matches this preset.
        item->setIcon(_model->wlPresetName == preset.name ? mark : blank);
        item->setIconVisibleInMenu(true);
        // The name is copied because the preset is a reference into a temporary list that is gone
        // once the loop ends, long before the item is triggered.
        const QString name = preset.name;
        connect(item, &QAction::triggered, this, [this, name] { _applyWLPreset(name); });
    }
    // The popup opens at the bottom-left corner of the presets button, so the menu drops down
    // below it.
    m_wl.menu->popup(m_wl.presets->mapToGlobal(QPoint(0, m_wl.presets->height())));
}
