/*
 * Turns annotation marks attached to a picture, from a JSON sidecar named after it or from an
 * APP15 segment in its JPEG header, into AnnotationData for one SOP instance and stores them.
 * importFor runs readFor on a worker thread, then saves only when the store holds no annotations
 * for that instance yet. readFor takes the payload from _readPayload, with the sidecar tried first
 * and then the segment found by _parseSegment, and measures the picture as seen through
 * ImageOrientation. toAnnotations maps each mark's fractional points onto that size and scales
 * stroke and font by _strokeScale. A mark that fails to parse is dropped on its own; a missing or
 * unreadable payload yields no annotations.
 */
#include "services/orvanta_annotations.h"

#include "models/annotation_tools.h"
#include "services/annotation_storage_service.h"
#include "services/image_orientation.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {
// Used when a mark's color is missing or not a number.
constexpr quint32 defaultColor = 0xFFFF3B30u;
constexpr double defaultStroke = 2;
constexpr double defaultFont = 24;

void log(const QString &line) { qDebug().noquote() << line; }

// A colour number as the 32-bit ARGB value: a fraction dropped, the low 32 bits kept.
quint32 colorFrom(const QJsonValue &value)
{
    // Example: 1.9 truncates to 1; -1 keeps the low 32 bits, 0xFFFFFFFF; 4294967301 keeps 5.
    if (!value.isDouble()) return defaultColor;
    const double number = std::trunc(value.toDouble());
    constexpr double limit = 9.2e18;  // inside qint64, whose low bits are what a whole number keeps
    return quint32(qint64(std::clamp(number, -limit, limit)));
}

double numberOr(const QJsonValue &value, double fallback)
{
    // Anything but a JSON number, including a numeric string, falls back.
    return value.isDouble() ? value.toDouble() : fallback;
}

struct OrvantaMark {
    AnnotationTool tool;
    QList<QPointF> points;  // in seen-picture pixels
    quint32 colorValue;
    double strokeWidth;
    std::optional<QString> text;
    double fontSize;
};

// Returns none when the tool name is unknown, points is not an array, or annotationToolPoints
// rejects the points.
std::optional<OrvantaMark> parseMark(const QJsonObject &mark, QSizeF seenSize, double scale)
{
    const QJsonValue toolName = mark.value(QLatin1String("tool"));
    const auto tool = toolName.isString() ? annotationToolOfSiblingName(toolName.toString()) : std::nullopt;
    if (!tool) return std::nullopt;
    const QJsonValue pointsValue = mark.value(QLatin1String("points"));
    if (!pointsValue.isArray()) return std::nullopt;

    QList<QPointF> fractions;
    for (const QJsonValue &item : pointsValue.toArray()) {
        const QJsonArray pair = item.toArray();
        // Items that are not pairs of numbers are skipped, not fatal; toArray on a non-array just
        // gives an empty array.
        if (!item.isArray() || pair.size() < 2 || !pair.at(0).isDouble() || !pair.at(1).isDouble()) continue;
        // Fractions are clamped to 0..1, so a point never lands outside the seen picture.
        fractions.append(QPointF(std::clamp(pair.at(0).toDouble(), 0.0, 1.0),
                                 std::clamp(pair.at(1).toDouble(), 0.0, 1.0)));
    }
    const auto kept = annotationToolPoints(*tool, fractions);
    if (!kept) return std::nullopt;

    OrvantaMark parsed;
    parsed.tool = *tool;
    // Example: (0.5, 0.25) on an 800 by 600 seen picture gives (400, 150).
    for (const QPointF &p : *kept)
        parsed.points.append(QPointF(p.x() * seenSize.width(), p.y() * seenSize.height()));
    parsed.colorValue = colorFrom(mark.value(QLatin1String("color")));
    // Example: stroke 2 with scale 0.25 gives 0.5, which is clamped up to 1.
    parsed.strokeWidth =
        std::clamp(numberOr(mark.value(QLatin1String("stroke")), defaultStroke) * scale, 1.0, 48.0);
    const QJsonValue text = mark.value(QLatin1String("text"));
    if (text.isString()) parsed.text = text.toString();
    parsed.fontSize =
        std::clamp(numberOr(mark.value(QLatin1String("font")), defaultFont) * scale, 6.0, 256.0);
    return parsed;
}

// The payload of one APP15 segment whose data runs from start to end.
std::optional<QJsonObject> segmentPayload(const QByteArray &bytes, qsizetype start, qsizetype end)
{
    const qsizetype n = bytes.size();
    // Both bounds are needed: end comes from the segment length and start + 7 must also lie inside
    // the buffer.
    if (!(start + 7 < end && start + 7 < n)) return std::nullopt;
    if (std::memcmp(bytes.constData() + start, "Orvanta", 7) != 0 || bytes.at(start + 7) != 0)
        return std::nullopt;
    // Malformed UTF-8 is replaced, not refused.
    const QString text = QString::fromUtf8(bytes.constData() + start + 8, end - (start + 8));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        log(QStringLiteral("orvanta: unreadable embedded annotations: ") + error.errorString());
        return std::nullopt;
    }
    // Valid JSON that is not an object, such as an array, is ignored without a log line.
    if (!doc.isObject()) return std::nullopt;
    return doc.object();
}

// The worker catches its own exceptions and passes the message back as text, to be rethrown on the
// coroutine side.
struct ReadResult {
    QList<AnnotationData> annotations;
    QString error;
};
}  // namespace

bool OrvantaAnnotations::isSidecar(const QString &path)
{
    return path.endsWith(QLatin1String(".orvanta.json"));
}

QString OrvantaAnnotations::sidecarPathFor(const QString &picturePath)
{
    return picturePath + QStringLiteral(".orvanta.json");
}

QCoro::Task<int> OrvantaAnnotations::importFor(QString path, QString sopInstanceUid,
                                                std::optional<QString> studyInstanceUid,
                                                AnnotationStorageService *store)
{
    // Without a SOP Instance UID there is nothing to attach marks to, so nothing is read.
    if (sopInstanceUid.isEmpty()) co_return 0;
    if (!store) store = &AnnotationStorageService::instance();

    QString error;
    try {
        // The picture is read whole to measure it: keep that off the UI thread.
        auto reading = QtConcurrent::run([path, sopInstanceUid, studyInstanceUid]() {
            ReadResult result;
            try {
                result.annotations = readFor(path, sopInstanceUid, studyInstanceUid);
            } catch (const std::exception &e) {
                result.error = QString::fromUtf8(e.what());
            }
            return result;
        });
        const ReadResult read = co_await reading;
        // Rethrown so that every failure ends in the single catch below and is logged the same
        // way.
        if (!read.error.isEmpty()) throw std::runtime_error(read.error.toStdString());
        if (read.annotations.isEmpty()) co_return 0;

        auto checking = store->hasAnnotations(sopInstanceUid);
        // Awaited into a local: GCC 12 breaks a co_await inside a condition.
        const bool alreadyAnnotated = co_await std::move(checking);
        // Existing annotations always win: an import never merges with or replaces them.
        if (alreadyAnnotated) {
            log(QStringLiteral("orvanta: ") + sopInstanceUid +
                QStringLiteral(" already has annotations; keeping them"));
            co_return 0;
        }
        auto saving = store->saveAnnotations(sopInstanceUid, read.annotations);
        co_await std::move(saving);
        const int count = int(read.annotations.size());
        log(QStringLiteral("orvanta: imported ") + QString::number(count) +
            QStringLiteral(" annotation(s) for ") + sopInstanceUid);
        co_return count;
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    log(QStringLiteral("orvanta: could not import annotations: ") + error);
    co_return 0;
}

QList<AnnotationData> OrvantaAnnotations::readFor(const QString &path, const QString &sopInstanceUid,
                                                  const std::optional<QString> &studyInstanceUid)
{
    const auto payload = _readPayload(path);
    if (!payload) return {};
    // Points are scaled to the picture as the user sees it, so orientations 5 to 8 swap width and
    // height.
    const auto seen = ImageOrientation::seenSizeOfFile(path);
    if (!seen) return {};
    return toAnnotations(*payload, *seen, sopInstanceUid, studyInstanceUid);
}

QList<AnnotationData> OrvantaAnnotations::toAnnotations(const QJsonObject &payload, QSizeF seenSize,
                                                        const QString &sopInstanceUid,
                                                        const std::optional<QString> &studyInstanceUid)
{
    const QJsonValue marks = payload.value(QLatin1String("marks"));
    // The negated comparisons also reject NaN sizes.
    if (!marks.isArray() || !(seenSize.width() > 0) || !(seenSize.height() > 0)) return {};
    const double scale = _strokeScale(payload, seenSize.width());

    QList<AnnotationData> annotations;
    for (const QJsonValue &item : marks.toArray()) {
        if (!item.isObject()) continue;
        const auto mark = parseMark(item.toObject(), seenSize, scale);
        if (!mark) continue;
        annotations.append(AnnotationData{
            .sopInstanceUid = sopInstanceUid,
            .studyInstanceUid = studyInstanceUid,
            .tool = mark->tool,
            .colorValue = mark->colorValue,
            .strokeWidth = mark->strokeWidth,
            .points = mark->points,
            .text = mark->text,
            .fontSize = mark->fontSize,
            .createdAt = QDateTime::currentDateTime(),
            .mprPlane = std::nullopt,
            .mprSliceIndex = std::nullopt,
        });
    }
    return annotations;
}

// Scale from the layer width in the payload to the seen width. Example: seen width 2000 and layer
// [1000, 750] give 2; a missing, short or non-positive layer gives 1.
double OrvantaAnnotations::_strokeScale(const QJsonObject &payload, double seenWidth)
{
    const QJsonValue layer = payload.value(QLatin1String("layer"));
    if (!layer.isArray()) return 1;
    const QJsonArray values = layer.toArray();
    if (values.size() < 2 || !values.at(0).isDouble() || !(values.at(0).toDouble() > 0)) return 1;
    return std::clamp(seenWidth / values.at(0).toDouble(), 0.05, 200.0);
}

// Walks the JPEG segments after the start marker and returns the payload of the first APP15
// segment that carries a readable one.
std::optional<QJsonObject> OrvantaAnnotations::_parseSegment(const QByteArray &bytes)
{
    const qsizetype n = bytes.size();
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    if (n < 4 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
    qsizetype pos = 2;
    // Each segment is 0xFF, a marker byte and a big-endian length that counts its own two bytes.
    // Example: FF E0 00 10 at offset 2 ends at 2 + 2 + 16 = 20.
    while (pos + 4 <= n && data[pos] == 0xFF) {
        const uchar marker = data[pos + 1];
        // The scan stops at start of scan or end of image; marks after image data are never looked
        // for.
        if (marker == 0xDA || marker == 0xD9) break;
        const qsizetype length = qsizetype(data[pos + 2]) << 8 | data[pos + 3];
        // A length under 2, a segment running past the buffer, or a byte other than 0xFF where a
        // marker should be all end the walk.
        if (length < 2) break;
        const qsizetype end = pos + 2 + length;
        if (end > n) break;
        if (marker == 0xEF) {
            // An APP15 segment without the expected signature is stepped over, and the search goes
            // on.
            if (auto payload = segmentPayload(bytes, pos + 4, end)) return payload;
        }
        pos = end;
    }
    return std::nullopt;
}

std::optional<QJsonObject> OrvantaAnnotations::_readPayload(const QString &path)
{
    const QString sidecar = sidecarPathFor(path);
    // A readable sidecar with a marks array wins; any other sidecar falls back to the embedded
    // segment, with a log line only for read or parse errors.
    if (QFileInfo::exists(sidecar)) {
        QFile file(sidecar);
        QString error;
        if (!file.open(QIODevice::ReadOnly)) {
            error = file.errorString();
        } else {
            const QByteArray bytes = file.readAll();
            QJsonParseError parse;
            const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
            if (file.error() != QFileDevice::NoError)
                error = file.errorString();
            else if (parse.error != QJsonParseError::NoError)
                error = parse.errorString();
            else if (doc.isObject() && doc.object().value(QLatin1String("marks")).isArray())
                return doc.object();
        }
        if (!error.isEmpty())
            log(QStringLiteral("orvanta: unreadable sidecar for ") + path + QStringLiteral(": ") + error);
    }
    return _readEmbedded(path);
}

std::optional<QJsonObject> OrvantaAnnotations::_readEmbedded(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log(QStringLiteral("orvanta: could not read ") + path + QStringLiteral(": ") + file.errorString());
        return std::nullopt;
    }
    // Only the first headerBytes are read, so a segment that starts beyond them is not found.
    const QByteArray head = file.read(headerBytes);
    // The error state and text are taken before close so the log line reports the read failure.
    const bool failed = file.error() != QFileDevice::NoError;
    const QString error = file.errorString();
    file.close();
    if (failed) {
        log(QStringLiteral("orvanta: could not read ") + path + QStringLiteral(": ") + error);
        return std::nullopt;
    }
    return _parseSegment(head);
}
