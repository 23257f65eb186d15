#pragma once

// The marks of one drawing surface: the list, the selection, undo and
// redo, the 2 s save, and the gesture in progress over them. The surface
// says how its marks are stored and may keep the list itself (the MPR keeps
// one per slice and shows the maximised plane's); the layer knows neither
// widgets, nor the store, nor how screen points map into its space (image
// pixels on the 2D image, fractions of the box on MPR panels and video).
// Its lists, redo stack and selection change only through it.

#include "pages/dicom_viewer/annotations/annotation_edits.h"
#include "pages/dicom_viewer/annotations/annotation_geometry.h"
#include "pages/dicom_viewer/annotations/mark_gesture.h"
#include "pages/dicom_viewer/kit/drawn_path.h"

#include <QObject>
#include <QPointF>

#include <functional>

class QTimer;

class AnnotationLayer : public QObject {
    Q_OBJECT
public:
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

    explicit AnnotationLayer(QObject *parent = nullptr);

    void setStore(Store store) { m_store = std::move(store); }
    void setSource(Source source) { m_source = std::move(source); }
    void setRules(Rules rules) { m_rules = rules; }

    // The marks, as the painters and the commands read them.
    const DrawnPathList &paths() const { return m_source.shown ? m_source.shown() : m_paths; }
    const DrawnPathList &redoStack() const { return m_redoStack; }
    const IndexSet &selection() const { return m_selection; }
    // The gesture in progress over the marks.
    MarkGesture &gesture() { return m_gesture; }
    const MarkGesture &gesture() const { return m_gesture; }

    // The list as it is given, selection and redo stack untouched.
    void setMarks(DrawnPathList marks) { changedList() = std::move(marks); }
    // Other marks take the list's place: nothing stays selected or to redo.
    void replaceMarks(DrawnPathList marks);
    void setSelection(IndexSet selection) { m_selection = std::move(selection); }
    void clearSelection() { m_selection.clear(); }
    void setRedoStack(DrawnPathList redo) { m_redoStack = std::move(redo); }

    // A new mark at the end: the redo stack empties, it becomes the selection
    // when asked, and the save is scheduled.
    void commit(DrawnPathPtr mark, bool selectIt = true);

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

    Store m_store;
    Source m_source;
    Rules m_rules;
    DrawnPathList m_paths;
    DrawnPathList m_redoStack;
    IndexSet m_selection;
    MarkGesture m_gesture;
    bool m_dirty = false;
    QTimer *m_saveTimer = nullptr;
};
