#pragma once

// Annotations on the MPR planes: one list per "plane:slice", drawn on the
// maximised panel, stored per study, plane and slice. The maximised panel's
// shown slice is one annotation layer, like the image's: its list, gesture
// and selection, the one redo stack of every plane and slice, and the
// deferred save; its points are fractions of the panel's image box.

#include "pages/dicom_viewer/annotations/annotation_layer.h"
#include "pages/dicom_viewer/annotations/mark_input.h"
#include "pages/dicom_viewer/kit/viewer_context.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QSizeF>
#include <QString>

class MprAnnotations : public QObject {
    Q_OBJECT
public:
    explicit MprAnnotations(const ViewerContext &context, QObject *parent = nullptr);

    AnnotationLayer &layer() { return *m_layer; }
    const AnnotationLayer &layer() const { return *m_layer; }
    // The pointer over the maximised panel's box, turned into its slice's marks.
    MarkInput &input() const { return *m_input; }
    // The lists in memory by "plane:slice".
    QMap<QString, DrawnPathList> &paths() { return m_paths; }
    const QMap<QString, DrawnPathList> &paths() const { return m_paths; }
    // The slices with stored annotations, by key.
    QSet<QString> &annotatedSlices() { return m_annotatedSlices; }
    const QSet<QString> &annotatedSlices() const { return m_annotatedSlices; }
    // The volume came before the study's UID: the marked slices load once it is known.
    bool markersPending() const { return m_markersPending; }

    // The page closes: a pending save runs now.
    void dispose();
    // A file's UID is known: markers of a volume built before it load now.
    void fileKnown();
    // The maximised panel changed, or a panel's slice did: the gesture of the last one goes.
    void dropPanelGesture();

    QString _mprAnnotationKey(qint64 plane, qint64 slice) const;
    // The current slice's list, created when absent: for changes only.
    DrawnPathList &_mprPathsForPlane(qint64 plane);
    // The current slice's list for showing; an absent entry is empty.
    DrawnPathList _mprPathsOf(qint64 plane) const;
    QCoro::Task<void> _loadMprAnnotationsForSlice(qint64 plane, qint64 slice);
    QCoro::Task<void> _loadMprAnnotatedSliceSet();
    QPointF _mprScreenToNormalized(QPointF point, QSizeF size) const;
    // The drawing overlay of a panel, point and size in its box; the mark
    // lands on the plane it was begun on.
    void _onMprAnnotationTap(qint64 plane, QPointF point, QSizeF size);
    void _onMprAnnotationPanStart(QPointF point, QSizeF size);
    void _onMprAnnotationPanUpdate(QPointF point, QSizeF size);
    void _onMprAnnotationPanEnd(qint64 plane);
    // The plain text dialog of the panels; the text alone.
    QCoro::Task<std::optional<QString>> _showMprTextDialog();
    void _scheduleMprAnnotationSave();
    void _saveMprAnnotationsNow();

    // Reads the stored rows of the maximised plane's slice.
    void loadShownSlice();

private:
    qint64 shownSlice(qint64 plane) const;
    // The maximised plane's slice list; empty without a maximised panel or an entry.
    const DrawnPathList &shownList() const;
    // A new mark on the plane's shown slice, through the layer.
    void commitOn(qint64 plane, DrawnPathPtr mark, bool selectIt);

    const ViewerContext &m_ctx;
    AnnotationLayer *m_layer = nullptr;
    MarkInput *m_input = nullptr;
    QSizeF m_boxSize;  // the overlay's, as its last step gave it
    qint64 m_gesturePlane = -1;
    QMap<QString, DrawnPathList> m_paths;  // "plane:slice"
    QSet<QString> m_annotatedSlices;
    QSet<QString> m_loadedKeys;   // slices whose stored rows were read
    QSet<QString> m_loadingKeys;  // slices whose rows are being read
    bool m_markersPending = false;
    const DrawnPathList m_none;
    qint64 m_commitPlane = -1;  // the plane a commit lands on; -1 the maximised one
};
