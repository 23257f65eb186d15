#pragma once

// The 3D view of the viewer page: entering and leaving it, the render
// requests with their debounce, the named views, presets and modes, the
// gestures, the view in the image area and the panel in the bottom bar.
//
// One render is outstanding at a time; a request made meanwhile waits in
// one slot (the newest wins) and goes when the running one ends.
//
// The plug-in answers a MIP of a turning view with a quick picture that
// says so, and a MIP of the same angles again with the final one: a quick
// picture on screen is asked for again once the view stops (a release, a
// reset, or settleMs after its last change).

#include "pages/dicom_viewer/kit/dicom_viewer_model.h"
#include "pages/dicom_viewer/kit/viewer_context.h"
#include "pages/dicom_viewer/view3d/panel3d.h"
#include "pages/dicom_viewer/view3d/volume_view.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

class View3dController : public QObject {
    Q_OBJECT
public:
    // What the 3D view takes from the other areas of the page.
    struct Hooks {
        // Builds the MPR volume of the files, or joins the build that runs.
        std::function<QCoro::Task<void>(QStringList files)> buildVolume;
        // The place in the image area the 3D view fills.
        std::function<QWidget *()> viewPlace;
    };

    View3dController(const ViewerContext &context, Hooks hooks, QObject *parent = nullptr);
    ~View3dController() override;

    // A new file's modality: "MR Brain" for MR, "Muscle" back for the rest.
    void fileKnown(const QString &modality);
    // Enters 3D, building the volume first when there is none; leaves it when in it.
    QCoro::Task<void> _open3dView();
    void _toggle3dMode();
    QCoro::Task<void> _render3d(bool preview = false);
    void _debouncedMipRender(bool preview);
    void _applyViewPreset(const QString &name);
    void _setVolumePreset(const QString &name);
    void _set3dRenderMode(std::optional<VolumeRenderMode> mode);
    // Made once in the image area's place, then kept in line with the model.
    VolumeView *_buildMipView();
    void _onMipScaleStart();
    void _onMipScaleUpdate(int pointers, QPointF delta, double scale);
    void _onMipScaleEnd();
    void _resetMipView();

    // The panel made once in the bottom bar, then kept in line with the model.
    void syncPanel(QWidget *bottomBar);
    Panel3d *panel() const { return m_panel; }
    VolumeView *view() const { return m_3d.view; }
    bool panel3dExpanded() const { return _panel3dExpanded; }
    // The page closes: a waiting debounce and the waiting request go.
    void dispose();
    // The picture shown is a quick MIP whose final one is still to come.
    bool quickShown() const { return m_3d.quickShown; }

private:
    DicomViewerModel &m() const { return m_ctx.m(); }
    bool shown() const { return m_ctx.pageShown(); }
    void connectPanel();
    bool viewMoving() const;
    // The view changed: the settle timer starts again.
    void viewMoved();
    // The view stopped: a quick picture is replaced at once.
    void viewStopped();

    const ViewerContext &m_ctx;
    Hooks m_hooks;

    struct View3dRuntime {
        QPointer<VolumeView> view;
        bool opening = false;             // _open3dView waits for a volume
        bool inFlight = false;            // a render request is outstanding
        std::optional<bool> pending;      // the waiting request's preview flag
        bool debouncedPreview = false;    // the flag the debounce timer renders with
        bool quickShown = false;          // image3d is a quick MIP
    };
    View3dRuntime m_3d;
    QPointer<Panel3d> m_panel;
    bool _panel3dExpanded = true;
    double _zoom3dAtScaleStart = 1;
    std::unique_ptr<QTimer> _render3dDebounce;
    std::unique_ptr<QTimer> _settle3d;  // settleMs after the view's last change
};
