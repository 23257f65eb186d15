#pragma once

// Window/level: the drag mode, presets, reset and the toolbar. The window
// is applied by the plug-in when it renders; a change empties the frame
// cache and renders the frame on screen once (or every MPR slice).

#include "pages/dicom_viewer/image/window_level.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>


class ImageController;
class WlToolbar;
namespace OpenRules {
struct FileFacts;
}
struct ViewerContext;

class WindowLevelController : public QObject {
    Q_OBJECT
public:
    WindowLevelController(const ViewerContext &context, ImageController &image, QObject *parent = nullptr);

    // An MR file takes the wide brain window while no window was chosen.
    void fileKnown(const OpenRules::FileFacts &facts);

    void _toggleWLMode();
    // One move of a W/L drag, by its own displacement since the last move.
    void _onWLPointerMove(QPointF delta);
    void _onWLPanEnd();
    QList<WindowLevel::Preset> _orderedWlPresets() const;
    void _applyWLPreset(const QString &name);
    void _resetWL();
    // Brings the toolbar in line with the model; made in its place on first call.
    void _buildWLToolbar();
    void _showWlPresetMenu();

    // Where the toolbar goes (a widget with a layout); set once by the page.
    void setToolbarPlace(QWidget *place);
    WlToolbar *toolbar() const { return m_toolbar; }

    // The followed pointer's last position, for the drag's displacement.
    QPointF lastPointerPos() const { return m_lastPointerPos; }
    void setLastPointerPos(QPointF position) { m_lastPointerPos = position; }

Q_SIGNALS:
    // The window changed in MPR: every slice renders again.
    void mprWindowChanged();

private:
    // The frame on screen, or every MPR slice, at the new window.
    void renderAtWindow();

    const ViewerContext &m_context;
    ImageController &m_image;
    QPointer<QWidget> m_place;
    WlToolbar *m_toolbar = nullptr;
    QPointF m_lastPointerPos;
};
