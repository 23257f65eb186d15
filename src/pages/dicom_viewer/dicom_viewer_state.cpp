// The page's state: it makes the areas and wires what they tell each other,
// starts with the route's files, opens a file across the areas and closes.
//
// Opens can overlap: each takes a generation and, after every await, stops
// without touching anything when the page is gone or a newer open began.

#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/annotations/annotation_layer.h"
#include "pages/dicom_viewer/export/viewer_export.h"
#include "pages/dicom_viewer/image/cine_controller.h"
#include "pages/dicom_viewer/image/image_controller.h"
#include "pages/dicom_viewer/image/open_rules.h"
#include "pages/dicom_viewer/image/transformation_controller.h"
#include "pages/dicom_viewer/image/viewer_area.h"
#include "pages/dicom_viewer/image/window_level_controller.h"
#include "pages/dicom_viewer/mpr/mpr_annotations.h"
#include "pages/dicom_viewer/mpr/mpr_controller.h"
#include "pages/dicom_viewer/persistence/annotation_persistence.h"
#include "pages/dicom_viewer/video/video_annotations.h"
#include "pages/dicom_viewer/video/video_controller.h"
#include "pages/dicom_viewer/video/video_view.h"
#include "pages/dicom_viewer/view3d/view3d_controller.h"
#include "pages/dicom_viewer/view3d/view3d_logic.h"
#include "pages/dicom_viewer/viewer_app_bar.h"
#include "pages/dicom_viewer/viewer_layout.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "services/recent_files_manager.h"

#include <QPointer>

#include <exception>

DicomViewerWidgetState::DicomViewerWidgetState(QWidget *page, DicomViewerRoute route)
    : QObject(nullptr), m_widget(page), m_route(std::move(route))
{
    _bridge = &DcmtkBridge::instance();
    m_pointer = new PointerGesture(this);
    m_context.bridge = _bridge;
    m_context.page = page;
    m_context.changes = new ViewerChanges(this);
    connect(m_context.changes, &ViewerChanges::modelChanged, this, &DicomViewerWidgetState::build);
    m_context.pageShown = [this] { return !m_disposed; };
    m_context.openGeneration = [this] { return m_openGeneration; };
    _createAnnotationAreas();
    m_image = new ImageController(m_context, this);
    m_windowLevel = new WindowLevelController(m_context, *m_image, this);
    m_cine = new CineController(
        m_context, *m_image,
        {.openFile =
             [this](QString path, bool allowAutoSwitch, qint64 direction) {
                 return _loadDicomFile(std::move(path), allowAutoSwitch, direction);
             },
         .showFile =
             [this](qint64 index, std::function<bool()> wanted) {
                 return _showSeriesFileForCine(index, std::move(wanted));
             },
         .settle = [this] { _settleCineFile(); }},
        this);
    m_videoView = new VideoView(
        m_context,
        {.place = [this] { return static_cast<QWidget *>(m_layout->views().area->placeVideo); },
         .marks =
             [this] {
                 const AnnotationLayer &shown = m_annotations->layer();
                 VideoAnnotationPainter marks;
                 marks.paths = shown.paths();
                 marks.currentPath = shown.gesture().currentPath();
                 marks.selectedIndices = shown.selection();
                 marks.marqueeRect = shown.gesture().marqueeRect();
                 return marks;
             },
         .pointer =
             [this] {
                 return VideoBox::Pointer{
                     [this](qint64 id, QPointF pos) { m_videoAnnotations->_onVideoAnnotationPointerDown(id, pos); },
                     [this](qint64 id, QPointF pos) { m_videoAnnotations->_onVideoAnnotationPointerMove(id, pos); },
                     [this](qint64 id, QPointF pos) { m_videoAnnotations->_onVideoAnnotationPointerUp(id, pos); },
                     [this](qint64 id) { m_videoAnnotations->_onVideoAnnotationPointerCancel(id); }};
             },
         .marksUnsaved = [this] { return m_annotations->layer().isDirty(); },
         .saveMarksNow =
             [this] {
                 m_annotations->layer().stopSave();
                 m_annotations->_saveAnnotationsNow();
             }},
        this);
    connect(m_videoView, &VideoView::playerLost, m_annotations, &AnnotationController::_endAnnotationGesture);
    m_view3d = new View3dController(
        m_context,
        {.buildVolume = [this](QStringList files) { return mpr()._tryBuildMprVolume(std::move(files)); },
         .viewPlace = [this] { return m_layout->views().area->place3d; }},
        this);
    _createMpr();
    connect(m_windowLevel, &WindowLevelController::mprWindowChanged, m_mprController,
            &MprController::_reloadAllMprSlices);

    connect(m_image, &ImageController::openRequested, this,
            [this](QString path, bool allowAutoSwitch, qint64 direction) {
                _loadDicomFile(std::move(path), allowAutoSwitch, direction);
            });
    connect(m_image, &ImageController::previousFileRequested, m_cine, &CineController::_previousInstance);
    connect(m_image, &ImageController::nextFileRequested, m_cine, &CineController::_nextInstance);
    connect(m_image, &ImageController::previousFrameRequested, m_cine, &CineController::_previousFrame);
    connect(m_image, &ImageController::nextFrameRequested, m_cine, &CineController::_nextFrame);
    connect(m_image, &ImageController::playRequested, m_cine, &CineController::_toggleCine);
    connect(m_image, &ImageController::speedRequested, this, [this] { m_cine->_showFpsDialog(); });

    AnnotationPersistence::Hooks stored;
    stored.shownMarks = [this] { return m_annotations->layer().paths(); };
    stored.showMarks = [this](DrawnPathList paths) { m_annotations->layer().replaceMarks(std::move(paths)); };
    stored.saveMarksNow = [this] {
        m_annotations->layer().setDirty(true);
        m_annotations->layer().stopSave();
        m_annotations->_saveAnnotationsNow();
    };
    stored.markClean = [this] {
        m_annotations->layer().stopSave();
        m_annotations->layer().setDirty(false);
    };
    stored.openFile = [this](QString path) { return _loadDicomFile(std::move(path)); };
    m_persistence = new AnnotationPersistence(m_context, std::move(stored), m_route.serverId, this);

    ViewerExport::Hooks exported;
    exported.shownMarks = [this] { return m_annotations->layer().paths(); };
    exported.hasVideoPlayer = [this] { return m_videoView->_videoController != nullptr; };
    m_exporter = new ViewerExport(m_context, std::move(exported), this);
    connect(m_videoView, &VideoView::videoExtracted, m_exporter, &ViewerExport::_noteExtractedVideo);

    m_layout = new ViewerLayout(
        m_context,
        {*m_image, *m_windowLevel, *m_annotations, *m_persistence, *m_mprController, *m_view3d, *m_videoView,
         *m_pointer},
        ImageCanvas::Pointer{[this](qint64 id, QPointF pos) { _onAnnotationPointerDown(id, pos); },
                             [this](qint64 id, QPointF pos) { _onAnnotationPointerMove(id, pos); },
                             [this](qint64 id) { _onAnnotationPointerUp(id); },
                             [this](qint64 id) { _onAnnotationPointerCancel(id); }},
        this);
    m_appBar = new ViewerAppBar(
        m_context, {*m_layout, *m_windowLevel, *m_annotations, *m_view3d, *m_videoView, *m_exporter}, this);
}

// The annotation areas, with what they reach of the other areas.
void DicomViewerWidgetState::_createAnnotationAreas()
{
    AnnotationController::Hooks hooks;
    hooks.viewMatrix = [this] { return m_layout->_transformationController->value(); };
    hooks.viewerSize = [this] { return m_layout->_viewerSize; };
    hooks.magnifier = [this](std::optional<QPointF> screen, std::optional<QPointF> focus) {
        m_layout->_magnifierScreenPos = screen;
        m_layout->_magnifierFocus = focus;
    };
    hooks.holdText = [this](std::function<void()> tap) { _holdTap(std::move(tap)); };

    // The maximised plane's shown slice is the MPR's layer.
    m_mprAnnotations = new MprAnnotations(m_context, this);
    MprAnnotations *mprArea = m_mprAnnotations;
    hooks.mprLayer = [mprArea]() -> AnnotationLayer & { return mprArea->layer(); };
    hooks.loadMprShownSlice = [mprArea] { mprArea->loadShownSlice(); };
    m_annotations = new AnnotationController(m_context, std::move(hooks), this);
    connect(m_annotations, &AnnotationController::drawnLocally, this,
            [this] { m_persistence->noteLocalEdit(m_annotations->layer().paths()); });
    connect(m_annotations, &AnnotationController::gestureEnded, m_pointer, &PointerGesture::reset);
    connect(m_annotations, &AnnotationController::toolChanged, this, [this] { m_layout->_dropHeldTaps(); });
    connect(m_annotations, &AnnotationController::uploadRequested, this,
            [this] { m_persistence->_uploadAnnotationsToGsps(); });
    connect(m_annotations, &AnnotationController::modeChanged, this,
            [this] { m_videoView->_onVideoAnnotationModeChanged(); });

    VideoAnnotations::Hooks video;
    video.boxSize = [this] { return m_videoView->_videoBoxSize; };
    video.pointer = [this]() -> PointerGesture & { return *m_pointer; };
    video.holdText = [this](std::function<void()> tap) { _holdTap(std::move(tap)); };
    m_videoAnnotations = new VideoAnnotations(m_context, m_annotations, std::move(video), this);
}

// The MPR area: the image area's place, the MPR annotations and the volume's size text.
void DicomViewerWidgetState::_createMpr()
{
    MprController::Hooks hooks;
    hooks.viewPlace = [this]() -> QWidget * {
        const ViewerArea *area = m_layout->views().area;
        return area ? area->placeMpr : nullptr;
    };
    hooks.volumeSize = [this] {
        const DicomViewerModel &m = *_model;
        return View3d::volumeSize(m.volumeWidth, m.volumeHeight, m.volumeDepth, m.voxelSpacingX, m.voxelSpacingY,
                                  m.voxelSpacingZ);
    };
    hooks.marks = [this](qint64 plane, qint64 slice) {
        const AnnotationLayer &shown = m_mprAnnotations->layer();
        return MprPanelMarks{m_mprAnnotations->_mprPathsOf(plane), shown.gesture().currentPath(),
                             shown.gesture().angleTaps(), shown.selection(),
                             m_mprAnnotations->annotatedSlices().contains(m_mprAnnotations->_mprAnnotationKey(plane, slice))};
    };
    m_mprController = new MprController(m_context, std::move(hooks), this);
    MprController *view = m_mprController;
    MprAnnotations *marks = m_mprAnnotations;
    connect(view, &MprController::sliceShown, marks, [marks](qint64 plane, qint64 slice) {
        marks->_loadMprAnnotationsForSlice(plane, slice);
    });
    connect(view, &MprController::volumeShown, marks, [marks] { marks->_loadMprAnnotatedSliceSet(); });
    connect(view, &MprController::maximizedSliceChanged, marks, [marks] { marks->layer().clearSelection(); });
    // Taps of one panel never finish an angle on another.
    connect(view, &MprController::maximizedPanelChanged, marks, &MprAnnotations::dropPanelGesture);
    connect(view, &MprController::overlayTap, marks, &MprAnnotations::_onMprAnnotationTap);
    connect(view, &MprController::overlayPanStart, marks, &MprAnnotations::_onMprAnnotationPanStart);
    connect(view, &MprController::overlayPanUpdate, marks, &MprAnnotations::_onMprAnnotationPanUpdate);
    connect(view, &MprController::overlayPanEnd, marks, &MprAnnotations::_onMprAnnotationPanEnd);
}

DicomViewerWidgetState::~DicomViewerWidgetState() = default;

void DicomViewerWidgetState::initState()
{
    _model = createModel(m_widget, [] { return std::make_unique<DicomViewerModel>(); });
    m_context.model = _model.get();
    const QStringList paths = m_route.filePaths.value_or(QStringList());
    if (paths.isEmpty()) {
        if (m_route.filePath) {
            _loadDicomFile(*m_route.filePath);
            RecentFilesManager::instance().addFile(*m_route.filePath);
        }
        return;
    }
    _model->seriesFiles = paths;
    _model->seriesIndex = 0;
    // A volume of 300 files loads on every core, and the thumbnails ask the
    // same pool: started with the first open, they made its frame wait.
    m_afterFirstOpen = [this, paths] {
        if (paths.size() > 1) m_image->_loadSeriesThumbnails();
        if (paths.size() > 2) mpr()._tryBuildMprVolume(paths);
    };
    _loadDicomFile(paths.first());
    RecentFilesManager::instance().addFiles(paths);
}

void DicomViewerWidgetState::_runAfterFirstOpen()
{
    if (m_disposed || !m_afterFirstOpen) return;
    std::exchange(m_afterFirstOpen, nullptr)();
}

bool DicomViewerWidgetState::_isOpenCurrent(quint64 open) const
{
    return !m_disposed && m_openGeneration == open;
}

QCoro::Task<void> DicomViewerWidgetState::_loadDicomFile(QString path, bool allowAutoSwitch,
                                                        qint64 autoSwitchDirection)
{
    QPointer<DicomViewerWidgetState> self(this);
    // The save belongs to the previous open, so it comes before this one's generation.
    m_annotations->finishFile();
    const quint64 open = ++m_openGeneration;
    const auto current = [&] { return self && self->_isOpenCurrent(open); };
    // A volume still building for another file would keep the cores from this one.
    mpr().fileOpened(path);
    // Whichever way this open ends, what waited for the first one starts.
    struct AfterOpen {
        QPointer<DicomViewerWidgetState> page;
        ~AfterOpen()
        {
            if (page) page->_runAfterFirstOpen();
        }
    } const afterOpen{self};

    // The frame cine left of this file stays on screen while its open runs.
    const bool keepFrame = std::exchange(m_cineShown, std::nullopt) == path && _model->currentImage &&
                           _model->currentFilePath == path;
    // Asked before the page rebuilds: the plug-in reads the file meanwhile.
    // A file of a series is an image: its frame 0 is asked beside its header
    // (a file alone may be a presentation state or a video, which show none).
    if (!keepFrame && _model->seriesFiles.size() > 1 && _model->seriesFiles.contains(path)) m_image->askFrameZero(path);
    QCoro::Task<QString> infoRead = m_image->_fileInfo(path);
    setState([&] {
        _model->isLoading = !keepFrame;
        _model->currentFilePath = path;
        if (!keepFrame) _model->currentImage.reset();
        _model->isVideo = false;
        m_annotations->resetForOpen();
        m_persistence->resetForOpen();
    });
    // After the rebuild: the bar keeps the last file's strips until this one's facts are in.
    m_videoView->resetForOpen();
    m_image->resetForOpen();

    try {
        const QString info = co_await std::move(infoRead);
        if (!current()) co_return;
        const OpenRules::FileFacts facts = OpenRules::factsOf(info);
        _model->modality = facts.modality;
        m_view3d->fileKnown(facts.modality);
        m_windowLevel->fileKnown(facts);
        if (facts.presentationState()) {
            // Opens the image it refers to, or says why not; meanwhile no
            // image's marks may be saved under the last image's UID.
            _model->sopInstanceUid.reset();
            co_await m_persistence->_handleGspsFile(path);
            co_return;
        }
        _model->sopInstanceUid = facts.sopInstanceUid;
        _model->studyInstanceUid = facts.studyInstanceUid;
        m_mprAnnotations->fileKnown();
        if (facts.video())
            co_await _openVideo(path, info);
        else
            co_await _openImage(path, info, facts, allowAutoSwitch, autoSwitchDirection,
                                keepFrame ? std::optional(m_cineShownWindow) : std::nullopt);
    } catch (const std::exception &error) {
        if (!current()) co_return;
        const QString text = ImageController::errorText(error);
        setState([&] {
            _model->dicomInfo = QStringLiteral("Error: ") + text;
            _model->currentImage.reset();
            _model->isLoading = false;
        });
    }
}

QCoro::Task<void> DicomViewerWidgetState::_openVideo(QString path, QString info)
{
    QPointer<DicomViewerWidgetState> self(this);
    const quint64 open = m_openGeneration;
    const auto current = [&] { return self && self->_isOpenCurrent(open); };
    _model->wlMode = false;
    const bool playing = co_await m_videoView->_extractAndPlayVideo(path);
    if (!current()) co_return;
    if (playing) {
        co_await m_persistence->_loadAnnotationsWithDualSource(path);
        if (!current()) co_return;
    }
    setState([&] {
        if (!m_videoView->_videoController && _model->isVideo)
            _model->dicomInfo = _model->dicomInfo.value_or(QString()) + OpenRules::infoSeparator + info;
        else
            _model->dicomInfo = info;
        _model->isLoading = false;
    });
}

QCoro::Task<void> DicomViewerWidgetState::_openImage(QString path, QString info, OpenRules::FileFacts facts,
                                                     bool allowAutoSwitch, qint64 autoSwitchDirection,
                                                     std::optional<std::pair<double, double>> shownWindow)
{
    QPointer<DicomViewerWidgetState> self(this);
    const quint64 open = m_openGeneration;
    const auto current = [&] { return self && self->_isOpenCurrent(open); };
    m_image->fileKnown(facts);
    // The frame on screen is frame 0 when its window is still the one asked for.
    ImageController::FrameOutcome shown = ImageController::FrameOutcome::shown;
    if (shownWindow != m_image->_requestWindow()) {
        shown = co_await m_image->_showFrame(path, 0);
        if (!current()) co_return;
    }
    // The request's own failure has ended the open with its text.
    if (shown == ImageController::FrameOutcome::threw) co_return;

    if (shown == ImageController::FrameOutcome::failed && allowAutoSwitch && _model->seriesFiles.size() > 1) {
        const qint64 here = _model->seriesFiles.indexOf(path);
        if (here >= 0) {
            const std::optional<qint64> other = co_await m_image->_findRenderableInstanceIndex(autoSwitchDirection, here);
            if (!current()) co_return;
            if (other && *other != here) {
                _model->seriesIndex = *other;
                co_await _loadDicomFile(_model->seriesFiles.at(*other), false, autoSwitchDirection);
                co_return;
            }
        }
    }

    if (facts.frames > 1) m_image->_loadThumbnails(path, facts.frames);
    // Offered whatever frame 0 did: a frame request overtaken by a slider
    // move must not lose the offer, and a frame the decoder refuses may
    // still build. The series' own volume, still to come, is the one to build.
    const bool seriesVolumeDue = m_afterFirstOpen && _model->seriesFiles.size() > 2;
    if (facts.frames > 2 && !_model->volumeId && !seriesVolumeDue) mpr()._tryBuildMprVolume(QStringList{path});
    co_await m_persistence->_loadAnnotationsWithDualSource(path);
    if (!current()) co_return;

    // Frame 0 overtaken by a newer request of this file: that request's
    // failure, if it failed, is what the page shows.
    const bool failed = shown == ImageController::FrameOutcome::failed ||
                        (shown == ImageController::FrameOutcome::dropped && m_image->frameFailure());
    setState([&] {
        if (!failed)
            _model->dicomInfo = info;
        else
            _model->dicomInfo = m_image->frameFailure().value_or(QStringLiteral("Image preview unavailable")) +
                                OpenRules::infoSeparator + info;
        _model->isLoading = false;
    });
}

void DicomViewerWidgetState::build()
{
    if (m_disposed) return;
    m_layout->build();
    m_appBar->_buildAppBar();
    m_appBar->_buildDeck();
    m_layout->buildArea();
}

QCoro::Task<CineController::Step> DicomViewerWidgetState::_showSeriesFileForCine(qint64 index,
                                                                                 std::function<bool()> wanted)
{
    QPointer<DicomViewerWidgetState> self(this);
    const QString path = _model->seriesFiles.at(index);
    const quint64 openBefore = m_openGeneration;
    QCoro::Task<std::optional<ImageController::PreparedFrame>> reading = m_image->_preparedFile(path, wanted);
    std::optional<ImageController::PreparedFrame> frame = co_await std::move(reading);
    // An open begun meanwhile (a file chosen on the bar) owns the page.
    if (!self || m_disposed || !wanted() || m_openGeneration != openBefore) co_return CineController::Step::dropped;
    // A file that is more than one grey or colour frame takes its whole open.
    if (!frame || !frame->shows() || frame->reply.totalFrames > 1) co_return CineController::Step::needsOpen;

    // Leaving the file of the last open: its marks are saved and go, and no
    // mark may be saved under its UID while frames of other files show.
    if (!m_cineShown) {
        m_annotations->finishFile();
        m_annotations->resetForOpen();
        m_persistence->resetForOpen();
        m_videoView->resetForOpen();
        _model->sopInstanceUid.reset();
    }
    // An open still running is older than this frame.
    ++m_openGeneration;
    mpr().fileOpened(path);
    m_image->resetForOpen();
    m_cineShown = path;
    m_cineShownWindow = frame->window;
    setState([&] {
        _model->seriesIndex = index;
        _model->currentFilePath = path;
        _model->currentImage = std::move(frame->image);
        _model->currentFrame = 0;
        _model->totalFrames = 1;
        _model->isMonochrome = frame->reply.samplesPerPixel == 1;
        if (!_model->isMonochrome) _model->wlMode = false;
        _model->isVideo = false;
        _model->isLoading = false;
    });
    co_return CineController::Step::shown;
}

void DicomViewerWidgetState::_settleCineFile()
{
    if (m_disposed || !m_cineShown) return;
    _loadDicomFile(*m_cineShown);
}

bool DicomViewerWidgetState::allowsSystemBack() const
{
    return !_model || !(_model->annotationMode || _model->wlMode);
}

void DicomViewerWidgetState::dispose()
{
    if (m_disposed) return;
    m_disposed = true;
    m_pointer->dropHeldTap();
    m_annotations->dispose();
    m_mprAnnotations->dispose();
    m_cine->dispose();
    m_view3d->dispose();
    _model->isCinePlaying = false;
    m_image->dispose();
    m_videoView->_disposeVideo();
    m_layout->_transformationController->disconnect();
    m_mprController->dispose();
    _model->dispose();
}
