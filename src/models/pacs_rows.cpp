/*
 * Builds the PACS browser's patient, study and series rows from C-FIND maps, reading each field as
 * text through textOf. Each row also takes its shown forms, lower-cased keys and flags, then folds
 * every shown text into shownHash, so a list can spot changed rows by comparing one number.
 * PacsRows turns a whole answer into a list of one row type through a shared template, keeping the
 * answer's order.
 */
#include "models/pacs_rows.h"

#include "models/dicom_values.h"

#include <QHashFunctions>

#include <initializer_list>

using GalleryFormat::textOf;

namespace {
quint64 shownHashOf(std::initializer_list<QString> texts)
{
    // Each text's length goes in too: "ab", "c" is not "a", "bc".
    size_t hash = 0;
    // The running hash is chained with each size and text in turn, so order matters: two fields
    // swapping values changes the result.
    for (const QString &text : texts) hash = qHashMulti(hash, text.size(), text);
    return quint64(hash) | 1;  // never 0, the hash of a row made by hand
}
}  // namespace

PatientRow PatientRow::from(const QVariantMap &row)
{
    PatientRow p;
    p.id = textOf(row, QStringLiteral("patientId"));
    p.rawName = textOf(row, QStringLiteral("patientName"));
    // Formatting works on a copy; the raw name stays for the sort key and the hash.
    p.name = GalleryFormat::_formatPatientName(p.rawName);
    p.sex = textOf(row, QStringLiteral("patientSex"));
    p.birthDate = textOf(row, QStringLiteral("patientBirthDate"));
    p.birthShown = GalleryFormat::_formatDicomDate(p.birthDate);
    p.studyCount = textOf(row, QStringLiteral("numberOfPatientRelatedStudies"));
    // The key is lower-cased from the raw name, carets included, not from the shown name.
    p.nameKey = p.rawName.toLower();
    p.idKey = p.id.toLower();
    // Raw and shown forms both go in, so a change in either alters the hash.
    p.shownHash = shownHashOf({p.id, p.rawName, p.name, p.sex, p.birthDate, p.birthShown, p.studyCount});
    return p;
}

StudyRow StudyRow::from(const QVariantMap &row)
{
    StudyRow s;
    s.uid = textOf(row, QStringLiteral("studyInstanceUID"));
    s.rawDescription = textOf(row, QStringLiteral("studyDescription"));
    // An empty or missing description gives the fixed title, while descriptionKey stays empty.
    s.title = s.rawDescription.isEmpty() ? QStringLiteral("No description") : s.rawDescription;
    s.date = textOf(row, QStringLiteral("studyDate"));
    s.time = textOf(row, QStringLiteral("studyTime"));
    s.modalities = textOf(row, QStringLiteral("modalitiesInStudy"));
    s.seriesCount = textOf(row, QStringLiteral("numberOfStudyRelatedSeries"));
    s.imageCount = textOf(row, QStringLiteral("numberOfStudyRelatedInstances"));
    s.accession = textOf(row, QStringLiteral("accessionNumber"));
    s.referringPhysician = textOf(row, QStringLiteral("referringPhysicianName"));
    // A case-sensitive substring test on the whole modalities text: "CT\PR" sets it, and "pr" does
    // not.
    s.hasPresentationStates = s.modalities.contains(QLatin1String("PR"));
    s.descriptionKey = s.rawDescription.toLower();
    // Flags enter as "ps" or empty text, since the hash takes only texts.
    s.shownHash = shownHashOf({s.uid, s.rawDescription, s.title, s.date, s.time, s.modalities, s.seriesCount,
                               s.imageCount, s.accession, s.referringPhysician,
                               s.hasPresentationStates ? QStringLiteral("ps") : QString()});
    return s;
}

SeriesRow SeriesRow::from(const QVariantMap &row)
{
    SeriesRow s;
    s.uid = textOf(row, QStringLiteral("seriesInstanceUID"));
    s.studyUid = textOf(row, QStringLiteral("studyInstanceUID"));
    s.description = textOf(row, QStringLiteral("seriesDescription"));
    // Presence is checked apart from the text, since a key holding empty text and a missing key
    // both read as empty.
    s.hasDescription = row.contains(QStringLiteral("seriesDescription"));
    s.numberText = textOf(row, QStringLiteral("seriesNumber"));
    bool ok = false;
    // "3" gives 3; "3a" or empty text fails the parse and gives 0, while numberText keeps the text
    // as given.
    const qint64 number = s.numberText.toLongLong(&ok);
    s.number = ok ? number : 0;
    s.modality = textOf(row, QStringLiteral("modality"));
    s.imageCount = textOf(row, QStringLiteral("numberOfSeriesRelatedInstances"));
    s.bodyPart = textOf(row, QStringLiteral("bodyPartExamined"));
    s.date = textOf(row, QStringLiteral("seriesDate"));
    // Unlike the study's test, this compares the whole modality and ignores case: "pr" counts,
    // "PRX" does not.
    s.isPresentationState = s.modality.toUpper() == QLatin1String("PR");
    s.shownHash = shownHashOf({s.uid, s.studyUid, s.description, s.numberText, s.modality, s.imageCount, s.bodyPart,
                               s.date, s.isPresentationState ? QStringLiteral("ps") : QString(),
                               s.hasDescription ? QStringLiteral("d") : QString()});
    return s;
}

namespace PacsRows {

namespace {
template <typename Row>
QList<Row> all(const QList<QVariantMap> &rows)
{
    QList<Row> out;
    // One row per map in the same order; reserving once spares regrowth for answers of thousands
    // of rows.
    out.reserve(rows.size());
    for (const QVariantMap &row : rows) out.append(Row::from(row));
    return out;
}
}  // namespace

QList<PatientRow> patients(const QList<QVariantMap> &rows)
{
    return all<PatientRow>(rows);
}

QList<StudyRow> studies(const QList<QVariantMap> &rows)
{
    return all<StudyRow>(rows);
}

QList<SeriesRow> series(const QList<QVariantMap> &rows)
{
    return all<SeriesRow>(rows);
}

}  // namespace PacsRows
