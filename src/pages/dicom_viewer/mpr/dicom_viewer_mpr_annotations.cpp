// Annotations on the MPR planes: one list per "plane:slice", drawn on the
// maximised panel, stored per study, plane and slice.
//
// The save rewrites every slice it holds, so a slice's list is written only
// once its stored rows have been read; rows that arrive for a list begun
// meanwhile go before the new annotations. The save at close reads what it
// has not read yet, then writes, after the page may be gone.

#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "pages/dicom_viewer/annotations/annotation_edits.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/mpr/mpr_geometry.h"
#include "services/annotation_storage_service.h"
#include "shell/dialogs.h"
#include "shell/transient_message.h"

#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

// Edits are saved after a quiet period; each new edit restarts the timer, so a run of edits leads
// to one save 2 s after the last one.
constexpr int saveDelayMs = 2000;
constexpr double textFontSize = 16;

// Builds the stored form of a drawn path under the study, plane and slice key. The plane and slice
// are kept on the record as well.
AnnotationData mprRecord(const DrawnPath &path, const QString &study, int plane, qint64 slice)
{
    AnnotationData record = storedRecord(path, AnnotationData::mprKey(study, plane, int(slice)), study);
    record.mprPlane = plane;
    record.mprSliceIndex = int(slice);
    return record;
}

// A snapshot of one slice's list, taken when a save starts, so later edits do not change what this
// save writes.
struct SliceSave {
    QString key;
    int plane = 0;
    qint64 slice = 0;
    QList<AnnotationData> rows;
    bool readStoredFirst = false;  // its stored rows were never read
};

// Walks its own copy; touches the page only through the pointer.
QCoro::Task<void> storeMprSlices(QPointer<DicomViewerWidgetState> page, QString study, QList<SliceSave> slices)
{
    // Slices are written one after another, and a failure on one slice does not stop the others.
    for (SliceSave &save : slices) {
        try {
            AnnotationStorageService &store = AnnotationStorageService::instance();
            // Used at close: stored rows that were never read are fetched now and placed before
            // the new ones, so the rewrite keeps them.
            if (save.readStoredFirst) {
                const QList<AnnotationData> stored = co_await store.loadMprAnnotations(study, save.plane, int(save.slice));
                save.rows = stored + save.rows;
            }
            co_await store.saveMprAnnotations(study, save.plane, int(save.slice), save.rows);
            // The page's markers are updated only while it still exists and is shown; an empty
            // list removes the slice's marker.
            if (page && page->_mprPageShown()) {
                if (save.rows.isEmpty())
                    page->_annotatedMprSlices.remove(save.key);
                else
                    page->_annotatedMprSlices.insert(save.key);
                page->build();
            }
        } catch (const std::exception &error) {
            qWarning().noquote() << "[MPR] saving the annotations of" << save.key << "failed:" << error.what();
            if (page && page->_mprPageShown()) {
                // The failed slice leaves the annotations marked as unsaved, and a red message
                // reports the error.
                page->_mprAnnotationsDirty = true;
                showMessage(page->widget(), QStringLiteral("Annotations not saved: ") + QString::fromUtf8(error.what()),
                            MessageColour::Red);
            }
        }
    }
}

}  // namespace

// True only in MPR mode with a valid panel maximized; that is when MPR annotations are edited.
bool DicomViewerWidgetState::_mprContext() const
{
    return _model->mprMode && _model->maximizedPanel >= 0 && _model->maximizedPanel < MprGeometry::planeCount;
}

bool DicomViewerWidgetState::_mprWithoutPanel() const
{
    return _model->mprMode && !_mprContext();
}

// The toolbar acts on the maximized panel's selection, on nothing when MPR has no maximized panel,
// and on the plain viewer's selection otherwise; validSelection filters indices that no longer
// fit.
IndexSet DicomViewerWidgetState::_toolbarSelection() const
{
    if (_mprContext()) return AnnotationEdits::validSelection(_mprPathsOf(_model->maximizedPanel), _mprSelectedIndices);
    if (_mprWithoutPanel()) return {};
    return AnnotationEdits::validSelection(_drawnPaths, _selectedIndices);
}

QString DicomViewerWidgetState::_mprAnnotationKey(qint64 plane, qint64 slice) const
{
    return MprGeometry::annotationKey(int(plane), slice);
}

// Read-only: returns an empty list for a slice with no entry and inserts nothing.
DrawnPathList DicomViewerWidgetState::_mprPathsOf(qint64 plane) const
{
    const qint64 slice = MprGeometry::Slices{_model->axialSlice, _model->sagittalSlice, _model->coronalSlice}.at(int(plane));
    return _mprPaths.value(_mprAnnotationKey(plane, slice));
}

// Creates the entry for the current slice if it is missing, so callers can append to the returned
// reference.
DrawnPathList &DicomViewerWidgetState::_mprPathsForPlane(qint64 plane)
{
    const qint64 slice = MprGeometry::Slices{_model->axialSlice, _model->sagittalSlice, _model->coronalSlice}.at(int(plane));
    const QString key = _mprAnnotationKey(plane, slice);
    if (!_mprPaths.contains(key)) _mprPaths.insert(key, {});
    // A list begun on a slice whose rows were never read can be saved
    // only once they are: read them now.
    if (!m_mpr.loadedKeys.contains(key)) _loadMprAnnotationsForSlice(plane, slice);
    return _mprPaths[key];
}

// loadingKeys and loadedKeys together make each slice's rows be fetched at most once while a fetch
// is running or after one has succeeded.
QCoro::Task<void> DicomViewerWidgetState::_loadMprAnnotationsForSlice(qint64 plane, qint64 slice)
{
    QPointer<DicomViewerWidgetState> self(this);
    const std::optional<QString> study = _model->studyInstanceUid;
    if (!study || study->isEmpty()) co_return;
    const QString key = _mprAnnotationKey(plane, slice);
    if (m_mpr.loadedKeys.contains(key) || m_mpr.loadingKeys.contains(key)) co_return;
    m_mpr.loadingKeys.insert(key);
    QList<AnnotationData> rows;
    try {
        rows = co_await AnnotationStorageService::instance().loadMprAnnotations(*study, int(plane), int(slice));
    } catch (const std::exception &error) {
        qWarning().noquote() << "[MPR] loading the annotations of" << key << "failed:" << error.what();
        // Only the loading mark is removed after a failure, so a later call tries that slice
        // again.
        if (self) m_mpr.loadingKeys.remove(key);
        co_return;
    }
    if (!self || m_disposed) co_return;
    m_mpr.loadingKeys.remove(key);
    m_mpr.loadedKeys.insert(key);
    // True when an edit created this slice's list while its rows were being fetched.
    const bool begunMeanwhile = _mprPaths.contains(key);
    if (!rows.isEmpty()) {
        DrawnPathList stored;
        for (const AnnotationData &row : std::as_const(rows)) stored << drawnPathOf(row);
        // Indices into the list move by the rows put before it.
        if (begunMeanwhile && plane == _model->maximizedPanel) _mprSelectedIndices.clear();
        // Stored rows go first and the new annotations follow them.
        _mprPaths.insert(key, stored + _mprPaths.value(key));
        _annotatedMprSlices.insert(key);
    }
    // A list begun before its rows were read waited for them to be saved.
    if (begunMeanwhile && _mprAnnotationsDirty) _scheduleMprAnnotationSave();
    build();
}

// Fetches the set of plane:slice keys that have stored annotations in this study and uses it for
// the panel markers.
QCoro::Task<void> DicomViewerWidgetState::_loadMprAnnotatedSliceSet()
{
    QPointer<DicomViewerWidgetState> self(this);
    const std::optional<QString> study = _model->studyInstanceUid;
    if (!study || study->isEmpty()) {
        // The file's info may come after the volume; its UID loads the set then.
        m_mpr.markersPending = true;
        co_return;
    }
    m_mpr.markersPending = false;
    try {
        const QSet<QString> keys = co_await AnnotationStorageService::instance().allAnnotatedMprSlices(*study);
        if (!self || m_disposed) co_return;
        setState([&] { _annotatedMprSlices = keys; });
    } catch (const std::exception &error) {
        qWarning().noquote() << "[MPR] reading the annotated slices failed:" << error.what();
    }
}

QPointF DicomViewerWidgetState::_mprScreenToNormalized(QPointF point, QSizeF size) const
{
    return MprGeometry::normalized(point, size);
}

// Only the angle and text tools act on a tap.
void DicomViewerWidgetState::_onMprAnnotationTap(qint64 plane, QPointF point, QSizeF size)
{
    if (!_model->annotationMode) return;
    const QPointF at = _mprScreenToNormalized(point, size);
    switch (_model->currentTool) {
    case AnnotationTool::angle:
        setState([&] {
            _mprAngleTapPoints << at;
            // Taps collect until there are three; the third builds the angle from those points and
            // clears them for the next angle.
            if (_mprAngleTapPoints.size() < 3) return;
            DrawnPathPtr angle = makeDrawnPath(AnnotationTool::angle, _model->annotationColor, _model->strokeWidth);
            angle->points = _mprAngleTapPoints.mid(0, 3);
            _mprPathsForPlane(plane).append(angle);
            _mprAngleTapPoints.clear();
            _mprRedoStack.clear();
            _scheduleMprAnnotationSave();
        });
        break;
    // The dialog task is not awaited; it adds the text itself if the user confirms.
    case AnnotationTool::text: _showMprTextDialog(plane, at); break;
    default: break;  // MPR annotations are not picked by tapping
    }
}

void DicomViewerWidgetState::_onMprAnnotationPanStart(QPointF point, QSizeF size)
{
    if (!_model->annotationMode) return;
    const AnnotationTool tool = _model->currentTool;
    // Tools that are placed by tapping, and the select tool, start no stroke.
    if (tool == AnnotationTool::angle || tool == AnnotationTool::text || tool == AnnotationTool::select) return;
    setState([&] {
        _mprCurrentPath = makeDrawnPath(tool, _model->annotationColor, _model->strokeWidth);
        _mprCurrentPath->points << _mprScreenToNormalized(point, size);
    });
}

void DicomViewerWidgetState::_onMprAnnotationPanUpdate(QPointF point, QSizeF size)
{
    if (!_model->annotationMode || !_mprCurrentPath) return;
    const QPointF at = _mprScreenToNormalized(point, size);
    setState([&] {
        QList<QPointF> &points = _mprCurrentPath->points;
        // Freehand keeps every point; other tools keep a start point and a moving end point: [p0]
        // becomes [p0, p1], then [p0, p2].
        if (_mprCurrentPath->tool == AnnotationTool::freehand || points.size() < 2)
            points << at;
        else
            points.last() = at;
    });
}

void DicomViewerWidgetState::_onMprAnnotationPanEnd(qint64 plane)
{
    if (!_model->annotationMode || !_mprCurrentPath) return;
    setState([&] {
        DrawnPathList &list = _mprPathsForPlane(plane);
        list.append(_mprCurrentPath);
        _mprRedoStack.clear();
        // The finished path becomes the only selected one, and the tool switches to select so that
        // it can be edited at once.
        _mprSelectedIndices = {list.size() - 1};
        _model->currentTool = AnnotationTool::select;
        _mprCurrentPath.reset();
        _scheduleMprAnnotationSave();
    });
}

QCoro::Task<void> DicomViewerWidgetState::_showMprTextDialog(qint64 plane, QPointF point)
{
    QPointer<DicomViewerWidgetState> self(this);
    // Held by a QPointer because the dialog may be destroyed while it is being awaited; the text
    // is read only if it still exists.
    QPointer<QDialog> dialog = new QDialog(m_widget);
    dialog->setObjectName(QStringLiteral("mprTextDialog"));
    dialog->setWindowTitle(QStringLiteral("Add Text"));
    auto *column = new QVBoxLayout(dialog);
    auto *field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("mprTextField"));
    column->addWidget(field);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    QPushButton *add = buttons->addButton(QStringLiteral("Add"), QDialogButtonBox::AcceptRole);
    add->setDefault(true);
    Q_UNUSED(cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    field->setFocus();

    const int result = co_await showDialog(dialog);
    const QString text = dialog ? field->text() : QString();
    if (dialog) dialog->deleteLater();
    // A cancelled dialog, empty text or a page closed meanwhile adds nothing.
    if (!self || m_disposed || result != QDialog::Accepted || text.isEmpty()) co_return;
    setState([&] {
        DrawnPathPtr path =
            makeDrawnPath(AnnotationTool::text, _model->annotationColor, _model->strokeWidth, text, textFontSize);
        path->points << point;
        _mprPathsForPlane(plane).append(path);
        _mprRedoStack.clear();
        _scheduleMprAnnotationSave();
    });
}

// Undo works on the current slice of the maximized plane and moves its last path onto the redo
// stack.
void DicomViewerWidgetState::_mprUndo()
{
    const qint64 plane = _model->maximizedPanel;
    if (plane < 0 || plane >= MprGeometry::planeCount || _mprPathsOf(plane).isEmpty()) return;
    setState([&] {
        _mprRedoStack.append(_mprPathsForPlane(plane).takeLast());
        _mprSelectedIndices.clear();
        _scheduleMprAnnotationSave();
    });
}

void DicomViewerWidgetState::_mprRedo()
{
    const qint64 plane = _model->maximizedPanel;
    if (plane < 0 || plane >= MprGeometry::planeCount || _mprRedoStack.isEmpty()) return;
    setState([&] {
        // Onto the slice shown now, whichever it was undone from.
        _mprPathsForPlane(plane).append(_mprRedoStack.takeLast());
        _scheduleMprAnnotationSave();
    });
}

// Selected indices are sorted in descending order and deduplicated, so removing higher positions
// first keeps the lower ones valid: {1, 3, 3} becomes {3, 1}, removing 3 and then 1.
void DicomViewerWidgetState::_mprDeleteSelected()
{
    const qint64 plane = _model->maximizedPanel;
    if (plane < 0 || plane >= MprGeometry::planeCount || _mprSelectedIndices.isEmpty() || _mprPathsOf(plane).isEmpty())
        return;
    setState([&] {
        DrawnPathList &list = _mprPathsForPlane(plane);
        IndexSet indices = _mprSelectedIndices;
        std::sort(indices.begin(), indices.end(), std::greater<>());
        indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
        for (const qint64 index : std::as_const(indices))
            if (index >= 0 && index < list.size()) list.removeAt(index);
        _mprSelectedIndices.clear();
        _scheduleMprAnnotationSave();
    });
}

// The single-shot timer is created on first use and restarted on every call.
void DicomViewerWidgetState::_scheduleMprAnnotationSave()
{
    _mprAnnotationsDirty = true;
    if (!_mprSaveTimer) {
        _mprSaveTimer = std::make_unique<QTimer>();
        _mprSaveTimer->setSingleShot(true);
        connect(_mprSaveTimer.get(), &QTimer::timeout, this, [this] { _saveMprAnnotationsNow(); });
    }
    _mprSaveTimer->start(saveDelayMs);
}

// Without a study UID nothing is written, and the dirty flag stays set.
void DicomViewerWidgetState::_saveMprAnnotationsNow()
{
    const std::optional<QString> study = _model->studyInstanceUid;
    if (!study || study->isEmpty()) return;
    _mprAnnotationsDirty = false;
    QList<SliceSave> slices;
    for (auto it = _mprPaths.cbegin(); it != _mprPaths.cend(); ++it) {
        const std::optional<MprGeometry::SliceKey> key = MprGeometry::parseAnnotationKey(it.key());
        if (!key) continue;
        const bool read = m_mpr.loadedKeys.contains(it.key());
        // Before close, an unread slice is not written here; it is fetched, and that fetch
        // schedules the save again. At close it is written with a read of its stored rows first.
        if (!read && !m_disposed) {
            // Written once its stored rows are in; their load schedules the save.
            _mprAnnotationsDirty = true;
            _loadMprAnnotationsForSlice(key->plane, key->slice);
            continue;
        }
        // The last field tells storeMprSlices to read the stored rows first; that happens only for
        // unread slices during close.
        SliceSave save{it.key(), key->plane, key->slice, {}, !read};
        for (const DrawnPathPtr &path : it.value())
            if (path) save.rows << mprRecord(*path, *study, key->plane, key->slice);
        slices << save;
    }
    // The save task gets its own copies of the study and the lists, and is not awaited.
    if (!slices.isEmpty()) storeMprSlices(QPointer<DicomViewerWidgetState>(this), *study, slices);
}
