// The upload page on the fake channel: what it starts with, its sources and
// pickers, and the run, with replies held to close the page or start newer
// requests while one waits.

#include "pages/upload/upload_form.h"
#include "pages/upload/upload_page_widget.h"
#include "pages/upload/upload_run.h"
#include "pages/upload/upload_sources.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/annotation_storage_service.h"
#include "services/pacs_server_manager.h"
#include "services/shared_inbox.h"
#include "services/standard_folders.h"
#include "services/windows_handoff.h"
#include "shell/bottom_sheet.h"
#include "shell/nav/router.h"
#include "shell/toggle_switch.h"
#include "support/annotation_jpeg_fixtures.h"
#include "support/fake_channel_handler.h"
#include "support/scripted_file_picker.h"
#include "support/settings_pages_env.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>
#include <QSemaphore>
#include <QTextDocument>
#include <QThreadPool>
#include <QtTest>

#include <memory>

namespace {
// Drives the whole upload page through the router of a SettingsPagesEnv, with a FakeChannelHandler
// that answers each channel method from a table set in init and records every call with its
// values, in order. A test changes a reply, holds a method so that its call waits, acts on the
// page meanwhile and then releases it, or makes a method fail. Pages open by pushing the "Upload"
// route and are reached through their UploadPageWidgetState, whose form(), sources(), run() and
// model() parts are called directly; widgets are found by object name. The count of open pages is
// read in init and compared in cleanup after the environment is reset, so any page a test leaves
// open must close with it.
const QRgb green = 0xFF4CAF50;

// The default stored reply: success 1, the given SOP UID, and fixed study and series UIDs that a
// per-file run takes up for the files after the first.
QVariantMap storedReply(const QString &sop = QStringLiteral("1.2.3.1"))
{
    return {{QStringLiteral("success"), qint64(1)},
            {QStringLiteral("sopInstanceUID"), sop},
            {QStringLiteral("studyInstanceUID"), QStringLiteral("1.2.3.10")},
            {QStringLiteral("seriesInstanceUID"), QStringLiteral("1.2.3.20")}};
}

// Wraps maps into the QVariantList shape that query replies take.
QVariantList rows(const QList<QVariantMap> &maps)
{
    QVariantList out;
    for (const QVariantMap &m : maps) out << m;
    return out;
}
}  // namespace

class TestUploadPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // Pointing LOCALAPPDATA at the temporary folder keeps each test's settings, servers and
        // inbox apart. The app's folder under it is removed so nothing of the previous test
        // remains.
        qputenv("LOCALAPPDATA", m_local.path().toUtf8());
        QDir(m_local.path() + QStringLiteral("/Brannok")).removeRecursively();
        // The inbox and the handoff keep static state between tests, so both are reset here.
        SharedInbox::resetForTesting();
        WindowsHandoff::resetForTesting();
        m_env = std::make_unique<SettingsPagesEnv>();
        m_fake = std::make_unique<FakeChannelHandler>();
        // Every test starts from replies that succeed: both TLS calls, empty patient and study
        // lists, and stored results for image, video and multi-frame uploads, the video with its
        // own SOP UID.
        m_fake->replyWith(QStringLiteral("clearTlsConfig"), true);
        m_fake->replyWith(QStringLiteral("setTlsConfig"), true);
        m_fake->replyWith(QStringLiteral("queryPatients"), rows({}));
        m_fake->replyWith(QStringLiteral("queryStudiesForPatient"), rows({}));
        m_fake->replyWith(QStringLiteral("uploadImage"), storedReply());
        m_fake->replyWith(QStringLiteral("uploadVideo"), storedReply(QStringLiteral("1.2.9")));
        m_fake->replyWith(QStringLiteral("uploadMultiframe"), storedReply());
        m_picker = std::make_unique<ScriptedFilePicker>();
        // The server list is loaded, and one plain server, "pacs_test", is added and made active.
        // Pages opened without a server ID therefore use it.
        syncWait(PacsServerManager::instance().load());
        PacsServer server;
        server.id = QStringLiteral("pacs_test");
        server.name = QStringLiteral("Test PACS");
        server.host = QStringLiteral("127.0.0.1");
        server.port = 4242;
        syncWait(PacsServerManager::instance().addServer(server));
        syncWait(PacsServerManager::instance().setActiveServer(server.id));
        // A fresh folder each test for the picture files the tests write.
        m_files.reset(new QTemporaryDir);
        // The count of open pages before this test, which cleanup must find again.
        m_openBefore = UploadPageWidget::openCount;
    }
    void cleanup()
    {
        AnnotationStorageService::setDatabaseDirectoryForTesting(QString());
        // Resetting the environment closes whatever pages the test left open, so only after it can
        // the count be back to its starting value.
        m_env.reset();
        m_picker.reset();
        m_fake.reset();
        QCOMPARE(UploadPageWidget::openCount, m_openBefore);
        WindowsHandoff::resetForTesting();
    }

    void openCount_backAfterClosingWithQueryInFlight();
    void closedDuringTlsCall_sendsNoQuery_data();
    void closedDuringTlsCall_sendsNoQuery();
    void dialogsAndSheets_goWithThePage_data();
    void dialogsAndSheets_goWithThePage();
    void serverChoice_data();
    void serverChoice();
    void routeValues_emptyPrefillNothing_givenPrefill();
    void duplicates_captureOnce_photosTwice_filesOnce();
    void droppedFiles_takenAsFilesTakesThem();
    void multiframeSwitch_hiddenByVideo_keepsValue();
    void patientSheet_rows_selection_andRequeryWhenEmpty();
    void patientSheet_choosesTheRowShown_whenAnAnswerLandsWhileOpen();
    void patientIdEdit_forgetsStudy_programmaticWriteKeepsIt();
    void studySheet_newStudy_andSelect();
    void staleStudyAnswer_isDropped();
    void runChecks_noFile_blankId_noServer();
    void demoDialog_cancelOrDismiss_sendsNothing_data();
    void demoDialog_cancelOrDismiss_sendsNothing();
    void perFileRun_uidsAdopted_workFileDeleted_summaryOnFailure();
    void removalMidRun_skipsNothing();
    void closedMidRun_sendsNothingMore();
    void clearedBehindDemoQuestion_sendsNothing_claimsNoSuccess();
    void clearedBeforeMultiframeGoesOut_sendsNothing();
    void multiframeRun_sendsFramesAndCloses();
    void tls_setRightBeforeEachQueryAndUpload_data();
    void tls_setRightBeforeEachQueryAndUpload();
    void birthDate_pickerWritesDicomDate_clearEmpties();
    void birthDate_opensFromTheKeyboard();
    void newStudy_onAPageOpenedFromAStudy_makesANewStudy();
    void photos_beyondTheLimit_areCounted();
    void fileTooltip_showsTheNameAsTyped();
    void multiframe_fileRemovedMidRun_leavesTheObject_data();
    void multiframe_fileRemovedMidRun_leavesTheObject();
    void multiframe_frameThatCannotBeWritten_isAnException();

private:
    // Pushes the "Upload" route with the given query, which by default names the test server.
    // Returns the page's state, or null if the route did not give an UploadPageWidget.
    UploadPageWidgetState *open(const QVariantMap &query = {{QStringLiteral("serverId"), QStringLiteral("pacs_test")}})
    {
        auto *page = qobject_cast<UploadPageWidget *>(m_env->push(QStringLiteral("Upload"), query));
        return page ? page->state() : nullptr;
    }
    QString picture(const QString &name)
    {
        const QString path = m_files->filePath(name);
        // The extension chooses the fixture: a 30 by 20 PNG for ".png", a 30 by 20 JPEG otherwise.
        annotation_fixtures::writeFile(path, name.endsWith(QLatin1String(".png")) ? annotation_fixtures::png(30, 20)
                                                                                  : annotation_fixtures::jpeg(30, 20));
        return path;
    }
    template <typename T>
    T *find(QWidget *in, const char *name)
    {
        return in->findChild<T *>(QString::fromLatin1(name));
    }
    // isVisibleTo the window counts hidden parents, so a widget in a hidden row is not shown. A
    // null widget is never shown.
    bool shown(QWidget *w) { return w && w->isVisibleTo(w->window()); }
    // The recorded calls of one method, in the order they were sent.
    QList<FakeChannelHandler::Call> callsOf(const QString &method)
    {
        QList<FakeChannelHandler::Call> out;
        for (const auto &c : m_fake->calls())
            if (c.method == method) out << c;
        return out;
    }
    void makeBatch(const QString &name, const QStringList &files)
    {
        // A batch is a folder of small JPEGs in the shared outbox under the test's LOCALAPPDATA,
        // where SharedInbox looks for them.
        const QString folder = m_local.path() + QStringLiteral("/Brannok/shared/orvanta-outbox/") + name;
        QDir().mkpath(folder);
        for (const QString &f : files) annotation_fixtures::writeFile(folder + QLatin1Char('/') + f, annotation_fixtures::jpeg(8, 8));
    }

    QTemporaryDir m_local;
    std::unique_ptr<SettingsPagesEnv> m_env;
    std::unique_ptr<FakeChannelHandler> m_fake;
    std::unique_ptr<ScriptedFilePicker> m_picker;
    std::unique_ptr<QTemporaryDir> m_files;
    int m_openBefore = 0;
};

void TestUploadPage::openCount_backAfterClosingWithQueryInFlight()
{
    // The hold is set before the page opens, so the first patient query it sends waits.
    m_fake->hold(QStringLiteral("queryPatients"));
    m_fake->replyWith(QStringLiteral("queryPatients"), rows({{{"patientId", "P1"}}}));
    UploadPageWidgetState *state = open();
    QCOMPARE(UploadPageWidget::openCount, m_openBefore + 1);
    QTRY_COMPARE(m_fake->heldCount(), 1);
    QPointer<UploadPageWidgetState> watch(state);
    // Popping closes the page while that query is still out, and the QPointer confirms the state
    // is deleted.
    m_env->router()->pop();
    QTRY_VERIFY(!watch);
    QCOMPARE(UploadPageWidget::openCount, m_openBefore);
    // The late answer must neither revive anything nor change the count.
    m_fake->release();
    QTest::qWait(20);  // the answer lands on nothing
    QCOMPARE(UploadPageWidget::openCount, m_openBefore);
}

void TestUploadPage::closedDuringTlsCall_sendsNoQuery_data()
{
    QTest::addColumn<QString>("query");
    QTest::newRow("patients") << "queryPatients";
    QTest::newRow("studies") << "queryStudiesForPatient";
}

// The TLS call comes before each query; a page closed while it is out reads
// nothing of itself after it and sends no query.
void TestUploadPage::closedDuringTlsCall_sendsNoQuery()
{
    QFETCH(QString, query);
    // The test server has TLS off, so the call before each query is clearTlsConfig. For studies,
    // the patient load must finish first, so that the held TLS call is the one _selectPatient
    // sends before its studies query.
    const bool studies = query == QLatin1String("queryStudiesForPatient");
    if (!studies) m_fake->hold(QStringLiteral("clearTlsConfig"));
    UploadPageWidgetState *state = open();
    if (studies) {
        QTRY_VERIFY(!state->form()._loadingPatients);
        m_fake->hold(QStringLiteral("clearTlsConfig"));
        state->form()._selectPatient(PatientRow::from({{"patientId", "P1"}}));
    }
    QTRY_COMPARE(m_fake->heldCount(), 1);
    QPointer<UploadPageWidgetState> watch(state);
    m_env->router()->pop();
    QTRY_VERIFY(!watch);
    // Calls are counted after the pop: releasing the TLS reply must add no call at all.
    const int callsBefore = int(m_fake->calls().size());
    m_fake->release();
    QTest::qWait(20);
    QCOMPARE(m_fake->calls().size(), callsBefore);
    QCOMPARE(m_fake->callCount(query), 0);
}

void TestUploadPage::dialogsAndSheets_goWithThePage_data()
{
    QTest::addColumn<bool>("sheet");
    QTest::newRow("birth-date dialog") << false;
    QTest::newRow("patient sheet") << true;
}

// What the page opened leaves the screen with it, and its wait ends unanswered.
void TestUploadPage::dialogsAndSheets_goWithThePage()
{
    // false opens the birth-date dialog by clicking the date field; true opens the patient sheet.
    QFETCH(bool, sheet);
    m_fake->replyWith(QStringLiteral("queryPatients"), rows({{{"patientId", "P1"}}}));
    UploadPageWidgetState *state = open();
    QTRY_VERIFY(!state->form()._patients.isEmpty());
    QPointer<QWidget> opened;
    if (sheet) {
        state->form()._showPatientPicker();
        QTRY_VERIFY((opened = m_env->window()->findChild<BottomSheet *>()) && opened->isVisible());
    } else {
        QTest::mouseClick(state->model().patientBirthDateController, Qt::LeftButton);
        QTRY_VERIFY((opened = m_env->window()->findChild<QDialog *>(QStringLiteral("birthDateDialog"))) &&
                    opened->isVisible());
    }
    QPointer<UploadPageWidgetState> watch(state);
    m_env->router()->pop();
    QTRY_VERIFY(!watch);
    // The sheet or dialog must go with the page, and no study query may follow, so closing did not
    // count as choosing a patient.
    QTRY_VERIFY(!opened);
    QVERIFY(!m_env->window()->findChild<BottomSheet *>());
    QVERIFY(!m_env->window()->findChild<QDialog *>());
    QCOMPARE(m_fake->callCount(QStringLiteral("queryStudiesForPatient")), 0);
}

void TestUploadPage::serverChoice_data()
{
    // An absent key uses the active server. An empty or unknown ID gives no server, even though an
    // active one exists.
    QTest::addColumn<QVariant>("serverId");
    QTest::addColumn<bool>("hasServer");
    QTest::newRow("missing: the active one") << QVariant() << true;
    QTest::newRow("empty text") << QVariant(QString("")) << false;
    QTest::newRow("unknown id") << QVariant(QString("nope")) << false;
    QTest::newRow("known id") << QVariant(QString("pacs_test")) << true;
}

void TestUploadPage::serverChoice()
{
    QFETCH(QVariant, serverId);
    QFETCH(bool, hasServer);
    QVariantMap query;
    if (serverId.isValid()) query.insert(QStringLiteral("serverId"), serverId);
    UploadPageWidgetState *state = open(query);
    QCOMPARE(state->_server.has_value(), hasServer);
    if (hasServer) QCOMPARE(state->_server->id, QStringLiteral("pacs_test"));
    QTRY_VERIFY(!state->form()._loadingPatients);
    // Without a server, the patient search stays hidden and no patient query is sent.
    QCOMPARE(shown(find<QToolButton>(state, "patientSearch")), hasServer);
    QCOMPARE(m_fake->callCount(QStringLiteral("queryPatients")), hasServer ? 1 : 0);
}

void TestUploadPage::routeValues_emptyPrefillNothing_givenPrefill()
{
    const QStringList names{"patientId", "patientName", "studyInstanceUID", "studyDescription", "seriesInstanceUID",
                            "seriesDescription"};
    QVariantMap empty{{"serverId", "pacs_test"}};
    // Each route key is present but empty.
    for (const QString &n : names) empty.insert(n, QString());
    UploadPageWidgetState *state = open(empty);
    UploadPageModel &m = state->model();
    QCOMPARE(m.patientIdController->text(), QString());
    QCOMPARE(m.patientNameController->text(), QString());
    // Empty route values leave the ID and name blank and the descriptions at their defaults, and
    // select neither a patient nor a study.
    QCOMPARE(m.studyDescController->text(), QStringLiteral("Mobile Upload"));
    QCOMPARE(m.seriesDescController->text(), QStringLiteral("Uploaded Media"));
    QVERIFY(!state->form()._selectedPatientId);
    QVERIFY(!state->form()._selectedStudyUid);

    // The studies reply contains the route's study, so it is found among the patient's studies.
    m_fake->replyWith(QStringLiteral("queryStudiesForPatient"), rows({{{"studyInstanceUID", "1.5"}}}));
    state = open({{"serverId", "pacs_test"},
                  {"patientId", "P9"},
                  {"patientName", "Doe^Jo"},
                  {"studyInstanceUID", "1.5"},
                  {"studyDescription", "Derm"},
                  {"seriesDescription", "Left arm"}});
    UploadPageModel &g = state->model();
    QCOMPARE(g.patientIdController->text(), QStringLiteral("P9"));
    QCOMPARE(g.patientNameController->text(), QStringLiteral("Doe^Jo"));
    QCOMPARE(g.studyDescController->text(), QStringLiteral("Derm"));
    QCOMPARE(g.seriesDescController->text(), QStringLiteral("Left arm"));
    QCOMPARE(state->form()._selectedPatientId, std::optional<QString>(QStringLiteral("P9")));
    QCOMPARE(state->form()._selectedStudyUid, std::optional<QString>(QStringLiteral("1.5")));
    // The patients' answer starts the studies of the given patient.
    QTRY_COMPARE(state->form()._studies.size(), 1);
    QCOMPARE(callsOf(QStringLiteral("queryStudiesForPatient")).last().values.value("patientId"), QVariant("P9"));
    QVERIFY(shown(find<QToolButton>(state, "studySearch")));
}

void TestUploadPage::duplicates_captureOnce_photosTwice_filesOnce()
{
    UploadPageWidgetState *state = open();
    QTest::qWait(10);
    // A batch claimed by a scan, then delivered again by its event.
    makeBatch(QStringLiteral("b1"), {QStringLiteral("c1.jpg"), QStringLiteral("c2.jpg")});
    // notifyPending makes the page scan the inbox and claim the batch. _open then delivers the
    // same batch again, and that must add nothing.
    SharedInbox::notifyPending();
    QTRY_COMPARE(state->model().selectedFiles.size(), 2);
    syncWait(SharedInbox::_open(QStringLiteral("b1")));
    QTest::qWait(20);
    QCOMPARE(state->model().selectedFiles.size(), 2);

    const QString a = picture(QStringLiteral("a.jpg"));
    // "Photos" adds a path each time it is chosen, so two picks of a give two entries.
    m_picker->answer({a});
    m_picker->answer({a});
    syncWait(state->sources()._pickFromGallery());
    syncWait(state->sources()._pickFromGallery());
    QCOMPARE(state->model().selectedFiles.count(a), 2);
    // "Files" adds only paths not yet listed: a is skipped and b is added, which makes c1, c2, a,
    // a, b.
    m_picker->answer({a, picture(QStringLiteral("b.png"))});
    syncWait(state->sources()._pickFromFiles());
    QCOMPARE(state->model().selectedFiles.count(a), 2);
    QCOMPARE(state->model().selectedFiles.size(), 5);
    QCOMPARE(m_picker->requests().last().extensions.size(), 11);
    QCOMPARE(find<QLabel>(state, "filesCount")->text(), QStringLiteral("5 file(s) selected"));

    // "Photos" keeps the first 20 of a choice.
    QStringList many;
    // Twenty-five copies of a are offered and twenty are added, taking the list from 5 to 25.
    for (int i = 0; i < 25; ++i) many << a;
    m_picker->answer(many);
    syncWait(state->sources()._pickFromGallery());
    QCOMPARE(state->model().selectedFiles.size(), 25);
    QVERIFY(shown(find<QToolButton>(state, "clearAll")));
    // Clearing hides the clear button and brings back the empty card.
    state->sources()._clearAll();
    QVERIFY(state->model().selectedFiles.isEmpty());
    QVERIFY(!shown(find<QToolButton>(state, "clearAll")));
    QVERIFY(shown(find<QWidget>(state, "emptyCard")));
}

void TestUploadPage::droppedFiles_takenAsFilesTakesThem()
{
    UploadPageWidgetState *state = open();
    const QString a = picture(QStringLiteral("a.jpg"));
    const QString video = m_files->filePath(QStringLiteral("v.MP4"));
    QMimeData data;
    // The drop carries a repeat of a, a text file, a video that does not exist on disk, and a web
    // address.
    data.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(a), QUrl::fromLocalFile(m_files->filePath("notes.txt")),
                  QUrl::fromLocalFile(video), QUrl(QStringLiteral("https://example.org/x.jpg"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(state, &enter);
    // The drag must be accepted, or the drop never reaches the page.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(state, &drop);
    // Only the picture, once, and the video are taken. The text file and the web address are left
    // out, and the video's absence on disk is not checked here.
    QCOMPARE(state->model().selectedFiles, (QStringList{a, video}));
    // Dropped again: nothing twice, as "Files" does.
    QApplication::sendEvent(state, &drop);
    QCOMPARE(state->model().selectedFiles.size(), 2);
}

void TestUploadPage::multiframeSwitch_hiddenByVideo_keepsValue()
{
    UploadPageWidgetState *state = open();
    QWidget *row = find<QWidget>(state, "multiframeRow");
    m_picker->answer({picture(QStringLiteral("a.jpg"))});
    syncWait(state->sources()._pickFromGallery());
    // One picture is not enough to offer multi-frame; the second one shows the row.
    QVERIFY(!shown(row));
    m_picker->answer({picture(QStringLiteral("b.jpg"))});
    syncWait(state->sources()._pickFromGallery());
    QVERIFY(shown(row));
    QCOMPARE(find<QLabel>(state, "multiframeSubtitle")->text(),
             QStringLiteral("Combine 2 images into a single DICOM instance"));
    QTest::mouseClick(find<ToggleSwitch>(state, "multiframeSwitch"), Qt::LeftButton);
    // Clicking the switch sets the model's flag.
    QVERIFY(state->model().asMultiframe);
    m_picker->answer({m_files->filePath(QStringLiteral("clip.mov"))});
    syncWait(state->sources()._pickVideoFromGallery());
    // A video hides the row but leaves the flag as it was.
    QVERIFY(!shown(row));
    QVERIFY(state->model().asMultiframe);
    // The video tile's own close button.
    const QList<QWidget *> tiles = find<QWidget>(state, "fileStrip")->findChildren<QWidget *>(QStringLiteral("fileTile"));
    QCOMPARE(tiles.size(), 3);
    QTest::mouseClick(tiles[2]->findChild<QToolButton *>(QStringLiteral("removeFile")), Qt::LeftButton);
    // With the video gone, the row shows again and the switch still reads on.
    QTRY_COMPARE(state->model().selectedFiles.size(), 2);
    QVERIFY(shown(row));
    QVERIFY(find<ToggleSwitch>(state, "multiframeSwitch")->value());
}

void TestUploadPage::patientSheet_rows_selection_andRequeryWhenEmpty()
{
    m_fake->replyWith(QStringLiteral("queryPatients"), rows({}));
    UploadPageWidgetState *state = open();
    QTRY_VERIFY(!state->form()._loadingPatients);
    // An empty list and no query running: no sheet, a new query.
    syncWait(state->form()._showPatientPicker());
    QTRY_COMPARE(m_fake->callCount(QStringLiteral("queryPatients")), 2);
    QVERIFY(!m_env->window()->findChild<BottomSheet *>());

    // The first row's name carries markup; the second row has no name at all.
    m_fake->replyWith(QStringLiteral("queryPatients"),
                      rows({{{"patientId", "P1"}, {"patientName", "<b>Doe</b>^Jane"}, {"patientBirthDate", "19700101"}},
                            {{"patientId", "P2"}}}));
    syncWait(state->form()._loadPatients());
    // P2 is marked as selected before the sheet opens, so its row carries the selected flag.
    state->form()._selectedPatientId = QStringLiteral("P2");
    state->form()._showPatientPicker();
    BottomSheet *sheet = nullptr;
    QTRY_VERIFY((sheet = m_env->window()->findChild<BottomSheet *>()));
    QVERIFY(sheet->dragHandle());
    QCOMPARE(sheet->heightFraction(), 0.5);
    QCOMPARE(find<QLabel>(sheet, "pickerTitle")->text(), QStringLiteral("Select Patient"));
    auto *list = find<QListView>(sheet, "pickerList");
    // Each row gives its title as display text, its subtitle at UserRole + 1, and whether it is
    // the selected patient at UserRole + 2. The name appears as typed, markup included, and a
    // missing one as "Unknown".
    QCOMPARE(list->model()->rowCount(), 2);
    QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("<b>Doe</b>^Jane"));
    QCOMPARE(list->model()->index(1, 0).data().toString(), QStringLiteral("Unknown"));
    QCOMPARE(list->model()->index(1, 0).data(Qt::UserRole + 1).toString(), QStringLiteral("ID: P2"));
    QCOMPARE(list->model()->index(1, 0).data(Qt::UserRole + 2).toBool(), true);
    QCOMPARE(list->model()->index(0, 0).data(Qt::UserRole + 2).toBool(), false);
    // Clicking P1 fills ID, name and birth date from the row and starts that patient's study
    // query.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
    QTRY_COMPARE(state->form()._selectedPatientId, std::optional<QString>(QStringLiteral("P1")));
    QCOMPARE(state->model().patientIdController->text(), QStringLiteral("P1"));
    QCOMPARE(state->model().patientNameController->text(), QStringLiteral("<b>Doe</b>^Jane"));
    QCOMPARE(state->model().patientBirthDateController->text(), QStringLiteral("19700101"));
    QTRY_COMPARE(callsOf(QStringLiteral("queryStudiesForPatient")).size(), 1);

    // While loading the sheet shows its spinner; an empty answer its text.
    m_fake->hold(QStringLiteral("queryPatients"));
    state->form()._loadPatients();
    state->form()._showPatientPicker();
    QTRY_VERIFY(m_env->window()->findChild<QWidget *>(QStringLiteral("pickerSpinner")));
    m_env->window()->findChild<BottomSheet *>()->close();
    m_fake->release();
}

// The sheet answers with a row's place in what it shows; a newer answer in
// the list meanwhile must not turn a click on one patient into another.
void TestUploadPage::patientSheet_choosesTheRowShown_whenAnAnswerLandsWhileOpen()
{
    m_fake->replyWith(QStringLiteral("queryPatients"), rows({{{"patientId", "P1"}}, {{"patientId", "P2"}}}));
    UploadPageWidgetState *state = open();
    QTRY_COMPARE(state->form()._patients.size(), 2);
    state->form()._showPatientPicker();
    BottomSheet *sheet = nullptr;
    QTRY_VERIFY((sheet = m_env->window()->findChild<BottomSheet *>()));
    // A new one-patient list arrives while the sheet still shows P1 and P2.
    m_fake->replyWith(QStringLiteral("queryPatients"), rows({{{"patientId", "P9"}}}));
    syncWait(state->form()._loadPatients());
    QCOMPARE(state->form()._patients.size(), 1);
    auto *list = find<QListView>(sheet, "pickerList");
    // Row 1 of the sheet is P2, and the new list has no row 1. The pick must therefore come from
    // the rows the sheet was built with.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
    QTRY_COMPARE(state->form()._selectedPatientId, std::optional<QString>(QStringLiteral("P2")));
    QCOMPARE(state->model().patientIdController->text(), QStringLiteral("P2"));
}

void TestUploadPage::patientIdEdit_forgetsStudy_programmaticWriteKeepsIt()
{
    m_fake->replyWith(QStringLiteral("queryStudiesForPatient"), rows({{{"studyInstanceUID", "1.7"}}}));
    // The route's study 1.6 gives way to the 1.7 chosen below.
    UploadPageWidgetState *state = open({{"serverId", "pacs_test"}, {"studyInstanceUID", "1.6"}});
    // _selectPatient writes the ID field itself, and that write keeps the selection, which typing
    // does not.
    state->form()._selectPatient(PatientRow::from({{"patientId", "P1"}, {"patientName", "A^B"}}));
    QTRY_COMPARE(state->form()._studies.size(), 1);
    state->form()._selectStudy(StudyRow::from({{"studyInstanceUID", "1.7"}, {"studyDescription", "Old"}}));
    QCOMPARE(state->form()._selectedStudyUid, std::optional<QString>(QStringLiteral("1.7")));
    QVERIFY(shown(find<QToolButton>(state, "studySearch")));

    QLineEdit *id = state->model().patientIdController;
    id->setFocus();
    // One typed key forgets the patient, the study and the study list and hides the study search,
    // but it leaves the name.
    QTest::keyClick(id, Qt::Key_2);
    QVERIFY(!state->form()._selectedPatientId);
    QVERIFY(!state->form()._selectedStudyUid);
    QVERIFY(state->form()._studies.isEmpty());
    QVERIFY(!shown(find<QToolButton>(state, "studySearch")));
    QCOMPARE(state->model().patientNameController->text(), QStringLiteral("A^B"));
}

void TestUploadPage::studySheet_newStudy_andSelect()
{
    m_fake->replyWith(QStringLiteral("queryStudiesForPatient"),
                      rows({{{"studyInstanceUID", "1.7"}, {"studyDescription", "Old"}, {"studyDate", ""}},
                            {{"studyInstanceUID", "1.8"}, {"studyDate", "20240203"}}}));
    UploadPageWidgetState *state = open();
    state->form()._selectPatient(PatientRow::from({{"patientId", "P1"}}));
    QTRY_COMPARE(state->form()._studies.size(), 2);

    state->form()._showStudyPicker();
    BottomSheet *sheet = nullptr;
    QTRY_VERIFY((sheet = m_env->window()->findChild<BottomSheet *>()));
    auto *list = find<QListView>(sheet, "pickerList");
    // Row 0 has an empty date, so its subtitle is its study UID. Row 1 has no description and
    // shows its date.
    QCOMPARE(list->model()->index(0, 0).data(Qt::UserRole + 1).toString(), QStringLiteral("1.7"));
    QCOMPARE(list->model()->index(1, 0).data().toString(), QStringLiteral("No description"));
    QCOMPARE(list->model()->index(1, 0).data(Qt::UserRole + 1).toString(), QStringLiteral("20240203"));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
    QTRY_COMPARE(state->form()._selectedStudyUid, std::optional<QString>(QStringLiteral("1.8")));
    // The chosen study has no description, so the field is emptied.
    QCOMPARE(state->model().studyDescController->text(), QString());

    state->form()._showStudyPicker();
    QTRY_VERIFY((sheet = m_env->window()->findChild<BottomSheet *>()) && sheet->isOpen());
    // "New Study" drops the selected study and leaves the description empty.
    find<QPushButton>(sheet, "newStudyButton")->click();
    QTRY_VERIFY(!state->form()._selectedStudyUid);
    QCOMPARE(state->model().studyDescController->text(), QString());
}

void TestUploadPage::staleStudyAnswer_isDropped()
{
    m_fake->replyWith(QStringLiteral("queryStudiesForPatient"), rows({{{"studyInstanceUID", "1.A"}}}));
    UploadPageWidgetState *state = open();
    QTRY_VERIFY(!state->form()._loadingPatients);
    m_fake->hold(QStringLiteral("queryStudiesForPatient"));
    state->form()._selectPatient(PatientRow::from({{"patientId", "A"}}));
    QTRY_COMPARE(m_fake->heldCount(), 1);
    // The user types another patient while A's answer is on its way.
    QLineEdit *id = state->model().patientIdController;
    id->setFocus();
    QTest::keyClicks(id, "B");
    m_fake->release();
    QTest::qWait(20);
    // A's answer, released after the typing, is dropped, and the loading flag is still cleared.
    QVERIFY(state->form()._studies.isEmpty());
    QVERIFY(!state->form()._loadingStudies);

    // A newer selection wins over an older one too.
    state->form()._selectPatient(PatientRow::from({{"patientId", "C"}}));
    state->form()._selectPatient(PatientRow::from({{"patientId", "D"}}));
    // Both study queries wait at once; the newer one, D's, is released first and fills the list.
    QTRY_COMPARE(m_fake->heldCount(), 2);
    m_fake->release(1);  // D's
    QTRY_COMPARE(state->form()._studies.size(), 1);
    // A two-row reply is set before C's late release, so the count would change if C's answer were
    // taken.
    m_fake->replyWith(QStringLiteral("queryStudiesForPatient"), rows({{{"studyInstanceUID", "1.C"}}, {{"studyInstanceUID", "1.C2"}}}));
    m_fake->release(0);  // C's, late
    QTest::qWait(20);
    QCOMPARE(state->form()._studies.size(), 1);
}

void TestUploadPage::runChecks_noFile_blankId_noServer()
{
    // "none" names no known server, so the last check can fail.
    UploadPageWidgetState *state = open({{"serverId", "none"}});
    auto *button = find<QPushButton>(state, "uploadButton");
    QCOMPARE(find<QLabel>(state, "uploadButtonText")->text(), QStringLiteral("Upload to PACS"));
    button->click();
    // The first check is for files: with none chosen, the run stops at once.
    QCOMPARE(m_env->messageText(), QStringLiteral("Select at least one file"));
    m_picker->answer({picture(QStringLiteral("a.jpg"))});
    syncWait(state->sources()._pickFromGallery());
    QCOMPARE(find<QLabel>(state, "uploadButtonText")->text(), QStringLiteral("Upload 1 file(s) to PACS"));
    // An ID of only spaces counts as blank.
    state->model().patientIdController->setText(QStringLiteral("   "));
    syncWait(state->run()._upload());
    QCOMPARE(m_env->messageText(), QStringLiteral("Patient ID is required"));
    QVERIFY(!state->model().isUploading);
    state->model().patientIdController->setText(QStringLiteral("P1"));
    syncWait(state->run()._upload());
    // With a file and an ID, the missing server is reported. Each failed check ends the run before
    // anything is sent and leaves the button enabled.
    QCOMPARE(m_env->messageText(), QStringLiteral("No PACS server configured"));
    QVERIFY(!state->model().isUploading);
    QVERIFY(button->isEnabled());
    QCOMPARE(m_fake->callCount(QStringLiteral("uploadImage")), 0);
}

void TestUploadPage::demoDialog_cancelOrDismiss_sendsNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("dismissed") << "escape";
}

void TestUploadPage::demoDialog_cancelOrDismiss_sendsNothing()
{
    QFETCH(QString, how);
    // The demo server's ID makes the run ask before it sends.
    UploadPageWidgetState *state = open({{"serverId", QString::fromLatin1(PacsServer::demoServerId)}});
    m_picker->answer({picture(QStringLiteral("a.jpg"))});
    syncWait(state->sources()._pickFromGallery());
    state->model().patientIdController->setText(QStringLiteral("P1"));
    auto *button = find<QPushButton>(state, "uploadButton");
    button->click();
    QDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = m_env->window()->findChild<QDialog *>(QStringLiteral("demoServerDialog"))) &&
                dialog->isVisible());
    // While the question is open, the run counts as uploading and the button is disabled.
    QVERIFY(state->model().isUploading);
    QVERIFY(!button->isEnabled());
    bool textFound = false;
    for (QLabel *l : dialog->findChildren<QLabel *>())
        textFound |= l->text().startsWith(QStringLiteral("This server is for testing purposes only.\n\nDo not upload"));
    QVERIFY(textFound);
    // Cancel and Escape both end the run with nothing sent.
    if (how == QLatin1String("cancel"))
        find<QPushButton>(dialog, "cancelButton")->click();
    else
        QTest::keyClick(dialog, Qt::Key_Escape);
    QTRY_VERIFY(!state->model().isUploading);
    QVERIFY(button->isEnabled());
    QTest::qWait(10);
    QCOMPARE(m_fake->callCount(QStringLiteral("uploadImage")), 0);

    // Continue sends.
    button->click();
    QTRY_VERIFY((dialog = m_env->window()->findChild<QDialog *>(QStringLiteral("demoServerDialog"))) &&
                dialog->isVisible());
    // Confirm sends the one picture.
    find<QPushButton>(dialog, "confirmButton")->click();
    QTRY_COMPARE(m_fake->callCount(QStringLiteral("uploadImage")), 1);
}

void TestUploadPage::perFileRun_uidsAdopted_workFileDeleted_summaryOnFailure()
{
    UploadPageWidgetState *state = open();
    // Four files: an upright JPEG, a PNG that needs a JPEG copy, a path with no file, and a video.
    const QString a = picture(QStringLiteral("a.jpg")), b = picture(QStringLiteral("b.png"));
    const QString missing = m_files->filePath(QStringLiteral("gone.jpg"));
    const QString video = m_files->filePath(QStringLiteral("v.mp4"));
    annotation_fixtures::writeFile(video, "video bytes");
    m_picker->answer({a, b, missing, video});
    syncWait(state->sources()._pickFromFiles());
    // Spaces around the ID and the image name are trimmed. With the series description cleared,
    // the image name becomes the series description.
    state->model().patientIdController->setText(QStringLiteral(" P1 "));
    state->model().imageNameController->setText(QStringLiteral(" Wound "));
    state->model().seriesDescController->clear();
    // Holding the first upload shows the run's text at 0 of 4, with its progress bar.
    m_fake->hold(QStringLiteral("uploadImage"));
    state->run()._upload();
    QTRY_COMPARE(m_fake->heldCount(), 1);
    QCOMPARE(find<QLabel>(state, "uploadButtonText")->text(), QStringLiteral("Uploading 0/4..."));
    QVERIFY(shown(find<QWidget>(state, "uploadProgress")));
    // Releasing a's reply lets b's call go out and wait in its turn.
    m_fake->release();
    QTRY_COMPARE(m_fake->heldCount(), 1);
    // The PNG's upright copy waits in the temporary folder only while it is sent.
    const QString copy = callsOf(QStringLiteral("uploadImage")).last().values.value("imagePath").toString();
    QVERIFY(copy.startsWith(StandardFolders::temporary() + QStringLiteral("/upload_")));
    QVERIFY(QFile::exists(copy));
    // Turning holding off lets the rest run through to the summary. By then, b's copy has been
    // deleted.
    m_fake->hold(QStringLiteral("uploadImage"), false);
    m_fake->release();
    QDialog *summary = nullptr;
    QTRY_VERIFY((summary = m_env->window()->findChild<QDialog *>(QStringLiteral("uploadSummaryDialog"))));
    QVERIFY(!QFile::exists(copy));

    const auto images = callsOf(QStringLiteral("uploadImage"));
    QCOMPARE(images.size(), 2);
    QCOMPARE(images[0].values.value("imagePath"), QVariant(a));  // upright JPEG as it is
    QCOMPARE(images[0].values.value("patientId"), QVariant("P1"));
    QCOMPARE(images[0].values.value("seriesDescription"), QVariant("Wound"));
    // The first image goes with an empty study UID. The study and series from its reply go with
    // the next image.
    QCOMPARE(images[0].values.value("studyInstanceUID"), QVariant(""));
    QCOMPARE(images[0].values.value("instanceNumber"), QVariant(qint64(1)));
    QCOMPARE(images[1].values.value("studyInstanceUID"), QVariant("1.2.3.10"));
    QCOMPARE(images[1].values.value("seriesInstanceUID"), QVariant("1.2.3.20"));
    QCOMPARE(images[1].values.value("instanceNumber"), QVariant(qint64(2)));
    const auto videos = callsOf(QStringLiteral("uploadVideo"));
    QCOMPARE(videos.size(), 1);
    // The video's call carries no study UID key at all.
    QVERIFY(!videos[0].keys.contains(QStringLiteral("studyInstanceUID")));

    // a, b and the video count as uploaded. The missing file is the third, counted from one in its
    // line.
    QCOMPARE(find<QLabel>(summary, "summaryTitle")->text(), QStringLiteral("3 uploaded, 1 failed"));
    QStringList lines;
    for (QLabel *l : summary->findChildren<QLabel *>(QStringLiteral("summaryLine"))) lines << l->text();
    QCOMPARE(lines, QStringList{QStringLiteral("\u2022 File 3: not found")});
    QCOMPARE(lines.size(), 1);
    QCOMPARE(find<QLabel>(summary, "summaryTitle")->textFormat(), Qt::PlainText);
    // The stored files left the list: Upload again sends only the one that failed.
    QCOMPARE(find<QLabel>(summary, "summaryKept")->text(),
             QStringLiteral("1 file(s) that failed stay in the list; Upload sends them again."));
    find<QPushButton>(summary, "okButton")->click();
    QTRY_VERIFY(!m_env->window()->findChild<QDialog *>(QStringLiteral("uploadSummaryDialog")));
    // Closing the summary after a failure keeps the page. Only the missing path stays listed, with
    // one tile.
    QCOMPARE(m_env->router()->currentPage(), state->parentWidget());
    QCOMPARE(state->model().selectedFiles, QStringList{missing});
    QCOMPARE(state->findChildren<QWidget *>(QStringLiteral("fileTile")).size(), 1);
    QVERIFY(!state->model().isUploading);

    // The retry goes into the study and series the first run made, numbered
    // after its four files; a failed reply is a line of its own.
    annotation_fixtures::writeFile(missing, annotation_fixtures::jpeg(30, 20));
    // The file now exists, but the retry gets a refused reply.
    m_fake->replyWith(QStringLiteral("uploadImage"), QVariantMap{{"success", false}, {"error", "Association refused"}});
    state->run()._upload();
    QTRY_VERIFY((summary = m_env->window()->findChild<QDialog *>(QStringLiteral("uploadSummaryDialog"))));
    QCOMPARE(find<QLabel>(summary, "summaryTitle")->text(), QStringLiteral("0 uploaded, 1 failed"));
    QCOMPARE(find<QLabel>(summary, "summaryLine")->text(), QStringLiteral("\u2022 File 1: Association refused"));
    const FakeChannelHandler::Call retry = callsOf(QStringLiteral("uploadImage")).last();
    QCOMPARE(retry.values.value("imagePath"), QVariant(missing));
    QCOMPARE(retry.values.value("studyInstanceUID"), QVariant("1.2.3.10"));
    QCOMPARE(retry.values.value("seriesInstanceUID"), QVariant("1.2.3.20"));
    // The retry's instance 5 follows the four files of the first run, and its study and series are
    // the first run's.
    QCOMPARE(retry.values.value("instanceNumber"), QVariant(qint64(5)));
    QCOMPARE(state->model().selectedFiles, QStringList{missing});
    summary->reject();
}

void TestUploadPage::removalMidRun_skipsNothing()
{
    UploadPageWidgetState *state = open();
    const QString a = picture(QStringLiteral("a.jpg")), b = picture(QStringLiteral("b.jpg")),
                  c = picture(QStringLiteral("c.jpg"));
    m_picker->answer({a, b, c});
    syncWait(state->sources()._pickFromFiles());
    state->model().patientIdController->setText(QStringLiteral("P1"));
    m_fake->hold(QStringLiteral("uploadImage"));
    state->run()._upload();
    QTRY_COMPARE(m_fake->heldCount(), 1);
    m_fake->release();
    QTRY_COMPARE(m_fake->heldCount(), 1);  // b in flight
    // The tile removed here is a's, whose upload already went out while b's is held.
    state->sources()._removeFile(0);                 // a, already sent
    m_fake->hold(QStringLiteral("uploadImage"), false);
    QPointer<QWidget> page(state->parentWidget());  // the state goes with the page
    m_fake->release();
    // All three count as uploaded, even though a left the list during the run.
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("All 3 file(s) uploaded successfully!"));
    QCOMPARE(m_env->messageColour(), green);
    QStringList sent;
    QList<qint64> numbers;
    for (const auto &call : callsOf(QStringLiteral("uploadImage"))) {
        sent << call.values.value("imagePath").toString();
        numbers << call.values.value("instanceNumber").toLongLong();
    }
    QCOMPARE(sent, (QStringList{a, b, c}));
    // Numbered by what was sent: no two instances share a number.
    QCOMPARE(numbers, (QList<qint64>{1, 2, 3}));
    QTRY_VERIFY(!page);  // closed by safePop
}

void TestUploadPage::closedMidRun_sendsNothingMore()
{
    // The annotation store points at the environment's folder, so the marks can be read back.
    AnnotationStorageService::setDatabaseDirectoryForTesting(m_env->services().root());
    UploadPageWidgetState *state = open();
    const QString first = picture(QStringLiteral("a.jpg"));
    // The file beside the first picture holds one ruler mark.
    annotation_fixtures::writeFile(first + QStringLiteral(".orvanta.json"),
                                   R"({"marks":[{"tool":"ruler","points":[[0,0],[0.5,0.5]]}]})");
    m_picker->answer({first, picture(QStringLiteral("b.jpg"))});
    syncWait(state->sources()._pickFromFiles());
    state->model().patientIdController->setText(QStringLiteral("P1"));
    m_fake->hold(QStringLiteral("uploadImage"));
    state->run()._upload();
    QTRY_COMPARE(m_fake->heldCount(), 1);
    QPointer<UploadPageWidgetState> watch(state);
    // The page closes while the first upload waits.
    m_env->router()->pop();
    QTRY_VERIFY(!watch);
    m_fake->release();
    // The picture that reached the server still gets its marks, in the store only.
    QTRY_COMPARE(syncWait(AnnotationStorageService::instance().loadAnnotations(QStringLiteral("1.2.3.1"))).size(), 1);
    QTest::qWait(50);
    // The second picture is never sent, and no message is shown.
    QCOMPARE(m_fake->callCount(QStringLiteral("uploadImage")), 1);
    QCOMPARE(m_env->messageText(), QString());
}

// "Clear all" stays active behind the demo question: a run left with no
// file reports what the start reports, sends nothing and keeps the page.
void TestUploadPage::clearedBehindDemoQuestion_sendsNothing_claimsNoSuccess()
{
    UploadPageWidgetState *state = open({{"serverId", QString::fromLatin1(PacsServer::demoServerId)}});
    m_picker->answer({picture(QStringLiteral("a.jpg"))});
    syncWait(state->sources()._pickFromGallery());
    state->model().patientIdController->setText(QStringLiteral("P1"));
    state->run()._upload();
    QDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = m_env->window()->findChild<QDialog *>(QStringLiteral("demoServerDialog"))) &&
                dialog->isVisible());
    // Clearing while the question waits leaves the run with no file at all.
    state->sources()._clearAll();
    QPointer<UploadPageWidgetState> watch(state);
    find<QPushButton>(dialog, "confirmButton")->click();
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("Select at least one file"));
    QTest::qWait(20);
    // The page stays, the run has ended and the button is enabled again.
    QVERIFY(watch);
    QCOMPARE(m_env->router()->currentPage(), state->parentWidget());
    QVERIFY(!state->model().isUploading);
    QVERIFY(find<QPushButton>(state, "uploadButton")->isEnabled());
    QCOMPARE(m_fake->callCount(QStringLiteral("uploadImage")), 0);
}

// The frames of a multi-frame run are of the files chosen; cleared before
// the object goes out, nothing is sent and nothing is claimed.
void TestUploadPage::clearedBeforeMultiframeGoesOut_sendsNothing()
{
    UploadPageWidgetState *state = open();
    QTRY_VERIFY(!state->form()._loadingPatients);
    m_picker->answer({picture(QStringLiteral("a.jpg")), picture(QStringLiteral("b.jpg"))});
    syncWait(state->sources()._pickFromFiles());
    state->model().patientIdController->setText(QStringLiteral("P1"));
    state->model().asMultiframe = true;
    // Holding the TLS call stops the run after the frames are written, before the object is sent.
    m_fake->hold(QStringLiteral("clearTlsConfig"));
    state->run()._upload();
    QTRY_COMPARE(m_fake->heldCount(), 1);  // the frames are written, the TLS call is out
    state->sources()._clearAll();
    QPointer<UploadPageWidgetState> watch(state);
    m_fake->release();
    // Either the page is gone or its run has ended; the checks below show the page stayed.
    QTRY_VERIFY(!watch || !watch->model().isUploading);
    QTest::qWait(20);
    QCOMPARE(m_fake->callCount(QStringLiteral("uploadMultiframe")), 0);
    QCOMPARE(m_env->messageText(), QString());
    QVERIFY(watch);
    QCOMPARE(m_env->router()->currentPage(), state->parentWidget());
}

void TestUploadPage::multiframeRun_sendsFramesAndCloses()
{
    UploadPageWidgetState *state = open();
    m_picker->answer({picture(QStringLiteral("a.jpg")), picture(QStringLiteral("b.png"))});
    syncWait(state->sources()._pickFromFiles());
    state->model().patientIdController->setText(QStringLiteral("P1"));
    state->model().imageNameController->setText(QStringLiteral("Seq"));
    state->model().asMultiframe = true;
    // The held reply keeps the frame files on disk long enough to inspect them.
    m_fake->hold(QStringLiteral("uploadMultiframe"));
    state->run()._upload();
    QTRY_COMPARE(m_fake->heldCount(), 1);
    const FakeChannelHandler::Call call = callsOf(QStringLiteral("uploadMultiframe")).last();
    const QVariantList frames = call.values.value("imagePaths").toList();
    QCOMPARE(frames.size(), 2);
    for (const QVariant &f : frames) {
        // Frames carry the mf_ prefix and exist while the call waits.
        QVERIFY(QFileInfo(f.toString()).fileName().startsWith(QStringLiteral("mf_")));
        QVERIFY(QFile::exists(f.toString()));
    }
    // The image name goes out as the object's image comment.
    QCOMPARE(call.values.value("imageComments"), QVariant("Seq"));
    m_fake->release();
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("Multi-frame upload successful (2 frames)"));
    // After the reply, the frame files are deleted, and no single-image upload was made.
    for (const QVariant &f : frames) QVERIFY(!QFile::exists(f.toString()));
    QCOMPARE(m_fake->callCount(QStringLiteral("uploadImage")), 0);
}

void TestUploadPage::tls_setRightBeforeEachQueryAndUpload_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain server") << false;
    QTest::newRow("TLS server") << true;
}

void TestUploadPage::tls_setRightBeforeEachQueryAndUpload()
{
    QFETCH(bool, tls);
    PacsServer server = *PacsServerManager::instance().getById(QStringLiteral("pacs_test"));
    // Both rows set the same three TLS files; only tlsEnabled differs.
    server.tlsEnabled = tls;
    server.tlsCaFile = QStringLiteral("/certs/ca.pem");
    server.tlsCertFile = QStringLiteral("/certs/c.pem");
    server.tlsKeyFile = QStringLiteral("/certs/k.pem");
    syncWait(PacsServerManager::instance().updateServer(server));
    m_fake->replyWith(QStringLiteral("queryStudiesForPatient"), rows({{{"studyInstanceUID", "1.7"}}}));
    UploadPageWidgetState *state = open();
    QTRY_VERIFY(!state->form()._loadingPatients);
    state->form()._selectPatient(PatientRow::from({{"patientId", "P1"}}));
    QTRY_COMPARE(state->form()._studies.size(), 1);
    const QString video = m_files->filePath(QStringLiteral("v.mov"));
    annotation_fixtures::writeFile(video, "v");
    m_picker->answer({picture(QStringLiteral("a.jpg")), video});
    syncWait(state->sources()._pickFromFiles());
    // The ID field holds P1, written by _selectPatient, so the run passes its checks without
    // typing.
    syncWait(state->run()._upload());
    QTRY_VERIFY(m_env->messageText().startsWith(QStringLiteral("All 2")));

    // Each query and upload has a TLS call of its own before it (two loads may
    // interleave), and the one in force is this server's.
    const QList<FakeChannelHandler::Call> calls = m_fake->calls();
    int checked = 0, tlsCalls = 0;
    std::optional<FakeChannelHandler::Call> inForce;
    // Walks the calls in order, taking each TLS call as the one in force. Each later query or
    // upload needs at least as many TLS calls before it as there have been requests so far. The
    // one in force must match the server: a set call with its three files when TLS is on, a clear
    // call otherwise.
    for (const FakeChannelHandler::Call &call : calls) {
        const QString m = call.method;
        if (m == QLatin1String("setTlsConfig") || m == QLatin1String("clearTlsConfig")) {
            ++tlsCalls;
            inForce = call;
            continue;
        }
        if (m != QLatin1String("queryPatients") && m != QLatin1String("queryStudiesForPatient") &&
            m != QLatin1String("uploadImage") && m != QLatin1String("uploadVideo"))
            continue;
        ++checked;
        QVERIFY2(tlsCalls >= checked, qPrintable(m));
        QVERIFY(inForce);
        QCOMPARE(inForce->method, tls ? QStringLiteral("setTlsConfig") : QStringLiteral("clearTlsConfig"));
        if (tls) {
            QCOMPARE(inForce->values.value("caFile"), QVariant("/certs/ca.pem"));
            QCOMPARE(inForce->values.value("certFile"), QVariant("/certs/c.pem"));
            QCOMPARE(inForce->values.value("keyFile"), QVariant("/certs/k.pem"));
        }
    }
    // Patients, studies, a picture and a video.
    QCOMPARE(checked, 4);

    // A raised TLS error is the upload's own error.
    m_env->router()->pushNamed(QStringLiteral("Upload"), {{"serverId", "pacs_test"}});
    state = qobject_cast<UploadPageWidget *>(m_env->router()->currentPage())->state();
    // The TLS call now fails with the text "bad key". The summary line carries that text, and no
    // image call goes out.
    m_fake->failWith(tls ? QStringLiteral("setTlsConfig") : QStringLiteral("clearTlsConfig"), QStringLiteral("TLS"),
                     QStringLiteral("bad key"));
    m_picker->answer({picture(QStringLiteral("b.jpg"))});
    syncWait(state->sources()._pickFromFiles());
    state->model().patientIdController->setText(QStringLiteral("P1"));
    const int uploadsBefore = m_fake->callCount(QStringLiteral("uploadImage"));
    state->run()._upload();
    QDialog *summary = nullptr;
    QTRY_VERIFY((summary = m_env->window()->findChild<QDialog *>(QStringLiteral("uploadSummaryDialog"))));
    QVERIFY(summary->findChild<QLabel *>(QStringLiteral("summaryLine"))->text().contains(QStringLiteral("bad key")));
    QCOMPARE(m_fake->callCount(QStringLiteral("uploadImage")), uploadsBefore);
    summary->reject();
}

void TestUploadPage::birthDate_pickerWritesDicomDate_clearEmpties()
{
    UploadPageWidgetState *state = open();
    QLineEdit *field = state->model().patientBirthDateController;
    // The field is read-only, so only the picker writes it. The clear button appears only once a
    // date is set.
    QVERIFY(field->isReadOnly());
    QVERIFY(!shown(find<QToolButton>(state, "birthDateClear")));
    QTest::mouseClick(field, Qt::LeftButton);
    QDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = m_env->window()->findChild<QDialog *>(QStringLiteral("birthDateDialog"))));
    auto *calendar = dialog->findChild<QCalendarWidget *>();
    // The picker starts at 1990-01-01 and allows dates from 1900-01-01 up to today.
    QCOMPARE(calendar->selectedDate(), QDate(1990, 1, 1));
    QCOMPARE(calendar->minimumDate(), QDate(1900, 1, 1));
    QCOMPARE(calendar->maximumDate(), QDate::currentDate());
    calendar->setSelectedDate(QDate(1984, 7, 9));
    dialog->accept();
    // An accepted date is written as yyyyMMdd.
    QTRY_COMPARE(field->text(), QStringLiteral("19840709"));
    QVERIFY(shown(find<QToolButton>(state, "birthDateClear")));
    find<QToolButton>(state, "birthDateClear")->click();
    QCOMPARE(field->text(), QString());

    QTest::mouseClick(field, Qt::LeftButton);
    QTRY_VERIFY((dialog = m_env->window()->findChild<QDialog *>(QStringLiteral("birthDateDialog"))) &&
                dialog->isVisible());
    // Rejecting leaves the field as it was: empty.
    dialog->reject();
    QTest::qWait(10);
    QCOMPARE(field->text(), QString());
}

void TestUploadPage::birthDate_opensFromTheKeyboard()
{
    UploadPageWidgetState *state = open();
    QLineEdit *name = state->model().patientNameController;
    QLineEdit *field = state->model().patientBirthDateController;
    // From the field above it, Tab reaches the date; Return or Space opens the picker.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        // The window is active again once the picker closed, as on a desktop.
        m_env->window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_env->window()));
        // Clicking the name field gives it focus, and Tab then moves on to the date field.
        QTest::mouseClick(name, Qt::LeftButton);
        QTRY_VERIFY(name->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClick(field, key);
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = m_env->window()->findChild<QDialog *>(QStringLiteral("birthDateDialog"))) &&
                    dialog->isVisible());
        dialog->findChild<QCalendarWidget *>()->setSelectedDate(QDate(1975, 3, 4));
        dialog->accept();
        QTRY_COMPARE(field->text(), QStringLiteral("19750304"));
        field->clear();
        // Waiting until the dialog is gone keeps the next key's search from finding this one.
        QTRY_VERIFY(!m_env->window()->findChild<QDialog *>(QStringLiteral("birthDateDialog")));
    }
}

void TestUploadPage::newStudy_onAPageOpenedFromAStudy_makesANewStudy()
{
    m_fake->replyWith(QStringLiteral("queryStudiesForPatient"),
                      rows({{{"studyInstanceUID", "1.2.route"}, {"studyDescription", "Knee"}}}));
    // The route names the patient, the study and the series.
    UploadPageWidgetState *state = open({{"serverId", "pacs_test"},
                                         {"patientId", "P1"},
                                         {"studyInstanceUID", "1.2.route"},
                                         {"seriesInstanceUID", "1.2.series"}});
    m_picker->answer({picture(QStringLiteral("a.jpg"))});
    syncWait(state->sources()._pickFromFiles());
    state->form()._showStudyPicker();
    BottomSheet *sheet = nullptr;
    QTRY_VERIFY((sheet = m_env->window()->findChild<BottomSheet *>()) && sheet->isOpen());
    find<QPushButton>(sheet, "newStudyButton")->click();
    // "New Study" empties the description.
    QTRY_VERIFY(state->model().studyDescController->text().isEmpty());
    state->run()._upload();
    QTRY_COMPARE(m_fake->callCount(QStringLiteral("uploadImage")), 1);
    const FakeChannelHandler::Call call = callsOf(QStringLiteral("uploadImage")).last();
    // Even though the page came from the route's study, the upload goes with empty study and
    // series UIDs.
    QCOMPARE(call.values.value("studyInstanceUID"), QVariant(""));
    QCOMPARE(call.values.value("seriesInstanceUID"), QVariant(""));
}

void TestUploadPage::photos_beyondTheLimit_areCounted()
{
    UploadPageWidgetState *state = open();
    QStringList many;
    for (int i = 0; i < 23; ++i) many << picture(QStringLiteral("p%1.jpg").arg(i));
    m_picker->answer(many);
    syncWait(state->sources()._pickFromGallery());
    // Only the first 20 are added, in order, and the other 3 are reported.
    QCOMPARE(state->model().selectedFiles, many.mid(0, 20));
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("3 photo(s) left out: at most 20 are added at a time"));
}

void TestUploadPage::fileTooltip_showsTheNameAsTyped()
{
    UploadPageWidgetState *state = open();
    // The file name contains markup and an entity.
    const QString odd = picture(QStringLiteral("<b>x &amp; y.jpg"));
    m_picker->answer({odd});
    syncWait(state->sources()._pickFromFiles());
    QWidget *tile = state->findChild<QWidget *>(QStringLiteral("fileTile"));
    QVERIFY(tile);
    QTextDocument shown;
    shown.setHtml(tile->toolTip());
    // Rendered as HTML, the tooltip gives the name back literally, so the name is escaped before
    // it goes in.
    QCOMPARE(shown.toPlainText(), QStringLiteral("<b>x &amp; y.jpg"));
}

void TestUploadPage::multiframe_fileRemovedMidRun_leavesTheObject_data()
{
    // true removes the first file while it is read; false removes the second after all the reads.
    QTest::addColumn<bool>("whileRead");
    QTest::newRow("the first, while it is read") << true;
    QTest::newRow("the second, after all were read") << false;
}

void TestUploadPage::multiframe_fileRemovedMidRun_leavesTheObject()
{
    QFETCH(bool, whileRead);
    UploadPageWidgetState *state = open();
    QTRY_VERIFY(!state->form()._loadingPatients);
    const QString a = m_files->filePath(QStringLiteral("a.jpg")), b = m_files->filePath(QStringLiteral("b.jpg")),
                  c = m_files->filePath(QStringLiteral("c.jpg"));
    // a is 30 by 20, while b and c are 40 by 30, so the first frame's size shows which picture set
    // it.
    annotation_fixtures::writeFile(a, annotation_fixtures::jpeg(30, 20));
    annotation_fixtures::writeFile(b, annotation_fixtures::jpeg(40, 30));
    annotation_fixtures::writeFile(c, annotation_fixtures::jpeg(40, 30));
    m_picker->answer({a, b, c});
    syncWait(state->sources()._pickFromFiles());
    state->model().patientIdController->setText(QStringLiteral("P1"));
    state->model().asMultiframe = true;
    m_fake->hold(QStringLiteral("uploadMultiframe"));
    if (whileRead) {
        // The shared pool busy: the first file's read waits there, so the
        // run is reading it when the file leaves the list.
        QThreadPool *pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        // With its one thread taken by a task waiting on the semaphore, the run's first read
        // queues behind it. The removal therefore happens while that read is pending.
        pool->setMaxThreadCount(1);
        QSemaphore gate;
        pool->start([&gate] { gate.acquire(); });
        state->run()._upload();
        state->sources()._removeFile(0);
        gate.release();
        // The pool is drained and given back its thread count, so later tests have all their
        // threads.
        pool->waitForDone();
        pool->setMaxThreadCount(threads);
    } else {
        // Holding the TLS call stops the run after every frame is read.
        m_fake->hold(QStringLiteral("clearTlsConfig"));
        state->run()._upload();
        QTRY_COMPARE(m_fake->heldCount(), 1);  // every frame read, the object not made
        state->sources()._removeFile(1);
        m_fake->hold(QStringLiteral("clearTlsConfig"), false);
        m_fake->release();
    }
    // Two of the three files remain, so the object has two frames.
    QTRY_COMPARE(m_fake->callCount(QStringLiteral("uploadMultiframe")), 1);
    const QVariantList frames = callsOf(QStringLiteral("uploadMultiframe")).last().values.value("imagePaths").toList();
    QCOMPARE(frames.size(), 2);
    // Without the first picture, the second fixes the frame size.
    QCOMPARE(QImage(frames.first().toString()).size(), whileRead ? QSize(40, 30) : QSize(30, 20));
    // Releasing the multi-frame reply lets the run finish and report.
    m_fake->release();
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("Multi-frame upload successful (2 frames)"));
}

void TestUploadPage::multiframe_frameThatCannotBeWritten_isAnException()
{
    UploadPageWidgetState *state = open();
    m_picker->answer({picture(QStringLiteral("a.jpg")), picture(QStringLiteral("b.jpg"))});
    syncWait(state->sources()._pickFromFiles());
    state->model().patientIdController->setText(QStringLiteral("P1"));
    state->model().asMultiframe = true;
    // The temporary folder is a file: no frame can be written there.
    const QString temp = StandardFolders::temporary();
    // With the temporary folder replaced by a file of that name, no frame can be written.
    QVERIFY(QDir(temp).removeRecursively());
    annotation_fixtures::writeFile(temp, "not a folder");
    state->run()._upload();
    // The write failure comes back as an exception message, and no object is sent.
    QTRY_VERIFY(m_env->messageText().startsWith(QStringLiteral("Multi-frame upload error: Exception: Cannot write ")));
    QCOMPARE(m_fake->callCount(QStringLiteral("uploadMultiframe")), 0);
    // Removing the file lets the temporary folder be made again.
    QFile::remove(temp);
}

QTEST_MAIN(TestUploadPage)
#include "tst_upload_page.moc"
