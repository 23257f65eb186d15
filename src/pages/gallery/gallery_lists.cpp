#include "pages/gallery/gallery_lists.h"

#include "pages/gallery/gallery_formatters.h"
#include "shell/app_theme.h"

#include <algorithm>
#include <functional>

namespace GalleryLists {

using GalleryFormat::textOf;

namespace {
using Compare = std::function<int(const QVariantMap &, const QVariantMap &)>;

Rows sorted(Rows rows, const Compare &compare, bool ascending)
{
    std::stable_sort(rows.begin(), rows.end(), [&](const QVariantMap &a, const QVariantMap &b) {
        const int c = compare(a, b);
        return ascending ? c < 0 : c > 0;
    });
    return rows;
}

// By character codes, as received or lower-cased.
Compare byText(const QString &key, bool lowerCased)
{
    return [key, lowerCased](const QVariantMap &a, const QVariantMap &b) {
        const QString x = lowerCased ? textOf(a, key).toLower() : textOf(a, key);
        const QString y = lowerCased ? textOf(b, key).toLower() : textOf(b, key);
        return x.compare(y);
    };
}

// Shown only when the count says something.
bool isCount(const QString &text)
{
    return !text.isEmpty() && text != QLatin1String("0");
}
}  // namespace

Rows filterPatients(const Rows &patients, const QString &filter)
{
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
    if (key == QLatin1String("birthDate"))
        return sorted(std::move(patients), byText(QStringLiteral("patientBirthDate"), false), ascending);
    if (key == QLatin1String("id"))
        return sorted(std::move(patients), byText(QStringLiteral("patientId"), false), ascending);
    return sorted(std::move(patients), byText(QStringLiteral("patientName"), true), ascending);
}

Rows sortStudies(Rows studies, const QString &key, bool ascending)
{
    if (key == QLatin1String("description"))
        return sorted(std::move(studies), byText(QStringLiteral("studyDescription"), true), ascending);
    return sorted(std::move(studies), byText(QStringLiteral("studyDate"), false), ascending);
}

qint64 seriesNumberOf(const QVariantMap &series)
{
    bool ok = false;
    const qint64 number = textOf(series, QStringLiteral("seriesNumber")).toLongLong(&ok);
    return ok ? number : 0;
}

Rows sortSeries(Rows series, const QString &key, bool ascending)
{
    if (key == QLatin1String("modality"))
        return sorted(std::move(series), byText(QStringLiteral("modality"), false), ascending);
    return sorted(
        std::move(series),
        [](const QVariantMap &a, const QVariantMap &b) {
            const qint64 x = seriesNumberOf(a), y = seriesNumberOf(b);
            return x < y ? -1 : (x > y ? 1 : 0);
        },
        ascending);
}

SortState afterChipTap(const SortState &current, const QString &tappedKey)
{
    if (tappedKey == current.key) return {current.key, !current.ascending};
    return {tappedKey, tappedKey != QLatin1String("date")};
}

QList<PacsFact> patientFacts(const QVariantMap &patient, const AppTheme &theme, QDate today)
{
    QList<PacsFact> facts;
    const QString id = textOf(patient, QStringLiteral("patientId"));
    if (!id.isEmpty()) facts.append({id, Glyph::Badge, theme.secondaryText()});
    const QString birth = textOf(patient, QStringLiteral("patientBirthDate"));
    QStringList born;
    for (const QString &part : {GalleryFormat::_formatDicomDate(birth), GalleryFormat::_calculateAge(birth, today)})
        if (!part.isEmpty()) born.append(part);
    if (!born.isEmpty()) facts.append({born.join(QLatin1Char(' ')), std::nullopt, theme.secondaryText()});
    const QString studies = textOf(patient, QStringLiteral("numberOfPatientRelatedStudies"));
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
    if (!date.isEmpty()) add(Glyph::Calendar, time.isEmpty() ? date : date + QLatin1Char(' ') + time);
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
    return description.isEmpty() ? QStringLiteral("Series ") + QString::number(position) : description;
}

bool studyHasPresentationStates(const QVariantMap &study)
{
    return textOf(study, QStringLiteral("modalitiesInStudy")).contains(QLatin1String("PR"));
}

bool isPresentationStateSeries(const QVariantMap &series)
{
    return textOf(series, QStringLiteral("modality")).toUpper() == QLatin1String("PR");
}

QString modalityBoxText(const QVariantMap &series)
{
    const QString modality = textOf(series, QStringLiteral("modality"));
    return modality.isEmpty() ? QStringLiteral("?") : modality;
}

}  // namespace GalleryLists
