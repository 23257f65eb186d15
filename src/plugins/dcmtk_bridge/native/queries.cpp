/*
 * Builds C-ECHO and C-FIND requests at patient, study and series level and turns each peer answer
 * into a map of trimmed UTF-8 text. Each find fills a DcmDataset with a query level and a match
 * key, then adds empty return keys from one of the RowKey tables through askFor. runFind opens an
 * Association, checks that the model was accepted, and lets FindRows pass each response through an
 * optional `keep` filter and rowOf. The same table names the attributes asked for and the map keys
 * read back. Every failure surfaces as a PluginError with code "network-error".
 */
#include "plugins/dcmtk_bridge/native/queries.h"

#include "plugins/dcmtk_bridge/native/plugin_host.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/diutil.h"

#include <QStringDecoder>

#include <vector>

namespace dcmtk_plugin {

namespace {

// One entry of a row table: `name` becomes the key in the returned QVariantMap and `tag` is the
// attribute both requested from the peer and read back.
struct RowKey {
    const char *name;
    DcmTagKey tag;
};

const std::vector<RowKey> &patientKeys()
{
    // Built once on first call and shared by askFor and rowOf; the order here does not set the
    // order of the row's keys, since QVariantMap sorts them.
    static const std::vector<RowKey> keys{{"patientName", DCM_PatientName},
                                          {"patientId", DCM_PatientID},
                                          {"patientSex", DCM_PatientSex},
                                          {"patientBirthDate", DCM_PatientBirthDate},
                                          {"numberOfPatientRelatedStudies", DCM_NumberOfPatientRelatedStudies}};
    return keys;
}

const std::vector<RowKey> &studyKeys()
{
    static const std::vector<RowKey> keys{{"studyDescription", DCM_StudyDescription},
                                          {"studyDate", DCM_StudyDate},
                                          {"studyTime", DCM_StudyTime},
                                          {"studyInstanceUID", DCM_StudyInstanceUID},
                                          {"accessionNumber", DCM_AccessionNumber},
                                          {"modalitiesInStudy", DCM_ModalitiesInStudy},
                                          {"numberOfStudyRelatedSeries", DCM_NumberOfStudyRelatedSeries},
                                          {"numberOfStudyRelatedInstances", DCM_NumberOfStudyRelatedInstances},
                                          {"referringPhysicianName", DCM_ReferringPhysicianName}};
    return keys;
}

const std::vector<RowKey> &seriesKeys()
{
    static const std::vector<RowKey> keys{{"seriesDescription", DCM_SeriesDescription},
                                          {"modality", DCM_Modality},
                                          {"seriesNumber", DCM_SeriesNumber},
                                          {"seriesInstanceUID", DCM_SeriesInstanceUID},
                                          {"seriesDate", DCM_SeriesDate},
                                          {"numberOfSeriesRelatedInstances", DCM_NumberOfSeriesRelatedInstances},
                                          {"bodyPartExamined", DCM_BodyPartExamined}};
    return keys;
}

// Any code unit above 0x7f counts as non-ASCII, so an empty string is ASCII; for example "Müller"
// fails on the ü (0xfc).
bool isAscii(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() > 0x7f) return false;
    return true;
}

// Query keys go out in UTF-8, announced as such when any is not plain ASCII.
void putKey(DcmDataset &query, const DcmTagKey &tag, const QString &value)
{
    // For a plain ASCII value the UTF-8 bytes are the same as ASCII, so no character set is
    // needed; an empty value inserts an empty element, which a C-FIND peer treats as matching
    // everything.
    query.putAndInsertString(tag, value.toUtf8().constData());
    if (!isAscii(value)) query.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
}

QString decodeValue(const OFString &raw)
{
    // The length is passed explicitly so embedded NUL bytes reach cleanValue, which strips them,
    // instead of cutting the value short.
    const QByteArray bytes(raw.c_str(), qsizetype(raw.length()));
    // A fresh stateless decoder per value, so hasError below reflects only this value's bytes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    // A peer that sent no usable character set: read its bytes as Latin-1 rather than lose them.
    if (utf8.hasError()) return QString::fromLatin1(bytes);
    return text;
}

// Padding goes (spaces and NULs on both sides of each value); all values stay.
QString cleanValue(const QString &value)
{
    // Backslash is the DICOM value delimiter, so each value is trimmed on its own: " A \B\0"
    // becomes "A\B".
    QStringList parts = value.split(QLatin1Char('\\'));
    for (QString &part : parts) {
        // Only spaces and NULs are stripped, not other whitespace, so a value's own tabs or
        // Unicode spaces survive.
        qsizetype begin = 0, end = part.size();
        while (begin < end && (part[begin] == QLatin1Char(' ') || part[begin].isNull())) ++begin;
        while (end > begin && (part[end - 1] == QLatin1Char(' ') || part[end - 1].isNull())) --end;
        part = part.mid(begin, end - begin);
    }
    if (parts.size() > 1 && std::all_of(parts.begin(), parts.end(), [](const QString &p) { return p.isEmpty(); }))
        return {};
    return parts.join(QLatin1Char('\\'));
}

// Changes the dataset it is given: after a successful conversion its values and character set are
// UTF-8.
QVariantMap rowOf(DcmDataset &dataset, const std::vector<RowKey> &keys)
{
    // Best effort: a peer's character set that cannot be converted is read as it is.
    if (dataset.tagExistsWithValue(DCM_SpecificCharacterSet)) dataset.convertToUTF8();
    QVariantMap row;
    for (const RowKey &key : keys) {
        // An absent attribute leaves its key out of the row; one present but empty gives an empty
        // string.
        if (!dataset.tagExists(key.tag)) continue;
        OFString raw;
        // Reads all values joined by backslash; on failure raw stays empty and the row gets an
        // empty string.
        dataset.findAndGetOFStringArray(key.tag, raw);
        row.insert(QString::fromLatin1(key.name), cleanValue(decodeValue(raw)));
    }
    return row;
}

// Does no character-set conversion itself; a caller that compares non-ASCII text converts the
// dataset first.
QString textOf(DcmDataset &dataset, const DcmTagKey &tag)
{
    OFString raw;
    if (dataset.findAndGetOFStringArray(tag, raw).bad()) return {};
    return cleanValue(decodeValue(raw));
}

// Runs one C-FIND and returns the matching datasets' rows; `keep` may drop rows.
QVariantList runFind(const Peer &peer, const TlsConfig &tls, const char *model, DcmDataset &query,
                     const std::vector<RowKey> &keys,
                     const std::function<bool(DcmDataset &)> &keep = {})
{
    // A new association per query; it is opened before any request is sent.
    Association association(peer, tls);
    association.addContext(model, uncompressedTransferSyntaxes());
    association.open();
    // Zero means the peer accepted no presentation context for this model.
    const T_ASC_PresentationContextID presId = association.acceptedContext(model);
    if (presId == 0)
        throw PluginError(QStringLiteral("network-error"),
                          QStringLiteral("%1 does not accept this query").arg(peer.describe()));
    QVariantList rows;
    // Called for each matching response; `keep` sees the raw dataset before rowOf converts it, and
    // `rows` is captured by reference so it fills during run.
    FindRows find(association, [&](DcmDataset &row) {
        if (!keep || keep(row)) rows << rowOf(row, keys);
    });
    const OFCondition cond = find.run(presId, query);
    if (cond.bad()) throwNetError(QStringLiteral("C-FIND"), peer, cond);
    const Uint16 status = find.finalStatus();
    // Besides success, only a cancel status is accepted as a normal end; when capped() reports
    // true, the status is not raised at all.
    if (!find.capped() && status != STATUS_Success &&
        status != STATUS_FIND_Cancel_MatchingTerminatedDueToCancelRequest)
        throw PluginError(QStringLiteral("network-error"),
                          QStringLiteral("C-FIND with %1 failed with status %2").arg(peer.describe(), statusText(status)));
    return rows;
}

// Only tags not already present are added, so a match key put earlier keeps its value; in
// findPatients, PatientName already holds "*text*" and is skipped here.
void askFor(DcmDataset &query, const std::vector<RowKey> &keys)
{
    for (const RowKey &key : keys)
        if (!query.tagExists(key.tag)) query.insertEmptyElement(key.tag);
}

}  // namespace

// Drops backslash, C0 controls (below 0x20), DEL and C1 controls (0x80 to 0x9f), trims, then wraps
// in '*': "  Smi\th " gives "*Smith*". A '*' or '?' typed by the user stays and acts as a
// wildcard.
QString patientNamePattern(const QString &filter)
{
    QString kept;
    for (const QChar c : filter) {
        const char16_t u = c.unicode();
        if (c == QLatin1Char('\\') || u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0)) continue;
        kept += c;
    }
    kept = kept.trimmed();
    if (kept.isEmpty()) return {};
    return QLatin1Char('*') + kept + QLatin1Char('*');
}

// Either returns true or throws; it never returns false.
bool echo(const Peer &peer, const TlsConfig &tls)
{
    Association association(peer, tls);
    association.addContext(UID_VerificationSOPClass, uncompressedTransferSyntaxes());
    association.open();
    const T_ASC_PresentationContextID presId = association.acceptedContext(UID_VerificationSOPClass);
    if (presId == 0)
        throw PluginError(QStringLiteral("network-error"),
                          QStringLiteral("%1 does not accept C-ECHO").arg(peer.describe()));
    Uint16 status = 0;
    const OFCondition cond = association.scu().echo(presId, status);
    if (cond.bad()) {
        // The association is aborted before throwing, so a failed echo does not wait on an orderly
        // release.
        association.abort();
        throwNetError(QStringLiteral("C-ECHO"), peer, cond);
    }
    // Only success is success: any other status means the peer is not fit to use.
    if (status != STATUS_Success)
        throw PluginError(QStringLiteral("network-error"), QStringLiteral("C-ECHO with %1 answered status %2")
                                                               .arg(peer.describe(), statusText(status)));
    return true;
}

// An empty or all-control filter yields an empty PatientName, so the peer returns every patient.
QVariantList findPatients(const Peer &peer, const TlsConfig &tls, const QString &patientNameFilter)
{
    DcmDataset query;
    query.putAndInsertString(DCM_QueryRetrieveLevel, "PATIENT");
    putKey(query, DCM_PatientName, patientNamePattern(patientNameFilter));
    askFor(query, patientKeys());
    return runFind(peer, tls, UID_FINDPatientRootQueryRetrieveInformationModel, query, patientKeys());
}

// The id goes to the peer as given, but the filter compares against its cleaned form.
QVariantList findStudiesForPatient(const Peer &peer, const TlsConfig &tls, const QString &patientId)
{
    DcmDataset query;
    query.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
    putKey(query, DCM_PatientID, patientId);
    askFor(query, studyKeys());
    // The peer may match the id as a pattern ("*", "?"): only the patient asked for stays.
    const QString wanted = cleanValue(patientId);
    // Worked case: an id of "AB*" may bring back "ABC" and "ABD"; both differ from "AB*" and are
    // dropped, so only a row whose id is exactly "AB*" stays.
    return runFind(peer, tls, UID_FINDStudyRootQueryRetrieveInformationModel, query, studyKeys(),
                   [wanted](DcmDataset &row) {
                       // A row that carries no patient id cannot be checked, so it is kept.
                       if (!row.tagExistsWithValue(DCM_PatientID)) return true;
                       // Converting first makes a non-ASCII id from another character set compare
                       // equal to the UTF-8 QString it was asked for.
                       if (row.tagExistsWithValue(DCM_SpecificCharacterSet)) row.convertToUTF8();
                       const QString id = textOf(row, DCM_PatientID);
                       return id.isEmpty() || id == wanted;
                   });
}

QVariantList findSeriesForStudy(const Peer &peer, const TlsConfig &tls, const QString &studyInstanceUID)
{
    // The UID is trimmed before use, and it is sent as Latin-1 without any character set, since a
    // UID holds only digits and dots.
    const QString uid = studyInstanceUID.trimmed();
    // An empty key would match the series of every study.
    if (uid.isEmpty())
        throw PluginError(QStringLiteral("bad-args"), QStringLiteral("studyInstanceUID must not be empty"));
    DcmDataset query;
    query.putAndInsertString(DCM_QueryRetrieveLevel, "SERIES");
    query.putAndInsertString(DCM_StudyInstanceUID, uid.toLatin1().constData());
    askFor(query, seriesKeys());
    // A backslash would make the key a list of studies: keep only the one asked for.
    return runFind(peer, tls, UID_FINDStudyRootQueryRetrieveInformationModel, query, seriesKeys(),
                   [uid](DcmDataset &row) {
                       // A row without a study UID cannot be checked and is kept; any other row
                       // must match the trimmed UID exactly.
                       const QString got = textOf(row, DCM_StudyInstanceUID);
                       return got.isEmpty() || got == uid;
                   });
}

}  // namespace dcmtk_plugin
