// The PACS browser's pure parts: formatters, filter, sort, chips, layout
// choice and row facts.

#include "pages/gallery/gallery_formatters.h"
#include "pages/gallery/gallery_layout.h"
#include "pages/gallery/kit/gallery_lists.h"
#include "services/clock.h"
#include "shell/app_theme.h"

#include <QtTest>

#include <algorithm>

using namespace GalleryFormat;
using namespace GalleryLayout;
using namespace GalleryLists;

namespace {
// Builds one answer row as a QVariantMap from literal key and value pairs, with each key read as
// Latin-1. QVariantMap::insert replaces an existing key, so if a key is repeated, the last value
// given wins.
QVariantMap row(std::initializer_list<std::pair<const char *, QVariant>> values)
{
    QVariantMap map;
    for (const auto &[key, value] : values) map.insert(QString::fromLatin1(key), value);
    return map;
}

// Reads a literal row through the typed PatientRow::from, in the same way the page's answers are
// read.
PatientRow patient(std::initializer_list<std::pair<const char *, QVariant>> values)
{
    return PatientRow::from(row(values));
}

// Reads a literal row through StudyRow::from; keys that are not given read as described in
// typedRows_readTheAnswerOnce.
StudyRow study(std::initializer_list<std::pair<const char *, QVariant>> values)
{
    return StudyRow::from(row(values));
}

// Reads a literal row through SeriesRow::from; an empty list gives a row in which every key is
// missing.
SeriesRow series(std::initializer_list<std::pair<const char *, QVariant>> values)
{
    return SeriesRow::from(row(values));
}

// One field of each row, read through the field's getter.
template <typename Row, typename Field>
QStringList column(const QList<Row> &rows, Field field)
{
    QStringList out;
    // The output keeps the order of the rows. Comparing two columns therefore checks which rows
    // are present and also their order. The field can be a plain function such as idOf or a
    // lambda.
    for (const Row &r : rows) out << field(r);
    return out;
}

// A named function rather than a lambda, so that several tests can pass it to column.
QString idOf(const PatientRow &p)
{
    return p.id;
}

// The order the rule gives: the keys compared as texts (or numbers) in a
// stable sort, the comparison negated for a descending one.
template <typename Key>
QList<int> stablyByKey(const QList<Key> &keys, bool ascending)
{
    // Starts from the indexes 0 to n-1 and stable-sorts them by key. A descending sort swaps the
    // operands instead of reversing the result, so equal keys keep their received order in both
    // directions. For example, keys {"b","a","b"} give {1,0,2} ascending and {0,2,1} descending.
    QList<int> order;
    for (int i = 0; i < int(keys.size()); ++i) order << i;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return ascending ? keys[a] < keys[b] : keys[b] < keys[a]; });
    return order;
}

// Keeps only the text of each fact, so these comparisons ignore icons and colours; the tests check
// those separately by index.
QStringList labels(const QList<PacsFact> &facts)
{
    QStringList out;
    for (const PacsFact &f : facts) out << f.label;
    return out;
}
}  // namespace

// QtTest runs the private slots in the order they are declared. Each slot ending in _data fills a
// table whose rows are run, one at a time, by the slot with the same name minus the suffix.
class TestGalleryHelpers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void formatPatientName_data();
    void formatPatientName();
    void formatDicomDate_data();
    void formatDicomDate();
    void formatDicomTime_data();
    void formatDicomTime();
    void calculateAge_data();
    void calculateAge();
    void calculateAge_readsTheClock();
    void sexAndModality();
    void typedRows_readTheAnswerOnce();
    void filterPatients_data();
    void filterPatients();
    void sorting_data();
    void sorting();
    void sorting_keepsTheReceivedList();
    void sortOrder_sameAsComparingTheTexts_data();
    void sortOrder_sameAsComparingTheTexts();
    void sortOrder_numbers();
    void chipTaps_data();
    void chipTaps();
    void layoutForWidth_data();
    void layoutForWidth();
    void fallBackAndPanes();
    void patientFacts();
    void studyFacts();
    void seriesFactsAndTitles();
};

void TestGalleryHelpers::formatPatientName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("none") << QString() << "Unknown";
    // The expected values show that carets become spaces and trailing empty parts are dropped. A
    // null name shows "Unknown", but a name made only of carets shows empty text, not "Unknown".
    // Markup is passed through unchanged.
    QTest::newRow("carets and trailing ^^") << "Doe^Jane^^" << "Doe Jane";
    QTest::newRow("three parts") << "Roe^Rick^M" << "Roe Rick M";
    QTest::newRow("only carets") << "^^" << "";
    QTest::newRow("markup stays text") << "<b>Eve</b>" << "<b>Eve</b>";
}

void TestGalleryHelpers::formatPatientName()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(_formatPatientName(name), shown);
}

void TestGalleryHelpers::formatDicomDate_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("shown");
    // The rows show that out-of-range months and days roll over instead of being rejected. Month
    // 13 of 2023 becomes 2024-01-01. The 30th of February 2023, with 28 days in the month, becomes
    // March 2. Day 0 of March 2024 becomes February 29, because 2024 is a leap year.
    QTest::newRow("plain") << "20240102" << "2024-01-02";
    QTest::newRow("month 13 rolls into the next year") << "20231301" << "2024-01-01";
    QTest::newRow("day 32 rolls into the next month") << "20240132" << "2024-02-01";
    QTest::newRow("leap day") << "20240229" << "2024-02-29";
    QTest::newRow("Feb 30") << "20230230" << "2023-03-02";
    QTest::newRow("day 0 is the last of the month before") << "20240300" << "2024-02-29";
    // Fewer than eight characters gives empty text. Text that is not digits is returned as given.
    // Characters after the eighth are ignored.
    QTest::newRow("seven characters") << "2024010" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("not a number") << "2024AB01" << "2024AB01";
    QTest::newRow("longer text uses the first eight") << "20240102123000" << "2024-01-02";
}

void TestGalleryHelpers::formatDicomDate()
{
    QFETCH(QString, date);
    QFETCH(QString, shown);
    QCOMPARE(_formatDicomDate(date), shown);
}

void TestGalleryHelpers::formatDicomTime_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("shown");
    // Only hours and minutes are shown, so seconds and any fraction are dropped. Four characters
    // are enough, and three give empty text.
    QTest::newRow("six") << "101500" << "10:15";
    QTest::newRow("four") << "0930" << "09:30";
    QTest::newRow("fraction") << "235959.123" << "23:59";
    QTest::newRow("three characters") << "101" << "";
    QTest::newRow("empty") << "" << "";
}

void TestGalleryHelpers::formatDicomTime()
{
    QFETCH(QString, time);
    QFETCH(QString, shown);
    QCOMPARE(_formatDicomTime(time), shown);
}

void TestGalleryHelpers::calculateAge_data()
{
    QTest::addColumn<QString>("birth");
    QTest::addColumn<QString>("age");
    // Today is 2024-06-15.
    QTest::newRow("birthday") << "19800615" << "44y";
    // Ages count whole years from the given day. A birthday that is one day or one month away has
    // not yet added the year. A birth date in the future gives a negative age: January 1, 2030 has
    // a month and day that have already passed by June 15, so the age is 2024 - 2030 = -6.
    QTest::newRow("day before the birthday") << "19800616" << "43y";
    QTest::newRow("month before") << "19800715" << "43y";
    QTest::newRow("born this year") << "20240101" << "0y";
    QTest::newRow("future date") << "20300101" << "-6y";
    // Unlike the date formatter, a short birth date or one that is not a number gives empty text
    // rather than the input.
    QTest::newRow("short") << "1980061" << "";
    QTest::newRow("not a number") << "1980JU15" << "";
}

void TestGalleryHelpers::calculateAge()
{
    QFETCH(QString, birth);
    QFETCH(QString, age);
    // Today is passed in explicitly, so these rows do not depend on the real date or on the clock.
    QCOMPARE(_calculateAge(birth, QDate(2024, 6, 15)), age);
}

void TestGalleryHelpers::calculateAge_readsTheClock()
{
    // The one-argument overload takes today from the Clock singleton, which takes ownership of the
    // ManualClock. The clock is set one day before the 44th birthday, so the expected answer is
    // 43y rather than the 44y from the fixed-date row. This proves that the clock is read.
    auto clock = std::make_unique<ManualClock>(QDateTime(QDate(2024, 6, 14), QTime(12, 0)));
    Clock::setInstance(std::move(clock));
    QCOMPARE(_calculateAge(QStringLiteral("19800615")), QStringLiteral("43y"));
    // Clears the installed clock, so later tests do not run against the manual time.
    Clock::setInstance(nullptr);
}

void TestGalleryHelpers::sexAndModality()
{
    // The sex letter is matched regardless of case. Any other letter, including empty text, gives
    // the Person icon.
    QCOMPARE(_sexIcon(QStringLiteral("m")), Icon::Male);
    QCOMPARE(_sexIcon(QStringLiteral("F")), Icon::Female);
    QCOMPARE(_sexIcon(QStringLiteral("O")), Icon::Person);
    QCOMPARE(_sexIcon(QString()), Icon::Person);
    const QColor primary = LightModeTheme().primary();
    QCOMPARE(sexColours(QStringLiteral("f"), primary).icon, QColor::fromRgba(0xFFE91E63));
    QCOMPARE(sexColours(QStringLiteral("M"), primary).icon, QColor::fromRgba(0xFF2196F3));
    // For an unrecognised sex, the icon takes the primary colour that is passed in. The circle's
    // alpha is 0.15 × 255 = 38.25, which rounds to 38.
    QCOMPARE(sexColours(QStringLiteral("X"), primary).icon, primary);
    QCOMPARE(sexColours(QStringLiteral("X"), primary).circle.alpha(), qRound(0.15 * 255));

    // Case is ignored ("ct" gives the same colour as "CT"), and several modalities share a colour.
    // Empty text gets the same value as PR.
    const QList<std::pair<QString, QRgb>> colours = {
        {"CT", 0xFF2196F3}, {"ct", 0xFF2196F3}, {"MR", 0xFF9C27B0}, {"US", 0xFF009688}, {"XA", 0xFFFF9800},
        {"XR", 0xFFFF9800}, {"CR", 0xFFFF9800}, {"DX", 0xFFFF9800}, {"NM", 0xFF4CAF50}, {"PT", 0xFF4CAF50},
        {"SC", 0xFF9E9E9E}, {"SR", 0xFF795548}, {"SEG", 0xFF3F51B5}, {"RTSTRUCT", 0xFFF44336},
        {"RTPLAN", 0xFFF44336}, {"RTDOSE", 0xFFF44336}, {"PR", 0xFF607D8B}, {"", 0xFF607D8B}};
    // rgba() is compared, so the alpha channel has to match as well as the colour.
    for (const auto &[modality, rgb] : colours) QCOMPARE(_modalityColor(modality).rgba(), rgb);
}

void TestGalleryHelpers::typedRows_readTheAnswerOnce()
{
    // Missing keys and null values read as empty text; numbers as their text.
    const PatientRow bare = patient({{"patientName", QVariant()}, {"patientId", qint64(42)}});
    // from() stores each value once as text, so the integer 42 becomes "42". A null name leaves
    // rawName empty while name shows the "Unknown" fallback.
    QCOMPARE(bare.id, QStringLiteral("42"));
    QCOMPARE(bare.rawName, QString());
    QCOMPARE(bare.name, QStringLiteral("Unknown"));
    QCOMPARE(bare.sex, QString());
    QCOMPARE(bare.birthShown, QString());
    QCOMPARE(bare.studyCount, QString());
    const PatientRow full = patient({{"patientId", "Ab-1"}, {"patientName", "DOE^Jane^^"}, {"patientSex", "F"},
                                     {"patientBirthDate", "20231301"}, {"numberOfPatientRelatedStudies", "3"}});
    QCOMPARE(full.name, QStringLiteral("DOE Jane"));
    QCOMPARE(full.rawName, QStringLiteral("DOE^Jane^^"));
    // The birth date is formatted with the same rollover as the date formatter. nameKey and idKey
    // are the lowercased raw name and id, carets included; filtering and sorting use these keys.
    QCOMPARE(full.birthShown, QStringLiteral("2024-01-01"));
    QCOMPARE(full.nameKey, QStringLiteral("doe^jane^^"));
    QCOMPARE(full.idKey, QStringLiteral("ab-1"));

    const StudyRow noDescription = study({{"studyInstanceUID", "1.2"}, {"studyDescription", ""}, {"modalitiesInStudy", "MR"}});
    // An empty description gives the title "No description", but rawDescription stays empty. The
    // modality list is split on backslashes, and any PR entry sets hasPresentationStates.
    QCOMPARE(noDescription.title, QStringLiteral("No description"));
    QCOMPARE(noDescription.rawDescription, QString());
    QVERIFY(!noDescription.hasPresentationStates);
    const StudyRow withStates = study({{"studyDescription", "Head CT"}, {"modalitiesInStudy", "CT\\PR"}});
    QCOMPARE(withStates.title, QStringLiteral("Head CT"));
    QCOMPARE(withStates.descriptionKey, QStringLiteral("head ct"));
    QVERIFY(withStates.hasPresentationStates);

    // The series number: a whole number, else 0; a description given, even
    // empty or null, apart from none.
    const QVariantMap answer = row({{"seriesInstanceUID", "1.3"}, {"seriesNumber", "x"}, {"modality", "pr"},
                                    {"studyInstanceUID", "1.2"}, {"extra", 5}});
    const SeriesRow odd = SeriesRow::from(answer);
    // A number that is not whole reads as 0, while numberText keeps the original text. Modality
    // "pr" in lowercase still marks a presentation state. The unknown key "extra" is ignored.
    QCOMPARE(odd.number, 0);
    QCOMPARE(odd.numberText, QStringLiteral("x"));
    QVERIFY(odd.isPresentationState);
    QCOMPARE(odd.studyUid, QStringLiteral("1.2"));
    QVERIFY(!odd.hasDescription);
    // hasDescription depends only on whether the key is present, so an empty or null value still
    // counts. Numbers are accepted both as integers and as signed text.
    QVERIFY(series({{"seriesDescription", ""}}).hasDescription);
    QVERIFY(series({{"seriesDescription", QVariant()}}).hasDescription);
    QCOMPARE(series({}).number, 0);
    QCOMPARE(series({{"seriesNumber", qint64(7)}}).number, 7);
    QCOMPARE(series({{"seriesNumber", "-3"}}).number, -3);
    QVERIFY(!series({{"modality", "CT"}}).isPresentationState);
}

void TestGalleryHelpers::filterPatients_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("kept");
    // The filter is a case-insensitive substring match against the lowercase raw name or the id.
    // An empty filter keeps every row in the order received.
    QTest::newRow("empty keeps all") << "" << QStringList{"P1", "X-2", "P3"};
    QTest::newRow("name, case ignored") << "DOE" << QStringList{"P1"};
    QTest::newRow("carets are part of the name") << "doe^j" << QStringList{"P1"};
    // The shown name "Doe Jane" has a space where the key has a caret, so text typed in the shown
    // form finds nothing.
    QTest::newRow("the shown form is not") << "doe j" << QStringList{};
    QTest::newRow("id") << "x-" << QStringList{"X-2"};
    // "p" matches the ids P1 and P3; none of the three names contains a p, so X-2 is dropped.
    QTest::newRow("name or id") << "p" << QStringList{"P1", "P3"};
    QTest::newRow("nothing") << "zzz" << QStringList{};
}

void TestGalleryHelpers::filterPatients()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, kept);
    const QList<PatientRow> patients = {patient({{"patientId", "P1"}, {"patientName", "Doe^Jane"}}),
                                        patient({{"patientId", "X-2"}, {"patientName", "Roe^Rick"}}),
                                        patient({{"patientId", "P3"}, {"patientName", "Smith^Ann"}})};
    QCOMPARE(column(GalleryLists::filterPatients(patients, filter), idOf), kept);
}

void TestGalleryHelpers::sorting_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<QStringList>("order");
    // Names sort by their lowercase keys: ada, Mia, zed. Ids sort by raw character codes, where
    // uppercase comes before lowercase, so "A2" comes first. Birth dates sort as 1980, 1990, 2000.
    QTest::newRow("name, case ignored") << "patients" << "name" << true << QStringList{"b", "A2", "c"};
    QTest::newRow("name down") << "patients" << "name" << false << QStringList{"c", "A2", "b"};
    QTest::newRow("birth date") << "patients" << "birthDate" << true << QStringList{"A2", "c", "b"};
    QTest::newRow("id by character codes") << "patients" << "id" << true << QStringList{"A2", "b", "c"};
    // Descending dates put 2024, 2023, 2022 first. Descriptions ignore case, because "Head" comes
    // after "chest" here, whereas raw codes would place it first.
    QTest::newRow("date newest first") << "studies" << "date" << false << QStringList{"s3", "s1", "s2"};
    QTest::newRow("description") << "studies" << "description" << true << QStringList{"s2", "s1", "s3"};
    // Series numbers compare as numbers, not text, so 2 comes before 10. "x" reads as 0 and comes
    // first. Modality sorting keeps case, so "CT" and "MR" come before "ct".
    QTest::newRow("numbers 10, 2, x") << "series" << "number" << true << QStringList{"x", "2", "10"};
    QTest::newRow("numbers down") << "series" << "number" << false << QStringList{"10", "2", "x"};
    QTest::newRow("modality, case kept") << "series" << "modality" << true << QStringList{"2", "10", "x"};
}

void TestGalleryHelpers::sorting()
{
    QFETCH(QString, list);
    QFETCH(QString, key);
    QFETCH(bool, ascending);
    QFETCH(QStringList, order);
    // Each branch reads back one column that identifies its rows: the id, the study uid or the
    // number text.
    if (list == QLatin1String("patients")) {
        const QList<PatientRow> patients = {
            patient({{"patientId", "c"}, {"patientName", "zed"}, {"patientBirthDate", "19900101"}}),
            patient({{"patientId", "A2"}, {"patientName", "Mia"}, {"patientBirthDate", "19800101"}}),
            patient({{"patientId", "b"}, {"patientName", "ada"}, {"patientBirthDate", "20000101"}})};
        QCOMPARE(column(sortPatients(patients, key, ascending), idOf), order);
    } else if (list == QLatin1String("studies")) {
        const QList<StudyRow> studies = {
            study({{"studyInstanceUID", "s1"}, {"studyDate", "20230101"}, {"studyDescription", "chest"}}),
            study({{"studyInstanceUID", "s2"}, {"studyDate", "20220101"}, {"studyDescription", "Abdomen"}}),
            study({{"studyInstanceUID", "s3"}, {"studyDate", "20240101"}, {"studyDescription", "Head"}})};
        QCOMPARE(column(sortStudies(studies, key, ascending), [](const StudyRow &r) { return r.uid; }), order);
    } else {
        const QList<SeriesRow> rows = {series({{"seriesNumber", "10"}, {"modality", "MR"}}),
                                       series({{"seriesNumber", "2"}, {"modality", "CT"}}),
                                       series({{"seriesNumber", "x"}, {"modality", "ct"}})};
        QCOMPARE(column(sortSeries(rows, key, ascending), [](const SeriesRow &r) { return r.numberText; }), order);
    }
}

void TestGalleryHelpers::sorting_keepsTheReceivedList()
{
    // Sorting returns a new list. The received list must still have its original order of 10 and
    // then 2.
    const QList<SeriesRow> received = {series({{"seriesNumber", "10"}}), series({{"seriesNumber", "2"}})};
    const QList<SeriesRow> sorted = sortSeries(received, QStringLiteral("number"), true);
    auto number = [](const SeriesRow &r) { return r.numberText; };
    QCOMPARE(column(sorted, number), (QStringList{"2", "10"}));
    QCOMPARE(column(received, number), (QStringList{"10", "2"}));
}

void TestGalleryHelpers::sortOrder_sameAsComparingTheTexts_data()
{
    QTest::addColumn<QStringList>("names");  // "-" leaves the name out
    QTest::addColumn<QString>("filter");
    // Empty names and missing names both key as empty text, so they sort together and keep the
    // order in which they were received.
    QTest::newRow("empty and missing names") << QStringList{"b", "", "-", "a", "", "-"} << "";
    QTest::newRow("case ignored, equal keys keep their order")
        << QStringList{"b", "A", "a", "B", "ab", "Ab", "aB"} << "";
    // Keys are lowercased and then compared as QStrings, which order by UTF-16 code units rather
    // than locale rules. "É" lowercases to "é" and sorts with it.
    QTest::newRow("accents by character codes") << QStringList{"é", "e", "É", "z", "ée", "ez", "Ö", "o"} << "";
    QTest::newRow("prefixes, late differences")
        << QStringList{"abcd", "abc", "abcde", "abcd^e", "doe^jane^^", "doe^jane^a", "doe^jane", "doe^jane^^"} << "";
    // The emoji is a surrogate pair whose first unit is below U+E000. Code-unit comparison
    // therefore puts it before U+E000 and U+FFFF, even though its code point is higher.
    QTest::newRow("beyond the basic plane")
        << QStringList{QString::fromUcs4(U"\U0001F600", 1), QString(QChar(0xE000)), QString(QChar(0xFFFF)),
                       QStringLiteral("a") + QString::fromUcs4(U"\U0001F600", 1), QStringLiteral("a\uFFFD")}
        << "";
    const QChar nul(0);
    // A QString may contain a nul character. "ab" followed by a nul is longer than "ab", so it
    // sorts after "ab", and "ab\x01" sorts after "ab" followed by two nuls and an x, because 1 is
    // greater than 0.
    QTest::newRow("a nul within a name")
        << QStringList{QStringLiteral("ab") + nul, QStringLiteral("ab"), QStringLiteral("ab") + nul + nul + u'x',
                       QStringLiteral("ab\x01"), QStringLiteral("ab") + nul}
        << "";
    // Many rows and few names, in the order received, sorted and reversed:
    // the partitions, the fall-back sort and the runs of equal keys.
    const QStringList families{"Doe", "doe", "Smith", "Ng", "", "Smithson", "doe^jane^^^^x"};
    QStringList many;
    // The suffix is one letter from a to d, picked by (i × 13) mod 4 and repeated i mod 3 times.
    // Many of the 400 rows therefore share a key.
    for (int i = 0; i < 400; ++i)
        many << families.at((i * 7) % families.size()) + QStringLiteral("^") +
                    QString(QChar(u'a' + (i * 13) % 4)).repeated(i % 3);
    QTest::newRow("many rows, few names") << many << "";
    // Names of one length that differ only after the fourth or eighth unit.
    QStringList late;
    // The letter at unit 7, the letter at unit 8 and the last letter vary with i mod 4, i mod 3
    // and i mod 5. All 60 keys are ten units long and, since 4 × 3 × 5 = 60, no two of them are
    // the same.
    for (int i = 0; i < 60; ++i)
        late << QStringLiteral("smith^") + QChar(u'd' - i % 4) + QChar(u'a' + (i * 5) % 3) + QStringLiteral("^") +
                    QChar(u'z' - (i * 7) % 5);
    QTest::newRow("many rows, late differences") << late << "";
    QTest::newRow("many rows, filtered") << many << "DOE";
    QStringList sorted = many;
    // This sorts by the raw text, so the input is already almost in key order; only the case of
    // letters is treated differently.
    std::sort(sorted.begin(), sorted.end());
    QTest::newRow("many rows received sorted") << sorted << "";
    // Gives the same rows received in the opposite order, which also reverses the received order
    // of equal keys.
    QStringList reversed(sorted.rbegin(), sorted.rend());
    QTest::newRow("many rows received reversed") << reversed << "";
}

// For each name, builds an answer row and the key expected for it. "-" becomes an empty answer
// with an empty key; every other name is keyed by its lowercased text.
void TestGalleryHelpers::sortOrder_sameAsComparingTheTexts()
{
    QFETCH(QStringList, names);
    QFETCH(QString, filter);
    QList<QVariantMap> answers;
    QStringList keys;
    for (const QString &name : names) {
        const bool missing = name == QLatin1String("-");
        answers.append(missing ? QVariantMap() : row({{"patientName", name}}));
        keys << (missing ? QString() : name.toLower());
    }
    // PacsRows::patients reads the whole answer list into typed rows, in the order received.
    const QList<PatientRow> patients = PacsRows::patients(answers);
    for (bool ascending : {true, false}) {
        // The page's order is a list of indexes into patients. For both directions it must equal
        // the stable order computed directly from the keys, including how ties are broken.
        const Order sorted = patientOrder(patients, QStringLiteral("name"), ascending);
        QCOMPARE(sorted, stablyByKey(keys, ascending));
        // The page filters the sorted order: the same rows in the same order
        // as the filtered rows sorted.
        const auto rawName = [](const PatientRow &p) { return p.rawName; };
        // inOrder turns the filtered index list back into rows. Filtering the sorted order and
        // sorting the filtered rows must give the same raw names in the same order.
        QCOMPARE(column(inOrder(patients, GalleryLists::filterPatients(patients, sorted, filter)), rawName),
                 column(sortPatients(GalleryLists::filterPatients(patients, filter), QStringLiteral("name"), ascending),
                        rawName));
    }
}

void TestGalleryHelpers::sortOrder_numbers()
{
    // The extra 200 values, computed as (i × 37) mod 11 - 5, lie between -5 and 5, which makes
    // many ties. The keys are read back from each row's number, so this checks how the rows are
    // ordered, not how each text is parsed.
    QStringList numbers{"10", "2", "x", "", "-3", "9223372036854775807", "-9223372036854775808",
                        "2", "0", "007", "2.5"};
    for (int i = 0; i < 200; ++i) numbers << QString::number((i * 37) % 11 - 5);
    QList<QVariantMap> answers;
    // An empty entry becomes an answer with no seriesNumber key at all.
    for (const QString &n : numbers) answers.append(n.isEmpty() ? QVariantMap() : row({{"seriesNumber", n}}));
    const QList<SeriesRow> rows = PacsRows::series(answers);
    QList<qint64> keys;
    for (const SeriesRow &r : rows) keys << r.number;
    for (bool ascending : {true, false})
        QCOMPARE(seriesOrder(rows, QStringLiteral("number"), ascending), stablyByKey(keys, ascending));
}

void TestGalleryHelpers::chipTaps_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<QString>("tapped");
    QTest::addColumn<QString>("nextKey");
    QTest::addColumn<bool>("nextAscending");
    // Tapping the chip that is already active flips the direction. Tapping another chip switches
    // to its key with a starting direction set by that key: ascending for name and modality,
    // descending for date. The previous direction is not carried over.
    QTest::newRow("active flips") << "name" << true << "name" << "name" << false;
    QTest::newRow("active flips back") << "date" << false << "date" << "date" << true;
    QTest::newRow("Name after DOB starts ascending") << "birthDate" << false << "name" << "name" << true;
    QTest::newRow("Date after Desc starts newest first") << "description" << true << "date" << "date" << false;
    QTest::newRow("Mod after #") << "number" << false << "modality" << "modality" << true;
}

void TestGalleryHelpers::chipTaps()
{
    QFETCH(QString, key);
    QFETCH(bool, ascending);
    QFETCH(QString, tapped);
    QFETCH(QString, nextKey);
    QFETCH(bool, nextAscending);
    // SortState values are compared with operator==, so both the key and the direction must match.
    QCOMPARE(afterChipTap({key, ascending}, tapped), (SortState{nextKey, nextAscending}));
}

void TestGalleryHelpers::layoutForWidth_data()
{
    QTest::addColumn<qreal>("width");
    QTest::addColumn<int>("layout");
    QTest::addColumn<qreal>("patientsWidth");
    // The breakpoints are 600 and 900: just under 600 gives one pane and 900 gives three columns.
    // The widths fit 32% of the total held between 200 and 280. So 700 gives 224, 875 gives
    // exactly 280, 600 would give 192 and is raised to 200, and 899.9 is capped at 280.
    QTest::newRow("599.9") << 599.9 << int(Layout::OnePane) << 200.0;
    QTest::newRow("600") << 600.0 << int(Layout::TwoColumns) << 200.0;
    QTest::newRow("700") << 700.0 << int(Layout::TwoColumns) << 224.0;
    QTest::newRow("875") << 875.0 << int(Layout::TwoColumns) << 280.0;
    QTest::newRow("899.9") << 899.9 << int(Layout::TwoColumns) << 280.0;
    QTest::newRow("900") << 900.0 << int(Layout::ThreeColumns) << 280.0;
}

void TestGalleryHelpers::layoutForWidth()
{
    QFETCH(qreal, width);
    QFETCH(int, layout);
    QFETCH(qreal, patientsWidth);
    // The layout is compared as an int because the data column stores it as an int.
    QCOMPARE(int(GalleryLayout::layoutForWidth(width)), layout);
    QCOMPARE(_patientsColumnWidth(width), patientsWidth);
}

void TestGalleryHelpers::fallBackAndPanes()
{
    // hasServer, isLoading, hasError, level, patientsEmpty
    const PaneState listed{true, false, false, 0, false};
    QCOMPARE(chooseLayout(1280, listed), Layout::ThreeColumns);
    // With no server, or with a load or an error while no patients are listed at level 0, the
    // width is ignored and the page falls back to one pane.
    QCOMPARE(chooseLayout(1280, {false, false, false, 0, true}), Layout::OnePane);
    QCOMPARE(chooseLayout(750, {true, true, false, 0, true}), Layout::OnePane);
    QCOMPARE(chooseLayout(1280, {true, false, true, 0, true}), Layout::OnePane);
    // Listed patients keep the columns through a later error or load.
    QCOMPARE(chooseLayout(1280, {true, false, true, 0, false}), Layout::ThreeColumns);
    QCOMPARE(chooseLayout(750, {true, true, false, 0, false}), Layout::TwoColumns);
    // An empty answer is no reason to give way.
    QCOMPARE(chooseLayout(1280, {true, false, false, 0, true}), Layout::ThreeColumns);
    // Once the page is past the patient level, an error with an empty list still keeps the
    // columns.
    QCOMPARE(chooseLayout(1280, {true, false, true, 1, true}), Layout::ThreeColumns);

    // The one-pane view follows a priority order. A missing server comes before loading, and
    // loading comes before an error. After that the level decides: 2 shows series, 1 shows studies
    // and 0 shows patients.
    QCOMPARE(onePaneView({false, true, true, 2, false}), OnePaneView::ServerNotFound);
    QCOMPARE(onePaneView({true, true, true, 2, false}), OnePaneView::Loading);
    QCOMPARE(onePaneView({true, false, true, 2, false}), OnePaneView::Error);
    QCOMPARE(onePaneView({true, false, false, 2, false}), OnePaneView::Series);
    QCOMPARE(onePaneView({true, false, false, 1, false}), OnePaneView::Studies);
    QCOMPARE(onePaneView({true, false, false, 0, true}), OnePaneView::Patients);

    // parentSelected, columnLoading, hasError, listEmpty
    QCOMPARE(columnView(false, true, true, true), ColumnView::Prompt);
    // A column with no selected parent shows a prompt, whatever else is true. After that, loading
    // wins. An error only replaces the list when the list is empty.
    QCOMPARE(columnView(true, true, true, true), ColumnView::Loading);
    QCOMPARE(columnView(true, false, true, true), ColumnView::Error);
    QCOMPARE(columnView(true, false, true, false), ColumnView::List);
    QCOMPARE(columnView(true, false, false, true), ColumnView::List);
}

void TestGalleryHelpers::patientFacts()
{
    const LightModeTheme theme;
    const QDate today(2024, 6, 15);
    // Born 1980-06-16 and seen on 2024-06-15, the age is 43y. The date and the age share one
    // label, and that fact has no icon. The id uses the Badge icon and the secondary text colour,
    // and the study count is shown after a middle dot in the primary colour.
    QList<PacsFact> facts = GalleryLists::patientFacts(
        patient({{"patientId", "P1"}, {"patientBirthDate", "19800616"}, {"numberOfPatientRelatedStudies", "3"}}), theme,
        today);
    QCOMPARE(labels(facts), (QStringList{"P1", "1980-06-16 43y", "\u00B73"}));
    QCOMPARE(facts.at(0).icon, std::optional<Icon>(Icon::Badge));
    QCOMPARE(facts.at(0).color, theme.secondaryText());
    QCOMPARE(facts.at(1).icon, std::nullopt);
    QCOMPARE(facts.at(2).color, theme.primary());
    // Empty parts left out; a count of 0 says nothing.
    facts = GalleryLists::patientFacts(patient({{"patientBirthDate", "1980XX16"}, {"numberOfPatientRelatedStudies", "0"}}),
                                       theme, today);
    // A birth date that is not a number is shown as given and gives no age, so the label has no
    // trailing part. With no id key, there is no id fact.
    QCOMPARE(labels(facts), QStringList{"1980XX16"});
    QVERIFY(GalleryLists::patientFacts(patient({}), theme, today).isEmpty());
}

void TestGalleryHelpers::studyFacts()
{
    const LightModeTheme theme;
    const StudyRow full = study({{"studyDate", "20240102"},
                                  {"studyTime", "101500"},
                                  {"modalitiesInStudy", "CT\\PR"},
                                  {"numberOfStudyRelatedSeries", "2"},
                                  {"numberOfStudyRelatedInstances", "40"},
                                  {"accessionNumber", "A77"},
                                  {"referringPhysicianName", "Smith^John"},
                                  {"studyDescription", "Chest"}});
    const QList<PacsFact> facts = GalleryLists::studyFacts(full, theme);
    // The facts come in a fixed order. The modality list, split on backslashes, is joined with ",
    // ", and the carets in the referring name become spaces. Each fact here carries an icon, which
    // the loop below dereferences.
    QCOMPARE(labels(facts), (QStringList{"2024-01-02 10:15", "CT, PR", "2 series", "40 images", "Acc# A77", "Smith John"}));
    QList<Icon> icons;
    for (const PacsFact &f : facts) icons << *f.icon;
    QCOMPARE(icons, (QList<Icon>{Icon::Calendar, Icon::Medical, Icon::Layers, Icon::Image, Icon::Tag, Icon::Person}));
    QVERIFY(full.hasPresentationStates);
    QCOMPARE(full.title, QStringLiteral("Chest"));

    // A time without a date shows nothing; zero counts, no accession and no
    // referring physician are left out.
    const StudyRow bare = study({{"studyTime", "1015"}, {"numberOfStudyRelatedSeries", "0"}, {"modalitiesInStudy", "MR"}});
    // With no date, the time alone is dropped. A series count of 0 is left out, so only the
    // modality remains.
    QCOMPARE(labels(GalleryLists::studyFacts(bare, theme)), QStringList{"MR"});
    QVERIFY(!bare.hasPresentationStates);
    QCOMPARE(bare.title, QStringLiteral("No description"));
    // A three-character time formats to empty text, so the date is shown on its own.
    QCOMPARE(labels(GalleryLists::studyFacts(study({{"studyDate", "20240102"}, {"studyTime", "101"}}), theme)),
             QStringList{"2024-01-02"});
}

void TestGalleryHelpers::seriesFactsAndTitles()
{
    const LightModeTheme theme;
    const SeriesRow full = series({{"seriesNumber", "4"},
                                  {"numberOfSeriesRelatedInstances", "12"},
                                  {"bodyPartExamined", "CHEST"},
                                  {"seriesDate", "20240103"},
                                  {"modality", "pr"}});
    // The number is shown as "#4", followed by the instance count with "img", the body part as
    // given, and the formatted series date.
    QCOMPARE(labels(GalleryLists::seriesFacts(full, theme)), (QStringList{"#4", "12 img", "CHEST", "2024-01-03"}));
    QVERIFY(full.isPresentationState);
    // The modality box shows the modality text as given, without changing its case.
    QCOMPARE(modalityBoxText(full), QStringLiteral("pr"));
    // A count of 0 is left out, and a row with no number gives no "#" fact, so nothing is left.
    QCOMPARE(labels(GalleryLists::seriesFacts(series({{"numberOfSeriesRelatedInstances", "0"}}), theme)), QStringList{});
    QCOMPARE(modalityBoxText(series({})), QStringLiteral("?"));
    // Without a description, the title uses the number that is passed in, not the series number,
    // which is absent here.
    QCOMPARE(seriesTitle(series({}), 3), QStringLiteral("Series 3"));
    QCOMPARE(seriesTitle(series({{"seriesDescription", "Axial"}}), 3), QStringLiteral("Axial"));
}

// QTEST_MAIN supplies main() and runs every private slot. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestGalleryHelpers)
#include "tst_gallery_helpers.moc"
