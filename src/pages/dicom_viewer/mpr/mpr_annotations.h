#pragma once

// Annotations on the MPR planes: one list per "plane:slice", drawn on the
// maximised panel, stored per study, plane and slice. The maximised panel's
// gesture, its selection, the one redo stack of every plane and slice and
// the deferred save are one annotation layer; its points are fractions of
// the panel's image box.

#include "pages/dicom_viewer/annotations/annotation_layer.h"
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
    void _onMprAnnotationTap(qint64 plane, QPointF point, QSizeF size);
    void _onMprAnnotationPanStart(QPointF point, QSizeF size);
    void _onMprAnnotationPanUpdate(QPointF point, QSizeF size);
    void _onMprAnnotationPanEnd(qint64 plane);
    QCoro::Task<void> _showMprTextDialog(qint64 plane, QPointF point);
    void _mprUndo();
    void _mprRedo();
    void _mprDeleteSelected();
    void _scheduleMprAnnotationSave();
    void _saveMprAnnotationsNow();

    // The toolbar's commands in MPR context, on the maximised plane's slice.
    void clearShown();
    void applyColor(quint32 color);
    void applyStroke(double width);
    void applyFontSize(double size);
    void loadShownSlice();

private:
    qint64 shownSlice(qint64 plane) const;

    const ViewerContext &m_ctx;
    AnnotationLayer *m_layer = nullptr;
    QMap<QString, DrawnPathList> m_paths;  // "plane:slice"
    QSet<QString> m_annotatedSlices;
    QSet<QString> m_loadedKeys;   // slices whose stored rows were read
    QSet<QString> m_loadingKeys;  // slices whose rows are being read
    bool m_markersPending = false;
};
