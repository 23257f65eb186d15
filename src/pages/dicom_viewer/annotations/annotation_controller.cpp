// Annotations on the 2D image: its layer and the surface the pointer draws
// on (image pixels, the lens, the sized text dialog); the toolbar, its
// commands and their keys. Every committed change schedules the save.

#include "pages/dicom_viewer/annotations/annotation_controller.h"

#include "pages/dicom_viewer/annotations/annotation_edits.h"
#include "pages/dicom_viewer/annotations/annotation_geometry.h"
#include "pages/dicom_viewer/annotations/annotation_text_dialog.h"
#include "pages/dicom_viewer/annotations/annotation_toolbar.h"
#include "pages/dicom_viewer/kit/dicom_viewer_model.h"
#include "pages/dicom_viewer/kit/viewer_geometry.h"
#include "services/annotation_storage_service.h"
#include "shell/transient_message.h"

#include <QApplication>
#include <QDebug>
#include <QLayout>
#include <QShortcut>

#include <exception>

namespace {

// Axial, sagittal and coronal: the panels a maximised index names.
constexpr qint64 mprPlaneCount = 3;

// The store finishes on its own after the page is gone; it is handed its
// own copies. A failure is logged and, while the page is shown, said; the
// marks stay unsaved while their image is still the one open.
QCoro::Task<void> storeAnnotations(QPointer<AnnotationController> owner, const ViewerContext *ctx, quint64 open,
                                   QString sopInstanceUid, QList<AnnotationData> records)
{
    try {
        co_await AnnotationStorageService::instance().saveAnnotations(sopInstanceUid, records);
    } catch (const std::exception &error) {
        qWarning().noquote() << "viewer: saving the annotations of" << sopInstanceUid << "failed:" << error.what();
        if (owner && ctx->pageShown()) {
            if (ctx->openGeneration() == open) owner->layer().setDirty(true);
            showMessage(ctx->page, QStringLiteral("Annotations not saved: ") + QString::fromUtf8(error.what()),
                        MessageColour::Red);
        }
    }
}

}  // namespace

AnnotationController::AnnotationController(const ViewerContext &context, Hooks hooks, QObject *parent)
    : QObject(parent), m_ctx(context), m_hooks(std::move(hooks))
{
    m_layer = new AnnotationLayer(this);
    m_layer->setStore([this] {
        if (m_ctx.pageShown()) _saveAnnotationsNow();
    });
    m_input = new MarkInput(m_ctx, *m_layer, imageSurface(), this);
    connect(m_input, &MarkInput::drawnByHand, this, &AnnotationController::drawnLocally);
}

MarkInput::Surface AnnotationController::imageSurface()
{
    // Image pixels; the select tool's radii are screen sizes in image pixels.
    MarkInput::Surface surface;
    surface.toLayer = [this](QPointF p) { return _screenToImage(p); };
    const auto radii = [this](double body) {
        return AnnotationGeometry::Radii{_screenRadius(AnnotationGeometry::handleRadius), _screenRadius(body),
                                         1 / _displayScale()};
    };
    surface.picking.tap = [this, radii](QPointF p) { m_layer->selectTap(p, radii(AnnotationGeometry::bodyTapRadius)); };
    surface.picking.dragStart = [this, radii](QPointF p) {
        m_layer->selectDragStart(p, radii(AnnotationGeometry::dragBodyRadius));
    };
    surface.picking.dragUpdate = [this](QPointF p) { return m_layer->selectDragUpdate(p); };
    surface.picking.dragEnd = [this] { return m_layer->gesture().endDrag(); };
    surface.holdText = [this](std::function<void()> tap) { m_hooks.holdText(std::move(tap)); };
    surface.sizedText = [this] { return _showTextInputDialog(); };
    surface.lens = [this](std::optional<QPointF> screen, std::optional<QPointF> focus) { showMagnifier(screen, focus); };
    return surface;
}

void AnnotationController::finishFile()
{
    // Its timer goes too, or it would fire mid-open and store the next
    // image's empty list under the next image's UID; an image without a UID
    // can never be saved.
    if (m_layer->isDirty() && m_ctx.m().sopInstanceUid) _saveAnnotationsNow();
    m_layer->stopSave();
    // The next image starts clean whatever the store answers: a refusal
    // that comes back before the next open's generation (the store's worker
    // was quicker than the await) marks the marks that are about to go.
    m_layer->setDirty(false);
}

void AnnotationController::resetForOpen()
{
    m_layer->replaceMarks({});
    // A gesture on the last image must not go on over this one.
    _endAnnotationGesture();
}

void AnnotationController::dispose()
{
    m_layer->stopSave();
    if (m_layer->isDirty()) _saveAnnotationsNow();
}

void AnnotationController::showMagnifier(std::optional<QPointF> screen, std::optional<QPointF> focus)
{
    if (m_hooks.magnifier) m_hooks.magnifier(screen, focus);
}

QPointF AnnotationController::_screenToImage(QPointF viewerPoint) const
{
    const DicomViewerModel &m = m_ctx.m();
    std::optional<QSizeF> image;
    if (m.currentImage) image = QSizeF(m.currentImage->size());
    return AnnotationGeometry::screenToImage(m_hooks.viewMatrix(), viewerPoint, image, m_hooks.viewerSize());
}

double AnnotationController::_displayScale() const
{
    const DicomViewerModel &m = m_ctx.m();
    if (!m.currentImage) return 1;
    return ViewerGeometry::displayScale(QSizeF(m.currentImage->size()), m_hooks.viewerSize());
}

double AnnotationController::_screenRadius(double radius) const
{
    return AnnotationGeometry::imageRadius(radius, m_hooks.viewMatrix(), _displayScale());
}

QCoro::Task<std::optional<QVariantMap>> AnnotationController::_showTextInputDialog()
{
    co_return co_await showTextInputDialog(m_ctx.page, m_textStartSize);
}

void AnnotationController::_endAnnotationGesture()
{
    Q_EMIT gestureEnded();
    m_layer->gesture().drop();
    m_layer->gesture().clearAngleTaps();
    showMagnifier(std::nullopt, std::nullopt);
}

void AnnotationController::_scheduleAnnotationSave()
{
    m_layer->scheduleSave();
}

void AnnotationController::_saveAnnotationsNow()
{
    const DicomViewerModel &m = m_ctx.m();
    const std::optional<QString> uid = m.sopInstanceUid;
    if (!uid || uid->isEmpty()) return;
    m_layer->setDirty(false);
    QList<AnnotationData> records;
    records.reserve(m_layer->paths().size());
    for (const DrawnPathPtr &path : std::as_const(m_layer->paths()))
        if (path) records << storedRecord(*path, *uid, m.studyInstanceUid);
    storeAnnotations(QPointer<AnnotationController>(this), &m_ctx, m_ctx.openGeneration(), *uid, records);
}

bool AnnotationController::_mprContext() const
{
    const DicomViewerModel &m = m_ctx.m();
    return m.mprMode && m.maximizedPanel >= 0 && m.maximizedPanel < mprPlaneCount;
}

bool AnnotationController::_mprWithoutPanel() const
{
    return m_ctx.m().mprMode && !_mprContext();
}

AnnotationLayer *AnnotationController::activeLayer() const
{
    if (_mprContext()) return &m_hooks.mprLayer();
    return _mprWithoutPanel() ? nullptr : m_layer;
}

IndexSet AnnotationController::_toolbarSelection() const
{
    const AnnotationLayer *active = activeLayer();
    return active ? active->validSelection() : IndexSet{};
}

void AnnotationController::_toggleAnnotation()
{
    DicomViewerModel &m = m_ctx.m();
    // MPR: drawing needs a maximised panel.
    if (_mprWithoutPanel() && !m.annotationMode) {
        showMessage(m_ctx.page, QStringLiteral("Double-tap a panel to maximize it before annotating"));
        return;
    }
    m_ctx.setState([&] {
        m.annotationMode = !m.annotationMode;
        if (m.annotationMode) {
            m.currentTool = AnnotationTool::select;
            m.wlMode = false;
        }
        m_layer->gesture().clearAngleTaps();
        m_hooks.mprLayer().gesture().clearAngleTaps();
        // The listener goes with the mode and its pointer's up never comes:
        // a pointer followed now would block every later one.
        if (!m.annotationMode && !m.wlMode) Q_EMIT gestureEnded();
    });
    if (m.annotationMode && _mprContext()) m_hooks.loadMprShownSlice();
    QWidget *page = m_ctx.page;
    if (m.annotationMode && page && !page->isAncestorOf(QApplication::focusWidget()))
        page->setFocus(Qt::OtherFocusReason);
    Q_EMIT modeChanged();
}

void AnnotationController::_selectTool(AnnotationTool tool)
{
    // A tap made with the last tool never lands with this one.
    Q_EMIT toolChanged();
    m_ctx.setState([&] {
        m_ctx.m().currentTool = tool;
        if (tool != AnnotationTool::select) m_layer->clearSelection();
        // A tool of MPR context leaves no selection that a later Delete would hit unseen.
        if (tool != AnnotationTool::select && _mprContext()) m_hooks.mprLayer().clearSelection();
    });
}

void AnnotationController::_applyColorToSelected(quint32 color)
{
    AnnotationLayer *active = activeLayer();
    if (!active) return;
    m_ctx.setState([&] {
        active->applyColor(color);
        m_ctx.m().annotationColor = color;
    });
}

void AnnotationController::_applyStrokeToSelected(double width)
{
    AnnotationLayer *active = activeLayer();
    if (!active) return;
    m_ctx.setState([&] {
        active->applyStroke(width);
        m_ctx.m().strokeWidth = width;
    });
}

void AnnotationController::_applyFontSizeToSelected(double size)
{
    AnnotationLayer *active = activeLayer();
    if (!active) return;
    m_ctx.setState([&] { active->applyFontSize(size); });
}

void AnnotationController::_undoAnnotation()
{
    // Nothing in MPR mode without a maximised panel.
    if (AnnotationLayer *active = activeLayer()) m_ctx.setState([&] { active->undo(); });
}

void AnnotationController::_redoAnnotation()
{
    if (AnnotationLayer *active = activeLayer()) m_ctx.setState([&] { active->redo(); });
}

void AnnotationController::_deleteSelected()
{
    AnnotationLayer *active = activeLayer();
    if (!active || active->selection().isEmpty()) return;
    m_ctx.setState([&] { active->deleteSelected(); });
}

void AnnotationController::_clearAnnotations()
{
    if (AnnotationLayer *active = activeLayer()) m_ctx.setState([&] { active->clear(); });
}

void AnnotationController::syncToolbar(QWidget *host, bool folded)
{
    if (!m_annotationToolbar) _buildAnnotationToolbar(host);
    const DicomViewerModel &m = m_ctx.m();
    for (QObject *key : std::as_const(m_annotationKeys)) static_cast<QShortcut *>(key)->setEnabled(m.annotationMode);
    if (!m.annotationMode) return;
    // In MPR context the toolbar shows the maximised plane's slice.
    const AnnotationLayer &shown = _mprContext() ? m_hooks.mprLayer() : *m_layer;
    const DrawnPathList shownPaths = shown.paths();
    const IndexSet selection = _toolbarSelection();
    AnnotationToolbar::Model model;
    model.currentTool = m.currentTool;
    model.color = m.annotationColor;
    model.strokeWidth = m.strokeWidth;
    // Indices past the list (none should stay) count for nothing.
    model.state.hasSelection = !selection.isEmpty();
    model.state.hasAnnotations = !shownPaths.isEmpty();
    model.state.canRedo = !shown.redoStack().isEmpty();
    model.state.mprMode = m.mprMode;
    model.fontMenuShown = (model.state.hasSelection && AnnotationEdits::selectionHasText(shownPaths, selection)) ||
                          m.currentTool == AnnotationTool::text;
    model.selectedCount = selection.size();
    model.folded = folded;
    m_annotationToolbar->setModel(model);
}

void AnnotationController::_buildAnnotationToolbar(QWidget *host)
{
    AnnotationToolbar::Actions actions;
    actions.tool = [this](AnnotationTool tool) { _selectTool(tool); };
    actions.color = [this](quint32 color) {
        if (!_toolbarSelection().isEmpty())
            _applyColorToSelected(color);
        else
            m_ctx.setState([&] { m_ctx.m().annotationColor = color; });
    };
    actions.stroke = [this](double width) {
        if (!_toolbarSelection().isEmpty())
            _applyStrokeToSelected(width);
        else
            m_ctx.setState([&] { m_ctx.m().strokeWidth = width; });
    };
    actions.fontSize = [this](double size) {
        // Without a selection the size is where the text dialog starts.
        if (!_toolbarSelection().isEmpty())
            _applyFontSizeToSelected(size);
        else
            m_textStartSize = size;
    };
    actions.undo = [this] { _undoAnnotation(); };
    actions.redo = [this] { _redoAnnotation(); };
    actions.deleteSelected = [this] { _deleteSelected(); };
    actions.clear = [this] { _clearAnnotations(); };
    actions.upload = [this] { Q_EMIT uploadRequested(); };
    m_annotationToolbar = new AnnotationToolbar(std::move(actions), host);
    host->layout()->addWidget(m_annotationToolbar);

    // The keys of the commands, while the page (not a dialog) has focus.
    const auto key = [this](const QKeySequence &sequence, std::function<void()> run) {
        auto *shortcut = new QShortcut(sequence, m_ctx.page);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, run = std::move(run)] {
            if (m_ctx.pageShown() && m_ctx.m().annotationMode) run();
        });
        m_annotationKeys << shortcut;
    };
    const auto undo = [this] {
        if (m_ctx.m().mprMode || !m_layer->paths().isEmpty()) _undoAnnotation();
    };
    const auto redo = [this] {
        if (m_ctx.m().mprMode || !m_layer->redoStack().isEmpty()) _redoAnnotation();
    };
    const auto erase = [this] {
        if (!_toolbarSelection().isEmpty()) _deleteSelected();
    };
    key(QKeySequence(Qt::CTRL | Qt::Key_Z), undo);
    key(QKeySequence(Qt::CTRL | Qt::Key_Y), redo);
    key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), redo);
    key(QKeySequence(Qt::Key_Delete), erase);
    key(QKeySequence(Qt::Key_Backspace), erase);
    key(QKeySequence(Qt::Key_Escape), [this] {
        m_ctx.setState([&] {
            if (m_layer->gesture().running()) {
                m_layer->gesture().clearAngleTaps();
                m_layer->gesture().dropShapeAndMarquee();
                showMagnifier(std::nullopt, std::nullopt);
            } else {
                m_layer->clearSelection();
            }
        });
    });
}
