/*
 * Reads the annotation JSON of presentation states into drawn marks, writes marks back as
 * annotation JSON, and chooses which presentation state of an image to show. The private readers
 * take a missing or null key as its fallback but throw GspsFormatError for a value of the wrong
 * kind. GspsScan::add relies on that: it catches the error and skips the whole file.
 * GspsAnswerCache is one shared instance that keeps file and folder answers keyed by path, and
 * they are valid only while sizes and modification times still match.
 */
#include "pages/dicom_viewer/persistence/gsps_logic.h"

#include "models/annotation_tools.h"

#include <QDebug>
#include <QJsonDocument>

#include <cmath>

namespace GspsLogic {

namespace {

// Once full, a cache map is emptied as a whole; nothing is evicted one entry at a time.
constexpr qsizetype cacheLimit = 20000;
constexpr qsizetype folderLimit = 64;

bool isDigits(QStringView text)
{
    // An empty part is not a number, so a date such as "2024" padded with nothing fails here
    // rather than reading as zero.
    if (text.isEmpty()) return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

bool isHexDigits(QStringView text)
{
    // Empty is rejected, so a colour of "#" alone turns into "" after the sign is removed and
    // falls back to yellow.
    if (text.isEmpty()) return false;
    for (const QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
              (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    return true;
}

bool absent(const QJsonValue &value)
{
    // Treats a missing key and a JSON null alike, so the callers return their fallback for both.
    return value.isUndefined() || value.isNull();
}

QString textOf(const QJsonObject &object, const QString &key, const QString &fallback)
{
    const QJsonValue value = object.value(key);
    if (absent(value)) return fallback;
    // The throw propagates out of gspsAnnotationsToDrawnPaths and GspsScan::add, which makes the
    // whole presentation state count as malformed.
    if (!value.isString()) throw GspsFormatError(key + QStringLiteral(" is not a text"));
    return value.toString();
}

double numberOf(const QJsonObject &object, const QString &key, double fallback)
{
    const QJsonValue value = object.value(key);
    if (absent(value)) return fallback;
    if (!value.isDouble()) throw GspsFormatError(key + QStringLiteral(" is not a number"));
    return value.toDouble();
}

QJsonArray listOf(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (absent(value)) return {};
    if (!value.isArray()) throw GspsFormatError(key + QStringLiteral(" is not a list"));
    return value.toArray();
}

double coordinate(const QJsonValue &value, const QString &key)
{
    if (!value.isDouble()) throw GspsFormatError(key + QStringLiteral(" holds a coordinate that is not a number"));
    return value.toDouble();
}

// Only a whole number from 0 up to annotationToolCount - 1 names a tool: 2.5, -1 or a string give
// none, and the caller then falls back to the graphic's form.
std::optional<AnnotationTool> toolIndexOf(const QJsonValue &value)
{
    if (!value.isDouble()) return std::nullopt;
    const double v = value.toDouble();
    if (v != std::floor(v) || v < 0 || v >= annotationToolCount) return std::nullopt;
    return annotationToolAt(qint64(v));
}

// A JSON value written without the brackets of the array that carried it.
QString jsonValueText(const QJsonValue &value)
{
    // QJsonDocument serialises only arrays and objects, so the scalar is wrapped in an array and
    // the brackets are cut off afterwards: 2 becomes "[2]" and then "2", and a string comes out
    // quoted and escaped.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

}  // namespace

GspsFormatError::GspsFormatError(const QString &what) : std::runtime_error(what.toStdString()) {}

quint32 parseGspsColor(const QString &text)
{
    if (text.isEmpty()) return fallbackColor;
    QString hex = text;
    // Only the first '#' is removed, and it can be anywhere in the text.
    const qsizetype sign = hex.indexOf(QLatin1Char('#'));
    if (sign >= 0) hex.remove(sign, 1);
    // Six digits become opaque: "#03A9F4" becomes "FF03A9F4", which is 0xFF03A9F4.
    if (hex.size() == 6) hex.prepend(QStringLiteral("FF"));
    // At most 64 bits, as a number; the colour is its lower 32.
    if (!isHexDigits(hex) || hex.size() > 16) return fallbackColor;
    bool ok = false;
    const quint64 v = hex.toULongLong(&ok, 16);
    if (!ok) return fallbackColor;
    // Longer input keeps only its last eight digits, so "1122334455667788" gives 0x55667788.
    return quint32(v & 0xFFFFFFFFu);
}

quint32 parseGspsColor(const QJsonValue &value)
{
    if (absent(value)) return fallbackColor;
    if (!value.isString()) throw GspsFormatError(QStringLiteral("color is not a text"));
    return parseGspsColor(value.toString());
}

std::optional<QDateTime> parseDicomDateTime(const QString &date, const QString &time)
{
    // Only the first eight characters are read, as year, month and day; anything after them is
    // ignored.
    if (date.size() <= 7) return std::nullopt;
    const QStringView d(date);
    if (!isDigits(d.mid(0, 4)) || !isDigits(d.mid(4, 2)) || !isDigits(d.mid(6, 2))) return std::nullopt;
    int hour = 0, minute = 0, second = 0;
    // A time shorter than six characters is not checked and stays midnight.
    if (time.size() >= 6) {
        const QStringView t(time);
        if (!isDigits(t.mid(0, 2)) || !isDigits(t.mid(2, 2)) || !isDigits(t.mid(4, 2))) return std::nullopt;
        hour = t.mid(0, 2).toInt();
        minute = t.mid(2, 2).toInt();
        second = t.mid(4, 2).toInt();
    }
    const QDate day(d.mid(0, 4).toInt(), d.mid(4, 2).toInt(), d.mid(6, 2).toInt());
    const QTime clock(hour, minute, second);
    // QDate and QTime reject impossible values, such as month 13 or hour 24, that passed the digit
    // checks.
    if (!day.isValid() || !clock.isValid()) return std::nullopt;
    const QDateTime result(day, clock, Qt::LocalTime);
    if (!result.isValid()) return std::nullopt;
    return result;
}

DrawnPathList gspsAnnotationsToDrawnPaths(const QJsonArray &items)
{
    DrawnPathList out;
    for (const QJsonValue &entry : items) {
        if (!entry.isObject()) throw GspsFormatError(QStringLiteral("an annotation is not an object"));
        const QJsonObject item = entry.toObject();
        // Colour, stroke and font are read for every item before its type is looked at, so a
        // colour that is not text throws even for an item that is skipped later.
        const QString type = textOf(item, QStringLiteral("type"), QString());
        const quint32 color = parseGspsColor(item.value(QStringLiteral("color")));
        const double stroke = numberOf(item, QStringLiteral("strokeWidth"), 2);
        const double font = numberOf(item, QStringLiteral("fontSize"), 16);
        if (type == QLatin1String("TEXT")) {
            const QJsonArray anchor = listOf(item, QStringLiteral("anchor"));
            // The anchor may hold more than two values; only the first two are read as x and y.
            if (anchor.size() < 2) continue;
            DrawnPathPtr text = makeDrawnPath(AnnotationTool::text, color, stroke,
                                              textOf(item, QStringLiteral("text"), QString()), font);
            text->points << QPointF(coordinate(anchor.at(0), QStringLiteral("anchor")),
                                    coordinate(anchor.at(1), QStringLiteral("anchor")));
            out << text;
            continue;
        }
        QList<QPointF> points;
        for (const QJsonValue &p : listOf(item, QStringLiteral("points"))) {
            // A bad point throws instead of skipping its item, which discards the whole
            // presentation state.
            if (!p.isArray()) throw GspsFormatError(QStringLiteral("points holds a point that is not a list"));
            const QJsonArray xy = p.toArray();
            if (xy.size() < 2) throw GspsFormatError(QStringLiteral("points holds a point without x and y"));
            points << QPointF(coordinate(xy.at(0), QStringLiteral("points")), coordinate(xy.at(1), QStringLiteral("points")));
        }
        // One point is not enough for any outline, so such an item is dropped without an error.
        if (points.size() < 2) continue;
        // Our own items name their tool; another program's objects are read by their form.
        const AnnotationTool tool = toolIndexOf(item.value(QStringLiteral("tool")))
                                        .value_or(annotationToolOfGraphic(type, points));
        DrawnPathPtr path = makeDrawnPath(tool, color, stroke);
        // The stored points are derived from the outline for the chosen tool, not copied from it.
        path->points = annotationToolPointsOfOutline(tool, points);
        out << path;
    }
    return out;
}

QString debugTime(const std::optional<QDateTime> &time)
{
    return time ? time->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) : QStringLiteral("null");
}

void GspsScan::add(const QString &json)
{
    // The malformed-JSON case returns before the try block, so it never throws.
    const std::optional<QJsonObject> object = jsonObject(json);
    if (!object) {
        qDebug().noquote() << QStringLiteral("[GSPS-scan]   skipping malformed GSPS: not a JSON object");
        return;
    }
    try {
        const QString ref = textOf(*object, QStringLiteral("referencedSOPInstanceUID"), QString());
        const bool match = ref == m_sop;
        qDebug().noquote() << QStringLiteral("[GSPS-scan]   GSPS refs SOP=") + ref + QStringLiteral(", want=") + m_sop +
                                  QStringLiteral(", match=") + (match ? QStringLiteral("true") : QStringLiteral("false"));
        // A presentation state of another image leaves the current choice untouched.
        if (!match) return;
        const std::optional<QDateTime> t =
            parseDicomDateTime(textOf(*object, QStringLiteral("creationDate"), QString()),
                               textOf(*object, QStringLiteral("creationTime"), QString()));
        qDebug().noquote() << QStringLiteral("[GSPS-scan]   gspsTime=") + debugTime(t) + QStringLiteral(", bestSoFar=") +
                                  debugTime(m_createdAt);
        // Skips a file only when both times are known and the new one is strictly older. An
        // undated file, or one with an equal time, replaces the choice, and once an undated one is
        // taken every later matching file wins.
        if (m_createdAt && t && *t < *m_createdAt) {
            qDebug().noquote() << QStringLiteral("[GSPS-scan]   skipping older GSPS");
            return;
        }
        const QJsonArray items = listOf(*object, QStringLiteral("annotations"));
        // The marks are converted before any member is assigned, so a GspsFormatError thrown here
        // leaves the earlier choice intact.
        DrawnPathList paths = gspsAnnotationsToDrawnPaths(items);
        qDebug().noquote() << QStringLiteral("[GSPS-scan]   found %1 annotations (using this one)").arg(items.size());
        m_paths = std::move(paths);
        m_createdAt = t;
    } catch (const GspsFormatError &error) {
        qDebug().noquote() << QStringLiteral("[GSPS-scan]   skipping malformed GSPS: ") + QString::fromUtf8(error.what());
    }
}

std::optional<QString> decideSource(qsizetype localCount, qsizetype gspsCount)
{
    // A presentation state with marks is preferred even when local marks exist.
    if (gspsCount > 0) return QStringLiteral("gsps");
    if (localCount > 0) return QStringLiteral("local");
    return std::nullopt;
}

BannerTexts bannerTexts(const QString &source, const std::optional<QDateTime> &time)
{
    BannerTexts out;
    // Any source other than "gsps" gets the local texts and colour.
    const bool gsps = source == QLatin1String("gsps");
    out.label = gsps ? QStringLiteral("PACS annotations") : QStringLiteral("Local annotations");
    if (time) out.label += QStringLiteral(" (") + time->toString(QStringLiteral("yyyy-MM-dd HH:mm")) + QLatin1Char(')');
    out.switchText = gsps ? QStringLiteral("Show Local") : QStringLiteral("Show PACS");
    out.menuText = gsps ? QStringLiteral("Replace local with PACS") : QStringLiteral("Re-upload to PACS");
    out.menuValue = gsps ? QStringLiteral("overwrite_local") : QStringLiteral("overwrite_gsps");
    out.color = gsps ? gspsColor : localColor;
    return out;
}

QString annotationsJson(const DrawnPathList &paths)
{
    QStringList items;
    for (const DrawnPathPtr &path : paths) {
        if (!path) continue;
        QJsonArray points;
        for (const QPointF &p : path->points) points.append(QJsonArray{p.x(), p.y()});
        // The object is built as text because QJsonObject would sort its keys, and the key order
        // is fixed here. The single .arg fills %1, the colour fills %2 as eight zero-padded
        // lower-case hex digits (0xFF03A9F4 gives "#ff03a9f4"), and the last .arg fills %3 to %5.
        QString item = QStringLiteral("{\"tool\":%1,\"color\":\"#%2\",\"strokeWidth\":%3,\"fontSize\":%4,\"points\":%5")
                           .arg(int(path->tool))
                           .arg(path->color, 8, 16, QLatin1Char('0'))
                           .arg(jsonValueText(path->strokeWidth), jsonValueText(path->fontSize),
                                QString::fromUtf8(QJsonDocument(points).toJson(QJsonDocument::Compact)));
        // The text goes through jsonValueText so that quotes and control characters are escaped.
        if (path->text) item += QStringLiteral(",\"text\":") + jsonValueText(*path->text);
        items << item + QLatin1Char('}');
    }
    return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
}

std::optional<QJsonObject> jsonObject(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

GspsAnswerCache &GspsAnswerCache::instance()
{
    // A function-local static is created once, on first call, and the language makes that creation
    // thread-safe.
    static GspsAnswerCache cache;
    return cache;
}

std::optional<std::optional<QString>> GspsAnswerCache::find(const QString &path, qint64 size, qint64 modifiedMs) const
{
    const auto it = m_entries.constFind(path);
    // A changed size or modification time counts as a miss, so an edited file is parsed again.
    if (it == m_entries.constEnd() || it->size != size || it->modifiedMs != modifiedMs) return std::nullopt;
    return it->answer;
}

void GspsAnswerCache::insert(const QString &path, qint64 size, qint64 modifiedMs, std::optional<QString> answer)
{
    // Bounded: a long session through many folders starts afresh.
    if (m_entries.size() >= cacheLimit && !m_entries.contains(path)) m_entries.clear();
    m_entries.insert(path, Entry{size, modifiedMs, std::move(answer)});
}

std::optional<GspsAnswerCache::FolderStates> GspsAnswerCache::findFolder(const QString &folder,
                                                                         const Listing &listing) const
{
    const auto it = m_folders.constFind(folder);
    // QList equality compares every file in order, so a reordered, added or touched file makes the
    // folder miss.
    if (it == m_folders.constEnd() || it->listing != listing) return std::nullopt;
    return it->states;
}

void GspsAnswerCache::insertFolder(const QString &folder, Listing listing, FolderStates states)
{
    // This follows the same rule as insert, with the smaller folder limit.
    if (m_folders.size() >= folderLimit && !m_folders.contains(folder)) m_folders.clear();
    m_folders.insert(folder, Folder{std::move(listing), std::move(states)});
}

}  // namespace GspsLogic
