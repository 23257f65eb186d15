/*
 * Drives MPR mode. It builds a volume from the opened files through the bridge, writes the
 * volume's geometry and middle slices into the shared model, then fetches each plane's slice image
 * and a strip of thumbnails. The view, the bar and the strip are made on first use and refilled
 * from the model. Their inputs come back as slice changes, cross-links, maximise toggles and
 * overlay gestures, which are re-emitted as signals. One build runs at a time: m_buildEnd marks
 * it, later build calls wait on its ended signal, and stopBuild and endBuild reset it. dispose
 * stops the build and frees the volume once.
 */
#include "pages/dicom_viewer/mpr/mpr_controller.h"

#include "pages/dicom_viewer/kit/dicom_viewer_model.h"
#include "pages/dicom_viewer/kit/thumbnail_strip.h"
#include "pages/dicom_viewer/kit/viewer_context.h"
#include "pages/dicom_viewer/mpr/mpr_bar.h"
#include "pages/dicom_viewer/mpr/mpr_geometry.h"
#include "pages/dicom_viewer/mpr/mpr_replies.h"
#include "pages/dicom_viewer/mpr/mpr_view.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/method_channel.h"
#include "shell/frame_image.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QLayout>

#include <exception>

namespace {

// A volume nobody keeps, or the page's when it closes: the free is answered
// after the page may be gone, and may fail on its own.
QCoro::Task<void> releaseVolume(DcmtkBridge *bridge, qint64 volumeId)
{
    // Failures are only logged. Nothing of the controller is touched, so this may finish after the
    // page is gone.
    try {
        co_await bridge->freeMprVolume(volumeId);
    } catch (const std::exception &error) {
        qWarning().noquote() << "[MPR] freeing volume" << volumeId << "failed:" << error.what();
    }
}

QCoro::Task<void> sendBuildStop(DcmtkBridge *bridge, qint64 buildId)
{
    try {
        co_await bridge->cancelMprVolumeBuild(buildId);
    } catch (const std::exception &error) {
        qWarning().noquote() << "[MPR] stopping build" << buildId << "failed:" << error.what();
    }
}

// Build ids are the process's, so a stop never reaches another page's build.
qint64 nextBuildId()
{
    // Counts up from 1, so 0 is never a build id.
    static qint64 last = 0;
    return ++last;
}

MprGeometry::Volume volumeOf(const DicomViewerModel &m)
{
    return {m.volumeWidth, m.volumeHeight, m.volumeDepth, m.voxelSpacingX, m.voxelSpacingY, m.voxelSpacingZ};
}

MprGeometry::Slices slicesOf(const DicomViewerModel &m)
{
    return {m.axialSlice, m.sagittalSlice, m.coronalSlice};
}

void storeSlices(DicomViewerModel &m, const MprGeometry::Slices &s)
{
    m.axialSlice = s.axial;
    m.sagittalSlice = s.sagittal;
    m.coronalSlice = s.coronal;
}

std::optional<QImage> &planeImage(DicomViewerModel &m, qint64 plane)
{
    // Any plane other than 1 or 2 gives the axial image.
    switch (plane) {
    case 1: return m.sagittalImage;
    case 2: return m.coronalImage;
    default: return m.axialImage;
    }
}

bool isPlane(qint64 plane)
{
    return plane >= 0 && plane < MprGeometry::planeCount;
}

}  // namespace

MprController::MprController(const ViewerContext &context, Hooks hooks, QObject *parent)
    : QObject(parent), m_ctx(context), m_hooks(std::move(hooks))
{
}

MprController::~MprController()
{
    // A strip made before the bar has no parent to take it.
    if (m_strip && !m_strip->parent()) delete m_strip;
}

MprView *MprController::view() const
{
    return m_view;
}

MprBar *MprController::bar() const
{
    return m_bar;
}

bool MprController::shown() const
{
    // pageShown may be unset; an unset one counts as not shown.
    return m_ctx.pageShown && m_ctx.pageShown();
}

QMap<qint64, QImage> &MprController::thumbnailsOf(qint64 plane)
{
    // Any plane other than 0 or 1 gives the coronal map.
    return plane == 0 ? _axialThumbnails : (plane == 1 ? _sagittalThumbnails : _coronalThumbnails);
}

qint64 MprController::_mprMaxSlice(qint64 plane) const
{
    // A plane out of range gives 0, and a 0 last index hides the bar's slice row.
    if (!isPlane(plane)) return 0;
    return MprGeometry::maxSlice(int(plane), volumeOf(m_ctx.m()));
}

std::pair<double, double> MprController::_mprRequestWindow() const
{
    const DicomViewerModel &m = m_ctx.m();
    // Without a custom window the request carries 0 and 0. _loadMprSlice compares this pair before
    // and after its await to drop stale replies.
    if (m.customWindow) return {m.windowCenter, m.windowWidth};
    return {0.0, 0.0};
}

QCoro::Task<void> MprController::_tryBuildMprVolume(QStringList filePaths)
{
    QPointer<MprController> self(this);
    // Nothing is built while the page is hidden or while the model already holds a volume.
    if (!shown() || m_ctx.m().volumeId) co_return;
    while (m_buildEnd) {
        // Joined: a second build would leave the first volume unfreed. The
        // wait is on the build's end, not on this controller, which may go
        // with its page before the build answers. A stopped build gives no
        // volume, so this one is made once it has ended.
        const bool joined = !m_buildStopped;
        const std::shared_ptr<MprBuildEnd> end = m_buildEnd;
        // The local copy keeps the end object alive through the wait, even after endBuild has
        // dropped m_buildEnd.
        co_await qCoro(end.get(), &MprBuildEnd::ended);
        if (joined || !self || !shown() || m_ctx.m().volumeId) co_return;
    }
    // Let go later: the last wait drops it inside its own signal.
    m_buildEnd = std::shared_ptr<MprBuildEnd>(new MprBuildEnd, [](MprBuildEnd *end) { end->deleteLater(); });
    // Stored before the await so that stopBuild cancels this very build. The check further down
    // compares it, so a stop of a later build is not taken for this one.
    const qint64 buildId = nextBuildId();
    m_buildId = buildId;
    m_buildFiles = filePaths;
    m_buildStopped = false;
    // Runs endBuild only while the controller lives. endBuild wakes the waiting calls and clears
    // the build's files and stop flag.
    const auto finished = [&] {
        if (self) endBuild();
    };
    try {
        m_ctx.setState([&] { m_ctx.m().mprBuilding = true; });
        QVariantMap reply;
        bool none = false;
        try {
            // The build id goes with the request so that a cancel names this build alone.
            reply = co_await m_ctx.bridge->buildMprVolume(filePaths, buildId);
        } catch (const ChannelTypeError &) {
            none = true;  // the plug-in answered with no map at all
        }
        // A missing map takes the same failure path as a refusal, with "null result" as its
        // reason.
        const MprReplies::VolumeRead read = none ? MprReplies::VolumeRead{} : MprReplies::readVolume(reply);
        if (none || read.refused) {
            const QString why = none ? QStringLiteral("null result") : *read.refused;
            qDebug().noquote() << QStringLiteral("[MPR] buildMprVolume failed for ") + QString::number(filePaths.size()) +
                                      QStringLiteral(" file(s): ") + why;
            if (self && shown()) m_ctx.setState([&] { m_ctx.m().mprBuilding = false; });
            finished();
            co_return;
        }
        // A volume that came although its build was asked to stop is nobody's.
        const bool stopped = self && m_buildStopped && m_buildId == buildId;
        // The volume is handed back in five cases: the controller is gone, the page is hidden, the
        // reply has no readable volume, the model already holds one, or the build was stopped.
        if (!self || !shown() || !read.volume || m_ctx.m().volumeId || stopped) {
            // Nobody keeps it: free it now rather than never.
            if (read.volumeId) releaseVolume(&DcmtkBridge::instance(), *read.volumeId);
            if (self && shown()) {
                if (!read.volume)
                    qDebug().noquote() << "[MPR] buildMprVolume gave a reply that cannot be read:" << read.error;
                m_ctx.setState([&] { m_ctx.m().mprBuilding = false; });
            }
            finished();
            co_return;
        }

        const MprReplies::VolumeReply &built = *read.volume;
        DicomViewerModel &m = m_ctx.m();
        m.volumeId = built.volumeId;
        m.volumeWidth = built.geometry.width;
        m.volumeHeight = built.geometry.height;
        m.volumeDepth = built.geometry.depth;
        m.voxelSpacingX = built.geometry.spacingX;
        m.voxelSpacingY = built.geometry.spacingY;
        m.voxelSpacingZ = built.geometry.spacingZ;
        m.volumeWindowCenter = built.windowCenter;
        m.volumeWindowWidth = built.windowWidth;
        // Each plane starts at its middle slice: a depth of 121 gives axial slice 60, and a width
        // of 512 gives sagittal slice 256.
        m.axialSlice = m.volumeDepth / 2;
        m.sagittalSlice = m.volumeWidth / 2;
        m.coronalSlice = m.volumeHeight / 2;
        // A window the user set survives the new volume; otherwise the volume's own window becomes
        // the current one.
        if (!m.customWindow) {
            m.windowCenter = m.volumeWindowCenter;
            m.windowWidth = m.volumeWindowWidth;
        }
        // The geometry fields are written directly, before this call, so they are all in place
        // when the mode flag changes here.
        m_ctx.setState([&] {
            m.mprMode = true;
            m.mprBuilding = false;
        });
        // The build ends before the slices load. A call woken by this then finds volumeId set and
        // returns without building.
        finished();

        // The three requests all start before any is awaited, so they run together. Awaiting them
        // in order only holds back volumeShown until the last has answered.
        QCoro::Task<void> axial = _loadMprSlice(0);
        QCoro::Task<void> sagittal = _loadMprSlice(1);
        QCoro::Task<void> coronal = _loadMprSlice(2);
        co_await axial;
        co_await sagittal;
        co_await coronal;
        if (!self || !shown()) co_return;

        Q_EMIT volumeShown();
        // Thumbnails are requested only after all three slices, once volumeShown has been sent.
        for (qint64 plane = 0; plane < MprGeometry::planeCount; ++plane) _loadMprThumbnails(plane);
    } catch (const std::exception &error) {
        qDebug().noquote() << "[MPR] building the view failed:" << error.what();
        if (self && shown()) m_ctx.setState([&] { m_ctx.m().mprBuilding = false; });
        finished();
    }
}

QCoro::Task<void> MprController::_loadMprSlice(qint64 plane)
{
    QPointer<MprController> self(this);
    if (!m_ctx.m().volumeId || !isPlane(plane)) co_return;
    const qint64 volume = *m_ctx.m().volumeId;
    // The volume, slice and window are captured before the await so the reply can be matched
    // against them afterwards.
    const qint64 slice = slicesOf(m_ctx.m()).at(int(plane));
    const auto window = _mprRequestWindow();
    try {
        const QVariantMap reply =
            co_await m_ctx.bridge->getMprSlice(volume, plane, slice, window.first, window.second);
        if (!self || !shown()) co_return;
        const MprReplies::SliceRead read = MprReplies::readSlice(reply);
        // An empty or refused reply leaves the plane's image as it is and logs nothing.
        if (read.empty || read.refused) co_return;
        // A reply overtaken by a newer slice or window is not shown: it
        // would put slice 40 under the label 41, or the old window back.
        DicomViewerModel &m = m_ctx.m();
        const bool current =
            m.volumeId == volume && slicesOf(m).at(int(plane)) == slice && _mprRequestWindow() == window;
        if (!current) co_return;
        if (!read.slice) {
            // The plane keeps its picture.
            qDebug().noquote() << "[MPR] slice" << slice << "of plane" << plane << "failed:" << read.error;
            co_return;
        }
        QImage image = convertRgbaToImage(read.slice->data, read.slice->width, read.slice->height);
        m_ctx.setState([&] { planeImage(m, plane) = std::move(image); });
    } catch (const std::exception &error) {
        qDebug().noquote() << "[MPR] slice" << slice << "of plane" << plane << "failed:" << error.what();
    }
}

void MprController::_setMprSlice(qint64 plane, qint64 index)
{
    if (!isPlane(plane)) return;
    DicomViewerModel &m = m_ctx.m();
    // The index is clamped before it is compared, so asking past the end while on the last slice
    // changes nothing and loads nothing.
    const qint64 clamped = MprGeometry::clampSlice(int(plane), index, volumeOf(m));
    MprGeometry::Slices slices = slicesOf(m);
    if (slices.at(int(plane)) == clamped) return;
    slices.set(int(plane), clamped);
    m_ctx.setState([&] {
        storeSlices(m, slices);
        // Only a change on the maximised plane emits this signal.
        if (plane == m.maximizedPanel) Q_EMIT maximizedSliceChanged();
    });
    _loadMprSlice(plane);
    // Emitted for any plane, with the clamped index, after its load has begun.
    Q_EMIT sliceShown(plane, clamped);
}

void MprController::_reloadAllMprSlices()
{
    for (qint64 plane = 0; plane < MprGeometry::planeCount; ++plane) _loadMprSlice(plane);
}

void MprController::_onMprPanelScroll(qint64 plane, double dy)
{
    if (!isPlane(plane)) return;
    // The fraction left over from dy is carried in the accumulator from one event to the next;
    // onScrollStart resets it to 0.
    const MprGeometry::Scroll step = MprGeometry::scroll(_mprScrollAccumulator, dy);
    _mprScrollAccumulator = step.accumulator;
    if (step.steps == 0) return;
    const DicomViewerModel &m = m_ctx.m();
    const qint64 current = slicesOf(m).at(int(plane));
    // The steps are subtracted from the current slice, and the result is clamped to the plane's
    // range.
    const qint64 next = MprGeometry::clampSlice(int(plane), current - step.steps, volumeOf(m));
    if (next == current) return;
    _setMprSlice(plane, next);
}

void MprController::_onMprCrossLink(qint64 plane, double fx, double fy)
{
    DicomViewerModel &m = m_ctx.m();
    if (!isPlane(plane) || !m.volumeId) return;
    const MprGeometry::Slices before = slicesOf(m);
    // crossLink turns the point, given as fractions of the panel, into new slices for the planes.
    const MprGeometry::Slices after = MprGeometry::crossLink(int(plane), fx, fy, volumeOf(m), before);
    if (after == before) return;
    m_ctx.setState([&] {
        storeSlices(m, after);
        const qint64 maximized = m.maximizedPanel;
        if (isPlane(maximized) && before.at(int(maximized)) != after.at(int(maximized)))
            Q_EMIT maximizedSliceChanged();
    });
    // Only the other planes are fetched; the linked plane's image is not requested again.
    for (qint64 other = 0; other < MprGeometry::planeCount; ++other)
        if (other != plane) _loadMprSlice(other);
}

void MprController::_loadMprThumbnails(qint64 plane)
{
    if (!isPlane(plane)) return;
    // Raising the run makes any batch still loading this plane stop at its next reply.
    ++m_thumbnailRuns[plane];
    thumbnailsOf(plane).clear();
    const QList<qint64> indices = MprGeometry::thumbnailIndices(_mprMaxSlice(plane));
    if (indices.isEmpty()) return;
    _loadMprThumbnailsBatch(plane, indices);
}

QCoro::Task<void> MprController::_loadMprThumbnailsBatch(qint64 plane, QList<qint64> indices)
{
    QPointer<MprController> self(this);
    if (!isPlane(plane)) co_return;
    const quint64 run = m_thumbnailRuns[plane];
    for (const qint64 index : indices) {
        const DicomViewerModel &m = m_ctx.m();
        if (!m.volumeId || !m.mprMode) break;
        // Indices already held are skipped without a request.
        if (thumbnailsOf(plane).contains(index)) continue;
        try {
            // The volume's own window, so that a window change keeps them.
            const QVariantMap reply = co_await m_ctx.bridge->getMprSlice(*m.volumeId, plane, index,
                                                                         m.volumeWindowCenter, m.volumeWindowWidth);
            if (!self || !shown()) co_return;
            // A reload of the plane took over.
            if (m_thumbnailRuns[plane] != run) co_return;
            if (!m_ctx.m().mprMode) break;
            const MprReplies::SliceRead read = MprReplies::readSlice(reply);
            // No slice for this index: the next one may have one.
            if (read.empty) continue;
            // A failure ends this plane's loading; what came stays.
            if (read.refused) break;
            if (!read.slice) {
                qWarning().noquote() << "[MPR] thumbnails of plane" << plane << "stopped:" << read.error;
                break;
            }
            const QImage image = convertRgbaToImage(read.slice->data, read.slice->width, read.slice->height);
            // Kept at the strip's size: full slices of 63 thumbnails would be about 50 MB.
            thumbnailsOf(plane).insert(index, ThumbnailStrips::keptImage(image));
        } catch (const std::exception &error) {
            // A malformed reply or a missing plug-in ends it too, and the strip still shows what came.
            if (!self || !shown()) co_return;
            qWarning().noquote() << "[MPR] thumbnails of plane" << plane << "stopped:" << error.what();
            break;
        }
        // The strip is rebuilt after each thumbnail, so it fills in as they arrive.
        m_ctx.rebuild();
    }
    if (self && shown()) m_ctx.rebuild();
}

MprView *MprController::_buildMprView()
{
    if (!m_view) {
        // Without a hook or a place nothing is built and null is returned; a later call tries
        // again.
        QWidget *place = m_hooks.viewPlace ? m_hooks.viewPlace() : nullptr;
        if (!place) return nullptr;
        m_view = new MprView(place);
        place->layout()->addWidget(m_view);
        // Panels are wired once, when the view is made; later calls only refill their contents.
        for (qint64 plane = 0; plane < MprGeometry::planeCount; ++plane) _wireMprPanel(plane);
    }
    const DicomViewerModel &m = m_ctx.m();
    m_view->setLayoutState(m.mprBuilding, m.maximizedPanel);
    // While a build runs, only the layout state is set and the panels keep their contents.
    if (m.mprBuilding) return m_view;
    for (qint64 plane = 0; plane < MprGeometry::planeCount; ++plane)
        _buildMprPanel(plane, plane == m.maximizedPanel);
    return m_view;
}

void MprController::_buildMprPanel(qint64 plane, bool isMaximized)
{
    if (!m_view || !isPlane(plane)) return;
    DicomViewerModel &m = m_ctx.m();
    const MprGeometry::Volume volume = volumeOf(m);
    const qint64 slice = slicesOf(m).at(int(plane));

    MprPanelContent content;
    content.image = planeImage(m, plane);
    content.aspect = MprGeometry::aspectRatio(int(plane), volume);
    content.crosshair = MprCrosshairPainter{int(plane), m.axialSlice, m.sagittalSlice, m.coronalSlice,
                                            m.volumeWidth, m.volumeHeight, m.volumeDepth};
    // Interactive drawing happens only on the maximised panel in annotation mode. There the
    // overlay replaces the crosshair lines, and the gesture, angle taps and selection are painted.
    const bool drawing = isMaximized && m.annotationMode;
    const MprPanelMarks marks = m_hooks.marks ? m_hooks.marks(plane, slice) : MprPanelMarks{};
    // A painter is made only when there is something to paint: stored paths, or a current path
    // while drawing.
    if (!marks.paths.isEmpty() || (drawing && marks.currentPath)) {
        MprAnnotationPainter painter;
        painter.paths = marks.paths;
        if (drawing) {
            painter.currentPath = marks.currentPath;
            painter.angleTapPoints = marks.angleTapPoints;
            painter.selectedIndices = marks.selectedIndices;
        }
        const MprGeometry::PlaneScale scale = MprGeometry::planeScale(int(plane), volume);
        painter.spacingX = scale.spacingX;
        painter.spacingY = scale.spacingY;
        painter.voxelsX = scale.voxelsX;
        painter.voxelsY = scale.voxelsY;
        content.annotations = std::move(painter);
    }
    content.lines = !drawing;
    content.overlay = drawing;
    content.marked = marks.stored;
    content.slice = slice;
    content.count = MprGeometry::sliceCount(int(plane), volume);
    content.maximized = isMaximized;
    m_view->panel(int(plane))->setContent(std::move(content));
}

void MprController::_wireMprPanel(qint64 plane)
{
    if (!m_view || !isPlane(plane)) return;
    MprPanel *panel = m_view->panel(int(plane));
    // A double tap on the maximised panel returns to the grid with -1; a double tap on any other
    // panel maximises that panel.
    panel->onDoubleTap = [this, plane] {
        DicomViewerModel &m = m_ctx.m();
        const bool leaving = m.maximizedPanel == plane;
        m_ctx.setState([&] {
            m.maximizedPanel = leaving ? -1 : plane;
            // Taps of one panel never finish an angle on another.
            Q_EMIT maximizedPanelChanged();
        });
        // Drawing starts on a loaded slice.
        if (!leaving && m.annotationMode) Q_EMIT sliceShown(plane, slicesOf(m).at(int(plane)));
    };
    panel->onCrossLink = [this, plane](double fx, double fy) { _onMprCrossLink(plane, fx, fy); };
    panel->onScrollStart = [this] { _mprScrollAccumulator = 0; };
    panel->onScroll = [this, plane](double dy) { _onMprPanelScroll(plane, dy); };
    MprAnnotationGestureOverlay *overlay = panel->overlay();
    // Tap and pan end carry the panel's plane; pan start and pan update carry only the point and
    // the box size.
    overlay->onTap = [this, plane](QPointF point, QSizeF size) { Q_EMIT overlayTap(plane, point, size); };
    overlay->onPanStart = [this](QPointF point, QSizeF size) { Q_EMIT overlayPanStart(point, size); };
    overlay->onPanUpdate = [this](QPointF point, QSizeF size) { Q_EMIT overlayPanUpdate(point, size); };
    overlay->onPanEnd = [this, plane] { Q_EMIT overlayPanEnd(plane); };
}

ThumbnailStrip *MprController::_buildMprThumbnailStrip(qint64 plane)
{
    if (!m_strip) {
        // The callback reads m_stripPlane when it is called, so a pick sets the slice of whichever
        // plane the strip last showed. On the first call from syncBar, m_bar is still null, so the
        // strip starts without a parent.
        m_strip = new ThumbnailStrip([this](qint64 index) { _setMprSlice(m_stripPlane, index); }, m_bar.data());
        m_strip->setObjectName(QStringLiteral("mprThumbnailStrip"));
        m_strip->hide();
    }
    static const QMap<qint64, QImage> empty;
    // A plane out of range shows an empty map, and an empty map hides the strip.
    const QMap<qint64, QImage> &thumbnails = isPlane(plane) ? thumbnailsOf(plane) : empty;
    m_stripPlane = plane;
    m_strip->setHighlightColour(QColor::fromRgba(MprGeometry::planeColour(int(plane))));
    m_strip->setThumbnails(thumbnails, isPlane(plane) ? slicesOf(m_ctx.m()).at(int(plane)) : 0, true);
    m_strip->setVisible(!thumbnails.isEmpty());
    return m_strip;
}

void MprController::syncBar(QWidget *bottomBar)
{
    if (!m_bar) {
        if (!bottomBar) return;
        // The plane's strip comes first; the MPR view owns it.
        m_bar = new MprBar(_buildMprThumbnailStrip(0), bottomBar);
        connect(m_bar, &MprBar::sliceChosen, this, &MprController::_setMprSlice);
        bottomBar->layout()->addWidget(m_bar);
    }

    const DicomViewerModel &m = m_ctx.m();
    // The bar is hidden in 3D mode and outside MPR mode.
    const bool visible = !m.is3dMode && m.mprMode;
    m_bar->setVisible(visible);
    if (!visible) return;

    // Without a maximised panel the slice row follows the axial plane, and the thin row carries
    // sagittal and coronal.
    const qint64 plane = isPlane(m.maximizedPanel) ? m.maximizedPanel : 0;
    _buildMprThumbnailStrip(plane);
    MprBar::Content content;
    content.plane = plane;
    content.slice = slicesOf(m).at(int(plane));
    content.last = _mprMaxSlice(plane);
    content.thin = m.maximizedPanel < 0;
    content.sagittal = m.sagittalSlice;
    // Last indices are sizes minus one: a width of 512 gives 511.
    content.sagittalLast = m.volumeWidth - 1;
    content.coronal = m.coronalSlice;
    content.coronalLast = m.volumeHeight - 1;
    content.size = QStringLiteral("MPR: ") + (m_hooks.volumeSize ? m_hooks.volumeSize() : QString());
    m_bar->setContent(content);
}

void MprController::dropHeldTaps()
{
    if (!m_view) return;
    for (int plane = 0; plane < MprGeometry::planeCount; ++plane) m_view->panel(plane)->overlay()->dropHeldTap();
}

void MprController::endBuild()
{
    if (!m_buildEnd) return;
    // m_buildEnd is cleared before the signal, so woken waiters see no build running. The local
    // copy keeps the object alive while ended is emitted.
    const std::shared_ptr<MprBuildEnd> end = std::exchange(m_buildEnd, nullptr);
    m_buildFiles.clear();
    m_buildStopped = false;
    Q_EMIT end->ended();
}

void MprController::stopBuild()
{
    // A stop is sent at most once per build, and only while a build runs.
    if (!m_buildEnd || m_buildStopped) return;
    m_buildStopped = true;
    sendBuildStop(m_ctx.bridge, m_buildId);
}

void MprController::fileOpened(const QString &path)
{
    // Opening one of the build's own files leaves it running; any other file stops it.
    if (m_buildEnd && !m_buildFiles.contains(path)) stopBuild();
}

void MprController::dispose()
{
    // Its reply finds the page gone; meanwhile it would keep every core busy.
    stopBuild();
    // The waiters are woken at once rather than when the stop is answered.
    endBuild();
    _axialThumbnails.clear();
    _sagittalThumbnails.clear();
    _coronalThumbnails.clear();
    DicomViewerModel &m = m_ctx.m();
    if (m.volumeId) {
        const qint64 id = *m.volumeId;
        // The volume is cleared before the free, so a second dispose finds none and frees nothing.
        m.volumeId.reset();  // freed once
        releaseVolume(m_ctx.bridge, id);
    }
}
