/*
 * Drives window/level on the viewer model: it toggles the drag mode, turns pointer moves into new
 * windows, applies presets and resets, and keeps a toolbar in line with the model. A drag only
 * writes the model and refreshes the toolbar, and the frame renders again when the pan ends. A
 * preset or a reset renders at once: the image controller's frame cache is cleared and the current
 * frame is loaded again, or a signal asks MPR to redraw its slices. The toolbar can be made only
 * after setToolbarPlace has given it a place.
 */
#include "pages/dicom_viewer/image/window_level_controller.h"

#include "pages/dicom_viewer/image/image_controller.h"
#include "pages/dicom_viewer/image/open_rules.h"
#include "pages/dicom_viewer/image/wl_toolbar.h"
#include "pages/dicom_viewer/kit/dicom_viewer_model.h"
#include "pages/dicom_viewer/kit/viewer_context.h"
#include "shell/icons.h"

#include <QAction>
#include <QIcon>
#include <QLayout>
#include <QMenu>
#include <QPixmap>

namespace {
// These values match the "MR Brain Wide" row of the preset table, so the chip and the menu mark
// show that preset as chosen.
constexpr const char *mrWindowName = "MR Brain Wide";
constexpr double mrWindowCenter = 900;
constexpr double mrWindowWidth = 2200;
}  // namespace

WindowLevelController::WindowLevelController(const ViewerContext &context, ImageController &image, QObject *parent)
    : QObject(parent), m_context(context), m_image(image)
{
}

void WindowLevelController::setToolbarPlace(QWidget *place)
{
    m_place = place;
}

void WindowLevelController::_toggleWLMode()
{
    DicomViewerModel &m = m_context.m();
    // Turning W/L on switches annotation off, so a drag cannot mean both. Turning W/L off leaves
    // annotation as it was.
    m_context.setState([&] {
        m.wlMode = !m.wlMode;
        if (m.wlMode) m.annotationMode = false;
    });
}

void WindowLevelController::_onWLPointerMove(QPointF delta)
{
    DicomViewerModel &m = m_context.m();
    // The model's current window is the base, so each move adds only its own displacement. Any
    // preset chosen earlier is dropped next, because the window no longer matches it.
    const WindowLevel::Window next = WindowLevel::dragged({m.windowCenter, m.windowWidth}, delta.x(), delta.y());
    m.windowCenter = next.center;
    m.windowWidth = next.width;
    m.customWindow = true;
    m.wlPresetName.reset();
    // Only the toolbar follows the drag; the frame renders when it ends.
    _buildWLToolbar();
}

void WindowLevelController::fileKnown(const OpenRules::FileFacts &facts)
{
    DicomViewerModel &m = m_context.m();
    // The modality is compared exactly with "MR". Any other modality, or a window already set,
    // leaves the model untouched, so a chosen window is not overwritten.
    if (facts.modality != QStringLiteral("MR") || m.customWindow) return;
    m.windowCenter = mrWindowCenter;
    m.windowWidth = mrWindowWidth;
    m.customWindow = true;
    // Only the model changes here; this call neither renders nor rebuilds.
    m.wlPresetName = QString::fromLatin1(mrWindowName);
}

void WindowLevelController::_onWLPanEnd()
{
    DicomViewerModel &m = m_context.m();
    // A pan that ends outside W/L mode renders nothing.
    if (!m.wlMode) return;
    // The cache is emptied first because its frames were rendered at the old window. With no file
    // path there is nothing to reload.
    m_image._clearFrameCache();
    if (m.currentFilePath) m_image._loadFrame(*m.currentFilePath, m.currentFrame);
}

QList<WindowLevel::Preset> WindowLevelController::_orderedWlPresets() const
{
    return WindowLevel::orderedPresets(m_context.m().modality);
}

void WindowLevelController::renderAtWindow()
{
    DicomViewerModel &m = m_context.m();
    m_image._clearFrameCache();
    // In MPR every slice depends on the window, so the signal asks for all of them; otherwise only
    // the frame on screen loads again.
    if (m.mprMode)
        Q_EMIT mprWindowChanged();
    else if (m.currentFilePath)
        m_image._loadFrame(*m.currentFilePath, m.currentFrame);
}

void WindowLevelController::_applyWLPreset(const QString &name)
{
    const std::optional<WindowLevel::Preset> preset = WindowLevel::presetNamed(name);
    // An unknown name changes nothing.
    if (!preset) return;
    DicomViewerModel &m = m_context.m();
    m.windowCenter = preset->center;
    m.windowWidth = preset->width;
    m.customWindow = true;
    m.wlPresetName = name;
    renderAtWindow();
    // Unlike _resetWL, which writes through setState, this writes the model directly and then asks
    // the context to rebuild.
    m_context.rebuild();
}

void WindowLevelController::_resetWL()
{
    DicomViewerModel &m = m_context.m();
    m_context.setState([&] {
        // Zeroed together with customWindow so the next render uses the file's own window.
        m.windowCenter = 0;
        m.windowWidth = 0;
        m.customWindow = false;
        m.wlPresetName.reset();
    });
    renderAtWindow();
}

void WindowLevelController::_buildWLToolbar()
{
    // Without a place nothing is made, and a later call can still create the toolbar.
    if (!m_place) return;
    if (!m_toolbar) {
        // Kept at once: showing it lays the page out, which builds again.
        m_toolbar = new WlToolbar(m_place);
        connect(m_toolbar, &WlToolbar::resetRequested, this, [this] { _resetWL(); });
        connect(m_toolbar, &WlToolbar::presetsRequested, this, [this] { _showWlPresetMenu(); });
        m_place->layout()->addWidget(m_toolbar);
        m_toolbar->show();
    }
    const DicomViewerModel &m = m_context.m();
    // Reset shows exactly while a custom window is set, and the chip shows while a preset name is
    // held.
    m_toolbar->showWindow(WindowLevel::windowText(m.customWindow, m.windowCenter, m.windowWidth), m.wlPresetName,
                          m.customWindow);
}

void WindowLevelController::_showWlPresetMenu()
{
    if (!m_toolbar) return;
    QMenu *menu = m_toolbar->presetMenu();
    // The menu is kept and reused, so each opening clears it and fills it again with the current
    // order and mark.
    menu->clear();
    // A checkable item draws an empty box in most styles: the mark and the
    // blank are icons of one size instead. The values sit in the dimmer
    // column at the right end.
    constexpr int markSize = 16;
    const QIcon mark = Icons::icon(Icon::Check, QColor::fromRgba(0xFFFFC107), markSize);
    QPixmap empty(markSize, markSize);
    empty.fill(Qt::transparent);
    const QIcon blank(empty);
    const DicomViewerModel &m = m_context.m();
    for (const WindowLevel::Preset &preset : _orderedWlPresets()) {
        QAction *item = menu->addAction(preset.name + QLatin1Char('\t') + WindowLevel::presetValues(preset));
        // The data and the captured name hold the bare preset name, without the tab and values
        // shown in the text.
        item->setData(preset.name);
        // Only the preset named in the model gets the mark. A dragged window holds no name, so no
        // row is marked.
        item->setIcon(m.wlPresetName == preset.name ? mark : blank);
        item->setIconVisibleInMenu(true);
        const QString name = preset.name;
        connect(item, &QAction::triggered, this, [this, name] { _applyWLPreset(name); });
    }
    m_toolbar->popupPresetMenu();
}
