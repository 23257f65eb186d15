#pragma once

// One annotation drawn on an image, an MPR slice or a video, and its row form
// in the annotation database.

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QPointF>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <stdexcept>

// Stored by position: never reorder.
enum class AnnotationTool {
    freehand = 0,
    line,
    arrow,
    rectangle,
    circle,
    text,
    ruler,
    angle,
    measureCircle,
    select,
};

inline constexpr int annotationToolCount = 10;

// "freehand", "line", ...
QString annotationToolName(AnnotationTool tool);
// "AnnotationTool." followed by the tool's name.
QString annotationToolText(AnnotationTool tool);
// None for a position outside 0..9.
std::optional<AnnotationTool> annotationToolAt(qint64 position);

// A stored row that cannot be read back (bad tool, points or time).
class AnnotationFormatError : public std::runtime_error {
public:
    explicit AnnotationFormatError(const QString &what);
};

// Each channel of an ARGB colour as 0..1.
struct AnnotationColor {
    double alpha = 0;
    double red = 0;
    double green = 0;
    double blue = 0;
};

// The columns of a row in their stored order.
using AnnotationRow = QList<QPair<QString, QVariant>>;

struct AnnotationData {
    QString sopInstanceUid;  // or the MPR key for an MPR annotation
    std::optional<QString> studyInstanceUid;
    AnnotationTool tool = AnnotationTool::freehand;
    quint32 colorValue = 0;  // ARGB, alpha in the top byte
    double strokeWidth = 0;
    QList<QPointF> points;  // in the coordinates the annotation was drawn in
    std::optional<QString> text;
    double fontSize = 16;
    QDateTime createdAt = QDateTime::currentDateTime();
    std::optional<int> mprPlane;       // 0 axial, 1 sagittal, 2 coronal
    std::optional<int> mprSliceIndex;

    AnnotationColor color() const;

    // The row form; updated_at is the time of this call. Throws
    // AnnotationFormatError for a value that fromMap would refuse (a point or
    // size that is no finite number, an invalid creation time).
    AnnotationRow toMap() const;
    // Reads a row keyed by column name; throws AnnotationFormatError.
    static AnnotationData fromMap(const QVariantMap &row);

    // "mpr:" + study + ":" + plane + ":" + slice, the key of an MPR slice's rows.
    static QString mprKey(const QString &studyInstanceUid, int plane, int sliceIndex);

    bool operator==(const AnnotationData &other) const = default;
};

// Local ISO-8601 without a zone: milliseconds, or microseconds when present.
QString annotationTimeText(const QDateTime &time);
// Reads that form, and fractions of any length up to nanoseconds, a space
// in place of the "T", and an optional zone (converted to local time).
std::optional<QDateTime> parseAnnotationTime(const QString &text);
