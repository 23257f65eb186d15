#pragma once

// One annotation in the viewer's memory. Lists hold shared objects, so a
// copied list shares its marks: a mark moved in one list moves in every list
// that holds it, and "the same mark" is pointer identity.

#include "models/annotation_data.h"

#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QString>

#include <memory>
#include <optional>

struct DrawnPath {
    AnnotationTool tool = AnnotationTool::freehand;
    quint32 color = 0xFFF44336;  // ARGB
    double strokeWidth = 3;      // logical pixels at fit size
    // Image pixels on the 2D image (origin top-left of the unrotated image);
    // fractions of the shown box on video frames and MPR panels.
    QList<QPointF> points;
    std::optional<QString> text;
    double fontSize = 16;
};

using DrawnPathPtr = std::shared_ptr<DrawnPath>;
using DrawnPathList = QList<DrawnPathPtr>;

inline DrawnPathPtr makeDrawnPath(AnnotationTool tool, quint32 color, double strokeWidth,
                                  std::optional<QString> text = std::nullopt, double fontSize = 16)
{
    auto path = std::make_shared<DrawnPath>();
    path->tool = tool;
    path->color = color;
    path->strokeWidth = strokeWidth;
    path->text = std::move(text);
    path->fontSize = fontSize;
    return path;
}

// The stored row of a mark, created now.
inline AnnotationData storedRecord(const DrawnPath &path, const QString &sopInstanceUid,
                                   const std::optional<QString> &studyInstanceUid)
{
    AnnotationData record;
    record.sopInstanceUid = sopInstanceUid;
    record.studyInstanceUid = studyInstanceUid;
    record.tool = path.tool;
    record.colorValue = path.color;
    record.strokeWidth = path.strokeWidth;
    record.points = path.points;
    record.text = path.text;
    record.fontSize = path.fontSize;
    record.createdAt = QDateTime::currentDateTime();
    return record;
}

// A stored row as a mark.
inline DrawnPathPtr drawnPathOf(const AnnotationData &row)
{
    DrawnPathPtr path = makeDrawnPath(row.tool, row.colorValue, row.strokeWidth, row.text, row.fontSize);
    path->points = row.points;
    return path;
}

// A set of indices kept in insertion order (selection order matters to the
// hit tests that walk it).
using IndexSet = QList<qint64>;
