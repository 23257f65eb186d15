#include "pages/gallery/kit/gallery_lists.h"

#include "pages/gallery/gallery_formatters.h"
#include "shell/app_theme.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace GalleryLists {

namespace {
// Sorts by a key the row holds (the lists may hold many thousand rows);
// rows with equal keys keep their order.
template <typename Row, typename KeyOf>
QList<Row> sortedBy(const QList<Row> &rows, KeyOf keyOf, bool ascending)
{
    std::vector<int> order(rows.size());
    for (int i = 0; i < int(order.size()); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return ascending ? keyOf(rows.at(a)) < keyOf(rows.at(b)) : keyOf(rows.at(b)) < keyOf(rows.at(a));
    });
    QList<Row> out;
    out.reserve(rows.size());
    for (int i : order) out.append(rows.at(i));
    return out;
}

// Shown only when the count says something.
bool isCount(const QString &text)
{
    return !text.isEmpty() && text != QLatin1String("0");
}
}  // namespace

QList<PatientRow> filterPatients(const QList<PatientRow> &patients, const QString &filter)
{
    if (filter.isEmpty()) return patients;
    const QString needle = filter.toLower();
    QList<PatientRow> kept;
    for (const PatientRow &patient : patients)
        if (patient.nameKey.contains(needle) || patient.idKey.contains(needle)) kept.append(patient);
    return kept;
}

QList<PatientRow> sortPatients(const QList<PatientRow> &patients, const QString &key, bool ascending)
{
    if (key == QLatin1String("birthDate"))
        return sortedBy(patients, [](const PatientRow &p) -> const QString & { return p.birthDate; }, ascending);
    if (key == QLatin1String("id"))
        return sortedBy(patients, [](const PatientRow &p) -> const QString & { return p.id; }, ascending);
    return sortedBy(patients, [](const PatientRow &p) -> const QString & { return p.nameKey; }, ascending);
}

QList<StudyRow> sortStudies(const QList<StudyRow> &studies, const QString &key, bool ascending)
{
    if (key == QLatin1String("description"))
        return sortedBy(studies, [](const StudyRow &s) -> const QString & { return s.descriptionKey; }, ascending);
    return sortedBy(studies, [](const StudyRow &s) -> const QString & { return s.date; }, ascending);
}

QList<SeriesRow> sortSeries(const QList<SeriesRow> &series, const QString &key, bool ascending)
{
    if (key == QLatin1String("modality"))
        return sortedBy(series, [](const SeriesRow &s) -> const QString & { return s.modality; }, ascending);
    return sortedBy(series, [](const SeriesRow &s) { return s.number; }, ascending);
}

SortState afterChipTap(const SortState &current, const QString &tappedKey)
{
    if (tappedKey == current.key) return {current.key, !current.ascending};
    return {tappedKey, tappedKey != QLatin1String("date")};
}

QList<PacsFact> patientFacts(const PatientRow &patient, const AppTheme &theme, QDate today)
{
    QList<PacsFact> facts;
    if (!patient.id.isEmpty()) facts.append({patient.id, Icon::Badge, theme.secondaryText()});
    QStringList born;
    for (const QString &part : {patient.birthShown, GalleryFormat::_calculateAge(patient.birthDate, today)})
        if (!part.isEmpty()) born.append(part);
    if (!born.isEmpty()) facts.append({born.join(QLatin1Char(' ')), std::nullopt, theme.secondaryText()});
    if (isCount(patient.studyCount))
        facts.append({QStringLiteral("\u00B7") + patient.studyCount, std::nullopt, theme.primary()});
    return facts;
}

QList<PacsFact> studyFacts(const StudyRow &study, const AppTheme &theme)
{
    const QColor c = theme.secondaryText();
    QList<PacsFact> facts;
    auto add = [&](Icon icon, const QString &label) {
        if (!label.isEmpty()) facts.append({label, icon, c});
    };
    const QString date = GalleryFormat::_formatDicomDate(study.date);
    const QString time = GalleryFormat::_formatDicomTime(study.time);
    if (!date.isEmpty()) add(Icon::Calendar, time.isEmpty() ? date : date + QLatin1Char(' ') + time);
    add(Icon::Medical, QString(study.modalities).replace(QLatin1Char('\\'), QStringLiteral(", ")));
    if (isCount(study.seriesCount)) add(Icon::Layers, study.seriesCount + QStringLiteral(" series"));
    if (isCount(study.imageCount)) add(Icon::Image, study.imageCount + QStringLiteral(" images"));
    if (!study.accession.isEmpty()) add(Icon::Tag, QStringLiteral("Acc# ") + study.accession);
    // Without a referring physician there is nothing to name ("Unknown" would
    // stand on every such study).
    if (!study.referringPhysician.isEmpty())
        add(Icon::Person, GalleryFormat::_formatPatientName(study.referringPhysician));
    return facts;
}

QList<PacsFact> seriesFacts(const SeriesRow &series, const AppTheme &theme)
{
    const QColor c = theme.secondaryText();
    QList<PacsFact> facts;
    auto add = [&](Icon icon, const QString &label) {
        if (!label.isEmpty()) facts.append({label, icon, c});
    };
    if (!series.numberText.isEmpty()) add(Icon::Tag, QLatin1Char('#') + series.numberText);
    if (isCount(series.imageCount)) add(Icon::Image, series.imageCount + QStringLiteral(" img"));
    add(Icon::Body, series.bodyPart);
    add(Icon::Calendar, GalleryFormat::_formatDicomDate(series.date));
    return facts;
}

QString seriesTitle(const SeriesRow &series, int position)
{
    return series.description.isEmpty() ? QStringLiteral("Series ") + QString::number(position) : series.description;
}

QString modalityBoxText(const SeriesRow &series)
{
    return series.modality.isEmpty() ? QStringLiteral("?") : series.modality;
}

}  // namespace GalleryLists
