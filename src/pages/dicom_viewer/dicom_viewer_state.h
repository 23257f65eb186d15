#pragma once

// The viewer page's state: the model, the fields every viewer operation
// shares, and the page's start, layout and close. The operations of the
// viewer are members of this class, each area in a .cpp file of its own.
// Coroutines hold a QPointer to it and stop when it is gone.

#include "pages/dicom_viewer/kit/dicom_viewer_model.h"
#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/annotations/drawn_path.h"
#include "pages/dicom_viewer/export/export_logic.h"
#include "pages/dicom_viewer/image/frame_cache.h"
#include "pages/dicom_viewer/image/frame_pixmaps.h"
#include "pages/dicom_viewer/kit/pointer_tracking.h"
#include "pages/dicom_viewer/kit/viewer_context.h"
#include "pages/dicom_viewer/mpr/mpr_annotations.h"
#include "pages/dicom_viewer/video/video_annotations.h"
#include "pages/dicom_viewer/image/window_level.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AnnotationController;
class AnnotationSourceBanner;
class DeckActionPanel;
struct DeckAction;
class QComboBox;
class DcmtkBridge;
class DicomViewerWidget;
class ImageCanvas;
class MprView;
class QJsonArray;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;
class ThumbnailStrip;
class QToolButton;
class QStackedLayout;
class QVBoxLayout;
class TabletopBuilder;
class TabletopLayout;
class TransformationController;
class VideoAnnotations;
class VideoController;
class VideoSurface;
class ViewerArea;
class VolumeView;
struct TabletopFold;

class DicomViewerWidgetState : public QObject {
    Q_OBJECT
public:
    explicit DicomViewerWidgetState(DicomViewerWidget *widget);
    ~DicomViewerWidgetState() override;

    DicomViewerWidget *widget() const { return m_widget; }
    DicomViewerModel &model() { return *_model; }
    // What the area controllers are given.
    const ViewerContext &context() const { return m_context; }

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
    // The page or the image area changed size: the layout catches up after the pass.
    void _queueLayoutSync();

    // Operations of the page.
    void _toggleFullscreen();
    // A double click on the image, or in fullscreen anywhere on the area:
    // held taps go, and fullscreen toggles.
    void _onViewerDoubleTap();
    void _zoomIn();
    void _zoomOut();
    void _zoomReset();
    void _zoomAround(double factor);

    // Opening files and frames.
    QCoro::Task<void> _loadDicomFile(QString path, bool allowAutoSwitch = true, qint64 autoSwitchDirection = 1);
    // Whether the frame is on screen.
    QCoro::Task<bool> _loadFrame(QString path, qint64 frameIndex);
    QCoro::Task<void> _loadFrameCached(QString path, qint64 frameIndex);
    QCoro::Task<void> _preloadFrame(QString path, qint64 frameIndex);
    // RGBA or grey bytes of a frame as an image; throws OpenRules::PixelBufferError.
    QImage _convertRgbaToImage(const QByteArray &bytes, qint64 width, qint64 height) const;
    QCoro::Task<std::optional<qint64>> _findRenderableInstanceIndex(qint64 direction, qint64 fromIndex);
    void _loadThumbnails(QString path, qint64 frameCount);
    void _loadSeriesThumbnails();
    QCoro::Task<void> _extractAndPlayVideo(QString path);
    // Empties the frame cache; stores made before are dropped when they land.
    void _clearFrameCache();

    // Window/level.
    void _toggleWLMode();
    // One move of a W/L drag, by its own displacement since the last move.
    void _onWLPointerMove(QPointF delta);
    void _onWLPanEnd();
    QList<WindowLevel::Preset> _orderedWlPresets() const;
    void _applyWLPreset(const QString &name);
    void _resetWL();

    // Cine and stepping.
    void _toggleCine();
    void _startCine();
    void _stopCine();
    void _scheduleCineFrame();
    void _setCineFps(double fps);
    QCoro::Task<void> _showFpsDialog();
    void _nextFrame();
    void _previousFrame();
    void _nextInstance();
    void _previousInstance();

    // The pointer listener over the image (annotation or W/L mode).
    void _onAnnotationPointerDown(qint64 pointer, QPointF position);
    void _onAnnotationPointerMove(qint64 pointer, QPointF position);
    void _onAnnotationPointerUp(qint64 pointer);
    void _onAnnotationPointerCancel(qint64 pointer);

    // The MPR view (dicom_viewer_mpr.cpp). Planes: 0 axial, 1 sagittal, 2 coronal.
    // One build at a time: a call while one runs waits for it.
    QCoro::Task<void> _tryBuildMprVolume(QStringList filePaths);
    QCoro::Task<void> _loadMprSlice(qint64 plane);
    void _setMprSlice(qint64 plane, qint64 index);
    qint64 _mprMaxSlice(qint64 plane) const;
    void _reloadAllMprSlices();
    void _onMprPanelScroll(qint64 plane, double dy);
    void _onMprCrossLink(qint64 plane, double fx, double fy);
    void _loadMprThumbnails(qint64 plane);
    QCoro::Task<void> _loadMprThumbnailsBatch(qint64 plane, QList<qint64> indices);
    MprView *_buildMprView();
    void _buildMprPanel(qint64 plane, bool isMaximized = false);
    // Filled for the plane; hidden while it has no thumbnails.
    ThumbnailStrip *_buildMprThumbnailStrip(qint64 plane);

    // MPR annotations (mpr/mpr_annotations), kept per "plane:slice".
    MprAnnotations &mprAnnotations() { return *m_mprAnnotations; }

    // Annotations on the image and the toolbar (annotations/annotation_controller).
    AnnotationController &annotations() { return *m_annotations; }
    const AnnotationController &annotations() const { return *m_annotations; }
    // Annotations over a playing video (video/video_annotations).
    VideoAnnotations &videoAnnotations() { return *m_videoAnnotations; }
    // forwards to the area (the tests' open helpers switch the mode through the page)
    void _toggleAnnotation() { m_annotations->_toggleAnnotation(); }

    // Annotation persistence and presentation states (dicom_viewer_persistence.cpp).
    // Loads and scans drop their results once another file was opened.
    QCoro::Task<void> _loadAnnotationsWithDualSource(QString filePath);
    void _showAnnotationSource(const QString &source);
    QCoro::Task<void> _scanGspsSibling(QString filePath);
    static DrawnPathList _gspsAnnotationsToDrawnPaths(const QJsonArray &items);
    static quint32 _parseGspsColor(const QString &text);
    static std::optional<QDateTime> _parseDicomDateTime(const QString &date, const QString &time);
    void _buildAnnotationSourceBanner();
    void _switchAnnotationSource();
    void _overwriteLocalWithGsps();
    QCoro::Task<void> _overwriteGspsWithLocal();
    QCoro::Task<void> _handleGspsFile(QString path);
    QCoro::Task<void> _uploadAnnotationsToGsps();
    AnnotationSourceBanner *annotationSourceBanner() const { return m_sourceBanner; }
    // The open a save or load belongs to.
    quint64 _openGeneration() const { return m_openGeneration; }
    bool _pageShown() const { return !m_disposed; }
    // App bar, menus, deck and info sheet (viewer_app_bar.cpp).
    void _buildAppBar();
    void _buildDeck();
    QList<DeckAction> _deckActions();
    void _handleCompactTopBarAction(const QString &key);
    bool _deckZoomAvailable() const;
    QCoro::Task<void> _showDicomInfo();
    void _showTransformMenu();
    void _showMoreMenu();
    // The open Transform or More menu, while it shows.
    QMenu *openCommandMenu() const;
    DeckActionPanel *deckPanel() const { return m_deckPanel; }

    // Export and share (dicom_viewer_export.cpp). One export at a time.
    QCoro::Task<void> _exportImage();
    QCoro::Task<void> _exportVideo();
    void _exportAsPdf(const QImage &image, const QString &path, const ExportLogic::Snapshot &snapshot);
    QCoro::Task<void> _exportAsZipBundle(QImage image, QString zipPath, bool includeAnnotations,
                                         ExportLogic::Snapshot snapshot);
    // What an export reads, taken once when the format is chosen.
    ExportLogic::Snapshot _exportSnapshot() const;
    bool exportRunning() const { return m_exportRunning; }
    // The open records the MP4 it extracted, so an export reuses only its own.
    void _noteExtractedVideo(const QString &dicomPath, const QString &videoPath);
    // The 3D view (dicom_viewer_3d.cpp) and its panel in the bottom bar.
    // One render at a time; a request made meanwhile waits in one slot (the
    // newest wins) and goes when the running one ends.
    QCoro::Task<void> _open3dView();
    void _toggle3dMode();
    QCoro::Task<void> _render3d(bool preview = false);
    void _debouncedMipRender(bool preview);
    void _applyViewPreset(const QString &name);
    void _setVolumePreset(const QString &name);
    void _set3dRenderMode(std::optional<VolumeRenderMode> mode);
    VolumeView *_buildMipView();
    void _onMipScaleStart();
    void _onMipScaleUpdate(int pointers, QPointF delta, double scale);
    void _onMipScaleEnd();
    void _resetMipView();
    // Video (dicom_viewer_video.cpp): the surface of a playing video, its
    // buttons, and the annotations over the video box (points in fractions).
    void _buildVideoSurface();
    // The player and one still loading for an earlier open go.
    void _disposeVideo();
    // The started player becomes the page's; a later failure replaces the surface.
    void _adoptVideoPlayer(std::unique_ptr<VideoController> player);
    void _onVideoFailed(VideoController *player, QString reason);
    void _onVideoBoxLaidOut(QSizeF size);
    void _replayVideo();
    void _toggleVideoPlayback();
    // Annotation mode on pauses the player; off saves pending marks at once.
    void _onVideoAnnotationModeChanged();
    VideoSurface *videoSurface() const;

private:
    struct VideoRuntime {
        VideoSurface *surface = nullptr;
        QPointer<VideoController> pending;  // loading for the newest open
    };
    VideoRuntime m_video;

public:

    // The views that later operations fill (tests and screenshots read them too).
    struct Views {
        QStackedLayout *root = nullptr;  // the normal page or the fullscreen page
        TabletopBuilder *tabletop = nullptr;
        QWidget *body = nullptr;            // what the tabletop builder shows
        QWidget *fullscreenPage = nullptr;  // black page holding the area in fullscreen
        QWidget *appBar = nullptr;
        QWidget *toolbars = nullptr;  // the optional toolbars, in order:
        QWidget *wlToolbar = nullptr;
        QWidget *annotationToolbar = nullptr;
        QWidget *sourceBanner = nullptr;
        ViewerArea *area = nullptr;
        QWidget *deck = nullptr;  // deck panel, in tabletop layout only
        QWidget *bottomBar = nullptr;
        QWidget *lowerColumn = nullptr;      // the column under the fold
        TabletopLayout *tabletopLayout = nullptr;  // while folded
    };
    const Views &views() const { return m_views; }

    // The state's fields, in their order (the model is the first).
    std::unique_ptr<DicomViewerModel> _model;
    DcmtkBridge *_bridge = nullptr;
    std::unique_ptr<VideoController> _videoController;
    TransformationController *_transformationController = nullptr;
    QSizeF _viewerSize;
    std::unique_ptr<QTimer> _cineTimer;
    FrameCache _frameCache;  // bounded by bytes; the frames farthest from the shown one go
    QMap<qint64, QImage> _frameThumbnails;
    QMap<qint64, QImage> _seriesThumbnails;
    QMap<qint64, QImage> _axialThumbnails;
    QMap<qint64, QImage> _sagittalThumbnails;
    QMap<qint64, QImage> _coronalThumbnails;
    std::optional<QPointF> _magnifierScreenPos;
    std::optional<QPointF> _magnifierFocus;
    std::optional<qint64> _activePointer;
    std::optional<QPointF> _pointerDownPos;
    bool _isDragging = false;
    bool _panel3dExpanded = true;
    std::optional<QString> _annotationSource;  // "local", "gsps"
    DrawnPathList _localPaths;
    DrawnPathList _gspsPaths;
    std::optional<QDateTime> _localSavedAt;
    std::optional<QDateTime> _gspsCreatedAt;
    QSizeF _videoBoxSize;
    double _mprScrollAccumulator = 0;
    bool _tabletopActive = false;
    double _zoom3dAtScaleStart = 1;
    std::unique_ptr<QTimer> _render3dDebounce;

private:
    // threw: the request itself failed, which ends an open as an error.
    enum class FrameOutcome { shown, failed, threw, dropped };
    QCoro::Task<FrameOutcome> _showFrame(QString path, qint64 frameIndex);
    QCoro::Task<void> _runThumbnails(QString path, qint64 frameCount);
    QCoro::Task<void> _runSeriesThumbnails();
    // The window sent with a frame request: the model's when set, else 0/0.
    std::pair<double, double> _requestWindow() const;
    void _buildWLToolbar();
    void _buildBottomBar();
    void _showWlPresetMenu();
    QCoro::Task<void> _cineTick(quint64 run);
    void _armNextCineTick();
    // Series cine reads the next files ahead: their info and frame 0.
    void _prefetchSeriesAfter(qint64 index);
    QCoro::Task<void> _prefetchFile(QString path, quint64 run);
    QCoro::Task<void> _awaitPrefetch(QString path);
    QCoro::Task<QString> _fileInfo(QString path);
    QCoro::Task<QVariantMap> _frameReply(QString path, qint64 frameIndex, double centre, double width);
    void _createViews();
    void _arrange();
    void _buildViewerArea();
    void _syncImageView(bool fullscreen);
    void _syncLayoutSize();
    void _onFoldChanged();

    // MPR state beyond the model's fields.
    struct MprRuntime {
        bool building = false;            // a build runs; later calls wait for it
        MprView *view = nullptr;
        ThumbnailStrip *strip = nullptr;
        qint64 stripPlane = 0;  // the plane its taps set
    };
    MprRuntime m_mpr;
    void _wireMprPanel(qint64 plane);
    // 3D state beyond the model's fields, and the MPR and 3D forms of the bottom bar.
    struct View3dRuntime {
        VolumeView *view = nullptr;
        bool opening = false;               // _open3dView waits for a volume
        bool inFlight = false;              // a render request is outstanding
        std::optional<bool> pending;        // the waiting request's preview flag
        bool debouncedPreview = false;      // the flag the debounce timer renders with
    };
    View3dRuntime m_3d;
    void _buildMprBar();
    void _build3dPanel();
    struct MprBar {
        QWidget *bar = nullptr;
        QWidget *sliceRow = nullptr;
        QLabel *planeChip = nullptr;
        QLabel *sliceNumber = nullptr;
        QSlider *slider = nullptr;
        QLabel *sliceCount = nullptr;
        QWidget *thinRow = nullptr;
        QSlider *sagittal = nullptr;
        QSlider *coronal = nullptr;
        QLabel *size = nullptr;
        qint64 plane = 0;  // the plane the first row's slider sets
    } m_mprBar;
    struct Panel3d {
        QWidget *panel = nullptr;
        QToolButton *handle = nullptr;
        QWidget *controls = nullptr;  // the scrolling column under the handle
        QLabel *size = nullptr;
        QComboBox *mode = nullptr;
        QLabel *presetLabel = nullptr;
        QComboBox *preset = nullptr;
        QSlider *width = nullptr;
        QSlider *centre = nullptr;
        QSlider *azimuth = nullptr;
        QLabel *azimuthText = nullptr;
        QSlider *elevation = nullptr;
        QLabel *elevationText = nullptr;
        QSlider *zoom = nullptr;
        QLabel *zoomText = nullptr;
        QLabel *hint = nullptr;
    } m_panel3d;
    // The window of a slice request: the model's with customWindow, else 0/0.
    std::pair<double, double> _mprRequestWindow() const;

Q_SIGNALS:
    void mprBuildFinished();

private:
    DicomViewerWidget *m_widget;
    ViewerContext m_context;
    Views m_views;
    FramePixmaps m_frame;  // currentImage converted once
    bool m_arrangedFullscreen = false;
    bool m_arrangedFolded = false;
    bool m_arranged = false;
    bool m_layoutSyncQueued = false;
    int m_builtWindowWidth = -1;  // the window width the last build laid out for
    bool m_disposed = false;
    quint64 m_openGeneration = 0;  // the newest open owns the page
    quint64 m_frameRequest = 0;    // only the newest frame request is shown
    quint64 m_cacheEpoch = 0;      // raised when the frame cache is emptied
    std::optional<QString> m_frameFailure;  // what the last failed frame left
    quint64 m_cineRun = 0;  // a step touches only the run it belongs to
    bool m_cineStepInFlight = false;
    QElapsedTimer m_cineClock;  // ticks fall on its slots
    qint64 m_cineSlot = 0;      // the slot the timer is armed for
    struct Prefetched {
        std::optional<QString> info;
        std::optional<QVariantMap> frame;  // frame 0 at window
        std::pair<double, double> window;
    };
    QHash<QString, Prefetched> m_prefetched;  // taken once by the open of the path
    QSet<QString> m_prefetching;
    // App bar, deck and export.
    struct AppBar {
        QList<QToolButton *> controls;  // the twelve, left to right
        QPointer<QMenu> menu;
        QList<QString> iconKeys;  // what each control's icon shows now
    } m_appBar;
    DeckActionPanel *m_deckPanel = nullptr;
    QString m_deckSignature;  // the deck is rebuilt only when it changes
    bool m_exportRunning = false;
    struct ExtractedVideo {
        QString dicomPath;
        QDateTime modified;
        qint64 size = 0;
    };
    QMap<QString, ExtractedVideo> m_extractedVideos;  // by MP4 path
    QCoro::Task<QVariant> _showExportFormatSheet();
    bool _pageVisible() const;
    void _runShare();
    // Annotations.
    void _routeAnnotationPointer(PointerTracking::Step step, QPointF position);
    void _createAnnotationAreas();
    AnnotationController *m_annotations = nullptr;
    VideoAnnotations *m_videoAnnotations = nullptr;
    MprAnnotations *m_mprAnnotations = nullptr;
    // A tap that opens a dialog waits out the double-click time: the dialog
    // would take the second click. A double click drops it.
    void _holdTap(std::function<void()> tap);
    void _dropHeldTaps();
    QTimer *m_tapHold = nullptr;
    std::function<void()> m_heldTap;
    AnnotationSourceBanner *m_sourceBanner = nullptr;
    QPointF m_lastPointerPos;  // of the followed pointer, for the W/L drag's displacement
    struct WlToolbar {
        QWidget *band = nullptr;
        QLabel *windowText = nullptr;
        QLabel *presetChip = nullptr;
        QPushButton *reset = nullptr;
        QToolButton *presets = nullptr;
        QMenu *menu = nullptr;
    } m_wl;
    struct BottomBar {
        QWidget *bar = nullptr;
        QWidget *navigator = nullptr;
        ThumbnailStrip *seriesStrip = nullptr;
        QToolButton *previousFile = nullptr;
        QLabel *seriesNumber = nullptr;
        QSlider *seriesSlider = nullptr;
        QLabel *seriesCount = nullptr;
        QToolButton *nextFile = nullptr;
        QWidget *frameBlock = nullptr;
        ThumbnailStrip *frameStrip = nullptr;
        QWidget *frameRow = nullptr;
        QLabel *frameNumber = nullptr;
        QSlider *frameSlider = nullptr;
        QLabel *frameCount = nullptr;
        QToolButton *previousFrame = nullptr;
        QToolButton *play = nullptr;
        QToolButton *nextFrame = nullptr;
        QPushButton *speed = nullptr;
    } m_bar;
};
