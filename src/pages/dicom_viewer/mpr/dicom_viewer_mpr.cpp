// The MPR view: building the volume, the three planes and their slices,
// scrolling, cross-linking, the thumbnails, and the view's widgets.
//
// Slice replies come back from several pool threads in any order: a reply
// is shown only while its slice and window are still the plane's current
// ones. A volume the page does not keep is freed at once.

#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "pages/dicom_viewer/mpr/mpr_geometry.h"
#include "pages/dicom_viewer/mpr/mpr_view.h"
#include "pages/dicom_viewer/kit/thumbnail_strip.h"
#include "pages/dicom_viewer/image/viewer_area.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/method_channel.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QPointer>
#include <QVBoxLayout>

#include <exception>

namespace {

// A volume nobody keeps; its free may fail on its own.
QCoro::Task<void> releaseVolume(DcmtkBridge *bridge, qint64 volumeId)
{
    // The free runs as its own task that nothing awaits, so a failed free is only logged here and
    // never reaches the code that started it.
    try {
        co_await bridge->freeMprVolume(volumeId);
    } catch (const std::exception &error) {
        qWarning().noquote() << "[MPR] freeing volume" << volumeId << "failed:" << error.what();
    }
}

// Only a value typed as a 64-bit integer counts; an int-typed QVariant, a double such as 512.0 or
// a string gives nullopt, and so makes readVolume reject the reply.
std::optional<qint64> wholeValue(const QVariantMap &reply, const char *key)
{
    const QVariant value = reply.value(QString::fromLatin1(key));
    if (value.typeId() == QMetaType::LongLong) return value.toLongLong();
    return std::nullopt;
}

// Accepts a 64-bit integer, widened to double, or a double; any other type, including a numeric
// string, gives nullopt.
std::optional<double> numberValue(const QVariantMap &reply, const char *key)
{
    const QVariant value = reply.value(QString::fromLatin1(key));
    if (value.typeId() == QMetaType::LongLong) return double(value.toLongLong());
    if (value.typeId() == QMetaType::Double) return value.toDouble();
    return std::nullopt;
}

// Every value of a build reply, read before any is stored.
struct BuiltVolume {
    qint64 id = 0;
    MprGeometry::Volume geometry;
    // These defaults never reach the model, because readVolume fails without both window values.
    double windowCenter = 40;
    double windowWidth = 400;
};

// All or nothing: one missing or wrongly typed key, or a dimension of zero or less (for example
// depth 0), gives nullopt, so the model is never half-filled. Spacings are not range-checked here.
std::optional<BuiltVolume> readVolume(const QVariantMap &reply)
{
    const auto id = wholeValue(reply, "volumeId");
    const auto width = wholeValue(reply, "width");
    const auto height = wholeValue(reply, "height");
    const auto depth = wholeValue(reply, "depth");
    const auto sx = numberValue(reply, "pixelSpacingX");
    const auto sy = numberValue(reply, "pixelSpacingY");
    const auto sz = numberValue(reply, "sliceSpacing");
    const auto wc = numberValue(reply, "windowCenter");
    const auto ww = numberValue(reply, "windowWidth");
    if (!id || !width || !height || !depth || !sx || !sy || !sz || !wc || !ww) return std::nullopt;
    if (*width <= 0 || *height <= 0 || *depth <= 0) return std::nullopt;
    return BuiltVolume{*id, {*width, *height, *depth, *sx, *sy, *sz}, *wc, *ww};
}

// Copies the stored volume size and voxel spacing into the form that the MprGeometry helpers take.
MprGeometry::Volume volumeOf(const DicomViewerModel &m)
{
    return {m.volumeWidth, m.volumeHeight, m.volumeDepth, m.voxelSpacingX, m.voxelSpacingY, m.voxelSpacingZ};
}

// Built in axial, sagittal, coronal order; planeImage and the thumbnail maps use indices 0, 1 and
// 2 in that same order.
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

// Returns a reference into the model, so assigning to it replaces that plane's picture. Any value
// other than 1 or 2, negatives included, falls to axial, which is why callers test isPlane first.
std::optional<QImage> &planeImage(DicomViewerModel &m, qint64 plane)
{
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

// Gives 0 for an invalid plane, so _loadMprThumbnails then asks thumbnailIndices about a zero
// maximum.
qint64 DicomViewerWidgetState::_mprMaxSlice(qint64 plane) const
{
    if (!isPlane(plane)) return 0;
    return MprGeometry::maxSlice(int(plane), volumeOf(*_model));
}

// The pair sent with each slice request and compared again when the reply arrives. Turning
// customWindow on or off, or changing its values, therefore makes replies already in flight stale.
std::pair<double, double> DicomViewerWidgetState::_mprRequestWindow() const
{
    if (_model->customWindow) return {_model->windowCenter, _model->windowWidth};
    return {0.0, 0.0};
}

// The QPointer lets the code test, after each await, whether the state object was destroyed
// meanwhile. m_mpr.building and the mprBuildFinished signal make at most one build run; a joined
// caller just waits for it and then returns without building.
QCoro::Task<void> DicomViewerWidgetState::_tryBuildMprVolume(QStringList filePaths)
{
    QPointer<DicomViewerWidgetState> self(this);
    // Once a volume is stored, further calls do nothing.
    if (m_disposed || _model->volumeId) co_return;
    if (m_mpr.building) {
        // Joined: a second build would leave the first volume unfreed.
        co_await qCoro(this, &DicomViewerWidgetState::mprBuildFinished);
        co_return;
    }
    m_mpr.building = true;
    // Clears the building flag and emits mprBuildFinished, which resumes every joined caller. It
    // must run on each exit path, or those callers wait forever.
    const auto finished = [&] {
        if (!self) return;
        m_mpr.building = false;
        Q_EMIT mprBuildFinished();
    };
    try {
        setState([&] { _model->mprBuilding = true; });
        QVariantMap reply;
        bool none = false;
        try {
            reply = co_await _bridge->buildMprVolume(filePaths);
        } catch (const ChannelTypeError &) {
            none = true;  // the plug-in answered with no map at all
        }
        // Two failure forms lead here: no map at all, or a map with an "error" entry. Both clear
        // mprBuilding so the view leaves its building layout.
        if (none || reply.contains(QStringLiteral("error"))) {
            const QString why = none ? QStringLiteral("null result") : reply.value(QStringLiteral("error")).toString();
            qDebug().noquote() << QStringLiteral("[MPR] buildMprVolume failed for ") + QString::number(filePaths.size()) +
                                      QStringLiteral(" file(s): ") + why;
            if (self && !m_disposed) setState([&] { _model->mprBuilding = false; });
            finished();
            co_return;
        }
        const std::optional<BuiltVolume> built = readVolume(reply);
        // The id is read on its own, so a volume whose other fields are unreadable can still be
        // freed.
        const std::optional<qint64> id = wholeValue(reply, "volumeId");
        // The built volume is dropped when the page is gone or disposed, when the reply is
        // unreadable, or when another volume was stored meanwhile. The free goes through
        // DcmtkBridge::instance(), not _bridge, because the page may no longer exist.
        if (!self || m_disposed || !built || _model->volumeId) {
            // Nobody keeps it: free it now rather than never.
            if (id) releaseVolume(&DcmtkBridge::instance(), *id);
            if (self && !m_disposed) {
                if (!built) qDebug().noquote() << "[MPR] buildMprVolume gave a reply that cannot be read";
                setState([&] { _model->mprBuilding = false; });
            }
            finished();
            co_return;
        }

        // The geometry is written straight into the model; the one setState below then switches to
        // MPR mode, which triggers a single rebuild.
        DicomViewerModel &m = *_model;
        m.volumeId = built->id;
        m.volumeWidth = built->geometry.width;
        m.volumeHeight = built->geometry.height;
        m.volumeDepth = built->geometry.depth;
        m.voxelSpacingX = built->geometry.spacingX;
        m.voxelSpacingY = built->geometry.spacingY;
        m.voxelSpacingZ = built->geometry.spacingZ;
        m.volumeWindowCenter = built->windowCenter;
        m.volumeWindowWidth = built->windowWidth;
        // Each plane starts at its middle slice, by integer division: depth 101 gives axial 50,
        // width 512 gives sagittal 256.
        m.axialSlice = m.volumeDepth / 2;
        m.sagittalSlice = m.volumeWidth / 2;
        m.coronalSlice = m.volumeHeight / 2;
        // A user-chosen window is kept; otherwise the volume's own window becomes the shown one.
        if (!m.customWindow) {
            m.windowCenter = m.volumeWindowCenter;
            m.windowWidth = m.volumeWindowWidth;
        }
        setState([&] {
            m.mprMode = true;
            m.mprBuilding = false;
        });
        // Called before the slices load, so joined callers resume as soon as the volume is stored.
        finished();

        // All three requests are started before any is awaited, so they run together. Replies may
        // arrive in any order; the awaits only wait for all of them.
        QCoro::Task<void> axial = _loadMprSlice(0);
        QCoro::Task<void> sagittal = _loadMprSlice(1);
        QCoro::Task<void> coronal = _loadMprSlice(2);
        co_await axial;
        co_await sagittal;
        co_await coronal;
        // The annotation markers and thumbnails are loaded only after all three slices have come
        // back and the page still exists.
        if (!self || m_disposed) co_return;

        m_mprAnnotations->_loadMprAnnotatedSliceSet();
        for (qint64 plane = 0; plane < MprGeometry::planeCount; ++plane) _loadMprThumbnails(plane);
    } catch (const std::exception &error) {
        qDebug().noquote() << "[MPR] building the view failed:" << error.what();
        if (self && !m_disposed) setState([&] { _model->mprBuilding = false; });
        // The test on m_mpr.building keeps finished from emitting a second time when the exception
        // came after the call at the end of a successful build.
        if (self && m_mpr.building) finished();
    }
}

// The volume, the slice and the window are captured before the await and compared with the model
// afterwards. This is how late replies from the pool threads are told apart from current ones.
QCoro::Task<void> DicomViewerWidgetState::_loadMprSlice(qint64 plane)
{
    QPointer<DicomViewerWidgetState> self(this);
    if (!_model->volumeId || !isPlane(plane)) co_return;
    const qint64 volume = *_model->volumeId;
    const qint64 slice = slicesOf(*_model).at(int(plane));
    const auto window = _mprRequestWindow();
    try {
        const QVariantMap reply = co_await _bridge->getMprSlice(volume, plane, slice, window.first, window.second);
        // An empty or error reply leaves the plane's previous picture in place.
        if (!self || m_disposed || reply.isEmpty() || reply.contains(QStringLiteral("error"))) co_return;
        // A reply overtaken by a newer slice or window is not shown: it
        // would put slice 40 under the label 41, or the old window back.
        const bool current = _model->volumeId == volume && slicesOf(*_model).at(int(plane)) == slice &&
                             _mprRequestWindow() == window;
        if (!current) co_return;
        // The reply's RGBA bytes are turned into a QImage of the width and height the reply itself
        // gives.
        QImage image = _convertRgbaToImage(reply.value(QStringLiteral("data")).toByteArray(),
                                           reply.value(QStringLiteral("width")).value<qint64>(),
                                           reply.value(QStringLiteral("height")).value<qint64>());
        setState([&] { planeImage(*_model, plane) = std::move(image); });
    } catch (const std::exception &error) {
        // The plane keeps its picture.
        qDebug().noquote() << "[MPR] slice" << slice << "of plane" << plane << "failed:" << error.what();
    }
}

// The index is clamped to the plane's range, and a request for the slice already shown does
// nothing, so no reload is sent.
void DicomViewerWidgetState::_setMprSlice(qint64 plane, qint64 index)
{
    if (!isPlane(plane)) return;
    const qint64 clamped = MprGeometry::clampSlice(int(plane), index, volumeOf(*_model));
    MprGeometry::Slices slices = slicesOf(*_model);
    if (slices.at(int(plane)) == clamped) return;
    slices.set(int(plane), clamped);
    setState([&] {
        storeSlices(*_model, slices);
        // Selection indices refer to the list of the slice being left, so they are cleared when
        // the changed plane is the maximized one.
        if (plane == _model->maximizedPanel) m_mprAnnotations->layer().selection().clear();
    });
    // Neither load is awaited; _loadMprSlice itself drops a reply once a newer slice has replaced
    // this one.
    _loadMprSlice(plane);
    m_mprAnnotations->_loadMprAnnotationsForSlice(plane, clamped);
}

void DicomViewerWidgetState::_reloadAllMprSlices()
{
    for (qint64 plane = 0; plane < MprGeometry::planeCount; ++plane) _loadMprSlice(plane);
}

// Wheel or drag deltas are added up in _mprScrollAccumulator until they make whole steps;
// onScrollStart resets it at the start of each gesture.
void DicomViewerWidgetState::_onMprPanelScroll(qint64 plane, double dy)
{
    if (!isPlane(plane)) return;
    const MprGeometry::Scroll step = MprGeometry::scroll(_mprScrollAccumulator, dy);
    _mprScrollAccumulator = step.accumulator;
    if (step.steps == 0) return;
    const qint64 current = slicesOf(*_model).at(int(plane));
    // Steps are subtracted, so a positive step count moves toward lower indices: slice 50 with 2
    // steps becomes 48, then clamped to the plane's range.
    const qint64 next = MprGeometry::clampSlice(int(plane), current - step.steps, volumeOf(*_model));
    // At either end of the range clamping gives the same slice back, and nothing is reloaded.
    if (next == current) return;
    _setMprSlice(plane, next);
}

// fx and fy are the tap position on the plane, used by crossLink to compute new slices for the
// planes. Only the other planes' slices are requested again.
void DicomViewerWidgetState::_onMprCrossLink(qint64 plane, double fx, double fy)
{
    if (!isPlane(plane) || !_model->volumeId) return;
    const MprGeometry::Slices before = slicesOf(*_model);
    const MprGeometry::Slices after = MprGeometry::crossLink(int(plane), fx, fy, volumeOf(*_model), before);
    if (after == before) return;
    setState([&] {
        storeSlices(*_model, after);
        const qint64 maximized = _model->maximizedPanel;
        // The selection is cleared only when the maximized plane's own slice moved, since its list
        // is then a different one.
        if (isPlane(maximized) && before.at(int(maximized)) != after.at(int(maximized))) m_mprAnnotations->layer().selection().clear();
    });
    for (qint64 other = 0; other < MprGeometry::planeCount; ++other)
        if (other != plane) _loadMprSlice(other);
}

// The plane's map is cleared before the batch starts, and the batch is not awaited; the strip
// shows thumbnails as they arrive.
void DicomViewerWidgetState::_loadMprThumbnails(qint64 plane)
{
    if (!isPlane(plane)) return;
    QMap<qint64, QImage> &thumbnails =
        plane == 0 ? _axialThumbnails : (plane == 1 ? _sagittalThumbnails : _coronalThumbnails);
    thumbnails.clear();
    const QList<qint64> indices = MprGeometry::thumbnailIndices(_mprMaxSlice(plane));
    if (indices.isEmpty()) return;
    _loadMprThumbnailsBatch(plane, indices);
}

// Requests go one at a time, in the order of indices, each checking that the volume and MPR mode
// still exist before it is sent.
QCoro::Task<void> DicomViewerWidgetState::_loadMprThumbnailsBatch(qint64 plane, QList<qint64> indices)
{
    QPointer<DicomViewerWidgetState> self(this);
    const auto thumbnails = [&]() -> QMap<qint64, QImage> & {
        return plane == 0 ? _axialThumbnails : (plane == 1 ? _sagittalThumbnails : _coronalThumbnails);
    };
    for (const qint64 index : indices) {
        if (!_model->volumeId || !_model->mprMode) break;
        // An index already in the map is not requested again.
        if (thumbnails().contains(index)) continue;
        try {
            // The volume's own window, so that a window change keeps them.
            const QVariantMap reply = co_await _bridge->getMprSlice(
                *_model->volumeId, plane, index, _model->volumeWindowCenter, _model->volumeWindowWidth);
            if (!self || m_disposed) co_return;
            // Leaving MPR mode while a request was pending stops the batch before anything more is
            // stored.
            if (!_model->mprMode) break;
            // No slice for this index: the next one may have one.
            if (reply.isEmpty()) continue;
            // A failure ends this plane's loading; what came stays.
            if (reply.contains(QStringLiteral("error"))) break;
            const QImage image = _convertRgbaToImage(reply.value(QStringLiteral("data")).toByteArray(),
                                                     reply.value(QStringLiteral("width")).value<qint64>(),
                                                     reply.value(QStringLiteral("height")).value<qint64>());
            // Kept at the strip's size: full slices of 63 thumbnails would be about 50 MB.
            thumbnails().insert(index, ThumbnailStrips::keptImage(image));
        } catch (const std::exception &error) {
            // A malformed reply or a missing plug-in ends it too, and the strip still shows what came.
            if (!self || m_disposed) co_return;
            qWarning().noquote() << "[MPR] thumbnails of plane" << plane << "stopped:" << error.what();
            break;
        }
        // Rebuilds after each stored thumbnail, so the strip fills in step by step; an index
        // skipped for an empty reply causes no rebuild.
        build();
    }
    // One final rebuild covers a batch that stopped early or stored nothing.
    if (self && !m_disposed) build();
}

// The view is created and its panels wired only once; every later call just refreshes the layout
// and the panel contents.
MprView *DicomViewerWidgetState::_buildMprView()
{
    if (!m_mpr.view) {
        m_mpr.view = new MprView(m_views.area->placeMpr);
        m_views.area->placeMpr->layout()->addWidget(m_mpr.view);
        for (qint64 plane = 0; plane < MprGeometry::planeCount; ++plane) _wireMprPanel(plane);
    }
    const DicomViewerModel &m = *_model;
    m_mpr.view->setLayoutState(m.mprBuilding, m.maximizedPanel);
    // While the volume is being built, only the layout state is updated and the panels are left as
    // they are.
    if (m.mprBuilding) return m_mpr.view;
    for (qint64 plane = 0; plane < MprGeometry::planeCount; ++plane)
        _buildMprPanel(plane, plane == m.maximizedPanel);
    return m_mpr.view;
}

// Gathers everything one panel draws into an MprPanelContent and hands it over in a single
// setContent call.
void DicomViewerWidgetState::_buildMprPanel(qint64 plane, bool isMaximized)
{
    if (!m_mpr.view || !isPlane(plane)) return;
    DicomViewerModel &m = *_model;
    const MprGeometry::Volume volume = volumeOf(m);
    const qint64 slice = slicesOf(m).at(int(plane));

    MprPanelContent content;
    content.image = planeImage(m, plane);
    content.aspect = MprGeometry::aspectRatio(int(plane), volume);
    // The crosshair gets all three slice positions and all three dimensions, because each panel
    // marks the other planes' current slices.
    content.crosshair = MprCrosshairPainter{int(plane), m.axialSlice, m.sagittalSlice, m.coronalSlice,
                                            m.volumeWidth, m.volumeHeight, m.volumeDepth};
    // Drawing happens only on the maximized panel while annotation mode is on; every other panel
    // shows stored paths only.
    const bool drawing = isMaximized && m.annotationMode;
    const DrawnPathList paths = m_mprAnnotations->_mprPathsOf(plane);
    // A painter is attached only when there is something to draw, either stored paths or a stroke
    // in progress.
    if (!paths.isEmpty() || (drawing && m_mprAnnotations->layer().currentPath())) {
        MprAnnotationPainter painter;
        painter.paths = paths;
        if (drawing) {
            painter.currentPath = m_mprAnnotations->layer().currentPath();
            painter.angleTapPoints = m_mprAnnotations->layer().angleTaps();
            painter.selectedIndices = m_mprAnnotations->layer().selection();
        }
        const MprGeometry::PlaneScale scale = MprGeometry::planeScale(int(plane), volume);
        painter.spacingX = scale.spacingX;
        painter.spacingY = scale.spacingY;
        painter.voxelsX = scale.voxelsX;
        painter.voxelsY = scale.voxelsY;
        content.annotations = std::move(painter);
    }
    // The cross lines are hidden while drawing, and the gesture overlay is active only then.
    content.lines = !drawing;
    content.overlay = drawing;
    // The marker comes from the annotated-slice set, keyed by plane and slice.
    content.marked = m_mprAnnotations->annotatedSlices().contains(m_mprAnnotations->_mprAnnotationKey(plane, slice));
    content.slice = slice;
    content.count = MprGeometry::sliceCount(int(plane), volume);
    content.maximized = isMaximized;
    m_mpr.view->panel(int(plane))->setContent(std::move(content));
}

// Each panel's callbacks capture their plane index, so one handler set serves every plane.
void DicomViewerWidgetState::_wireMprPanel(qint64 plane)
{
    MprPanel *panel = m_mpr.view->panel(int(plane));
    // Double-tapping the maximized panel restores the grid (maximizedPanel -1); double-tapping any
    // other panel maximizes it. A gesture in progress is dropped either way.
    panel->onDoubleTap = [this, plane] {
        const bool leaving = _model->maximizedPanel == plane;
        setState([&] {
            _model->maximizedPanel = leaving ? -1 : plane;
            m_mprAnnotations->dropPanelGesture();
        });
        // Drawing starts on a loaded slice.
        if (!leaving && _model->annotationMode)
            m_mprAnnotations->_loadMprAnnotationsForSlice(plane, slicesOf(*_model).at(int(plane)));
    };
    panel->onCrossLink = [this, plane](double fx, double fy) { _onMprCrossLink(plane, fx, fy); };
    panel->onScrollStart = [this] { _mprScrollAccumulator = 0; };
    panel->onScroll = [this, plane](double dy) { _onMprPanelScroll(plane, dy); };
    MprAnnotationGestureOverlay *overlay = panel->overlay();
    overlay->onTap = [this, plane](QPointF point, QSizeF size) { m_mprAnnotations->_onMprAnnotationTap(plane, point, size); };
    overlay->onPanStart = [this](QPointF point, QSizeF size) { m_mprAnnotations->_onMprAnnotationPanStart(point, size); };
    overlay->onPanUpdate = [this](QPointF point, QSizeF size) { m_mprAnnotations->_onMprAnnotationPanUpdate(point, size); };
    overlay->onPanEnd = [this, plane] { m_mprAnnotations->_onMprAnnotationPanEnd(plane); };
}

// One strip is shared by all planes. Its tap callback reads m_mpr.stripPlane when it is called, so
// a tap always goes to the plane that was last passed here.
ThumbnailStrip *DicomViewerWidgetState::_buildMprThumbnailStrip(qint64 plane)
{
    if (!m_mpr.strip) {
        m_mpr.strip = new ThumbnailStrip([this](qint64 index) { _setMprSlice(m_mpr.stripPlane, index); }, m_views.bottomBar);
        m_mpr.strip->setObjectName(QStringLiteral("mprThumbnailStrip"));
        m_mpr.strip->hide();
    }
    const QMap<qint64, QImage> empty;
    // An invalid plane gets an empty map, which hides the strip below.
    const QMap<qint64, QImage> &thumbnails = !isPlane(plane) ? empty
                                             : plane == 0    ? _axialThumbnails
                                             : plane == 1    ? _sagittalThumbnails
                                                             : _coronalThumbnails;
    m_mpr.stripPlane = plane;
    m_mpr.strip->setHighlightColour(QColor::fromRgba(MprGeometry::planeColour(int(plane))));
    m_mpr.strip->setThumbnails(thumbnails, isPlane(plane) ? slicesOf(*_model).at(int(plane)) : 0, true);
    m_mpr.strip->setVisible(!thumbnails.isEmpty());
    return m_mpr.strip;
}
