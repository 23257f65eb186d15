// The PACS browser against a real Orthanc through the real plug-in: the
// three levels from C-FIND with their texts, the filter, the way back, the
// upload button's values and its re-query, and deletion over REST.

#include "pages/gallery/gallery_page_widget.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/pacs_server_manager.h"
#include "shell/card_widgets.h"
#include "shell/nav/router.h"
#include "shell/transient_message.h"
#include "support/free_port.h"
#include "support/level_rows.h"
#include "support/net_fixtures.h"
#include "support/orthanc_harness.h"
#include "support/settings_pages_env.h"
#include "support/pacs_browser_probe.h"

#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {
// Returns the first visible child of type T with that object name anywhere under root, so a name
// used by several widgets resolves to the one on screen; nullptr comes back when none is visible,
// and many callers dereference the result directly, relying on the widget being shown.
template <typename T>
T *shown(QWidget *root, const char *name)
{
    for (T *w : root->findChildren<T *>(QString::fromLatin1(name)))
        if (w->isVisible()) return w;
    return nullptr;
}

// Linear search of patient rows by id, in list order; -1 when absent, which the tests use both as
// a row number for rowOf and, through < 0 or >= 0, as a membership check.
int indexOf(const QList<PatientRow> &rows, const QString &id)
{
    for (int i = 0; i < rows.size(); ++i)
        if (rows.at(i).id == id) return i;
    return -1;
}

// Same search for study and series rows, which are keyed by uid rather than id; for a
// QList<PatientRow> the overload above is taken, since on an equal match overload resolution
// prefers the non-template.
template <typename Row>
int indexOf(const QList<Row> &rows, const QString &uid)
{
    for (int i = 0; i < rows.size(); ++i)
        if (rows.at(i).uid == uid) return i;
    return -1;
}

// Callers pass indexes straight from indexOf, so a missing id arrives here as -1;
// browse_threeLevelsFromCFind checks the returned row through its bool conversion before using it.
LevelRow rowOf(QWidget *page, const char *list, int index)
{
    return levelRow(page, list, index);
}

// Selects the row as a user would; the level change it starts finishes asynchronously, which is
// why each tap is followed by a QTRY wait on the probe's level.
void tap(const LevelRow &row)
{
    tapRow(row);
}

QStringList factLabels(const LevelRow &row)
{
    return row.factLabels();
}

QString titleOf(const LevelRow &row)
{
    return row.title();
}
}  // namespace

// One Orthanc and one set of uploaded fixtures serve the whole run, while init and cleanup rebuild
// the window environment for each test. QtTest runs the slots in declaration order and the
// fixtures are shared, so the order matters: uploadButton_passesRawValues_andRequeries still needs
// the study without description, and the axial series, that delete_patientStudySeries_overRest
// removes later, along with patient C.
class TestGalleryOrthanc : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    // Dropping the environment closes the window and router so the next init starts from an empty
    // stack.
    void cleanup() { m_env.reset(); }

    void browse_threeLevelsFromCFind();
    void filter_backSteps_andOnePane();
    void uploadButton_passesRawValues_andRequeries();
    void delete_patientStudySeries_overRest();
    void delete_refusedOrUnavailable();
    void closedDicomPort_isAQueryError();

private:
    // The window is resized before the page is pushed because its width picks the layout: 1280
    // gives the three-column view the browse test expects (pacs3Col), 500 is used for the one-pane
    // tests. The cast yields nullptr if the pushed page is not a GalleryPageWidget.
    GalleryPageWidget *open(const QString &serverId, int width = 1280)
    {
        m_env->window()->resize(width, 900);
        return qobject_cast<GalleryPageWidget *>(m_env->push(
            QStringLiteral("Gallery"),
            {{QStringLiteral("source"), QStringLiteral("pacs")}, {QStringLiteral("serverId"), serverId}}));
    }
    // Waits up to 15 s for patient A to arrive, only warning on timeout so the test's own checks
    // report the failure, then up to 5 s for the Orthanc-available flag that row deletion depends
    // on; that second wait's result is not checked here.
    GalleryPageWidget *openWithRows(int width = 1280)
    {
        GalleryPageWidget *page = open(QStringLiteral("pacs_orthanc"), width);
        if (!QTest::qWaitFor([&] { return indexOf(probe(page->state()->pacs())._patients, m_idA) >= 0; }, 15000))
            qWarning("the stored patients did not come back");
        QTest::qWaitFor([&] { return probe(page->state()->pacs())._orthancAvailable; }, 5000);
        return page;
    }
    // Writes the fixture into the temporary directory and uploads it, returning the upload's
    // result; the tests treat an empty string as failure, and delete_refusedOrUnavailable uses the
    // returned value as the instance id in a REST DELETE.
    QString store(net_fixtures::Instance instance)
    {
        const QString file = net_fixtures::writeInstance(m_files.path(), instance);
        return m_orthanc.upload(file);
    }
    // The number of Orthanc resources at the level with that DICOM value.
    int found(const char *level, const char *tag, const QString &value)
    {
        // Builds {"Level": level, "Query": {tag: value}} for Orthanc's /tools/find; a status other
        // than 200 returns -1, which never equals the 0 or 1 the tests expect, and otherwise the
        // count is the size of the returned array.
        const QJsonObject query{{QStringLiteral("Level"), QString::fromLatin1(level)},
                                {QStringLiteral("Query"), QJsonObject{{QString::fromLatin1(tag), value}}}};
        QByteArray reply;
        if (m_orthanc.request("POST", QStringLiteral("/tools/find"), QJsonDocument(query).toJson(), &reply) != 200)
            return -1;
        return int(QJsonDocument::fromJson(reply).array().size());
    }
    QDialog *openDialog()
    {
        QDialog *dialog = nullptr;
        // Polls up to 3 s for a visible dialog under the window; with several visible the last one
        // in findChildren order wins, and nullptr comes back on timeout, which several callers do
        // not check.
        QTest::qWaitFor([&] {
            for (QDialog *d : m_env->window()->findChildren<QDialog *>())
                if (d->isVisible()) dialog = d;
            return dialog != nullptr;
        }, 3000);
        return dialog;
    }
    // Blocks until the manager has stored the server, so a page pushed right after can find it by
    // id.
    void addServer(PacsServer server) { syncWait(PacsServerManager::instance().addServer(std::move(server))); }

    OrthancHarness m_orthanc;
    QTemporaryDir m_files;
    std::unique_ptr<SettingsPagesEnv> m_env;
    // m_token is the last 8 characters of a fresh UID, appended to the patient ids and used in the
    // accession number so runs on a shared Orthanc do not see each other's patients.
    QString m_token, m_idA, m_idB, m_idC, m_study1, m_study2, m_axial, m_noNumber, m_pr;
};

void TestGalleryOrthanc::initTestCase()
{
    // Registered once for the whole run, before any page issues a query.
    dcmtk_plugin::registerPlugin();
    // Without an Orthanc to attach to or start, the whole case fails with the harness's error
    // text.
    QVERIFY2(m_orthanc.attachOrStart(), qPrintable(m_orthanc.errorString()));
    // The instance may be shared: everything here carries ids of its own.
    m_token = net_fixtures::newUid().right(8);
    m_idA = QStringLiteral("GAL-A-") + m_token;
    m_idB = QStringLiteral("GAL-B-") + m_token;
    m_idC = QStringLiteral("GAL-C-") + m_token;
    m_study1 = net_fixtures::newUid();
    m_study2 = net_fixtures::newUid();
    m_axial = net_fixtures::newUid();
    m_noNumber = net_fixtures::newUid();
    m_pr = net_fixtures::newUid();

    // Patient A: female, born 1980-06-15, with a name carrying empty trailing components; the
    // browse test expects the title "Doe Jane" and a birth-date fact that starts with "1980-06-15
    // ".
    net_fixtures::Instance a;
    a.patientId = m_idA;
    a.patientName = "Doe^Jane^^";
    a.patientSex = QStringLiteral("F");
    a.patientBirthDate = QStringLiteral("19800615");
    a.studyInstanceUID = m_study1;
    a.studyDescription = QStringLiteral("Chest CT");
    a.accessionNumber = QStringLiteral("ACC") + m_token.right(4);
    a.referringPhysicianName = QStringLiteral("House^Greg");
    a.seriesInstanceUID = m_axial;
    a.seriesDescription = QStringLiteral("Axial");
    a.seriesNumber = QStringLiteral("2");
    a.bodyPartExamined = QStringLiteral("CHEST");
    QVERIFY(!store(a).isEmpty());
    // A second series in the same study with no description, number or body part; it sorts first
    // and is titled by its place, "Series 1".
    net_fixtures::Instance bare = a;
    bare.seriesInstanceUID = m_noNumber;
    bare.seriesDescription = QString();
    bare.seriesNumber = QString();
    bare.bodyPartExamined = QString();
    QVERIFY(!store(bare).isEmpty());
    // A third series in the Chest CT study with modality PR, number 9 and the SOP class set here;
    // the browse test expects it to give the study its annotations badge and "PR" among the study
    // facts, and to give its own row a state line.
    net_fixtures::Instance pr = a;
    pr.sopClass = QStringLiteral("1.2.840.10008.5.1.4.1.1.11.1");
    pr.seriesInstanceUID = m_pr;
    pr.modality = QStringLiteral("PR");
    pr.seriesDescription = QStringLiteral("Marks");
    pr.seriesNumber = QStringLiteral("9");
    QVERIFY(!store(pr).isEmpty());
    // A second study for A with no description and an MR series; dated 2023-05-05, it is listed
    // after Chest CT in the newest-first order and appears as "No description".
    net_fixtures::Instance second = a;
    second.studyInstanceUID = m_study2;
    second.studyDescription = QString();
    second.studyDate = QStringLiteral("20230505");
    second.seriesInstanceUID = net_fixtures::newUid();
    second.modality = QStringLiteral("MR");
    QVERIFY(!store(second).isEmpty());

    // Patient B's name holds markup so the browse test can check that it is shown as plain
    // characters; B has no birth date.
    net_fixtures::Instance b;
    b.patientId = m_idB;
    b.patientName = "<b>Eve</b>";
    b.patientSex = QStringLiteral("M");
    b.studyInstanceUID = net_fixtures::newUid();
    b.seriesInstanceUID = net_fixtures::newUid();
    QVERIFY(!store(b).isEmpty());
    // Patient C copies B but gets its own id, name, sex and study; it is the patient deleted in
    // delete_patientStudySeries_overRest.
    net_fixtures::Instance c = b;
    c.patientId = m_idC;
    c.patientName = "Roe^Rick";
    c.patientSex = QStringLiteral("O");
    c.studyInstanceUID = net_fixtures::newUid();
    c.seriesInstanceUID = net_fixtures::newUid();
    QVERIFY(!store(c).isEmpty());
}

void TestGalleryOrthanc::init()
{
    // A fresh environment per test; the manager's load is awaited before the server is added under
    // the fixed id "pacs_orthanc" that open() callers pass.
    m_env = std::make_unique<SettingsPagesEnv>();
    syncWait(PacsServerManager::instance().load());
    PacsServer server = m_orthanc.server();
    server.id = QStringLiteral("pacs_orthanc");
    addServer(server);
}

void TestGalleryOrthanc::browse_threeLevelsFromCFind()
{
    GalleryPageWidget *page = openWithRows();
    PacsBrowser *s = page->state()->pacs();
    QVERIFY(probe(s)._orthancAvailable);
    QVERIFY(shown<QWidget>(page, "pacs3Col"));
    const QList<PatientRow> patients = s->shownPatients();

    LevelRow rowA = rowOf(page, "patientRows", indexOf(patients, m_idA));
    QVERIFY(rowA);
    QCOMPARE(titleOf(rowA), QStringLiteral("Doe Jane"));
    // The avatar follows the stored sex: F for A here, M for B below.
    QCOMPARE(rowA.data(LevelModel::AvatarRole).value<Icon>(), Icon::Female);
    const QStringList factsA = factLabels(rowA);
    QCOMPARE(factsA.value(0), m_idA);
    // The birth date is shown in ISO form followed by an age ending in 'y'; only the ends are
    // checked because the age depends on the current date.
    QVERIFY2(factsA.value(1).startsWith(QStringLiteral("1980-06-15 ")), qPrintable(factsA.join('|')));
    QVERIFY(factsA.value(1).endsWith(QLatin1Char('y')));

    // A name with markup is shown as its characters.
    LevelRow rowB = rowOf(page, "patientRows", indexOf(patients, m_idB));
    QCOMPARE(titleOf(rowB), QStringLiteral("<b>Eve</b>"));
    QCOMPARE(rowB.data(LevelModel::AvatarRole).value<Icon>(), Icon::Male);
    // Any label whose text contains "<b>" must use plain-text format, since rich text would render
    // the tag instead of showing it.
    for (QLabel *label : page->findChildren<QLabel *>())
        QVERIFY(!label->text().contains(QLatin1String("<b>")) || label->textFormat() == Qt::PlainText);

    // Studies, newest first; the one without description says so.
    tap(rowOf(page, "patientRows", indexOf(s->shownPatients(), m_idA)));
    // Level 1 is the studies list, 2 the series list, 0 the patients.
    QTRY_COMPARE_WITH_TIMEOUT(probe(s)._level, 1, 10000);
    QCOMPARE(probe(s)._studies.size(), 2);
    QCOMPARE(shown<QWidget>(page, "listHeader")->findChild<ElidedLabel *>()->text(), QStringLiteral("2 study(ies)"));
    LevelRow chest = rowOf(page, "studyRows", 0);
    QCOMPARE(titleOf(chest), QStringLiteral("Chest CT"));
    // The badge appears on Chest CT because of the PR series stored in it; the other study has
    // none, so its badge is null.
    QCOMPARE(chest.toolTipAt(chest.parts().badge), QStringLiteral("Has GSPS annotations"));
    const QStringList studyFacts = factLabels(chest);
    QCOMPARE(studyFacts.value(0), QStringLiteral("2024-01-02 10:15"));
    QVERIFY2(studyFacts.contains(QStringLiteral("Acc# ACC") + m_token.right(4)), qPrintable(studyFacts.join('|')));
    QVERIFY(studyFacts.contains(QStringLiteral("House Greg")));
    QVERIFY2(studyFacts.value(1).contains(QLatin1String("PR")), qPrintable(studyFacts.join('|')));
    LevelRow other = rowOf(page, "studyRows", 1);
    QCOMPARE(titleOf(other), QStringLiteral("No description"));
    QVERIFY(other.parts().badge.isNull());

    // Series by number: the one without a number first, titled by its place.
    tap(rowOf(page, "studyRows", 0));
    QTRY_COMPARE_WITH_TIMEOUT(probe(s)._level, 2, 10000);
    QCOMPARE(probe(s)._series.size(), 3);
    QCOMPARE(probe(s)._selectedStudyDescription, std::optional<QString>(QStringLiteral("Chest CT")));
    LevelRow first = rowOf(page, "seriesRows", 0);
    // With series ordered by number, the one without a number comes first and takes its title from
    // its position.
    QCOMPARE(titleOf(first), QStringLiteral("Series 1"));
    QCOMPARE(first.data(LevelModel::ModalityRole).toString(), QStringLiteral("CT"));
    LevelRow axial = rowOf(page, "seriesRows", 1);
    QCOMPARE(titleOf(axial), QStringLiteral("Axial"));
    // Series facts in order: number, image count, body part, date.
    QCOMPARE(factLabels(axial), (QStringList{"#2", "1 img", "CHEST", "2024-01-02"}));
    LevelRow marks = rowOf(page, "seriesRows", 2);
    QCOMPARE(titleOf(marks), QStringLiteral("Marks"));
    QVERIFY(!marks.parts().stateLine.isNull());
    QCOMPARE(marks.data(LevelModel::PresentationStateRole).toString(), QStringLiteral("Presentation State (Annotations)"));
    QCOMPARE(marks.toolTipAt(marks.parts().view), QStringLiteral("View"));
    QCOMPARE(marks.toolTipAt(marks.parts().save), QStringLiteral("Save locally"));

    // The "Mod" chip orders by modality, then flips.
    shown<QPushButton>(page, "sortChip_modality")->click();
    QCOMPARE(probe(s)._seriesSortKey, QStringLiteral("modality"));
    QVERIFY(probe(s)._seriesSortAscending);
    QCOMPARE(titleOf(rowOf(page, "seriesRows", 2)), QStringLiteral("Marks"));
    QCOMPARE(shown<QPushButton>(page, "sortChip_modality")->text(), QStringLiteral("Mod \u2191"));
    shown<QPushButton>(page, "sortChip_modality")->click();
    QCOMPARE(titleOf(rowOf(page, "seriesRows", 0)), QStringLiteral("Marks"));
}

void TestGalleryOrthanc::filter_backSteps_andOnePane()
{
    // At width 500 only one level's list is shown at a time, which the back steps below rely on.
    GalleryPageWidget *page = openWithRows(500);
    PacsBrowser *s = page->state()->pacs();
    QLineEdit *search = shown<QLineEdit>(page, "patientSearch");
    QVERIFY(search);
    QTest::keyClicks(search, QStringLiteral("doe^ja"));
    QTest::keyClick(search, Qt::Key_Return);
    // Return starts a new query; the wait ends when loading has finished and B is gone, and A must
    // still be in the result.
    QTRY_VERIFY_WITH_TIMEOUT(!probe(s)._isLoading && indexOf(probe(s)._patients, m_idB) < 0, 10000);
    QVERIFY(indexOf(probe(s)._patients, m_idA) >= 0);

    tap(rowOf(page, "patientRows", indexOf(s->shownPatients(), m_idA)));
    QTRY_COMPARE_WITH_TIMEOUT(probe(s)._level, 1, 10000);
    // In this layout the header prefixes the parent's name to the count, here the patient's name
    // as displayed.
    QCOMPARE(shown<QWidget>(page, "listHeader")->findChild<ElidedLabel *>()->text(),
             QStringLiteral("Doe Jane \u00B7 2 study(ies)"));
    tap(rowOf(page, "studyRows", 0));
    QTRY_COMPARE_WITH_TIMEOUT(probe(s)._level, 2, 10000);
    QCOMPARE(shown<QWidget>(page, "listHeader")->findChild<ElidedLabel *>()->text(),
             QStringLiteral("Chest CT \u00B7 3 series"));
    // Going back is synchronous: the series list is cleared at once and the study list becomes the
    // visible one.
    shown<QToolButton>(page, "levelBack")->click();
    QCOMPARE(probe(s)._level, 1);
    QVERIFY(probe(s)._series.isEmpty());
    QVERIFY(shown<LevelView>(page, "studyRows"));
    shown<QToolButton>(page, "levelBack")->click();
    QCOMPARE(probe(s)._level, 0);
    QVERIFY(shown<LevelView>(page, "patientRows"));
    // The selection stays recorded.
    QCOMPARE(probe(s)._selectedPatientId, std::optional<QString>(m_idA));
    QCOMPARE(probe(s)._selectedStudyUid, std::optional<QString>(m_study1));
}

void TestGalleryOrthanc::uploadButton_passesRawValues_andRequeries()
{
    GalleryPageWidget *page = openWithRows();
    PacsBrowser *s = page->state()->pacs();
    // At patient level the floating button reads "Upload" and opens the Upload route with only the
    // server id.
    QCOMPARE(s->fab()->text(), QStringLiteral("Upload"));
    s->fab()->click();
    QCOMPARE(m_env->router()->currentState().name, QStringLiteral("Upload"));
    QCOMPARE(m_env->router()->currentState().queryParameters,
             (QVariantMap{{"serverId", QStringLiteral("pacs_orthanc")}}));
    m_env->router()->pop();
    // Returning from Upload re-queries the patients; the test first waits for loading to start,
    // then for it to end.
    QTRY_VERIFY(probe(s)._isLoading);  // the patients again
    QTRY_VERIFY_WITH_TIMEOUT(!probe(s)._isLoading, 10000);

    tap(rowOf(page, "patientRows", indexOf(s->shownPatients(), m_idA)));
    QTRY_COMPARE_WITH_TIMEOUT(probe(s)._level, 1, 10000);
    QCOMPARE(s->fab()->text(), QStringLiteral("New Study"));
    s->fab()->click();
    QVariantMap query = m_env->router()->currentState().queryParameters;
    QCOMPARE(query.value("patientId").toString(), m_idA);
    // The name as the PACS gave it, for the objects the upload writes.
    QVERIFY2(query.value("patientName").toString().startsWith(QStringLiteral("Doe^Jane")),
             qPrintable(query.value("patientName").toString()));
    // At study level the button passes exactly serverId, patientId and the raw patientName.
    QCOMPARE(query.size(), 3);
    // A study stored meanwhile shows on return.
    net_fixtures::Instance late;
    late.patientId = m_idA;
    late.patientName = "Doe^Jane^^";
    late.studyInstanceUID = net_fixtures::newUid();
    late.seriesInstanceUID = net_fixtures::newUid();
    late.studyDescription = QStringLiteral("Late");
    QVERIFY(!store(late).isEmpty());
    m_env->router()->pop();
    QTRY_COMPARE_WITH_TIMEOUT(probe(s)._studies.size(), 3, 10000);
    QCOMPARE(probe(s)._level, 1);

    // The study without description: its key is left out.
    const int bare = indexOf(s->shownStudies(), m_study2);
    tap(rowOf(page, "studyRows", bare));
    QTRY_COMPARE_WITH_TIMEOUT(probe(s)._level, 2, 10000);
    QCOMPARE(s->fab()->text(), QStringLiteral("New Series"));
    s->fab()->click();
    query = m_env->router()->currentState().queryParameters;
    QCOMPARE(query.value("studyInstanceUID").toString(), m_study2);
    // An empty study description is left out of the route's parameters rather than passed as an
    // empty string.
    QVERIFY(!query.contains(QStringLiteral("studyDescription")));
    m_env->router()->pop();
    // The pop reloads again, but the browser stays at series level.
    QTRY_VERIFY(probe(s)._isLoading);
    QTRY_VERIFY_WITH_TIMEOUT(!probe(s)._isLoading, 10000);
    QCOMPARE(probe(s)._level, 2);

    // In the three-column layout the study list stays visible at level 2, so another study can be
    // picked directly; the wait covers both the selection and its load.
    tap(rowOf(page, "studyRows", indexOf(s->shownStudies(), m_study1)));
    QTRY_VERIFY_WITH_TIMEOUT(probe(s)._selectedStudyUid == std::optional<QString>(m_study1) && !probe(s)._isLoading, 10000);
    s->fab()->click();
    query = m_env->router()->currentState().queryParameters;
    // With a described study selected all five keys are passed, the patient name taken raw from
    // the probe rather than as displayed.
    QCOMPARE(query, (QVariantMap{{"serverId", "pacs_orthanc"},
                                 {"patientId", m_idA},
                                 {"patientName", probe(s)._selectedPatientRawName.value()},
                                 {"studyInstanceUID", m_study1},
                                 {"studyDescription", "Chest CT"}}));
    m_env->router()->pop();
}

void TestGalleryOrthanc::delete_patientStudySeries_overRest()
{
    GalleryPageWidget *page = openWithRows();
    PacsBrowser *s = page->state()->pacs();
    QVERIFY(probe(s)._orthancAvailable);

    // "Cancel" deletes nothing and the row stays.
    LevelRow rowC = rowOf(page, "patientRows", indexOf(s->shownPatients(), m_idC));
    // Rows can be swiped only while Orthanc is available, and each row is named after its level
    // and key, here patient_ plus the id.
    QVERIFY(rowC && rowC->swipeable());
    QCOMPARE(rowC->objectName(), QStringLiteral("patient_") + m_idC);
    rowC->dismiss();
    QDialog *dialog = openDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Delete patient?"));
    QStringList texts;
    for (QLabel *label : dialog->findChildren<QLabel *>()) texts << label->text();
    QVERIFY2(texts.contains(QStringLiteral("Are you sure you want to delete patient \"Roe Rick\"?\n\n"
                                           "This action cannot be undone.")),
             qPrintable(texts.join('|')));
    auto *confirm = dialog->findChild<QPushButton *>(QStringLiteral("confirmButton"));
    QCOMPARE(confirm->text(), QStringLiteral("Delete"));
    // The confirm button's text colour is compared as this ARGB value.
    QCOMPARE(confirm->palette().color(QPalette::ButtonText), QColor::fromRgba(0xFFF44336));
    dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    // The 300 ms pause gives any delete request that was wrongly sent time to reach Orthanc before
    // it is queried.
    QTest::qWait(300);
    QCOMPARE(found("Patient", "PatientID", m_idC), 1);
    QVERIFY(indexOf(probe(s)._patients, m_idC) >= 0);
    // Escape is a no as well.
    rowC = rowOf(page, "patientRows", indexOf(s->shownPatients(), m_idC));
    rowC->dismiss();
    dialog = openDialog();
    // reject() is the path Escape takes, and it must delete nothing as well.
    dialog->reject();
    QTest::qWait(300);
    QCOMPARE(found("Patient", "PatientID", m_idC), 1);

    // "Delete" on the selected patient: gone on Orthanc, green message, the
    // list asked again, and its studies no longer shown.
    tap(rowOf(page, "patientRows", indexOf(s->shownPatients(), m_idC)));
    QTRY_VERIFY_WITH_TIMEOUT(probe(s)._level == 1 && !probe(s)._studies.isEmpty(), 10000);
    rowC = rowOf(page, "patientRows", indexOf(s->shownPatients(), m_idC));
    rowC->dismiss();
    openDialog()->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(found("Patient", "PatientID", m_idC), 0, 10000);
    QTRY_VERIFY(TransientMessage::current(m_env->window()));
    QCOMPARE(TransientMessage::current(m_env->window())->text(), QStringLiteral("Patient deleted"));
    QCOMPARE(TransientMessage::current(m_env->window())->colour(), MessageColour::Green);
    QTRY_VERIFY_WITH_TIMEOUT(indexOf(probe(s)._patients, m_idC) < 0 && !probe(s)._isLoading, 10000);
    QVERIFY(!probe(s)._selectedPatientId);
    QVERIFY(probe(s)._studies.isEmpty());
    QCOMPARE(probe(s)._level, 0);
    // With no patient selected, the studies pane shows its prompt instead of a list.
    QCOMPARE(shown<QWidget>(page, "studiesPrompt") != nullptr, true);

    // A series of patient A, then a study.
    tap(rowOf(page, "patientRows", indexOf(s->shownPatients(), m_idA)));
    QTRY_COMPARE_WITH_TIMEOUT(probe(s)._level, 1, 10000);
    tap(rowOf(page, "studyRows", indexOf(s->shownStudies(), m_study1)));
    QTRY_COMPARE_WITH_TIMEOUT(probe(s)._level, 2, 10000);
    // The series count is read before deleting so the wait can expect exactly one fewer.
    const int before = int(probe(s)._series.size());
    LevelRow axial = rowOf(page, "seriesRows", indexOf(s->shownSeries(), m_axial));
    QCOMPARE(axial->objectName(), QStringLiteral("series_") + m_axial);
    axial->dismiss();
    dialog = openDialog();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Delete series?"));
    dialog->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(probe(s)._series.size(), before - 1, 10000);
    QCOMPARE(found("Series", "SeriesInstanceUID", m_axial), 0);
    QCOMPARE(TransientMessage::current(m_env->window())->text(), QStringLiteral("Series deleted"));

    LevelRow bare = rowOf(page, "studyRows", indexOf(s->shownStudies(), m_study2));
    bare->dismiss();
    dialog = openDialog();
    texts.clear();
    for (QLabel *label : dialog->findChildren<QLabel *>()) texts << label->text();
    // The study without description is named in the dialog by its displayed title.
    QVERIFY(texts.contains(QStringLiteral("Are you sure you want to delete study \"No description\"?\n\n"
                                          "This action cannot be undone.")));
    dialog->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(found("Study", "StudyInstanceUID", m_study2), 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(indexOf(probe(s)._studies, m_study2) < 0 && !probe(s)._isLoading, 10000);
    QCOMPARE(TransientMessage::current(m_env->window())->text(), QStringLiteral("Study deleted"));
    // Deleting a study reloads the studies but keeps the browser at level 1.
    QCOMPARE(probe(s)._level, 1);
}

void TestGalleryOrthanc::delete_refusedOrUnavailable()
{
    // A series removed behind the page's back: Orthanc finds nothing.
    net_fixtures::Instance gone;
    gone.patientId = m_idB;
    gone.patientName = "<b>Eve</b>";
    gone.studyInstanceUID = net_fixtures::newUid();
    gone.seriesInstanceUID = net_fixtures::newUid();
    gone.studyDescription = QStringLiteral("Gone");
    gone.seriesDescription = QStringLiteral("Vanishing");
    // The returned Orthanc instance id is kept so the instance can be removed over REST after the
    // page has listed it.
    const QString instance = store(gone);
    QVERIFY(!instance.isEmpty());
    GalleryPageWidget *page = openWithRows();
    PacsBrowser *s = page->state()->pacs();
    tap(rowOf(page, "patientRows", indexOf(s->shownPatients(), m_idB)));
    QTRY_COMPARE_WITH_TIMEOUT(probe(s)._level, 1, 10000);
    tap(rowOf(page, "studyRows", indexOf(s->shownStudies(), gone.studyInstanceUID)));
    QTRY_COMPARE_WITH_TIMEOUT(probe(s)._level, 2, 10000);
    // Deleting the only instance behind the page's back leaves Orthanc with nothing to delete when
    // the series row is confirmed.
    QCOMPARE(m_orthanc.request("DELETE", QStringLiteral("/instances/") + instance), 200);
    LevelRow row = rowOf(page, "seriesRows", 0);
    row->dismiss();
    openDialog()->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(TransientMessage::current(m_env->window()), 10000);
    QCOMPARE(TransientMessage::current(m_env->window())->text(),
             QStringLiteral("Delete failed \u2014 check HTTP port in settings"));
    QCOMPARE(TransientMessage::current(m_env->window())->colour(), MessageColour::Red);
    // The swipe never removes the row; no re-query followed.
    QCOMPARE(probe(s)._series.size(), 1);
    // The page is popped before a second Gallery page is opened for another server.
    m_env->router()->pop();

    // A wrong HTTP port: Orthanc never answers, nothing swipes.
    PacsServer wrong = m_orthanc.server();
    wrong.id = QStringLiteral("pacs_wrong_http");
    // A free port means nothing answers over HTTP, while C-FIND still reaches Orthanc on its DICOM
    // port, so the patients still load.
    wrong.httpPort = freeTcpPort();
    addServer(wrong);
    page = open(wrong.id);
    s = page->state()->pacs();
    QTRY_VERIFY_WITH_TIMEOUT(indexOf(probe(s)._patients, m_idA) >= 0, 15000);
    // A short pause lets the availability check settle before it is read as false.
    QTest::qWait(300);
    QVERIFY(!probe(s)._orthancAvailable);
    LevelRow rowA = rowOf(page, "patientRows", indexOf(s->shownPatients(), m_idA));
    QVERIFY(!rowA->swipeable());
    // The Delete key must not open a confirmation either when rows cannot be swiped.
    rowA.key(Qt::Key_Delete);
    QTest::qWait(100);
    for (QDialog *d : m_env->window()->findChildren<QDialog *>()) QVERIFY(!d->isVisible());
}

void TestGalleryOrthanc::closedDicomPort_isAQueryError()
{
    PacsServer closed = m_orthanc.server();
    closed.id = QStringLiteral("pacs_closed");
    // A free port as the DICOM port makes C-FIND fail, so this server produces a query error.
    closed.port = freeTcpPort();
    addServer(closed);
    GalleryPageWidget *page = open(closed.id, 500);
    PacsBrowser *s = page->state()->pacs();
    QTRY_VERIFY_WITH_TIMEOUT(probe(s)._error.has_value(), 15000);
    QVERIFY2(probe(s)._error->startsWith(QStringLiteral("Query failed: ")), qPrintable(*probe(s)._error));
    QVERIFY(probe(s)._patients.isEmpty());
    auto *retry = shown<QPushButton>(page, "retryButton");
    QVERIFY(retry);
    QCOMPARE(retry->text(), QStringLiteral("Retry"));
    // While the query has failed, no floating button exists.
    QVERIFY(!s->fab());
}

// QTEST_MAIN supplies main() with the application object the widgets need; the moc include is
// required because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestGalleryOrthanc)
#include "tst_gallery_orthanc.moc"
