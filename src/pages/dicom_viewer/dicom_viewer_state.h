#pragma once

// The viewer page's state: the model, the areas it composes and what stays
// page-wide (the pointer over the image, the open that runs across the
// areas). Coroutines hold a QPointer to it and stop when it is gone.

#include "pages/dicom_viewer/dicom_viewer_route.h"
#include "pages/dicom_viewer/image/cine_controller.h"
#include "pages/dicom_viewer/kit/dicom_viewer_model.h"
#include "pages/dicom_viewer/kit/pointer_gesture.h"
#include "pages/dicom_viewer/kit/viewer_context.h"

#include <QObject>
#include <QPointF>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AnnotationController;
class AnnotationPersistence;
class DcmtkBridge;
class ImageController;
class MprAnnotations;
class MprController;
class QWidget;
class VideoAnnotations;
class VideoView;
class View3dController;
class ViewerAppBar;
class ViewerExport;
class ViewerLayout;
class WindowLevelController;
namespace OpenRules {
struct FileFacts;
}

class DicomViewerWidgetState : public QObject {
    Q_OBJECT
public:
    // page: the page widget, parent of the views, messages and dialogs.
    DicomViewerWidgetState(QWidget *page, DicomViewerRoute route);
    ~DicomViewerWidgetState() override;

    QWidget *widget() const { return m_widget; }
    // What the page was opened with.
    const DicomViewerRoute &route() const { return m_route; }
    DicomViewerModel &model() { return *_model; }
    // What the area controllers are given.
    const ViewerContext &context() const { return m_context; }
    // The one pointer followed over the image or the video, and the hold of
    // taps that open a dialog.
    PointerGesture &pointerGesture() const { return *m_pointer; }
    // The areas.
    ImageController &imageArea() const { return *m_image; }

    // Lifecycle, as the page calls it.
    void initState();
    // Brings the long-lived widgets in line with the model; after every change.
    void build();
    void dispose();
    // Runs the change, then build.
    template <typename F>
    void setState(F &&change)
    {
        std::forward<F>(change)();
        build();
    }

    bool allowsSystemBack() const;

    // Opening a file: each area resets and takes the file's facts; the
    // open keeps the order of what is asked of the plug-in.
    QCoro::Task<void> _loadDicomFile(QString path, bool allowAutoSwitch = true, qint64 autoSwitchDirection = 1);

    // The area controllers.
    WindowLevelController &windowLevel() { return *m_windowLevel; }
    CineController &cine() { return *m_cine; }
    VideoView &video() { return *m_videoView; }

    // The pointer listener over the image (annotation or W/L mode).
    void _onAnnotationPointerDown(qint64 pointer, QPointF position);
    void _onAnnotationPointerMove(qint64 pointer, QPointF position);
    void _onAnnotationPointerUp(qint64 pointer);
    void _onAnnotationPointerCancel(qint64 pointer);

    // The MPR view, its volume and its bar (mpr/mpr_controller).
    MprController &mpr() const { return *m_mprController; }

    // MPR annotations (mpr/mpr_annotations), kept per "plane:slice".
    MprAnnotations &mprAnnotations() { return *m_mprAnnotations; }

    // Annotations on the image and the toolbar (annotations/annotation_controller).
    AnnotationController &annotations() { return *m_annotations; }
    const AnnotationController &annotations() const { return *m_annotations; }
    // Annotations over a playing video (video/video_annotations).
    VideoAnnotations &videoAnnotations() { return *m_videoAnnotations; }

    // Annotation persistence and presentation states.
    AnnotationPersistence &persistence() const { return *m_persistence; }
    // The open a save or load belongs to.
    quint64 _openGeneration() const { return m_openGeneration; }
    bool _pageShown() const { return !m_disposed; }
    // App bar, menus, deck and info sheet (viewer_app_bar).
    ViewerAppBar &appBar() const { return *m_appBar; }

    // Export and share. One export at a time.
    ViewerExport &exporter() const { return *m_exporter; }
    // The 3D view and its panel in the bottom bar.
    View3dController &view3d() { return *m_view3d; }

    // The views, their arrangement, fullscreen and the zoom (viewer_layout).
    ViewerLayout &viewerLayout() const { return *m_layout; }

    // The state's fields, in their order (the model is the first).
    std::unique_ptr<DicomViewerModel> _model;
    DcmtkBridge *_bridge = nullptr;
    PointerGesture *m_pointer = nullptr;

private:
    MprController *m_mprController = nullptr;
    void _createMpr();
    // The roads of an open once the file's facts are in.
    QCoro::Task<void> _openVideo(QString path, QString info);
    // shownWindow: the window of the frame 0 already on screen, if one is.
    QCoro::Task<void> _openImage(QString path, QString info, OpenRules::FileFacts facts, bool allowAutoSwitch,
                                 qint64 autoSwitchDirection, std::optional<std::pair<double, double>> shownWindow);
    // The page is shown and no newer open began.
    bool _isOpenCurrent(quint64 open) const;
    // A series cine step: the file's frame 0 as it was read ahead, in one
    // change of the page, without its header or marks.
    QCoro::Task<CineController::Step> _showSeriesFileForCine(qint64 index, std::function<bool()> wanted);
    // Cine stopped on a file it showed alone: its open runs, keeping the frame.
    void _settleCineFile();

private:
    QWidget *m_widget;
    const DicomViewerRoute m_route;
    ViewerContext m_context;
    WindowLevelController *m_windowLevel = nullptr;
    CineController *m_cine = nullptr;
    VideoView *m_videoView = nullptr;
    View3dController *m_view3d = nullptr;  // a child: dies with the page
    ViewerLayout *m_layout = nullptr;
    ImageController *m_image = nullptr;
    bool m_disposed = false;
    quint64 m_openGeneration = 0;  // the newest open owns the page
    // The file cine left on screen without its open, and the frame's window.
    std::optional<QString> m_cineShown;
    std::pair<double, double> m_cineShownWindow;
    // The series thumbnails and volume wait for the first open to end, so
    // that nothing competes with its frame; taken once.
    std::function<void()> m_afterFirstOpen;
    void _runAfterFirstOpen();
    ViewerAppBar *m_appBar = nullptr;
    AnnotationPersistence *m_persistence = nullptr;
    ViewerExport *m_exporter = nullptr;
    // Annotations.
    void _routeAnnotationPointer(PointerTracking::Step step, QPointF position);
    void _createAnnotationAreas();
    AnnotationController *m_annotations = nullptr;
    VideoAnnotations *m_videoAnnotations = nullptr;
    MprAnnotations *m_mprAnnotations = nullptr;
    // forwards to the area: the pointer's hold, that never lands once the page is gone.
    void _holdTap(std::function<void()> tap);
};
