#include "pages/gallery/kit/gallery_lists.h"

#include "pages/gallery/gallery_formatters.h"
#include "shell/app_theme.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace GalleryLists {

namespace {
// The sort of a list's keys. Texts compare unit by unit (UTF-16), a shorter
// one first, as QString's operator< does; the lists may hold many thousand
// rows, many of them with equal names or dates. So the keys are sorted four
// units at a time, each four packed into one whole number kept beside the
// row's place (a three-way quicksort that moves rows with equal units on to
// the next four): most steps compare numbers side by side in memory, and
// equal keys cost no comparison of texts. Rows with equal keys keep their
// received order.
struct Entry {
    quint64 digit;  // the four units at the present depth, as ordered
    const QChar *units;
    int size;
    int place;
};

// Units from..from+3 in the high to low bits, missing ones as zero; inverted
// for a descending sort, so that the sort itself always ascends.
quint64 digitAt(const Entry &e, int from, bool ascending)
{
    quint64 digit = 0;
    for (int i = from; i < from + 4; ++i) digit = digit << 16 | (i < e.size ? e.units[i].unicode() : 0u);
    return ascending ? digit : ~digit;
}

Entry entryOf(const QString &key, int place, bool ascending)
{
    Entry e{0, key.constData(), int(key.size()), place};
    e.digit = digitAt(e, 0, ascending);
    return e;
}
// A number is one digit: its bits, the sign flipped, order as it does.
Entry entryOf(qint64 key, int place, bool ascending)
{
    const quint64 digit = quint64(key) ^ (quint64(1) << 63);
    return {ascending ? digit : ~digit, nullptr, 0, place};
}

// The whole order of two entries whose units before `from` are equal and
// whose digits are those at `from`: the digits, the units after them, the
// lengths (equal units up to the shorter length make it a prefix), then the
// places.
bool before(const Entry &a, const Entry &b, int from, bool ascending)
{
    if (a.digit != b.digit) return a.digit < b.digit;
    const int common = std::min(a.size, b.size);
    for (int i = from + 4; i < common; ++i)
        if (a.units[i] != b.units[i]) return (a.units[i].unicode() < b.units[i].unicode()) == ascending;
    if (a.size != b.size) return (a.size < b.size) == ascending;
    return a.place < b.place;
}

// The partitions a sort of n entries may take before it falls back to one
// comparison sort, as an introsort does.
int budgetFor(int n)
{
    int budget = 2;
    for (; n > 1; n >>= 1) budget += 2;
    return budget;
}

void sortFrom(Entry *a, int n, int from, bool ascending, int budget);

// Entries whose digits at `from` are all equal: on to the next four units
// while a key has them; else the keys are equal up to their lengths.
void sortEqual(Entry *a, int n, int from, bool ascending)
{
    if (n < 2) return;
    const int next = from + 4;
    if (std::any_of(a, a + n, [next](const Entry &e) { return e.size > next; })) {
        for (int i = 0; i < n; ++i) a[i].digit = digitAt(a[i], next, ascending);
        sortFrom(a, n, next, ascending, budgetFor(n));
        return;
    }
    // Equal keys (the usual case: the same name or date) go by their places.
    if (std::all_of(a, a + n, [size = a[0].size](const Entry &e) { return e.size == size; })) {
        std::sort(a, a + n, [](const Entry &x, const Entry &y) { return x.place < y.place; });
        return;
    }
    std::sort(a, a + n, [&](const Entry &x, const Entry &y) { return before(x, y, from, ascending); });
}

void sortFrom(Entry *a, int n, int from, bool ascending, int budget)
{
    while (n > 1) {
        // Few entries, or partitions that keep coming out lopsided: one
        // comparison sort of the rest.
        if (n <= 12 || budget-- <= 0) {
            std::sort(a, a + n, [&](const Entry &x, const Entry &y) { return before(x, y, from, ascending); });
            return;
        }
        quint64 low = a[0].digit, mid = a[n / 2].digit, high = a[n - 1].digit;
        if (low > mid) std::swap(low, mid);
        if (mid > high) std::swap(mid, high);
        if (low > mid) std::swap(low, mid);
        const quint64 pivot = mid;
        // [0, lt) below the pivot, [lt, gt) equal to it, [gt, n) above.
        int lt = 0, i = 0, gt = n;
        while (i < gt) {
            if (a[i].digit < pivot) std::swap(a[lt++], a[i++]);
            else if (a[i].digit > pivot) std::swap(a[i], a[--gt]);
            else ++i;
        }
        sortFrom(a, lt, from, ascending, budget);
        sortEqual(a + lt, gt - lt, from, ascending);
        a += gt;
        n -= gt;
    }
}

// Sorts the places by a key the row holds; rows with equal keys keep their
// order.
template <typename Row, typename KeyOf>
Order orderedBy(const QList<Row> &rows, KeyOf keyOf, bool ascending)
{
    std::vector<Entry> entries;
    entries.reserve(size_t(rows.size()));
    for (int i = 0; i < int(rows.size()); ++i) entries.push_back(entryOf(keyOf(rows.at(i)), i, ascending));
    sortFrom(entries.data(), int(entries.size()), 0, ascending, budgetFor(int(entries.size())));
    Order order(rows.size());
    for (int i = 0; i < int(entries.size()); ++i) order[i] = entries[size_t(i)].place;
    return order;
}

bool keeps(const PatientRow &patient, const QString &needle)
{
    return patient.nameKey.contains(needle) || patient.idKey.contains(needle);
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
    return inOrder(patients, filterPatients(patients, allOf(patients), filter));
}

Order filterPatients(const QList<PatientRow> &patients, const Order &order, const QString &filter)
{
    if (filter.isEmpty()) return order;
    const QString needle = filter.toLower();
    Order kept;
    for (int place : order)
        if (keeps(patients.at(place), needle)) kept.append(place);
    return kept;
}

Order patientOrder(const QList<PatientRow> &patients, const QString &key, bool ascending)
{
    if (key == QLatin1String("birthDate"))
        return orderedBy(patients, [](const PatientRow &p) -> const QString & { return p.birthDate; }, ascending);
    if (key == QLatin1String("id"))
        return orderedBy(patients, [](const PatientRow &p) -> const QString & { return p.id; }, ascending);
    return orderedBy(patients, [](const PatientRow &p) -> const QString & { return p.nameKey; }, ascending);
}

Order studyOrder(const QList<StudyRow> &studies, const QString &key, bool ascending)
{
    if (key == QLatin1String("description"))
        return orderedBy(studies, [](const StudyRow &s) -> const QString & { return s.descriptionKey; }, ascending);
    return orderedBy(studies, [](const StudyRow &s) -> const QString & { return s.date; }, ascending);
}

Order seriesOrder(const QList<SeriesRow> &series, const QString &key, bool ascending)
{
    if (key == QLatin1String("modality"))
        return orderedBy(series, [](const SeriesRow &s) -> const QString & { return s.modality; }, ascending);
    return orderedBy(series, [](const SeriesRow &s) { return s.number; }, ascending);
}

QList<PatientRow> sortPatients(const QList<PatientRow> &patients, const QString &key, bool ascending)
{
    return inOrder(patients, patientOrder(patients, key, ascending));
}

QList<StudyRow> sortStudies(const QList<StudyRow> &studies, const QString &key, bool ascending)
{
    return inOrder(studies, studyOrder(studies, key, ascending));
}

QList<SeriesRow> sortSeries(const QList<SeriesRow> &series, const QString &key, bool ascending)
{
    return inOrder(series, seriesOrder(series, key, ascending));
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
