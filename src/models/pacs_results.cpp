/*
 * Reads the plug-in's upload and retrieve replies into plain values. UploadResult::from sorts
 * `success` by its variant type into a Kind with the matching value, and keeps the UIDs and
 * warning only when they are text and the error in Qt's text form. Each caller's rule
 * (storedForRun, storedForImport, failedForNewPatient) then judges that one sorted value.
 * ReceivedFiles gathers the paths a C-GET or C-MOVE brought through one shared loop.
 */
#include "models/pacs_results.h"

#include "models/dicom_values.h"

using GalleryFormat::textOf;

namespace {
int typeOf(const QVariant &v)
{
    // An invalid variant, which is what a missing key gives, has no meta type, so it is reported
    // as UnknownType here.
    return v.isValid() ? v.metaType().id() : QMetaType::UnknownType;
}

bool isNone(const QVariant &v)
{
    return typeOf(v) == QMetaType::UnknownType || typeOf(v) == QMetaType::Nullptr;
}

QString nonEmptyText(const QVariantMap &reply, const QString &key)
{
    const QVariant v = reply.value(key);
    // Only a real QString counts; a number, bytes or a missing key under the key all give empty
    // text.
    return typeOf(v) == QMetaType::QString ? v.toString() : QString();
}

// What a value without a text form is, named as the channel names its kinds.
QString kindWithoutText(const QVariant &v)
{
    switch (typeOf(v)) {
    case QMetaType::QByteArray: return QStringLiteral("bytes");
    case QMetaType::QVariantList: return QStringLiteral("list");
    case QMetaType::QVariantMap: return QStringLiteral("map");
    // Any other kind falls back to Qt's own type name.
    default: return QString::fromLatin1(v.typeName());
    }
}
}  // namespace

UploadResult UploadResult::from(const QVariantMap &reply)
{
    UploadResult r;
    const auto success = reply.constFind(QStringLiteral("success"));
    if (success != reply.constEnd()) {
        const QVariant &s = *success;
        switch (typeOf(s)) {
        // A key that is present but holds nothing is None, kept apart from Absent: storedForRun
        // then looks at the SOP UID only for Absent.
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            r.successKind = Kind::None;
            break;
        case QMetaType::Bool:
            r.successKind = Kind::Flag;
            r.successFlag = s.toBool();
            break;
        // Only a 64-bit integer is Whole; an integer of another width lands in Other.
        case QMetaType::LongLong:
            r.successKind = Kind::Whole;
            r.successWhole = s.toLongLong();
            break;
        case QMetaType::Double:
            r.successKind = Kind::Real;
            r.successReal = s.toDouble();
            break;
        default:
            r.successKind = Kind::Other;
        }
    }
    r.sopInstanceUid = nonEmptyText(reply, QStringLiteral("sopInstanceUID"));
    r.studyInstanceUid = nonEmptyText(reply, QStringLiteral("studyInstanceUID"));
    r.seriesInstanceUid = nonEmptyText(reply, QStringLiteral("seriesInstanceUID"));
    const QVariant error = reply.value(QStringLiteral("error"));
    if (!isNone(error)) {
        r.error = error.toString();
        // Texts, numbers and flags keep their text form. Only a value whose text form is empty and
        // that is not itself a string gets a kind name: a list error gives "list", while an empty
        // error string stays empty with no kind.
        if (r.error->isEmpty() && typeOf(error) != QMetaType::QString) r.errorKind = kindWithoutText(error);
    }
    r.warning = nonEmptyText(reply, QStringLiteral("warning"));
    return r;
}

bool UploadResult::storedForRun() const
{
    switch (successKind) {
    case Kind::Absent: return !sopInstanceUid.isEmpty();
    case Kind::Flag: return successFlag;
    // Whole 1 and Real 1.0 count as stored; 2 or 0.5 do not.
    case Kind::Whole: return successWhole == 1;
    case Kind::Real: return successReal == 1.0;
    default: return false;
    }
}

bool UploadResult::storedForImport() const
{
    return successKind == Kind::Whole && successWhole == 1;
}

bool UploadResult::failedForNewPatient() const
{
    switch (successKind) {
    case Kind::Absent:
    case Kind::None: return false;
    case Kind::Flag: return !successFlag;
    case Kind::Whole: return successWhole != 1;
    // Real and Other land here, so a success of 1.0 or the text "1" counts as failed on this page,
    // though storedForRun accepts 1.0.
    default: return true;
    }
}

QString UploadResult::errorText() const
{
    return error.value_or(QStringLiteral("Unknown error"));
}

QString UploadResult::errorTextOrKind() const
{
    // For a list error, errorText gives empty text because the optional holds "", while this gives
    // "list".
    return errorKind.isEmpty() ? errorText() : errorKind;
}

namespace ReceivedFiles {

namespace {
QStringList pathsOf(const QList<QVariantMap> &entries, bool withLocalPath)
{
    QStringList paths;
    for (const QVariantMap &entry : entries) {
        QString path = textOf(entry, QStringLiteral("filePath"));
        // localPath is read only for C-GET rows, and only when filePath is empty.
        if (path.isEmpty() && withLocalPath) path = textOf(entry, QStringLiteral("localPath"));
        if (!path.isEmpty()) paths << path;
    }
    return paths;
}
}  // namespace

QStringList ofGet(const QList<QVariantMap> &rows)
{
    return pathsOf(rows, true);
}

QStringList ofMove(const QVariantMap &reply)
{
    QList<QVariantMap> entries;
    // A missing or non-list `instances` gives no entries; an entry that is not a map becomes an
    // empty map and is then dropped for having no path.
    for (const QVariant &entry : reply.value(QStringLiteral("instances")).toList()) entries << entry.toMap();
    return pathsOf(entries, false);
}

}  // namespace ReceivedFiles
