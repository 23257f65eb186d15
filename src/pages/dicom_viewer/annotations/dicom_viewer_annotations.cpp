// Annotations on the 2D image: the pointer's taps and drags as shapes,
// angles, texts, selections, moves and handle drags; the toolbar, its
// commands and their keys. Every committed change schedules the save.

#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "pages/dicom_viewer/annotations/annotation_edits.h"
#include "pages/dicom_viewer/annotations/annotation_geometry.h"
#include "pages/dicom_viewer/annotations/annotation_text_dialog.h"
#include "pages/dicom_viewer/annotations/annotation_toolbar.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/image/transformation_controller.h"
#include "pages/dicom_viewer/kit/viewer_geometry.h"
#include "pages/dicom_viewer/video/video_view.h"
#include "shell/transient_message.h"

#include <QApplication>
#include <QShortcut>
#include <QVBoxLayout>

namespace {
// Each committed change restarts the single-shot timer below, so a burst of edits leads to one
// save two seconds after the last edit.
constexpr int saveDelayMs = 2000;

// Tools whose shape is a start point plus one end point that follows the pointer; freehand is not
// here because it appends every point instead.
bool drawsTwoPoints(AnnotationTool tool)
{
    switch (tool) {
    case AnnotationTool::line:
    case AnnotationTool::arrow:
    case AnnotationTool::rectangle:
    case AnnotationTool::circle:
    case AnnotationTool::ruler:
    case AnnotationTool::measureCircle:
        return true;
    default:
        return false;
    }
}

// Tools whose drag draws a shape (select drags, angle and text only tap).
bool drawsByDrag(AnnotationTool tool)
{
    // Freehand, the two-point tools and any tool not named here all count as drawing by drag.
    return tool != AnnotationTool::select && tool != AnnotationTool::angle && tool != AnnotationTool::text;
}
}  // namespace

// With no image loaded, the image size passed on is empty, and AnnotationGeometry decides how to
// map the point without it.
QPointF DicomViewerWidgetState::_screenToImage(QPointF viewerPoint) const
{
    std::optional<QSizeF> image;
    if (_model->currentImage) image = QSizeF(_model->currentImage->size());
    return AnnotationGeometry::screenToImage(_transformationController->value(), viewerPoint, image, _viewerSize);
}

// With no current image the scale is 1, so the 1 / _displayScale() in the selection radii gets 1
// rather than a derived value.
double DicomViewerWidgetState::_displayScale() const
{
    if (!_model->currentImage) return 1;
    return ViewerGeometry::displayScale(QSizeF(_model->currentImage->size()), _viewerSize);
}

// Turns a radius given for the screen into the radius used against image points, using the current
// transform and display scale, so hit areas keep their on-screen size at any zoom.
double DicomViewerWidgetState::_screenRadius(double radius) const
{
    return AnnotationGeometry::imageRadius(radius, _transformationController->value(), _displayScale());
}

// This helper and the five after it pass their arguments unchanged to AnnotationGeometry or
// ViewerGeometry.
bool DicomViewerWidgetState::_hitTestAnnotation(const DrawnPath &annotation, QPointF point, double tolerance,
                                                double textUnit)
{
    return AnnotationGeometry::hitTestAnnotation(annotation, point, tolerance, textUnit);
}

double DicomViewerWidgetState::_distToSegment(QPointF point, QPointF a, QPointF b)
{
    return AnnotationGeometry::distToSegment(point, a, b);
}

QList<QPointF> DicomViewerWidgetState::_getHandlePositions(const DrawnPath &annotation)
{
    return ViewerGeometry::handlePositions(annotation);
}

bool DicomViewerWidgetState::_annotationIntersectsRect(const DrawnPath &annotation, const QRectF &rect)
{
    return AnnotationGeometry::annotationIntersectsRect(annotation, rect);
}

void DicomViewerWidgetState::_applyHandleDrag(DrawnPath &annotation, qint64 handle, QPointF delta)
{
    AnnotationGeometry::applyHandleDrag(annotation, handle, delta);
}

void DicomViewerWidgetState::_routeAnnotationPointer(PointerTracking::Step step, QPointF position)
{
    using PointerTracking::Step;
    // Cancellation is handled before the mode check, so a gesture cut short is cleared even if
    // annotation mode has since been switched off.
    if (step == Step::cancelled) {
        _cancelAnnotationGesture();
        return;
    }
    if (step == Step::ignored || !_model->annotationMode) return;
    // A shape committed before the image's marks are loaded would be saved
    // over the stored ones.
    if (_model->isLoading) return;
    // The tool is read once, so every branch for this step uses the same tool.
    const AnnotationTool tool = _model->currentTool;
    switch (step) {
    case Step::pressed:
        // The keys follow the page once the image is touched.
        if (m_widget && !m_widget->isAncestorOf(QApplication::focusWidget())) m_widget->setFocus(Qt::MouseFocusReason);
        break;
    case Step::dragStarted: {
        // The shape or band starts where the pointer went down, not where the drag was detected;
        // value_or covers a tracker with no recorded press.
        const QPointF down = m_pointer->downPosition().value_or(position);
        if (tool == AnnotationTool::select)
            _onSelectDragStart(down);
        else if (drawsByDrag(tool))
            _onPanStart(down);
        // Falling through applies the move that started the drag at once. For example, a line
        // pressed at A and detected as a drag at B gets A from _onPanStart and B from
        // _onPanUpdate, so it already has two points.
        [[fallthrough]];
    }
    case Step::dragMoved:
        if (tool == AnnotationTool::select)
            _onSelectDragUpdate(position);
        else if (drawsByDrag(tool))
            _onPanUpdate(position);
        break;
    // Angle and text tools only react to taps, so their drags do nothing here.
    case Step::dragEnded:
        if (tool == AnnotationTool::select)
            _onSelectDragEnd();
        else if (drawsByDrag(tool))
            _onPanEnd();
        break;
    case Step::tap:
        _onAnnotationTapAt(position);
        break;
    default:
        break;
    }
}

void DicomViewerWidgetState::_onAnnotationTapAt(QPointF position)
{
    if (!_model->annotationMode) return;
    const QPointF p = _screenToImage(position);
    switch (_model->currentTool) {
    case AnnotationTool::angle: _onAngleTapAt(p); break;
    // Text taps are held and checked again when they run. After a tool change (_selectTool drops
    // held taps) or an exit from annotation mode, the dialog does not open.
    case AnnotationTool::text:
        _holdTap([this, p] {
            if (_model->annotationMode && _model->currentTool == AnnotationTool::text) _onTextTapAt(p);
        });
        break;
    case AnnotationTool::select: _onSelectTapAt(p); break;
    // Drawing tools ignore taps; their shapes come only from drags.
    default: break;
    }
}

void DicomViewerWidgetState::_onPanStart(QPointF position)
{
    if (!_model->annotationMode) return;
    const QPointF p = _screenToImage(position);
    setState([&] {
        // The new shape takes the current tool, colour and stroke width and holds the first image
        // point; the magnifier then tracks the pointer for the rest of the drag.
        _currentPath = makeDrawnPath(_model->currentTool, _model->annotationColor, _model->strokeWidth);
        _currentPath->points << p;
        _magnifierScreenPos = position;
        _magnifierFocus = p;
    });
}

void DicomViewerWidgetState::_onPanUpdate(QPointF position)
{
    if (!_model->annotationMode || !_currentPath) return;
    const QPointF p = _screenToImage(position);
    setState([&] {
        _magnifierScreenPos = position;
        _magnifierFocus = p;
        QList<QPointF> &points = _currentPath->points;
        // Freehand keeps every sampled point, so its path grows with each move.
        if (_currentPath->tool == AnnotationTool::freehand)
            points << p;
        else if (drawsTwoPoints(_currentPath->tool)) {
            // For two-point tools the first move appends the end point and each later move
            // overwrites it, so the shape holds exactly the start and the latest pointer position.
            if (points.size() == 1)
                points << p;
            else if (!points.isEmpty())
                points.last() = p;
        }
    });
}

// Commits the drawn shape. It is appended, the redo stack is cleared, the new shape becomes the
// only selection, and the tool goes back to select so the next drag moves or resizes it. build()
// is called directly because no setState wraps this.
void DicomViewerWidgetState::_onPanEnd()
{
    if (!_model->annotationMode || !_currentPath) return;
    DrawnPathPtr shape = std::move(_currentPath);
    _currentPath.reset();
    _magnifierScreenPos.reset();
    _magnifierFocus.reset();
    _drawnPaths << shape;
    _redoStack.clear();
    // The new shape is the last entry: after four earlier paths, the selection becomes {4}.
    _selectedIndices = {qint64(_drawnPaths.size() - 1)};
    _model->currentTool = AnnotationTool::select;
    _noteLocalAnnotationEdit();
    _scheduleAnnotationSave();
    build();
}

// Commit path for marks made by taps (angle and text). It runs inside the caller's setState, so it
// does not rebuild on its own.
void DicomViewerWidgetState::_commitNewAnnotation(DrawnPathPtr path)
{
    _drawnPaths << std::move(path);
    _redoStack.clear();
    _selectedIndices = {qint64(_drawnPaths.size() - 1)};
    _model->currentTool = AnnotationTool::select;
    _scheduleAnnotationSave();
}

void DicomViewerWidgetState::_onAngleTapAt(QPointF imagePoint)
{
    if (!_model->annotationMode || _model->currentTool != AnnotationTool::angle) return;
    setState([&] {
        _angleTapPoints << imagePoint;
        // The early return still lets setState redraw with the pending taps; the third tap
        // completes the angle from the first three points in tap order.
        if (_angleTapPoints.size() < 3) return;
        DrawnPathPtr angle = makeDrawnPath(AnnotationTool::angle, _model->annotationColor, _model->strokeWidth);
        angle->points = _angleTapPoints.mid(0, 3);
        _angleTapPoints.clear();
        _commitNewAnnotation(std::move(angle));
    });
}

QCoro::Task<void> DicomViewerWidgetState::_onTextTapAt(QPointF imagePoint)
{
    // The dialog is awaited, and in the meantime the state may be destroyed or another image
    // opened. The guard pointer and the open generation are captured before the await and checked
    // after it.
    QPointer<DicomViewerWidgetState> self(this);
    const quint64 open = m_openGeneration;
    const std::optional<QVariantMap> result = co_await _showTextInputDialog();
    // Only onto the image it was asked for, on a page still shown.
    if (!self || self->m_disposed || self->m_openGeneration != open || !result) co_return;
    const QString text = result->value(QStringLiteral("text")).toString();
    // An empty text adds no mark.
    if (text.isEmpty()) co_return;
    bool number = false;
    double fontSize = result->value(QStringLiteral("fontSize")).toDouble(&number);
    // A non-numeric, zero, negative or NaN size falls back to 16; the !(x > 0) form also rejects
    // NaN.
    if (!number || !(fontSize > 0)) fontSize = 16;
    setState([&] {
        DrawnPathPtr mark =
            makeDrawnPath(AnnotationTool::text, _model->annotationColor, _model->strokeWidth, text, fontSize);
        mark->points << imagePoint;
        _commitNewAnnotation(std::move(mark));
    });
}

QCoro::Task<std::optional<QVariantMap>> DicomViewerWidgetState::_showTextInputDialog()
{
    // m_textStartSize is where the font-size menu puts its choice when nothing is selected.
    co_return co_await showTextInputDialog(m_widget, m_textStartSize);
}

void DicomViewerWidgetState::_onSelectTapAt(QPointF imagePoint)
{
    // Both radii are converted into image units, so a tap hits the same screen area at every zoom.
    // selectTap updates _selectedIndices in place.
    const AnnotationGeometry::Radii radii{_screenRadius(AnnotationGeometry::handleRadius),
                                          _screenRadius(AnnotationGeometry::bodyTapRadius), 1 / _displayScale()};
    setState([&] { AnnotationGeometry::selectTap(_drawnPaths, _selectedIndices, imagePoint, radii); });
}

void DicomViewerWidgetState::_onSelectDragStart(QPointF position)
{
    const QPointF p = _screenToImage(position);
    const AnnotationGeometry::Radii radii{_screenRadius(AnnotationGeometry::handleRadius),
                                          _screenRadius(AnnotationGeometry::dragBodyRadius), 1 / _displayScale()};
    setState([&] {
        // Any earlier band is cleared first, so a grab never inherits a stale marquee.
        _marqueeStart.reset();
        _marqueeEnd.reset();
        const AnnotationGeometry::DragGrab grab =
            AnnotationGeometry::selectDragStart(_drawnPaths, _selectedIndices, p, radii);
        _activeDragAnnotation = grab.annotation;
        _activeHandleIndex = grab.handle;
        // If the press hit neither a handle nor a body, the drag becomes a selection band anchored
        // at the press. Otherwise moves are measured from the press point.
        if (grab.marquee()) {
            _marqueeStart = p;
            _marqueeEnd = p;
        } else {
            _lastDragPoint = p;
        }
    });
}

void DicomViewerWidgetState::_onSelectDragUpdate(QPointF position)
{
    const QPointF q = _screenToImage(position);
    setState([&] {
        if (_marqueeStart) {
            _marqueeEnd = q;
            // The selection stays as it was until the band has a size.
            if (q != *_marqueeStart)
                _selectedIndices =
                    AnnotationGeometry::marqueeSelection(_drawnPaths, QRectF(*_marqueeStart, q).normalized());
            return;
        }
        // A grab whose index is no longer in the list moves nothing.
        if (!AnnotationGeometry::validIndex(_drawnPaths, _activeDragAnnotation)) return;
        // Only the step since the last update is applied: from (5,5) to (8,6) the delta is (3,1).
        const QPointF delta = q - _lastDragPoint;
        _lastDragPoint = q;
        _magnifierScreenPos = position;
        _magnifierFocus = q;
        // A handle index of 0 or more reshapes only the grabbed annotation; -1 moves every
        // selected annotation by the delta.
        if (_activeHandleIndex >= 0)
            AnnotationGeometry::applyHandleDrag(*_drawnPaths[_activeDragAnnotation], _activeHandleIndex, delta);
        else
            AnnotationGeometry::moveSelection(_drawnPaths, _selectedIndices, delta);
    });
}

void DicomViewerWidgetState::_onSelectDragEnd()
{
    setState([&] {
        _magnifierScreenPos.reset();
        _magnifierFocus.reset();
        _marqueeStart.reset();
        _marqueeEnd.reset();
        // Only a drag that grabbed an annotation can have changed the marks; a band only changes
        // the selection, so it schedules no save.
        if (_activeDragAnnotation >= 0) _scheduleAnnotationSave();
        _activeDragAnnotation = -1;
        _activeHandleIndex = -1;
    });
}

void DicomViewerWidgetState::_cancelAnnotationGesture()
{
    // A move or resize made so far stays; an unfinished shape or band goes.
    setState([&] {
        // A grabbed annotation may already have moved, so it is saved as it stands.
        if (_activeDragAnnotation >= 0) _scheduleAnnotationSave();
        _activeDragAnnotation = -1;
        _activeHandleIndex = -1;
        _currentPath.reset();
        _marqueeStart.reset();
        _marqueeEnd.reset();
        _magnifierScreenPos.reset();
        _magnifierFocus.reset();
    });
}

// Resets every gesture field without setState, so nothing is rebuilt here. Unlike the cancel path,
// it also resets the pointer tracker and drops pending angle taps.
void DicomViewerWidgetState::_endAnnotationGesture()
{
    m_pointer->reset();
    _currentPath.reset();
    _marqueeStart.reset();
    _marqueeEnd.reset();
    _activeDragAnnotation = -1;
    _activeHandleIndex = -1;
    _angleTapPoints.clear();
    _magnifierScreenPos.reset();
    _magnifierFocus.reset();
}

void DicomViewerWidgetState::_scheduleAnnotationSave()
{
    // The dirty flag is set at once, while the save waits for the timer.
    _annotationsDirty = true;
    // The timer is created once and kept. Each later call only restarts it, pushing the save back
    // by saveDelayMs.
    if (!_saveTimer) {
        _saveTimer = std::make_unique<QTimer>();
        _saveTimer->setSingleShot(true);
        _saveTimer->setInterval(saveDelayMs);
        connect(_saveTimer.get(), &QTimer::timeout, this, [this] {
            // A timeout that fires after disposal does not save.
            if (!m_disposed) _saveAnnotationsNow();
        });
    }
    _saveTimer->start();
}

void DicomViewerWidgetState::_toggleAnnotation()
{
    // MPR: drawing needs a maximised panel.
    if (_mprWithoutPanel() && !_model->annotationMode) {
        showMessage(m_widget, QStringLiteral("Double-tap a panel to maximize it before annotating"));
        return;
    }
    setState([&] {
        // Entering the mode starts on the select tool and switches wlMode off.
        _model->annotationMode = !_model->annotationMode;
        if (_model->annotationMode) {
            _model->currentTool = AnnotationTool::select;
            _model->wlMode = false;
        }
        // Pending angle taps of both views are dropped, so toggling never completes an angle from
        // earlier taps.
        _angleTapPoints.clear();
        _mprAngleTapPoints.clear();
        // The listener goes with the mode and its pointer's up never comes:
        // a pointer followed now would block every later one.
        if (!_model->annotationMode && !_model->wlMode) m_pointer->reset();
    });
    // Loads the marks of the maximised plane's current slice: plane 0 uses axialSlice, 1 uses
    // sagittalSlice, and any other value uses coronalSlice.
    if (_model->annotationMode && _mprContext()) {
        const qint64 plane = _model->maximizedPanel;
        _loadMprAnnotationsForSlice(plane, plane == 0   ? _model->axialSlice
                                           : plane == 1 ? _model->sagittalSlice
                                                        : _model->coronalSlice);
    }
    // Focus moves into the page so the annotation shortcuts, scoped to the page widget, can fire.
    if (_model->annotationMode && m_widget && !m_widget->isAncestorOf(QApplication::focusWidget()))
        m_widget->setFocus(Qt::OtherFocusReason);
    m_videoView->_onVideoAnnotationModeChanged();
}

void DicomViewerWidgetState::_selectTool(AnnotationTool tool)
{
    // A tap made with the last tool never lands with this one.
    _dropHeldTaps();
    setState([&] {
        _model->currentTool = tool;
        // With the selection cleared, the toolbar's colour, stroke and font actions set defaults
        // for new marks instead of editing old ones.
        if (tool != AnnotationTool::select) _selectedIndices.clear();
        // A tool of MPR context leaves no selection that a later Delete would hit unseen.
        if (tool != AnnotationTool::select && _mprContext()) _mprSelectedIndices.clear();
    });
}

// In MPR without a maximised panel this does nothing. In MPR context it edits the maximised
// plane's selection and schedules the MPR save; otherwise it edits the 2D selection. In both cases
// the colour also becomes the default for new marks.
void DicomViewerWidgetState::_applyColorToSelected(quint32 color)
{
    if (_mprWithoutPanel()) return;
    if (_mprContext()) {
        setState([&] {
            AnnotationEdits::applyColor(_mprPathsOf(_model->maximizedPanel), _mprSelectedIndices, color);
            _model->annotationColor = color;
            _scheduleMprAnnotationSave();
        });
        return;
    }
    setState([&] {
        AnnotationEdits::applyColor(_drawnPaths, _selectedIndices, color);
        _model->annotationColor = color;
        _scheduleAnnotationSave();
    });
}

void DicomViewerWidgetState::_applyStrokeToSelected(double width)
{
    if (_mprWithoutPanel()) return;
    if (_mprContext()) {
        setState([&] {
            AnnotationEdits::applyStroke(_mprPathsOf(_model->maximizedPanel), _mprSelectedIndices, width);
            _model->strokeWidth = width;
            _scheduleMprAnnotationSave();
        });
        return;
    }
    setState([&] {
        AnnotationEdits::applyStroke(_drawnPaths, _selectedIndices, width);
        _model->strokeWidth = width;
        _scheduleAnnotationSave();
    });
}

// Unlike colour and stroke, the size is not stored as a default here; with no selection, the
// toolbar action puts it in m_textStartSize instead.
void DicomViewerWidgetState::_applyFontSizeToSelected(double size)
{
    if (_mprWithoutPanel()) return;
    if (_mprContext()) {
        setState([&] {
            AnnotationEdits::applyFontSize(_mprPathsOf(_model->maximizedPanel), _mprSelectedIndices, size);
            _scheduleMprAnnotationSave();
        });
        return;
    }
    setState([&] {
        AnnotationEdits::applyFontSize(_drawnPaths, _selectedIndices, size);
        _scheduleAnnotationSave();
    });
}

void DicomViewerWidgetState::_undoAnnotation()
{
    // In mprMode, undo, redo and delete go to the MPR handlers, whether or not a panel is
    // maximised.
    if (_model->mprMode) {
        _mprUndo();  // nothing without a maximised panel
        return;
    }
    setState([&] {
        AnnotationEdits::undo({_drawnPaths, _redoStack, _selectedIndices});
        _scheduleAnnotationSave();
    });
}

void DicomViewerWidgetState::_redoAnnotation()
{
    if (_model->mprMode) {
        _mprRedo();
        return;
    }
    setState([&] {
        AnnotationEdits::redo({_drawnPaths, _redoStack, _selectedIndices});
        _scheduleAnnotationSave();
    });
}

void DicomViewerWidgetState::_deleteSelected()
{
    if (_model->mprMode) {
        _mprDeleteSelected();
        return;
    }
    // An empty selection returns before setState, so nothing is rebuilt or saved.
    if (_selectedIndices.isEmpty()) return;
    setState([&] {
        AnnotationEdits::deleteSelected({_drawnPaths, _redoStack, _selectedIndices});
        _scheduleAnnotationSave();
    });
}

void DicomViewerWidgetState::_clearAnnotations()
{
    if (_mprWithoutPanel()) return;
    if (_mprContext()) {
        // Clearing a plane that has no marks returns without a rebuild or a save.
        if (_mprPathsOf(_model->maximizedPanel).isEmpty()) return;
        setState([&] {
            AnnotationEdits::clear({_mprPathsForPlane(_model->maximizedPanel), _mprRedoStack, _mprSelectedIndices});
            _scheduleMprAnnotationSave();
        });
        return;
    }
    setState([&] {
        AnnotationEdits::clear({_drawnPaths, _redoStack, _selectedIndices});
        _scheduleAnnotationSave();
    });
}

void DicomViewerWidgetState::_buildAnnotationToolbar()
{
    // The toolbar, its actions and the shortcuts are created once; each later call only refreshes
    // the shortcuts' enabled state and the toolbar model.
    if (!m_annotationToolbar) {
        AnnotationToolbar::Actions actions;
        actions.tool = [this](AnnotationTool tool) { _selectTool(tool); };
        // With a selection the colour edits it; without one only the default for new marks
        // changes.
        actions.color = [this](quint32 color) {
            if (!_toolbarSelection().isEmpty())
                _applyColorToSelected(color);
            else
                setState([&] { _model->annotationColor = color; });
        };
        actions.stroke = [this](double width) {
            if (!_toolbarSelection().isEmpty())
                _applyStrokeToSelected(width);
            else
                setState([&] { _model->strokeWidth = width; });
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
        actions.upload = [this] { _uploadAnnotationsToGsps(); };
        m_annotationToolbar = new AnnotationToolbar(std::move(actions), m_views.annotationToolbar);
        m_views.annotationToolbar->layout()->addWidget(m_annotationToolbar);

        // The keys of the commands, while the page (not a dialog) has focus.
        const auto key = [this](const QKeySequence &sequence, std::function<void()> run) {
            // Every shortcut is stored in m_annotationKeys so it can be switched on and off with
            // the mode below. The handler still checks disposal and the mode when it fires.
            auto *shortcut = new QShortcut(sequence, m_widget);
            shortcut->setContext(Qt::WidgetWithChildrenShortcut);
            connect(shortcut, &QShortcut::activated, this, [this, run = std::move(run)] {
                if (!m_disposed && _model->annotationMode) run();
            });
            m_annotationKeys << shortcut;
        };
        // In 2D the key does nothing when there is nothing to undo or redo; in mprMode the MPR
        // handlers decide.
        const auto undo = [this] {
            if (_model->mprMode || !_drawnPaths.isEmpty()) _undoAnnotation();
        };
        const auto redo = [this] {
            if (_model->mprMode || !_redoStack.isEmpty()) _redoAnnotation();
        };
        const auto erase = [this] {
            if (!_toolbarSelection().isEmpty()) _deleteSelected();
        };
        // Ctrl+Y and Ctrl+Shift+Z both redo, and Delete and Backspace both erase.
        key(QKeySequence(Qt::CTRL | Qt::Key_Z), undo);
        key(QKeySequence(Qt::CTRL | Qt::Key_Y), redo);
        key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), redo);
        key(QKeySequence(Qt::Key_Delete), erase);
        key(QKeySequence(Qt::Key_Backspace), erase);
        key(QKeySequence(Qt::Key_Escape), [this] {
            setState([&] {
                // Escape first drops any unfinished gesture: pending angle taps, a shape being
                // drawn or a band. Only when none is active does it clear the selection, so during
                // a gesture two presses are needed to deselect.
                const bool gesture = !_angleTapPoints.isEmpty() || _currentPath || _marqueeStart;
                if (gesture) {
                    _angleTapPoints.clear();
                    _currentPath.reset();
                    _marqueeStart.reset();
                    _marqueeEnd.reset();
                    _magnifierScreenPos.reset();
                    _magnifierFocus.reset();
                } else {
                    _selectedIndices.clear();
                }
            });
        });
    }
    const DicomViewerModel &m = *_model;
    // The keys follow the mode on every build. When the mode is off, the toolbar model is left as
    // it was.
    for (QObject *key : std::as_const(m_annotationKeys)) static_cast<QShortcut *>(key)->setEnabled(m.annotationMode);
    if (!m.annotationMode) return;
    // In MPR context the toolbar shows the maximised plane's slice.
    const bool mpr = _mprContext();
    // In MPR context the paths, selection and redo stack shown all come from the maximised plane.
    const DrawnPathList shownPaths = mpr ? _mprPathsOf(m.maximizedPanel) : _drawnPaths;
    const IndexSet shownSelection = _toolbarSelection();
    const IndexSet selection = AnnotationEdits::validSelection(shownPaths, shownSelection);
    AnnotationToolbar::Model model;
    model.currentTool = m.currentTool;
    model.color = m.annotationColor;
    model.strokeWidth = m.strokeWidth;
    // Indices past the list (none should stay) count for nothing.
    model.state.hasSelection = !selection.isEmpty();
    model.state.hasAnnotations = !shownPaths.isEmpty();
    model.state.canRedo = mpr ? !_mprRedoStack.isEmpty() : !_redoStack.isEmpty();
    model.state.mprMode = m.mprMode;
    // The font menu shows when a selected mark carries text or when the text tool is active.
    model.fontMenuShown = (model.state.hasSelection && AnnotationEdits::selectionHasText(shownPaths, selection)) ||
                          m.currentTool == AnnotationTool::text;
    model.selectedCount = selection.size();
    model.folded = _tabletopActive;
    m_annotationToolbar->setModel(model);
}
