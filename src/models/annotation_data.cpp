/*
 * Converts an AnnotationData to and from its database row, and writes and reads the row's time
 * text. toMap first checks the values fromMap would refuse, then writes each column. fromMap reads
 * a QVariantMap column by column through the helpers in the anonymous namespace, and each helper
 * throws AnnotationFormatError through fail on a value of the wrong kind. Times go out through
 * annotationTimeText and come back through parseAnnotationTime, so a stored time is local, with
 * milliseconds and no zone.
 */
#include "models/annotation_data.h"

#include "models/annotation_tools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace {
QVariant optionalText(const std::optional<QString> &value)
{
    // An absent value becomes a null QVariant, which optionalTextColumn reads back as absent.
    return value ? QVariant(*value) : QVariant();
}

QVariant optionalWhole(const std::optional<int> &value)
{
    // Widened to qint64 so the column holds a 64-bit whole number, which isWhole accepts on the
    // way back.
    return value ? QVariant(qint64(*value)) : QVariant();
}

bool isWhole(const QVariant &v)
{
    // Only integer types count: a Double such as 3.0 is not whole, so a column stored as a real
    // number fails wholeColumn.
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

bool isNumber(const QVariant &v) { return isWhole(v) || v.typeId() == QMetaType::Double; }

[[noreturn]] void fail(const QString &what) { throw AnnotationFormatError(what); }

// A missing column gives an invalid QVariant, which is not whole and so fails the same way as a
// value of the wrong kind.
qint64 wholeColumn(const QVariantMap &row, const char *column)
{
    const QVariant v = row.value(QLatin1String(column));
    if (!isWhole(v)) fail(QStringLiteral("column %1 is not a whole number").arg(QLatin1String(column)));
    return v.toLongLong();
}

std::optional<int> optionalWholeColumn(const QVariantMap &row, const char *column)
{
    const QVariant v = row.value(QLatin1String(column));
    // A null or missing column is absent, not an error.
    if (v.isNull()) return std::nullopt;
    if (!isWhole(v)) fail(QStringLiteral("column %1 is not a whole number").arg(QLatin1String(column)));
    return int(v.toLongLong());
}

std::optional<QString> optionalTextColumn(const QVariantMap &row, const char *column)
{
    const QVariant v = row.value(QLatin1String(column));
    if (v.isNull()) return std::nullopt;
    if (v.typeId() != QMetaType::QString)
        fail(QStringLiteral("column %1 is not text").arg(QLatin1String(column)));
    return v.toString();
}

QDateTime timeColumn(const QVariantMap &row, const char *column)
{
    const QVariant v = row.value(QLatin1String(column));
    if (v.typeId() != QMetaType::QString)
        fail(QStringLiteral("column %1 is not text").arg(QLatin1String(column)));
    const auto time = parseAnnotationTime(v.toString());
    if (!time) fail(QStringLiteral("column %1 is not a date-time: %2").arg(QLatin1String(column), v.toString()));
    return *time;
}

QList<QPointF> decodePoints(const QVariant &v)
{
    if (v.typeId() != QMetaType::QString) fail(QStringLiteral("column points_json is not text"));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(v.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        fail(QStringLiteral("points_json does not decode: %1").arg(error.errorString()));
    if (!doc.isArray()) fail(QStringLiteral("points_json is not an array"));
    QList<QPointF> points;
    for (const QJsonValue &item : doc.array()) {
        // toObject of a non-object gives an empty object, so it is the isObject test that rejects
        // it. A point whose x or y is stored as a string also fails.
        const QJsonObject point = item.toObject();
        if (!item.isObject() || !point.value(QLatin1String("x")).isDouble() ||
            !point.value(QLatin1String("y")).isDouble())
            fail(QStringLiteral("points_json holds a point without numbers x and y"));
        points.append(QPointF(point.value(QLatin1String("x")).toDouble(),
                              point.value(QLatin1String("y")).toDouble()));
    }
    return points;
}
}  // namespace

QString annotationToolName(AnnotationTool tool)
{
    const AnnotationToolInfo *info = annotationToolInfo(tool);
    // A tool outside the table gives an empty name.
    return info ? QLatin1String(info->name) : QString();
}

QString annotationToolText(AnnotationTool tool)
{
    return QStringLiteral("AnnotationTool.") + annotationToolName(tool);
}

std::optional<AnnotationTool> annotationToolAt(qint64 position)
{
    // Position 9 gives select; 10 or -1 gives none.
    if (position < 0 || position >= annotationToolCount) return std::nullopt;
    return AnnotationTool(position);
}

AnnotationFormatError::AnnotationFormatError(const QString &what)
    : std::runtime_error(what.toStdString())
{
}

AnnotationColor AnnotationData::color() const
{
    // Alpha is the top byte: 0xFF000000 gives alpha 1 and red, green and blue 0.
    return {((colorValue >> 24) & 0xFF) / 255.0, ((colorValue >> 16) & 0xFF) / 255.0,
            ((colorValue >> 8) & 0xFF) / 255.0, (colorValue & 0xFF) / 255.0};
}

AnnotationRow AnnotationData::toMap() const
{
    // Only what fromMap reads back is written: one bad value must not make
    // the whole image's annotations unreadable.
    if (!std::isfinite(strokeWidth)) fail(QStringLiteral("stroke width is not a finite number"));
    if (!std::isfinite(fontSize)) fail(QStringLiteral("font size is not a finite number"));
    if (!createdAt.isValid()) fail(QStringLiteral("creation time is not a valid time"));
    // Written in the form decodePoints reads: a compact array of objects with numbers x and y.
    QJsonArray pointArray;
    for (const QPointF &p : points) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y())) fail(QStringLiteral("a point is not a finite number"));
        pointArray.append(QJsonObject{{QStringLiteral("x"), p.x()}, {QStringLiteral("y"), p.y()}});
    }
    const QString pointsJson =
        QString::fromUtf8(QJsonDocument(pointArray).toJson(QJsonDocument::Compact));

    // Columns in stored order. The tool is written as its position in the enum, so reordering
    // AnnotationTool would change what every stored row means.
    return {
        {QStringLiteral("sop_instance_uid"), sopInstanceUid},
        {QStringLiteral("study_instance_uid"), optionalText(studyInstanceUid)},
        {QStringLiteral("tool"), qint64(tool)},
        {QStringLiteral("color_value"), qint64(colorValue)},
        {QStringLiteral("stroke_width"), strokeWidth},
        {QStringLiteral("points_json"), pointsJson},
        {QStringLiteral("text"), optionalText(text)},
        {QStringLiteral("font_size"), fontSize},
        {QStringLiteral("mpr_plane"), optionalWhole(mprPlane)},
        {QStringLiteral("mpr_slice_index"), optionalWhole(mprSliceIndex)},
        {QStringLiteral("created_at"), annotationTimeText(createdAt)},
        {QStringLiteral("updated_at"), annotationTimeText(QDateTime::currentDateTime())},
    };
}

AnnotationData AnnotationData::fromMap(const QVariantMap &row)
{
    AnnotationData a;
    const QVariant uid = row.value(QStringLiteral("sop_instance_uid"));
    if (uid.typeId() != QMetaType::QString) fail(QStringLiteral("column sop_instance_uid is not text"));
    a.sopInstanceUid = uid.toString();
    a.studyInstanceUid = optionalTextColumn(row, "study_instance_uid");

    const qint64 toolPosition = wholeColumn(row, "tool");
    const auto tool = annotationToolAt(toolPosition);
    // A whole number outside 0..9, such as 10, passes wholeColumn but fails annotationToolAt, and
    // so it throws here.
    if (!tool) fail(QStringLiteral("tool %1 is not a known tool").arg(toolPosition));
    a.tool = *tool;

    // Colours are unsigned; a value written as a signed 32-bit one reads the same.
    a.colorValue = quint32(wholeColumn(row, "color_value"));

    const QVariant stroke = row.value(QStringLiteral("stroke_width"));
    // isNumber takes whole and double values, so a width stored as 2 reads as 2.0.
    if (!isNumber(stroke)) fail(QStringLiteral("column stroke_width is not a number"));
    a.strokeWidth = stroke.toDouble();

    a.points = decodePoints(row.value(QStringLiteral("points_json")));
    a.text = optionalTextColumn(row, "text");

    const QVariant font = row.value(QStringLiteral("font_size"));
    // A missing or null font size falls back to 16, the struct's default; a value of any other
    // kind throws.
    if (font.isNull())
        a.fontSize = 16;
    else if (isNumber(font))
        a.fontSize = font.toDouble();
    else
        fail(QStringLiteral("column font_size is not a number"));

    a.mprPlane = optionalWholeColumn(row, "mpr_plane");
    a.mprSliceIndex = optionalWholeColumn(row, "mpr_slice_index");
    // created_at must be present: a missing column is not text and throws.
    a.createdAt = timeColumn(row, "created_at");

    // Read to reject a broken row, but not kept: a save always writes its own.
    optionalWholeColumn(row, "id");
    timeColumn(row, "updated_at");
    return a;
}

// For study 1.2.3, plane 0 and slice 5 the key is mpr:1.2.3:0:5.
QString AnnotationData::mprKey(const QString &studyInstanceUid, int plane, int sliceIndex)
{
    // Joined, not arg()-chained: a "%" in the UID must not take the plane's place.
    return QStringLiteral("mpr:") + studyInstanceUid + QLatin1Char(':') + QString::number(plane) +
           QLatin1Char(':') + QString::number(sliceIndex);
}

// Converted to local time first, so a time that was read with a zone is written without one.
QString annotationTimeText(const QDateTime &time)
{
    // QDateTime keeps milliseconds only, so the six-digit form never arises here.
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

std::optional<QDateTime> parseAnnotationTime(const QString &text)
{
    // Groups 1 to 3 hold the date, 4 to 6 the hour, minute and optional second, 7 the fraction and
    // 8 the zone. The time part and the zone are each optional, so a bare date reads as midnight.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?)?)"
        R"((Z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const auto m = pattern.match(text.trimmed());
    if (!m.hasMatch()) return std::nullopt;

    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    int ms = 0;
    // The fraction is padded and cut to milliseconds: "5" gives 500 and "123456" gives 123. Digits
    // past the third are dropped, not rounded.
    if (m.hasCaptured(7)) ms = (m.captured(7) + QStringLiteral("00")).left(3).toInt();
    const QTime time(m.hasCaptured(4) ? m.captured(4).toInt() : 0,
                     m.hasCaptured(5) ? m.captured(5).toInt() : 0,
                     m.hasCaptured(6) ? m.captured(6).toInt() : 0, ms);
    // Out-of-range fields, such as month 13 or hour 25, make the date or the time invalid.
    if (!date.isValid() || !time.isValid()) return std::nullopt;

    if (!m.hasCaptured(8)) {
        // A local time in a daylight-saving gap does not exist.
        const QDateTime local(date, time, Qt::LocalTime);
        if (!local.isValid()) return std::nullopt;
        return local;
    }

    const QString zone = m.captured(8);
    int offsetSeconds = 0;
    if (zone != QLatin1String("Z")) {
        // Example: "+05:30" gives digits "0530", so 5·3600 + 30·60 = 19800 seconds; "-08" gives
        // 8·3600 and then the sign, so -28800.
        const QString digits = QString(zone.mid(1)).remove(QLatin1Char(':'));
        offsetSeconds = digits.left(2).toInt() * 3600 + digits.mid(2).toInt() * 60;
        if (zone.startsWith(QLatin1Char('-'))) offsetSeconds = -offsetSeconds;
    }
    // The fixed offset places the instant, which is then returned as local time.
    return QDateTime(date, time, QTimeZone(offsetSeconds)).toLocalTime();
}
