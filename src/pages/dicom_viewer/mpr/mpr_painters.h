#pragma once

// The painters over an MPR panel's image box: the reference lines of the
// other two planes, and the annotations of the shown slice. Both paint in
// the box's own pixels; annotation points are fractions of the box.

#include "pages/dicom_viewer/annotations/annotation_shapes.h"
#include "pages/dicom_viewer/kit/drawn_path.h"

#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>

class QPainter;

class MprCrosshairPainter {
public:
    int plane = 0;
    qint64 axialSlice = 0;
    qint64 sagittalSlice = 0;
    qint64 coronalSlice = 0;
    qint64 volumeWidth = 0;
    qint64 volumeHeight = 0;
    qint64 volumeDepth = 0;

    void paint(QPainter &canvas, const QSizeF &size) const;
    // The dimensions do not change while a volume is shown.
    bool shouldRepaint(const MprCrosshairPainter &old) const;
};

class MprAnnotationPainter {
public:
    DrawnPathList paths;
    DrawnPathPtr currentPath;
    QList<QPointF> angleTapPoints;
    IndexSet selectedIndices;
    double spacingX = 0;  // mm per voxel along the box's horizontal axis
    double spacingY = 0;
    qint64 voxelsX = 0;
    qint64 voxelsY = 0;

    void paint(QPainter &canvas, const QSizeF &size) const;
    bool shouldRepaint(const MprAnnotationPainter &) const { return true; }

    // The measuring labels, from the annotation's first and last fractions;
    // none without a spacing above 0.
    std::optional<QString> rulerLabel(const DrawnPath &path) const;
    std::optional<QString> circleLabel(const DrawnPath &path) const;
    // Millimetres of a fraction difference, each axis at its own scale.
    double millimetres(const QPointF &fractionDelta) const;

    // How marks look on the panel: box pixels, plain labels in millimetres,
    // circles centred on their first point.
    AnnotationShapes::Style markStyle() const;
};
