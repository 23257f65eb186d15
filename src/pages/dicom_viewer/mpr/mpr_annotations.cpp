// The save rewrites every slice it holds, so a slice's list is written only
// once its stored rows have been read; rows that arrive for a list begun
// meanwhile go before the new annotations. The save at close reads what it
// has not read yet, then writes, after the page may be gone.

#include "pages/dicom_viewer/mpr/mpr_annotations.h"

#include "pages/dicom_viewer/annotations/annotation_text_dialog.h"
#include "pages/dicom_viewer/kit/dicom_viewer_model.h"
#include "pages/dicom_viewer/mpr/mpr_geometry.h"
#include "services/annotation_storage_service.h"
#include "shell/transient_message.h"

#include <QDebug>
#include <QPointer>
#include <QScopedValueRollback>

#include <algorithm>
#include <exception>

namespace {

AnnotationData mprRecord(const DrawnPath &path, const QString &study, int plane, qint64 slice)
{
    AnnotationData record = storedRecord(path, AnnotationData::mprKey(study, plane, int(slice)), study);
    record.mprPlane = plane;
    record.mprSliceIndex = int(slice);
    return record;
}

struct SliceSave {
    QString key;
    int plane = 0;
    qint64 slice = 0;
    QList<AnnotationData> rows;
    bool readStoredFirst = false;  // its stored rows were never read
};

// Walks its own copy; touches the owner only while it and the page live.
QCoro::Task<void> storeMprSlices(QPointer<MprAnnotations> owner, const ViewerContext *ctx, QString study,
                                 QList<SliceSave> slices)
{
    for (SliceSave &save : slices) {
        try {
            AnnotationStorageService &store = AnnotationStorageService::instance();
            if (save.readStoredFirst) {
                const QList<AnnotationData> stored = co_await store.loadMprAnnotations(study, save.plane, int(save.slice));
                save.rows = stored + save.rows;
            }
            co_await store.saveMprAnnotations(study, save.plane, int(save.slice), save.rows);
            if (owner && ctx->pageShown()) {
                if (save.rows.isEmpty())
                    owner->annotatedSlices().remove(save.key);
                else
                    owner->annotatedSlices().insert(save.key);
                ctx->rebuild();
            }
        } catch (const std::exception &error) {
            qWarning().noquote() << "[MPR] saving the annotations of" << save.key << "failed:" << error.what();
            if (owner && ctx->pageShown()) {
                owner->layer().setDirty(true);
                showMessage(ctx->page, QStringLiteral("Annotations not saved: ") + QString::fromUtf8(error.what()),
                            MessageColour::Red);
            }
        }
    }
}

}  // namespace

MprAnnotations::MprAnnotations(const ViewerContext &context, QObject *parent) : QObject(parent), m_ctx(context)
{
    m_layer = new AnnotationLayer(this);
    m_layer->setStore([this] { _saveMprAnnotationsNow(); });
    m_layer->setSource({[this]() -> const DrawnPathList & { return shownList(); },
                       [this]() -> DrawnPathList & {
                           return _mprPathsForPlane(m_commitPlane >= 0 ? m_commitPlane : m_ctx.m().maximizedPanel);
                       }});
    // Deleted marks are gone, an undo leaves nothing selected, and a command
    // with nothing to act on changes nothing.
    m_layer->setRules({.undoClearsSelection = true, .deletedCanBeRedone = false, .idleCommandsSave = false});

    // Fractions of the panel's box. Marks are not picked by tapping or
    // dragging; texts use the plain dialog at 16; a mark placed by taps keeps
    // the tool and selects nothing.
    MarkInput::Surface panel;
    panel.toLayer = [this](QPointF p) { return _mprScreenToNormalized(p, m_boxSize); };
    panel.plainText = [this] { return _showMprTextDialog(); };
    panel.tappedMarksSelect = false;
    panel.commit = [this](DrawnPathPtr mark, bool select) {
        commitOn(m_gesturePlane >= 0 ? m_gesturePlane : m_ctx.m().maximizedPanel, std::move(mark), select);
    };
    m_input = new MarkInput(m_ctx, *m_layer, std::move(panel), this);
}

void MprAnnotations::fileKnown()
{
    if (m_ctx.m().volumeId && m_markersPending) _loadMprAnnotatedSliceSet();
}

void MprAnnotations::dispose()
{
    m_layer->stopSave();
    if (m_layer->isDirty()) _saveMprAnnotationsNow();
}

void MprAnnotations::dropPanelGesture()
{
    // Taps of one panel never finish an angle on another.
    m_layer->dropAll();
}

qint64 MprAnnotations::shownSlice(qint64 plane) const
{
    const DicomViewerModel &m = m_ctx.m();
    return MprGeometry::Slices{m.axialSlice, m.sagittalSlice, m.coronalSlice}.at(int(plane));
}

QString MprAnnotations::_mprAnnotationKey(qint64 plane, qint64 slice) const
{
    return MprGeometry::annotationKey(int(plane), slice);
}

void MprAnnotations::commitOn(qint64 plane, DrawnPathPtr mark, bool selectIt)
{
    // Onto the plane the gesture began on, should the maximised one have changed since.
    const QScopedValueRollback<qint64> onto(m_commitPlane, plane);
    m_layer->commit(std::move(mark), selectIt);
}

const DrawnPathList &MprAnnotations::shownList() const
{
    const qint64 plane = m_ctx.m().maximizedPanel;
    if (plane < 0 || plane >= MprGeometry::planeCount) return m_none;
    const auto it = m_paths.constFind(_mprAnnotationKey(plane, shownSlice(plane)));
    return it == m_paths.cend() ? m_none : *it;
}

DrawnPathList MprAnnotations::_mprPathsOf(qint64 plane) const
{
    return m_paths.value(_mprAnnotationKey(plane, shownSlice(plane)));
}

DrawnPathList &MprAnnotations::_mprPathsForPlane(qint64 plane)
{
    const qint64 slice = shownSlice(plane);
    const QString key = _mprAnnotationKey(plane, slice);
    if (!m_paths.contains(key)) m_paths.insert(key, {});
    // A list begun on a slice whose rows were never read can be saved
    // only once they are: read them now.
    if (!m_loadedKeys.contains(key)) _loadMprAnnotationsForSlice(plane, slice);
    return m_paths[key];
}

QCoro::Task<void> MprAnnotations::_loadMprAnnotationsForSlice(qint64 plane, qint64 slice)
{
    QPointer<MprAnnotations> self(this);
    const std::optional<QString> study = m_ctx.m().studyInstanceUid;
    if (!study || study->isEmpty()) co_return;
    const QString key = _mprAnnotationKey(plane, slice);
    if (m_loadedKeys.contains(key) || m_loadingKeys.contains(key)) co_return;
    m_loadingKeys.insert(key);
    QList<AnnotationData> rows;
    try {
        rows = co_await AnnotationStorageService::instance().loadMprAnnotations(*study, int(plane), int(slice));
    } catch (const std::exception &error) {
        qWarning().noquote() << "[MPR] loading the annotations of" << key << "failed:" << error.what();
        if (self) m_loadingKeys.remove(key);
        co_return;
    }
    if (!self || !m_ctx.pageShown()) co_return;
    m_loadingKeys.remove(key);
    m_loadedKeys.insert(key);
    const bool begunMeanwhile = m_paths.contains(key);
    if (!rows.isEmpty()) {
        DrawnPathList stored;
        for (const AnnotationData &row : std::as_const(rows)) stored << drawnPathOf(row);
        // Indices into the list move by the rows put before it.
        if (begunMeanwhile && plane == m_ctx.m().maximizedPanel) m_layer->clearSelection();
        m_paths.insert(key, stored + m_paths.value(key));
        m_annotatedSlices.insert(key);
    }
    // A list begun before its rows were read waited for them to be saved.
    if (begunMeanwhile && m_layer->isDirty()) _scheduleMprAnnotationSave();
    m_ctx.rebuild();
}

QCoro::Task<void> MprAnnotations::_loadMprAnnotatedSliceSet()
{
    QPointer<MprAnnotations> self(this);
    const std::optional<QString> study = m_ctx.m().studyInstanceUid;
    if (!study || study->isEmpty()) {
        // The file's info may come after the volume; its UID loads the set then.
        m_markersPending = true;
        co_return;
    }
    m_markersPending = false;
    try {
        const QSet<QString> keys = co_await AnnotationStorageService::instance().allAnnotatedMprSlices(*study);
        if (!self || !m_ctx.pageShown()) co_return;
        m_ctx.setState([&] { m_annotatedSlices = keys; });
    } catch (const std::exception &error) {
        qWarning().noquote() << "[MPR] reading the annotated slices failed:" << error.what();
    }
}

QPointF MprAnnotations::_mprScreenToNormalized(QPointF point, QSizeF size) const
{
    return MprGeometry::normalized(point, size);
}

void MprAnnotations::_onMprAnnotationTap(qint64 plane, QPointF point, QSizeF size)
{
    // The overlay has held the tap for the double-click time.
    m_boxSize = size;
    m_gesturePlane = plane;
    m_input->_onAnnotationTapAt(point);
}

void MprAnnotations::_onMprAnnotationPanStart(QPointF point, QSizeF size)
{
    m_boxSize = size;
    m_gesturePlane = -1;
    m_input->dragStarted(point);
}

void MprAnnotations::_onMprAnnotationPanUpdate(QPointF point, QSizeF size)
{
    m_boxSize = size;
    m_input->dragMoved(point);
}

QCoro::Task<std::optional<QString>> MprAnnotations::_showMprTextDialog()
{
    // Nothing of the page is touched after the await: the input that asked checks it.
    co_return co_await showPlainTextDialog(
        m_ctx.page, {QStringLiteral("mprTextDialog"), QStringLiteral("mprTextField"), QStringLiteral("Add Text"), {}});
}

void MprAnnotations::_onMprAnnotationPanEnd(qint64 plane)
{
    m_gesturePlane = plane;
    m_input->dragEnded();
}

void MprAnnotations::loadShownSlice()
{
    const qint64 plane = m_ctx.m().maximizedPanel;
    _loadMprAnnotationsForSlice(plane, shownSlice(plane));
}

void MprAnnotations::_scheduleMprAnnotationSave()
{
    m_layer->scheduleSave();
}

void MprAnnotations::_saveMprAnnotationsNow()
{
    const std::optional<QString> study = m_ctx.m().studyInstanceUid;
    if (!study || study->isEmpty()) return;
    m_layer->setDirty(false);
    const bool shown = m_ctx.pageShown();
    QList<SliceSave> slices;
    for (auto it = m_paths.cbegin(); it != m_paths.cend(); ++it) {
        const std::optional<MprGeometry::SliceKey> key = MprGeometry::parseAnnotationKey(it.key());
        if (!key) continue;
        const bool read = m_loadedKeys.contains(it.key());
        if (!read && shown) {
            // Written once its stored rows are in; their load schedules the save.
            m_layer->setDirty(true);
            _loadMprAnnotationsForSlice(key->plane, key->slice);
            continue;
        }
        SliceSave save{it.key(), key->plane, key->slice, {}, !read};
        for (const DrawnPathPtr &path : it.value())
            if (path) save.rows << mprRecord(*path, *study, key->plane, key->slice);
        slices << save;
    }
    if (!slices.isEmpty()) storeMprSlices(QPointer<MprAnnotations>(this), &m_ctx, *study, slices);
}
