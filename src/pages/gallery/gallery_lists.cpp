/*
 * Filters, sorts and formats the PACS browser's patient, study and series rows, each a QVariantMap
 * read through textOf. Every sort goes through sortedBy, which computes each row's key once and
 * stable-sorts key and index pairs, so rows with equal keys keep their incoming order; byText and
 * the series number supply the keys. afterChipTap gives the next sort state when a chip is tapped.
 * The facts and title functions turn one row into labelled chips, leaving out empty values.
 */
#include "pages/gallery/gallery_lists.h"

#include "pages/gallery/gallery_formatters.h"
#include "shell/app_theme.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace GalleryLists {

using GalleryFormat::textOf;

namespace {
// Sorts by a key computed once per row (the lists may hold many thousand
// rows); rows with equal keys keep their order.
template <typename Key, typename KeyOf>
Rows sortedBy(const Rows &rows, KeyOf keyOf, bool ascending)
{
    // Each key is paired with its row's original index, so comparisons never recompute a key and
    // the rows are copied out in a single pass afterwards.
    std::vector<std::pair<Key, int>> keys;
    keys.reserve(rows.size());
    for (int i = 0; i < rows.size(); ++i) keys.emplace_back(keyOf(rows.at(i)), i);
    // Only keys are compared. Descending swaps the operands instead of reversing the result, so
    // rows with equal keys keep their input order in both directions.
    std::stable_sort(keys.begin(), keys.end(), [ascending](const auto &a, const auto &b) {
        return ascending ? a.first < b.first : b.first < a.first;
    });
    Rows out;
    out.reserve(rows.size());
    for (const auto &key : keys) out.append(rows.at(key.second));
    return out;
}

// By character codes, as received or lower-cased.
Rows byText(const Rows &rows, const QString &key, bool lowerCased, bool ascending)
{
    // Lower-casing makes the name sort case-insensitive; otherwise, comparing by character codes
    // puts upper-case letters before lower-case ones.
    return sortedBy<QString>(
        rows, [&](const QVariantMap &row) { return lowerCased ? textOf(row, key).toLower() : textOf(row, key); },
        ascending);
}

// Shown only when the count says something.
bool isCount(const QString &text)
{
    // Empty text and exactly "0" are hidden, while any other text, even "00", is shown.
    return !text.isEmpty() && text != QLatin1String("0");
}
}  // namespace

Rows filterPatients(const Rows &patients, const QString &filter)
{
    // An empty filter returns the list unchanged. Otherwise both sides are lower-cased, so this is
    // a case-insensitive substring match on either the name or the ID.
    if (filter.isEmpty()) return patients;
    const QString needle = filter.toLower();
    Rows kept;
    for (const QVariantMap &patient : patients) {
        if (textOf(patient, QStringLiteral("patientName")).toLower().contains(needle) ||
            textOf(patient, QStringLiteral("patientId")).toLower().contains(needle))
            kept.append(patient);
    }
    return kept;
}

Rows sortPatients(Rows patients, const QString &key, bool ascending)
{
    // Birth dates are compared as text, which for DICOM YYYYMMDD values matches date order. Any
    // key other than birthDate or id sorts by name.
    if (key == QLatin1String("birthDate")) return byText(patients, QStringLiteral("patientBirthDate"), false, ascending);
    if (key == QLatin1String("id")) return byText(patients, QStringLiteral("patientId"), false, ascending);
    return byText(patients, QStringLiteral("patientName"), true, ascending);
}

Rows sortStudies(Rows studies, const QString &key, bool ascending)
{
    if (key == QLatin1String("description"))
        return byText(studies, QStringLiteral("studyDescription"), true, ascending);
    // Any key other than description sorts by the date text.
    return byText(studies, QStringLiteral("studyDate"), false, ascending);
}

qint64 seriesNumberOf(const QVariantMap &series)
{
    bool ok = false;
    // An empty or non-numeric series number counts as 0, so such rows sort together with series 0.
    const qint64 number = textOf(series, QStringLiteral("seriesNumber")).toLongLong(&ok);
    return ok ? number : 0;
}

Rows sortSeries(Rows series, const QString &key, bool ascending)
{
    if (key == QLatin1String("modality")) return byText(series, QStringLiteral("modality"), false, ascending);
    // Sorting numerically puts "10" after "9", where a text sort would put it first.
    return sortedBy<qint64>(series, seriesNumberOf, ascending);
}

SortState afterChipTap(const SortState &current, const QString &tappedKey)
{
    // Tapping the current key flips the direction. A new key starts ascending, except "date",
    // which starts descending.
    if (tappedKey == current.key) return {current.key, !current.ascending};
    return {tappedKey, tappedKey != QLatin1String("date")};
}

QList<PacsFact> patientFacts(const QVariantMap &patient, const AppTheme &theme, QDate today)
{
    QList<PacsFact> facts;
    // The facts come in a fixed order (ID, birth, study count), and each is left out when its text
    // is empty.
    const QString id = textOf(patient, QStringLiteral("patientId"));
    if (!id.isEmpty()) facts.append({id, Glyph::Badge, theme.secondaryText()});
    const QString birth = textOf(patient, QStringLiteral("patientBirthDate"));
    QStringList born;
    // Date and age are joined with a space; whichever part comes back empty is left out, and the
    // fact is dropped when both are.
    for (const QString &part : {GalleryFormat::_formatDicomDate(birth), GalleryFormat::_calculateAge(birth, today)})
        if (!part.isEmpty()) born.append(part);
    if (!born.isEmpty()) facts.append({born.join(QLatin1Char(' ')), std::nullopt, theme.secondaryText()});
    const QString studies = textOf(patient, QStringLiteral("numberOfPatientRelatedStudies"));
    // The study count is prefixed with a middle dot and drawn in the primary colour, unlike the
    // other facts.
    if (isCount(studies)) facts.append({QStringLiteral("\u00B7") + studies, std::nullopt, theme.primary()});
    return facts;
}

QList<PacsFact> studyFacts(const QVariantMap &study, const AppTheme &theme)
{
    const QColor c = theme.secondaryText();
    QList<PacsFact> facts;
    auto add = [&](Glyph icon, const QString &label) {
        if (!label.isEmpty()) facts.append({label, icon, c});
    };
    const QString date = GalleryFormat::_formatDicomDate(textOf(study, QStringLiteral("studyDate")));
    const QString time = GalleryFormat::_formatDicomTime(textOf(study, QStringLiteral("studyTime")));
    // The time is shown only alongside a date; a time without a date adds nothing.
    if (!date.isEmpty()) add(Glyph::Calendar, time.isEmpty() ? date : date + QLatin1Char(' ') + time);
    // A backslash separates multiple values in a DICOM field, so "CT\PT" shows as "CT, PT".
    add(Glyph::Medical, textOf(study, QStringLiteral("modalitiesInStudy")).replace(QLatin1Char('\\'), QStringLiteral(", ")));
    const QString series = textOf(study, QStringLiteral("numberOfStudyRelatedSeries"));
    if (isCount(series)) add(Glyph::Layers, series + QStringLiteral(" series"));
    const QString images = textOf(study, QStringLiteral("numberOfStudyRelatedInstances"));
    if (isCount(images)) add(Glyph::Image, images + QStringLiteral(" images"));
    const QString accession = textOf(study, QStringLiteral("accessionNumber"));
    if (!accession.isEmpty()) add(Glyph::Tag, QStringLiteral("Acc# ") + accession);
    // Without a referring physician there is nothing to name ("Unknown" would
    // stand on every such study).
    const QString referring = textOf(study, QStringLiteral("referringPhysicianName"));
    if (!referring.isEmpty()) add(Glyph::Person, GalleryFormat::_formatPatientName(referring));
    return facts;
}

QList<PacsFact> seriesFacts(const QVariantMap &series, const AppTheme &theme)
{
    const QColor c = theme.secondaryText();
    QList<PacsFact> facts;
    auto add = [&](Glyph icon, const QString &label) {
        if (!label.isEmpty()) facts.append({label, icon, c});
    };
    const QString number = textOf(series, QStringLiteral("seriesNumber"));
    // The series number stays as received text here, unlike seriesNumberOf, which parses it.
    if (!number.isEmpty()) add(Glyph::Tag, QLatin1Char('#') + number);
    const QString images = textOf(series, QStringLiteral("numberOfSeriesRelatedInstances"));
    if (isCount(images)) add(Glyph::Image, images + QStringLiteral(" img"));
    add(Glyph::Body, textOf(series, QStringLiteral("bodyPartExamined")));
    add(Glyph::Calendar, GalleryFormat::_formatDicomDate(textOf(series, QStringLiteral("seriesDate"))));
    return facts;
}

QString studyTitle(const QVariantMap &study)
{
    const QString description = textOf(study, QStringLiteral("studyDescription"));
    return description.isEmpty() ? QStringLiteral("No description") : description;
}

QString seriesTitle(const QVariantMap &series, int position)
{
    const QString description = textOf(series, QStringLiteral("seriesDescription"));
    // The position comes from the caller, so an untitled series shows as, for example, "Series 3".
    return description.isEmpty() ? QStringLiteral("Series ") + QString::number(position) : description;
}

bool studyHasPresentationStates(const QVariantMap &study)
{
    // This is a substring test on the whole field, so any value containing "PR" counts.
    return textOf(study, QStringLiteral("modalitiesInStudy")).contains(QLatin1String("PR"));
}

bool isPresentationStateSeries(const QVariantMap &series)
{
    // Unlike the study check, this needs the whole modality to equal "PR", ignoring case.
    return textOf(series, QStringLiteral("modality")).toUpper() == QLatin1String("PR");
}

QString modalityBoxText(const QVariantMap &series)
{
    const QString modality = textOf(series, QStringLiteral("modality"));
    // The "?" keeps the modality box from being empty.
    return modality.isEmpty() ? QStringLiteral("?") : modality;
}

}  // namespace GalleryLists
