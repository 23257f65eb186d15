#pragma once

// The marks of one drawing surface and the gesture over them: the list, the
// shape being drawn, the selection, undo and redo, the pending angle taps,
// a handle or move drag and the marquee, and the 2 s save. The surface says
// how its screen points map into the layer's space (image pixels on the 2D
// image, fractions of the box on MPR panels and video), how its marks are
// stored, and may keep the list itself (the MPR keeps one per slice and
// shows the maximised plane's); the layer knows neither widgets nor the
// store. Its lists, redo stack and selection change only through it.

#include "pages/dicom_viewer/annotations/annotation_edits.h"
#include "pages/dicom_viewer/annotations/annotation_geometry.h"
#include "pages/dicom_viewer/kit/drawn_path.h"

#include <QObject>
#include <QPointF>
#include <QRectF>

#include <functional>
#include <optional>

class QTimer;

class AnnotationLayer : public QObject {
    Q_OBJECT
public:
    // A screen point of the surface in the layer's space.
    using Mapping = std::function<QPointF(QPointF)>;
    // Writes the layer's marks; run by the timer and by saveNow.
    using Store = std::function<void()>;

    static constexpr int saveDelayMs = 2000;

    // Where the surface keeps the list the layer shows and changes; by
    // default the layer's own.
    struct Source {
        std::function<const DrawnPathList &()> shown;
        // The list to change, made when the surface has none yet.
        std::function<DrawnPathList &()> toChange;
    };
    // How the commands treat a surface's marks.
    struct Rules {
        bool undoClearsSelection = false;
        bool deletedCanBeRedone = true;
        // A command with nothing to act on still schedules the save.
        bool idleCommandsSave = true;
    };

    explicit AnnotationLayer(Mapping mapping, QObject *parent = nullptr);

    void setMapping(Mapping mapping) { m_mapping = std::move(mapping); }
    void setStore(Store store) { m_store = std::move(store); }
    void setSource(Source source) { m_source = std::move(source); }
    void setRules(Rules rules) { m_rules = rules; }
    QPointF toLayer(QPointF screen) const { return m_mapping ? m_mapping(screen) : screen; }

    // The marks and the gesture's parts, as the painters and the commands read them.
    const DrawnPathList &paths() const { return m_source.shown ? m_source.shown() : m_paths; }
    const DrawnPathPtr &currentPath() const { return m_currentPath; }
    const DrawnPathList &redoStack() const { return m_redoStack; }
    const IndexSet &selection() const { return m_selection; }
    const QList<QPointF> &angleTaps() const { return m_angleTaps; }

    // The list as it is given, selection and redo stack untouched.
    void setMarks(DrawnPathList marks) { changedList() = std::move(marks); }
    // Other marks take the list's place: nothing stays selected or to redo.
    void replaceMarks(DrawnPathList marks);
    void setSelection(IndexSet selection) { m_selection = std::move(selection); }
    void clearSelection() { m_selection.clear(); }
    void setRedoStack(DrawnPathList redo) { m_redoStack = std::move(redo); }
    void setAngleTaps(QList<QPointF> taps) { m_angleTaps = std::move(taps); }
    void clearAngleTaps() { m_angleTaps.clear(); }
    qint64 activeDrag() const { return m_activeDrag; }
    qint64 activeHandle() const { return m_activeHandle; }
    QPointF lastDragPoint() const { return m_lastDragPoint; }
    const std::optional<QPointF> &marqueeStart() const { return m_marqueeStart; }
    const std::optional<QPointF> &marqueeEnd() const { return m_marqueeEnd; }
    // The band spanned by the marquee's corners while one runs.
    std::optional<QRectF> marqueeRect() const;
    bool drawing() const { return bool(m_currentPath); }
    // Angle taps, a shape or a marquee in progress.
    bool gestureRunning() const { return !m_angleTaps.isEmpty() || m_currentPath || m_marqueeStart; }

    // Drawing a shape, points in the layer's space. Freehand takes every
    // point; the two-point tools keep the first and follow with the last;
    // text, angle and select take none.
    void beginShape(QPointF at, AnnotationTool tool, quint32 color, double strokeWidth);
    void extendShape(QPointF at);
    // The shape drawn so far, taken out of the gesture.
    DrawnPathPtr takeShape();
    // A new mark at the end: the redo stack empties, it becomes the selection
    // when asked, and the save is scheduled.
    void commit(DrawnPathPtr mark, bool selectIt = true);
    // Adds an angle tap; the third makes the angle (not committed) and clears the taps.
    DrawnPathPtr angleTap(QPointF at, quint32 color, double strokeWidth);

    // The toolbar's commands on the list (rules in AnnotationEdits and the
    // surface's Rules); each schedules the save when it ran.
    void undo();
    void redo();
    bool deleteSelected();
    void clear();
    void applyColor(quint32 color);
    void applyStroke(double width);
    void applyFontSize(double size);
    IndexSet validSelection() const;

    // The select tool on image-space marks (rules in AnnotationGeometry).
    void selectTap(QPointF at, const AnnotationGeometry::Radii &radii);
    // Grabs a handle or the selection, or starts the marquee.
    void selectDragStart(QPointF at, const AnnotationGeometry::Radii &radii);
    // Whether a grabbed mark moved (the marquee's band updates the selection).
    bool selectDragUpdate(QPointF at);
    // A drag's parts for surfaces with rules of their own.
    void grab(qint64 annotation, qint64 handle, QPointF at);
    void startMarquee(QPointF at);
    void setMarqueeEnd(QPointF at) { m_marqueeEnd = at; }
    // The movement since the last drag point, which becomes at.
    QPointF dragTo(QPointF at);
    // Ends a drag and a marquee; whether a mark had been grabbed.
    bool endDrag();
    // The shape, the marquee and a drag go (a move made so far stays).
    void dropGesture();
    // The shape and the marquee go; a drag keeps its grab.
    void dropShapeAndMarquee();
    // The surface under the gesture changed: the gesture, the taps and the selection go.
    void dropAll();

    // The 2 s save: every change restarts it; the store runs when it fires.
    void scheduleSave();
    // The pending save runs now.
    void saveNow();
    void stopSave();
    bool isDirty() const { return m_dirty; }
    void setDirty(bool dirty);
    QTimer *saveTimer() const { return m_saveTimer; }

Q_SIGNALS:
    void dirtyChanged(bool dirty);

private:
    AnnotationEdits::Lists lists();
    DrawnPathList &changedList() { return m_source.toChange ? m_source.toChange() : m_paths; }

    Mapping m_mapping;
    Store m_store;
    Source m_source;
    Rules m_rules;
    DrawnPathList m_paths;
    DrawnPathPtr m_currentPath;
    DrawnPathList m_redoStack;
    IndexSet m_selection;
    QList<QPointF> m_angleTaps;
    qint64 m_activeDrag = -1;
    qint64 m_activeHandle = -1;
    QPointF m_lastDragPoint;
    std::optional<QPointF> m_marqueeStart;
    std::optional<QPointF> m_marqueeEnd;
    bool m_dirty = false;
    QTimer *m_saveTimer = nullptr;
};
