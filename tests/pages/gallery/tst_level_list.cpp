// The one list of the browser's three levels: what each level's list is
// called and shows when empty, its chips and what their taps hand on, the
// header's back arrow, and the row heights the typed rows keep.

#include "pages/gallery/kit/level_list.h"
#include "pages/gallery/kit/level_delegate.h"
#include "pages/gallery/kit/level_model.h"
#include "pages/gallery/kit/level_view.h"
#include "pages/gallery/kit/pacs_facts.h"
#include "shell/app_theme.h"
#include "shell/card_widgets.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <optional>

namespace {
// Builds one query answer as a QVariantMap from pairs whose keys are Latin-1 C strings.
// QMap::insert replaces an existing key, so a repeated key keeps its last value.
QVariantMap row(std::initializer_list<std::pair<const char *, QVariant>> values)
{
    QVariantMap map;
    for (const auto &[key, value] : values) map.insert(QString::fromLatin1(key), value);
    return map;
}

// Any name other than "patients" or "studies" falls through to the series geometry, so a misspelt
// level name quietly tests the series level.
const LevelGeometry::Level &levelNamed(const QString &name)
{
    if (name == QLatin1String("patients")) return LevelGeometry::patients();
    if (name == QLatin1String("studies")) return LevelGeometry::studies();
    return LevelGeometry::series();
}

// A row of the level with several facts, and its height at a width.
int heightOf(const QString &level, const QVariantMap &answer, int width, const LevelGeometry::Measure &m)
{
    // rowHeight takes the level's typed row, so the answer is first turned into a PatientRow,
    // StudyRow or SeriesRow. The same fall-through to series as in levelNamed applies.
    const LevelGeometry::Level &l = levelNamed(level);
    if (level == QLatin1String("patients")) return LevelGeometry::rowHeight(l, PatientRow::from(answer), width, m);
    if (level == QLatin1String("studies")) return LevelGeometry::rowHeight(l, StudyRow::from(answer), width, m);
    return LevelGeometry::rowHeight(l, SeriesRow::from(answer), width, m);
}

// Each answer carries enough facts that they wrap onto more lines at a narrow width than at a wide
// one. The heights and delegate cases rely on that difference.
QVariantMap wordyRow(const QString &level)
{
    if (level == QLatin1String("patients"))
        return row({{"patientId", "ID-0000000001"}, {"patientName", "Doe^Jane"}, {"patientBirthDate", "19800615"},
                    {"numberOfPatientRelatedStudies", "12"}});
    if (level == QLatin1String("studies"))
        return row({{"studyDate", "20240102"}, {"studyTime", "1015"}, {"modalitiesInStudy", "CT\\PR\\SR"},
                    {"numberOfStudyRelatedSeries", "4"}, {"numberOfStudyRelatedInstances", "400"},
                    {"accessionNumber", "ACC-777"}, {"referringPhysicianName", "Smith^John"}});
    return row({{"seriesNumber", "4"}, {"numberOfSeriesRelatedInstances", "120"}, {"bodyPartExamined", "CHEST"},
                {"seriesDate", "20240103"}, {"modality", "CT"}});
}
}  // namespace

// Each slot is one Qt Test case; a slot with a _data twin runs once for every row that twin adds.
class TestLevelList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void levels_nameTheirListAndEmptyText_data();
    void levels_nameTheirListAndEmptyText();
    void chips_tapHandsOnTheNextSort_data();
    void chips_tapHandsOnTheNextSort();
    void header_backArrowOnlyWhenAsked();
    void heights_followTheWidthAndStayCurrent_data();
    void heights_followTheWidthAndStayCurrent();
    void heights_presentationStateSeriesHasItsLine();
    void model_rolesFromOddAnswers_data();
    void model_rolesFromOddAnswers();
    void model_selectionAndDeletion();
    void delegate_sizeIsWhatItPaints_data();
    void delegate_sizeIsWhatItPaints();
    void shownRows_madeAgainOnlyWhenAnInputChanges();
    void view_paintsRowsInView_beforeTheRest_andKeepsThemInPlace();
};

// Each row holds the level name, the list's object name, the row view's object name, the empty
// label's object name and the label's text.
void TestLevelList::levels_nameTheirListAndEmptyText_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("empty");
    QTest::addColumn<QString>("emptyText");
    QTest::newRow("patients") << "patients" << "patientsList" << "patientRows" << "emptyPatients" << "No patients found";
    QTest::newRow("studies") << "studies" << "studiesList" << "studyRows" << "noStudies" << "No studies found";
    QTest::newRow("series") << "series" << "seriesList" << "seriesRows" << "noSeries" << "No series found";
}

void TestLevelList::levels_nameTheirListAndEmptyText()
{
    QFETCH(QString, level);
    QFETCH(QString, column);
    QFETCH(QString, rows);
    QFETCH(QString, empty);
    QFETCH(QString, emptyText);
    // The theme is a local declared before the list, so it lives at least as long as the list that
    // is built from it.
    const LightModeTheme theme;
    LevelList list(levelNamed(level), theme);
    QCOMPARE(list.objectName(), column);
    // The bar is added before any rows are shown; the layout checks at 125 show it stays above the
    // row view.
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("bar"));
    list.addBar(bar);

    // With no rows, the default label is found by its level-specific name and is visible. It uses
    // plain text, so markup in it would show as written.
    list.showRows(false);
    auto *label = list.findChild<QLabel *>(empty);
    QVERIFY(label);
    QVERIFY(!label->isHidden());
    QCOMPARE(label->text(), emptyText);
    QCOMPARE(label->textFormat(), Qt::PlainText);

    // The rows take the empty text's place, below the bars; and give it back.
    list.showRows(true);
    // rowList hands back the same view on each call (checked at 123), and the view carries the
    // geometry's bottom padding.
    LevelView *rowList = list.rowList();
    QCOMPARE(rowList->objectName(), rows);
    QCOMPARE(rowList->bottomPadding(), LevelGeometry::bottomPadding);
    QVERIFY(label->isHidden());
    QVERIFY(!rowList->isHidden());
    QCOMPARE(list.rowList(), rowList);
    // Index 0 is the bar and index 1 the row view, so bars always sit above the rows in the list's
    // vertical layout.
    auto *layout = qobject_cast<QVBoxLayout *>(list.layout());
    QCOMPARE(layout->indexOf(bar), 0);
    QCOMPARE(layout->indexOf(rowList), 1);
    // An empty view of its own in the text's place; the rows are the same.
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("ownEmpty"));
    // After setEmptyView, showing no rows hides the same row view and shows the given widget. The
    // default label is then no longer a child of the list at all.
    list.setEmptyView(view);
    list.showRows(false);
    QVERIFY(rowList->isHidden());
    QCOMPARE(list.findChild<LevelView *>(), rowList);
    QCOMPARE(list.findChild<QWidget *>(QStringLiteral("ownEmpty")), view);
    QVERIFY(!view->isHidden());
    QVERIFY(!list.findChild<QLabel *>(empty));
}

// Each row gives the level, the chip labels shown while the level's first chip key is in force
// ascending, the key of the chip tapped, and the sort state that tap should hand on.
void TestLevelList::chips_tapHandsOnTheNextSort_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<QStringList>("labels");  // with the first key in force, ascending
    QTest::addColumn<QString>("tapped");
    QTest::addColumn<QString>("nextKey");
    QTest::addColumn<bool>("nextAscending");
    // An up arrow marks the active ascending key. Tapping another chip hands on that key
    // ascending, while tapping the active chip hands on the same key descending.
    QTest::newRow("patients: DOB after Name") << "patients" << QStringList{"Name \u2191", "DOB", "ID"} << "birthDate"
                                              << "birthDate" << true;
    QTest::newRow("patients: Name flips") << "patients" << QStringList{"Name \u2191", "DOB", "ID"} << "name" << "name"
                                          << false;
    QTest::newRow("studies: Desc after Date") << "studies" << QStringList{"Date \u2191", "Desc"} << "description"
                                              << "description" << true;
    QTest::newRow("series: Mod after #") << "series" << QStringList{"# \u2191", "Mod"} << "modality" << "modality"
                                         << true;
    QTest::newRow("series: # flips") << "series" << QStringList{"# \u2191", "Mod"} << "number" << "number" << false;
}

void TestLevelList::chips_tapHandsOnTheNextSort()
{
    QFETCH(QString, level);
    QFETCH(QStringList, labels);
    QFETCH(QString, tapped);
    QFETCH(QString, nextKey);
    QFETCH(bool, nextAscending);
    const LevelGeometry::Level &l = levelNamed(level);
    LevelList list(l, LightModeTheme());
    // This stays empty until the callback runs, so the check at 187 proves that the tap reached
    // the callback.
    std::optional<GalleryLists::SortState> handed;
    // The state in force is the first chip's key, ascending. The callback only records the next
    // state; the test never checks whether the chips relabel themselves.
    const QList<QWidget *> chips =
        list.sortChips({l.chips.first().key, true}, [&](GalleryLists::SortState next) { handed = next; });
    // The chips come back as bare widgets. Parenting them to holder lets findChild reach them by
    // name and deletes them along with holder.
    QWidget holder;
    QStringList shown;
    QStringList names;
    for (QWidget *chip : chips) {
        chip->setParent(&holder);
        shown << qobject_cast<QPushButton *>(chip)->text();
        names << chip->objectName();
    }
    QCOMPARE(shown, labels);
    QStringList expectedNames;
    // The expected names are "sortChip_" plus each chip key, in the level's own chip order, so
    // reordering the chips changes this list too.
    for (const LevelGeometry::Chip &c : l.chips) expectedNames << QStringLiteral("sortChip_") + c.key;
    QCOMPARE(names, expectedNames);
    // Only the first and last chips are checked for the "active" property. The first holds the key
    // in force; for two-chip levels the last is the only other one.
    QCOMPARE(chips.first()->property("active").toBool(), true);
    QCOMPARE(chips.last()->property("active").toBool(), false);

    auto *chip = holder.findChild<QPushButton *>(QStringLiteral("sortChip_") + tapped);
    QVERIFY(chip);
    // click emits clicked synchronously, so handed is already set by the next line.
    chip->click();
    QVERIFY(handed);
    QCOMPARE(*handed, (GalleryLists::SortState{nextKey, nextAscending}));
}

void TestLevelList::header_backArrowOnlyWhenAsked()
{
    // This case uses the dark theme, while the other cases use the light theme.
    LevelList list(LevelGeometry::studies(), DarkModeTheme());
    int backs = 0;
    // The test owns the header through unique_ptr. The empty first argument and the lambda that
    // counts back taps are what header() is given.
    std::unique_ptr<QWidget> header(list.header({}, [&] { ++backs; }));
    // setHeader is called on the list, not on the widget, yet it changes the header made above.
    // The list therefore keeps hold of the header it built. Passing true shows the back arrow.
    list.setHeader(true, QStringLiteral("Doe Jane \u00B7 2 study(ies)"));
    auto *text = header->findChild<ElidedLabel *>(QStringLiteral("headerText"));
    QCOMPARE(text->text(), QStringLiteral("Doe Jane \u00B7 2 study(ies)"));
    auto *back = header->findChild<QToolButton *>(QStringLiteral("levelBack"));
    QVERIFY(back);
    QVERIFY(!back->isHidden());
    // One click on the arrow runs the back callback exactly once.
    back->click();
    QCOMPARE(backs, 1);
    // The same header as a column's: no arrow, the new text.
    list.setHeader(false, QStringLiteral("2 study(ies)"));
    // The arrow stays the same child button and is only hidden, not removed. A later
    // setHeader(true, ...) can therefore show it again.
    QCOMPARE(header->findChild<QToolButton *>(QStringLiteral("levelBack")), back);
    QVERIFY(back->isHidden());
    QCOMPARE(text->text(), QStringLiteral("2 study(ies)"));
}

void TestLevelList::heights_followTheWidthAndStayCurrent_data()
{
    QTest::addColumn<QString>("level");
    // Each level is measured on its own row of data.
    QTest::newRow("patients") << "patients";
    QTest::newRow("studies") << "studies";
    QTest::newRow("series") << "series";
}

void TestLevelList::heights_followTheWidthAndStayCurrent()
{
    QFETCH(QString, level);
    const LevelGeometry::Level &l = levelNamed(level);
    // The Measure carries the theme's fonts; its title and fact members give the line heights
    // compared below.
    const LevelGeometry::Measure m{LightModeTheme()};
    const QVariantMap answer = wordyRow(level);
    // 4000 is far wider than any row's facts, so they lie on as few lines as they can. At 300 they
    // must wrap onto more lines.
    const int wide = 4000;
    const int narrow = 300;
    // Facts that wrap make the row taller; a row without facts is no taller
    // than its side widgets and the card around them.
    const int wideHeight = heightOf(level, answer, wide, m);
    const int narrowHeight = heightOf(level, answer, narrow, m);
    // On failure the message prints the narrow height and then the wide height.
    QVERIFY2(narrowHeight > wideHeight, qPrintable(QStringLiteral("%1 %2").arg(narrowHeight).arg(wideHeight)));
    // This is the height the card adds around the middle: row padding above and below, the
    // vertical card margins, and the gap to the next row. For example, with a padding of 8,
    // margins of 2 and a gap of 4, it would be 2*8+2+4 = 22.
    const int card = 2 * LevelGeometry::rowPaddingV + LevelGeometry::cardMarginsV + LevelGeometry::rowGap;
    // An empty answer has no facts, so its height is the taller of the title line and the level's
    // side widgets, plus the card.
    QCOMPARE(heightOf(level, row({}), wide, m), std::max(m.title.height(), l.sideHeight) + card);

    // One row measured at one width, then another, then back: each answer
    // is that of a row measured afresh at that width. Copies share what
    // was measured.
    if (level == QLatin1String("patients")) {
        // The typed row holds a measure cache reached through the measure pointer, with the width
        // and key it was taken at.
        const PatientRow kept = PatientRow::from(answer);
        const PatientRow copy = kept;
        // Measuring the copy at 4000 sets the width in kept's cache too (checked on the next
        // line), so a copy shares the cache and does not own one of its own.
        QCOMPARE(LevelGeometry::rowHeight(l, copy, wide, m), wideHeight);
        QCOMPARE(kept.measure->width, wide);
        // Going narrow and then back to wide must give fresh answers each time, so the cached
        // result is never reused at another width.
        QCOMPARE(LevelGeometry::rowHeight(l, kept, narrow, m), narrowHeight);
        QCOMPARE(LevelGeometry::rowHeight(l, copy, wide, m), wideHeight);
        // Another day is another age: the widths are taken again.
        LevelGeometry::Measure later{LightModeTheme()};
        later.today = later.today.addYears(30);
        // The key is moved 2 away from m's. After the call the cache holds later's key, so a new
        // key forces a fresh measure even at an unchanged width. At 4000 the new age text still
        // fits, so the height is the same.
        later.key = m.key + 2;
        QCOMPARE(LevelGeometry::rowHeight(l, kept, wide, later), wideHeight);
        QCOMPARE(kept.measure->key, later.key);
    } else if (level == QLatin1String("studies")) {
        // Studies and series rows are checked for narrow, wide and narrow again; copies are
        // checked only for patients.
        const StudyRow kept = StudyRow::from(answer);
        QCOMPARE(LevelGeometry::rowHeight(l, kept, narrow, m), narrowHeight);
        QCOMPARE(LevelGeometry::rowHeight(l, kept, wide, m), wideHeight);
        QCOMPARE(LevelGeometry::rowHeight(l, kept, narrow, m), narrowHeight);
    } else {
        const SeriesRow kept = SeriesRow::from(answer);
        QCOMPARE(LevelGeometry::rowHeight(l, kept, narrow, m), narrowHeight);
        QCOMPARE(LevelGeometry::rowHeight(l, kept, wide, m), wideHeight);
        QCOMPARE(LevelGeometry::rowHeight(l, kept, narrow, m), narrowHeight);
    }
}

void TestLevelList::heights_presentationStateSeriesHasItsLine()
{
    const LevelGeometry::Measure m{LightModeTheme()};
    // Tall enough facts that the buttons' side does not hide the extra line.
    QVariantMap image = wordyRow(QStringLiteral("series"));
    // The same answer, with the modality set to PR, makes the row a presentation-state series,
    // which adds one line.
    QVariantMap states = image;
    states.insert(QStringLiteral("modality"), QStringLiteral("PR"));
    // At 260 the facts wrap enough that the middle column is taller than the side widgets. The
    // extra line then shows in full in the height difference, instead of being absorbed by the
    // sides.
    const int narrow = 260;
    // The state line costs one fact-font line plus 4 pixels of spacing, the same 4 the delegate
    // check adds at 395.
    QCOMPARE(heightOf(QStringLiteral("series"), states, narrow, m) - heightOf(QStringLiteral("series"), image, narrow, m),
             m.fact.height() + 4);
}

namespace {
// A model of one row of the level made from the answer.
std::unique_ptr<LevelModel> modelOf(const QString &level, const QList<QVariantMap> &answers)
{
    // The model holds the typed rows that PacsRows builds from all the answers, in the order
    // given. The caller owns the model through the returned pointer.
    auto model = std::make_unique<LevelModel>(levelNamed(level), LightModeTheme());
    if (level == QLatin1String("patients")) model->setRows(PacsRows::patients(answers));
    else if (level == QLatin1String("studies")) model->setRows(PacsRows::studies(answers));
    else model->setRows(PacsRows::series(answers));
    return model;
}
}  // namespace

void TestLevelList::model_rolesFromOddAnswers_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<QVariantMap>("answer");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("facts");
    QTest::addColumn<QString>("extra");  // badge, modality box and state line, by "|"
    // Markup in a name stays in the title as written. The key is "patient_" plus the id, which is
    // empty here.
    QTest::newRow("patient: nothing but a name with markup")
        << "patients" << row({{"patientName", "<b>Eve</b>"}}) << "<b>Eve</b>" << "patient_" << QStringList{} << "||";
    // "Doe^Jane" becomes "Doe Jane". A birth date that cannot be read is shown as given, and zero
    // related studies adds no fact and no badge.
    QTest::newRow("patient: unreadable birth date, no studies")
        << "patients" << row({{"patientId", "7"}, {"patientName", "Doe^Jane"}, {"patientBirthDate", "soon-ish"},
                              {"numberOfPatientRelatedStudies", "0"}})
        << "Doe Jane" << "patient_7" << QStringList{"7", "soon-ish"} << "||";
    // A study without a description is titled "No description". "CT\PR" becomes the fact "CT, PR"
    // and the badge "Has GSPS annotations", and zero series adds no fact.
    QTest::newRow("study: no description, presentation states")
        << "studies" << row({{"studyInstanceUID", "1.2"}, {"modalitiesInStudy", "CT\\PR"}, {"numberOfStudyRelatedSeries", "0"}})
        << "No description" << "study_1.2" << QStringList{"CT, PR"} << "Has GSPS annotations||";
    // An entirely empty answer still makes a row, with the default title, a key of just "study_"
    // and no facts or extras.
    QTest::newRow("study: empty answer")
        << "studies" << QVariantMap() << "No description" << "study_" << QStringList{} << "||";
    // With no number a series is titled "Series 1", and its modality box shows "?" in place of a
    // modality.
    QTest::newRow("series: no description, number or modality")
        << "series" << row({{"seriesInstanceUID", "1.3"}}) << "Series 1" << "series_1.3" << QStringList{} << "|?|";
    // A lower-case "pr" still counts as a presentation state. A number that is not numeric becomes
    // the fact "#x", while the title stays "Series 1".
    QTest::newRow("series: lower-case presentation state")
        << "series" << row({{"seriesInstanceUID", "1.4"}, {"modality", "pr"}, {"seriesNumber", "x"}})
        << "Series 1" << "series_1.4" << QStringList{"#x"} << "|pr|Presentation State (Annotations)";
}

void TestLevelList::model_rolesFromOddAnswers()
{
    QFETCH(QString, level);
    QFETCH(QVariantMap, answer);
    QFETCH(QString, title);
    QFETCH(QString, key);
    QFETCH(QStringList, facts);
    QFETCH(QString, extra);
    // One answer gives exactly one row.
    const auto model = modelOf(level, {answer});
    QCOMPARE(model->rowCount(), 1);
    const QModelIndex index = model->index(0);
    QCOMPARE(index.data(LevelModel::TitleRole).toString(), title);
    QCOMPARE(index.data(LevelModel::KeyRole).toString(), key);
    QStringList labels;
    for (const PacsFact &f : index.data(LevelModel::FactsRole).value<QList<PacsFact>>()) labels << f.label;
    QCOMPARE(labels, facts);
    // The three text roles are joined with "|", so a row with none of them compares equal to "||".
    const QStringList parts{index.data(LevelModel::BadgeRole).toString(), index.data(LevelModel::ModalityRole).toString(),
                            index.data(LevelModel::PresentationStateRole).toString()};
    QCOMPARE(parts.join(QLatin1Char('|')), extra);
    // Nothing past the rows.
    QVERIFY(!model->index(1).data(LevelModel::TitleRole).isValid());
}

void TestLevelList::model_selectionAndDeletion()
{
    // Two patients: one with id "A" and one whose id is the empty string.
    const auto patients = modelOf(QStringLiteral("patients"), {row({{"patientId", "A"}}), row({{"patientId", ""}})});
    // Each setter emits dataChanged exactly once, whatever the number of rows, so the two calls
    // give exactly 2 signals.
    QSignalSpy changed(patients.get(), &QAbstractItemModel::dataChanged);
    // Patients are selected by their id; only the row whose id is "A" becomes selected.
    patients->setSelected(QStringLiteral("A"));
    patients->setDeletable(true);
    QCOMPARE(changed.size(), 2);
    QVERIFY(patients->index(0).data(LevelModel::SelectedRole).toBool());
    QVERIFY(!patients->index(1).data(LevelModel::SelectedRole).toBool());
    // A row without its id has nothing to delete by.
    QVERIFY(patients->index(0).data(LevelModel::SwipeableRole).toBool());
    QVERIFY(!patients->index(1).data(LevelModel::SwipeableRole).toBool());
    // Turning deletion off makes even a row with an id not swipeable.
    patients->setDeletable(false);
    QVERIFY(!patients->index(0).data(LevelModel::SwipeableRole).toBool());
    // An empty selection selects the row without an id no more than any.
    patients->setSelected(QString());
    QVERIFY(!patients->index(0).data(LevelModel::SelectedRole).toBool());
    // A series row named only by its UID "S" is not selected by "S", so series selection does not
    // match on seriesInstanceUID.
    const auto series = modelOf(QStringLiteral("series"), {row({{"seriesInstanceUID", "S"}})});
    series->setSelected(QStringLiteral("S"));
    QVERIFY(!series->index(0).data(LevelModel::SelectedRole).toBool());
}

void TestLevelList::delegate_sizeIsWhatItPaints_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<QVariantMap>("answer");
    QTest::newRow("patients") << "patients" << wordyRow(QStringLiteral("patients"));
    QTest::newRow("studies") << "studies" << wordyRow(QStringLiteral("studies"));
    QTest::newRow("series") << "series" << wordyRow(QStringLiteral("series"));
    // The presentation-state series and a study with only a description (and so no facts) cover
    // the state-line branch and the no-facts branch of the height sum.
    QVariantMap states = wordyRow(QStringLiteral("series"));
    states.insert(QStringLiteral("modality"), QStringLiteral("PR"));
    QTest::newRow("presentation-state series") << "series" << states;
    QTest::newRow("study without facts") << "studies" << row({{"studyDescription", "Knee"}});
}

void TestLevelList::delegate_sizeIsWhatItPaints()
{
    QFETCH(QString, level);
    QFETCH(QVariantMap, answer);
    auto model = modelOf(level, {answer});
    // The view takes the model from the unique_ptr; levelModel hands back that same model.
    LevelView view(model.release());
    LevelModel *m = view.levelModel();
    // Facts are read once, before the loop, since they do not change with width; only their
    // wrapping does.
    const QList<PacsFact> facts = m->facts(0);
    const QFontMetrics fact(LevelGeometry::factFont());
    const int title = QFontMetrics(LevelGeometry::titleFont()).height();
    // Whether this row has a presentation-state line, which adds a line to the middle column.
    const bool stateLine = !m->index(0).data(LevelModel::PresentationStateRole).toString().isEmpty();
    // Every width from a narrow column to a wide one: the facts wrap at
    // the width they are painted in, and the row is as tall as what it
    // paints (or its sides), never taller nor shorter.
    for (int width = 220; width <= 1400; width += 3) {
        // Widths run from 220 to 1399 in steps of 3, which is 394 widths. Any width where the wrap
        // point moves would show up as a mismatch.
        view.resize(width, 400);
        QStyleOptionViewItem option;
        option.widget = &view;
        // sizeHint is asked with the view as the option's widget, and it must equal the model's
        // height at the viewport width, which is narrower than the view.
        const int height = view.itemDelegate()->sizeHint(option, m->index(0)).height();
        QCOMPARE(height, m->height(0, view.viewport()->width()));
        const QRect rect(0, 0, view.viewport()->width(), height);
        // parts lays out the row's rectangles (leading, title, facts, chevron, save, swipe) inside
        // rect, so the height can be rebuilt from what is actually painted.
        const LevelDelegate::Parts at = LevelDelegate::parts(*m, 0, rect);
        // The facts' height when wrapped at the width of the facts rectangle; it is 0 when there
        // are no facts.
        const int painted = facts.isEmpty() ? 0 : PacsFacts::measure(facts, fact, at.facts.width());
        // The middle column is the title line, then 4 pixels and a fact line if there is a state
        // line, then 4 pixels and the wrapped facts. With a title of 20, fact lines of 16 and two
        // lines of facts: 20+4+16+4+32 = 76.
        const int middle = title + (stateLine ? 4 + fact.height() : 0) + (facts.isEmpty() ? 0 : 4 + painted);
        const int card = 2 * LevelGeometry::rowPaddingV + LevelGeometry::cardMarginsV + LevelGeometry::rowGap;
        // When the side widgets are taller than the middle column, they set the height instead.
        QCOMPARE(height, std::max(middle, m->level().sideHeight) + card);
        if (!facts.isEmpty()) {
            // The painted facts end inside the card's padding.
            QVERIFY(at.facts.top() + painted <= at.swipe.bottom() + 1 - LevelGeometry::rowPaddingV - 3);
            QVERIFY(at.facts.left() > at.leading.right());
        }
        // The title must end left of the chevron, or left of the save button when the row has no
        // chevron.
        QVERIFY(at.title.right() < (at.chevron.isNull() ? at.save.left() : at.chevron.left()));
    }
}

void TestLevelList::shownRows_madeAgainOnlyWhenAnInputChanges()
{
    // ShownRows keeps the last rows made; get calls the maker only when the received list, the
    // filter or the sort differs from the last call.
    GalleryLists::ShownRows<PatientRow> shown;
    int made = 0;
    QList<PatientRow> received = PacsRows::patients({row({{"patientId", "B"}}), row({{"patientId", "A"}})});
    const auto get = [&](const QString &filter, const GalleryLists::SortState &sort) {
        // made counts how many times the rows were actually rebuilt by the maker.
        return shown.get(received, filter, sort, [&] {
            ++made;
            return GalleryLists::sortPatients(GalleryLists::filterPatients(received, filter), sort.key, sort.ascending);
        });
    };
    const auto idsOf = [](const QList<PatientRow> &rows) {
        QStringList out;
        for (const PatientRow &r : rows) out << r.id;
        return out;
    };
    const GalleryLists::SortState byId{QStringLiteral("id"), true};
    // Sorting by id ascending turns the received B, A into A, B.
    QCOMPARE(idsOf(get({}, byId)), (QStringList{"A", "B"}));
    QCOMPARE(idsOf(get({}, byId)), (QStringList{"A", "B"}));
    // The second call with the same inputs reused the kept rows, so the maker ran just once.
    QCOMPARE(made, 1);
    QCOMPARE(idsOf(get({}, {QStringLiteral("id"), false})), (QStringList{"B", "A"}));
    QCOMPARE(idsOf(get(QStringLiteral("a"), byId)), (QStringList{"A"}));
    // Flipping only the direction rebuilt the rows (2), and so did the filter "a" (3). That filter
    // keeps only "A", so case does not matter here.
    QCOMPARE(made, 3);
    // A new answer, even one of the same size, and a row changed in place.
    received = PacsRows::patients({row({{"patientId", "C"}}), row({{"patientId", "D"}})});
    QCOMPARE(idsOf(get(QStringLiteral("a"), byId)), QStringList{});
    QCOMPARE(idsOf(get({}, byId)), (QStringList{"C", "D"}));
    // Changing a row in place, in the same list variable, is also noticed: E now sorts after D,
    // and the count ends at 6.
    received[0].id = QStringLiteral("E");
    QCOMPARE(idsOf(get({}, byId)), (QStringList{"D", "E"}));
    QCOMPARE(made, 6);
}

void TestLevelList::view_paintsRowsInView_beforeTheRest_andKeepsThemInPlace()
{
    // Rows of two heights: a birth date puts a second line of facts.
    QList<QVariantMap> answers;
    // 3000 rows. Each row whose index is divisible by 3 (0, 3, 6, ...) gets a birth date, so row 0
    // and row 1 differ in height.
    for (int i = 0; i < 3000; ++i) {
        QVariantMap answer = row({{"patientId", QStringLiteral("ID-%1").arg(i)},
                                  {"patientName", QStringLiteral("Doe^Jane %1").arg(i)},
                                  {"numberOfPatientRelatedStudies", "3"}});
        if (i % 3 == 0) answer.insert(QStringLiteral("patientBirthDate"), QStringLiteral("19800615"));
        answers.append(answer);
    }
    // The view takes ownership of the model released from modelOf.
    LevelView view(modelOf(QStringLiteral("patients"), answers).release());
    LevelModel *m = view.levelModel();
    // The view is only resized here, not shown, so the first grab comes before any event-loop idle
    // time.
    view.resize(300, 400);
    // The corner pixel stands for the background colour. A different pixel at the middle, 40
    // pixels down, means a row was painted there.
    const auto background = [&](const QImage &shot) { return shot.pixel(0, 0); };
    // Samples the viewport every 10 pixels down its centre line. Each row hit must have a visual
    // height equal to the model's height for it at the viewport width.
    const auto rowsInViewAreMeasured = [&] {
        const int width = view.viewport()->width();
        for (int y = 0; y < view.viewport()->height(); y += 10) {
            const QModelIndex index = view.indexAt(QPoint(width / 2, y));
            if (index.isValid() && view.visualRect(index).height() != m->height(index.row(), width)) return false;
        }
        return true;
    };

    // The first paint, before any idle time: the rows in view are there,
    // each at its own height; the rest are not measured yet.
    QImage shot = view.viewport()->grab().toImage();
    // Rows 0 and 1 differ in height, so one estimated height could not match both; the later check
    // therefore proves real measuring.
    QVERIFY(m->height(0, view.viewport()->width()) != m->height(1, view.viewport()->width()));
    // Grabbing paints the rows in view without measuring the other rows, so the view does not
    // count as laid out yet.
    QVERIFY(!view.isLaidOut());
    QVERIFY(shot.pixel(shot.width() / 2, 40) != background(shot));
    QVERIFY(rowsInViewAreMeasured());

    // Far down, among rows counted at an estimate: what is painted there is
    // measured, and measuring every row above it moves nothing in view.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    // Grabbing forces a paint at the new scroll position, which measures the rows now in view.
    view.viewport()->grab();
    QVERIFY(rowsInViewAreMeasured());
    // The row at the top is past row 100, deep among rows whose heights were only estimated before
    // this paint.
    const QModelIndex top = view.indexAt(QPoint(150, 5));
    QVERIFY(top.row() > 100);
    const QRect before = view.visualRect(top);
    // layOutAll measures every row. The top row's rectangle and the row under y 5 must not move,
    // so the scroll position is corrected for the height changes above.
    view.layOutAll();
    QVERIFY(view.isLaidOut());
    QCOMPARE(view.visualRect(top), before);
    QCOMPARE(view.indexAt(QPoint(150, 5)), top);

    // A wider list measures its rows again; the row at the top stays there.
    const QModelIndex atTop = view.indexAt(QPoint(150, 0));
    view.resize(900, 400);
    view.viewport()->grab();
    QVERIFY(rowsInViewAreMeasured());
    QCOMPARE(view.indexAt(QPoint(450, 0)), atTop);

    // End reaches the last row and shows it whole.
    view.show();
    // Key events need a shown, exposed window; this waits until the window system reports it.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // A current index is set first so that End has a place to move from. End must land on row
    // 2999, the last one, and its whole rectangle must lie inside the viewport.
    view.setCurrentIndex(m->index(0));
    QTest::keyClick(&view, Qt::Key_End);
    QCOMPARE(view.currentIndex().row(), 2999);
    QVERIFY(view.viewport()->rect().contains(view.visualRect(view.currentIndex())));
}

// QTEST_MAIN makes the application object and runs every slot; the moc include supplies the
// Q_OBJECT code for a class declared in this .cpp.
QTEST_MAIN(TestLevelList)
#include "tst_level_list.moc"
