// The PACS browser against the scripted plug-in: the start, the three
// queries and their failures, answers that arrive late or for a closed page,
// the layouts and the lists, and what the lists keep through a change (the
// focus, the current row, the scroll place).

#include "pages/gallery/gallery_page_widget.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/dev_mode_service.h"
#include "services/pacs_server_manager.h"
#include "shell/card_widgets.h"
#include "shell/nav/router.h"
#include "shell/theme_controller.h"
#include "shell/transient_message.h"
#include "support/fake_channel_handler.h"
#include "support/free_port.h"
#include "support/level_rows.h"
#include "support/scripted_http_server.h"
#include "support/settings_pages_env.h"
#include "support/pacs_browser_probe.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {
// A patient entry as the scripted plug-in returns it from queryPatients; no test compares the
// birth date, so it is fixed, and the sex defaults to "O" unless a test passes one.
QVariantMap patient(const QString &id, const QString &name, const QString &sex = QStringLiteral("O"))
{
    return {{QStringLiteral("patientId"), id}, {QStringLiteral("patientName"), name},
            {QStringLiteral("patientSex"), sex}, {QStringLiteral("patientBirthDate"), QStringLiteral("19800101")}};
}

// Every study built here has the same date, so the date does not decide which study ends up first
// in the list; tests that need a particular study read its uid back from shownStudies() or from
// the call that was made.
QVariantMap study(const QString &uid, const QString &description)
{
    return {{QStringLiteral("studyInstanceUID"), uid}, {QStringLiteral("studyDescription"), description},
            {QStringLiteral("studyDate"), QStringLiteral("20240102")}};
}

// The series number is passed as text, as the other fields are, and the modality is fixed because
// no test looks at it.
QVariantMap series(const QString &uid, const QString &description, const QString &number)
{
    return {{QStringLiteral("seriesInstanceUID"), uid}, {QStringLiteral("seriesDescription"), description},
            {QStringLiteral("seriesNumber"), number}, {QStringLiteral("modality"), QStringLiteral("CT")}};
}

// Wraps each map in a QVariant so that the rows form the QVariantList carried by a scripted reply;
// an empty input gives the same empty answer that init() scripts with QVariantList().
QVariantList listOf(const QList<QVariantMap> &rows)
{
    QVariantList list;
    for (const QVariantMap &row : rows) list.append(row);
    return list;
}

// Patients are compared by their id; the template below covers the study and series rows, which
// carry a uid. A plain function beats the template for an exact QList<PatientRow>, so patients
// come here.
QStringList ids(const QList<PatientRow> &rows)
{
    QStringList out;
    for (const PatientRow &row : rows) out << row.id;
    return out;
}

template <typename Row>
QStringList ids(const QList<Row> &rows)
{
    QStringList out;
    for (const Row &row : rows) out << row.uid;
    return out;
}

// The visible one of the widgets of that name (rebuilt parts go later).
template <typename T>
T *shown(QWidget *root, const char *name)
{
    // Returns the first visible match, so hidden widgets left from an earlier build are skipped.
    // It returns nullptr when none is visible, which lets QVERIFY(!shown<...>(...)) assert that a
    // view is absent.
    for (T *w : root->findChildren<T *>(QString::fromLatin1(name)))
        if (w->isVisible()) return w;
    return nullptr;
}

// The shown row at the index of a list.
LevelRow rowOf(QWidget *page, const char *list, int index)
{
    return levelRow(page, list, index);
}

void tap(const LevelRow &row)
{
    tapRow(row);
}

// The key of a list's current row ("patient_B"), empty when none.
QString currentKey(const LevelView *rows)
{
    // With no current row the index is invalid, its data() is an empty QVariant, and the result is
    // an empty string.
    return rows->currentIndex().data(LevelModel::KeyRole).toString();
}

// The marker "<no view>" makes a failed QCOMPARE name the view that is missing, instead of
// comparing an empty string; a shown view without a messageText label gives an empty string.
QString shownMessage(QWidget *page, const char *view)
{
    QWidget *w = shown<QWidget>(page, view);
    if (!w) return QStringLiteral("<no %1>").arg(QString::fromLatin1(view));
    auto *label = w->findChild<QLabel *>(QStringLiteral("messageText"));
    return label ? label->text() : QString();
}
}  // namespace

// Each test gets a fresh settings environment and scripted channel from init(), plus one
// registered server, "pacs_t", whose REST port has nothing listening. Pages are opened through the
// environment's router and inspected through probe() on their PacsBrowser state.
class TestGalleryPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // The env and the channel are rebuilt here for every test function, not for every data row
        // or loop turn, so a loop inside a test reuses one window and router.
        m_env = std::make_unique<SettingsPagesEnv>();
        m_fake = std::make_unique<FakeChannelHandler>();
        // These default answers let the page's start sequence succeed with an empty patient list
        // unless a test scripts otherwise.
        m_fake->replyWith(QStringLiteral("clearTlsConfig"), true);
        m_fake->replyWith(QStringLiteral("setTlsConfig"), true);
        m_fake->replyWith(QStringLiteral("queryPatients"), QVariantList());
        // Dev mode is reset before and after each test, so the flag that emptyView_devModeLines
        // switches on cannot leak into other tests.
        DevModeService::resetInstance();
        // The manager is loaded before the server is added; syncWait blocks until each returned
        // operation is finished.
        syncWait(PacsServerManager::instance().load());
        PacsServer server;
        server.id = QStringLiteral("pacs_t");
        server.name = QStringLiteral("Test PACS");
        server.port = 11999;
        server.httpPort = freeLoopbackPort();  // nothing listens: no REST
        server.aeTitle = QStringLiteral("ME_SCU");
        server.calledAeTitle = QStringLiteral("THEM");
        syncWait(PacsServerManager::instance().addServer(server));
        // The copy lets a test change the TLS files or the HTTP port and then store them with
        // updateServer before the page opens.
        m_server = server;
    }
    void cleanup()
    {
        m_env.reset();
        m_fake.reset();
        // Cleared a second time so that the next test function also starts with dev mode off.
        DevModeService::resetInstance();
    }

    void serverNotFound_callsNothing();
    void missingSource_isLocalFiles();
    void start_tlsThenDelayThenPatients_data();
    void start_tlsThenDelayThenPatients();
    void tlsFailure_isAnErrorWithRetry();
    void failures_showTheirViews();
    void newerStudyQuery_wins();
    void patientQueryAfterStudyQuery_wins();
    void newerSeriesQuery_wins();
    void closedPage_whileRepliesHeld();
    void closedPage_whileAvailabilityHeld();
    void layouts_byWidth();
    void columns_showErrorOnlyBesideItsParent();
    void filter_typedSubmittedCleared();
    void filter_emptyAnswerErasedByHand_keepsField();
    void filter_keepsFocusThroughRebuilds();
    void emptyView_devModeLines();
    void rows_builtOnlyInView();
    void rows_swipeOnlyWithOrthancAndKey();
    void rows_keyboardMovesOpensAndAsks();
    void rows_dragPastThresholdAsks();
    void keys_openedLevelTakesTheFocusOnItsFirstRow_data();
    void keys_openedLevelTakesTheFocusOnItsFirstRow();
    void refresh_keepsTheCurrentRowAndTheFocus_data();
    void refresh_keepsTheCurrentRowAndTheFocus();
    void columns_tapKeepsThePatientInView();
    void themeSwitch_keepsTheCurrentRowAndTheFocus();
    void fab_hiddenWhileLoadingOrFailed();
    void closedPage_whileUploadOrDeleteDialogOpen();

private:
    GalleryPageWidget *openPacs(int width = 1280, const QString &serverId = QStringLiteral("pacs_t"))
    {
        // The window is resized before the push, so the page's first layout already uses this
        // width: 1280 gives three columns, 750 two and 500 one pane, as layouts_byWidth checks.
        m_env->window()->resize(width, 800);
        auto *page = qobject_cast<GalleryPageWidget *>(m_env->push(
            QStringLiteral("Gallery"), {{QStringLiteral("source"), QStringLiteral("pacs")},
                                        {QStringLiteral("serverId"), serverId}}));
        return page;
    }
    // Opens the page and waits for the first patient answer.
    GalleryPageWidget *openWithPatients(const QList<QVariantMap> &patients, int width = 1280)
    {
        m_fake->replyWith(QStringLiteral("queryPatients"), listOf(patients));
        GalleryPageWidget *page = openPacs(width);
        // It waits for both the expected row count and the end of loading. On a timeout it only
        // warns, so the test's own checks report what went wrong.
        if (!QTest::qWaitFor([&] { return probe(page->state()->pacs())._patients.size() == patients.size() && !probe(page->state()->pacs())._isLoading; }, 3000))
            qWarning("the patient answer did not arrive");
        return page;
    }
    static quint16 freeLoopbackPort() { return freeTcpPort(); }
    // Keys and the focus go to the active window.
    bool activate()
    {
        // Key clicks go to the focus widget, and a window only has one while it is active; the
        // function returns false if the window never becomes active.
        m_env->window()->activateWindow();
        return QTest::qWaitForWindowActive(m_env->window());
    }
    // Tab from the window until the list has the focus, as a keyboard user does.
    bool tabInto(QWidget *list)
    {
        // At most 30 Tab presses, so a list that can never take the focus fails the check instead
        // of looping forever; a null list returns false.
        for (int i = 0; list && i < 30 && !list->hasFocus(); ++i) QTest::keyClick(m_env->window(), Qt::Key_Tab);
        return list && list->hasFocus();
    }
    // A key where the focus is.
    static void press(Qt::Key key)
    {
        // The key goes to whatever widget has the focus at that moment; with no focus widget
        // nothing is sent.
        if (QWidget *focused = QApplication::focusWidget()) QTest::keyClick(focused, key);
    }
    static QWidget *focused() { return QApplication::focusWidget(); }

    std::unique_ptr<SettingsPagesEnv> m_env;
    std::unique_ptr<FakeChannelHandler> m_fake;
    PacsServer m_server;
};

void TestGalleryPage::serverNotFound_callsNothing()
{
    // An id that no stored server has, so the page cannot build any request.
    GalleryPageWidget *page = openPacs(1280, QStringLiteral("no_such_server"));
    QVERIFY(page);
    // 400 ms is longer than the 300 ms start delay checked in start_tlsThenDelayThenPatients, so a
    // TLS call or a query would have shown up by now.
    QTest::qWait(400);
    QCOMPARE(shownMessage(page, "serverNotFound"), QStringLiteral("Server not found"));
    QVERIFY(m_fake->calls().isEmpty());
    QVERIFY(!page->state()->pacs()->fab());
    auto *title = shown<QLabel>(page, "appBarTitle");
    // The title is that of the PACS mode even though the server is unknown.
    QCOMPARE(title->text(), QStringLiteral("PACS Browser"));
    // Refresh with no server calls nothing either.
    shown<QToolButton>(page, "appBarRefresh")->click();
    QTest::qWait(20);
    QVERIFY(m_fake->calls().isEmpty());
}

void TestGalleryPage::missingSource_isLocalFiles()
{
    // No "source" argument is given, so the page opens in local mode.
    auto *page = qobject_cast<GalleryPageWidget *>(m_env->push(QStringLiteral("Gallery")));
    QVERIFY(page);
    QCOMPARE(page->state()->_model->mode, QStringLiteral("local"));
    QCOMPARE(shown<QLabel>(page, "appBarTitle")->text(), QStringLiteral("Local Files"));
    // Local mode has no refresh button, and no plug-in call is seen after 50 ms.
    QVERIFY(!shown<QToolButton>(page, "appBarRefresh"));
    QTest::qWait(50);
    QVERIFY(m_fake->calls().isEmpty());
    // The back arrow leaves the page.
    QPointer<GalleryPageWidget> guard(page);
    shown<QPushButton>(page, "backButton")->click();
    // QTRY_VERIFY polls until the QPointer is cleared, which happens when the page is destroyed.
    QTRY_VERIFY(!guard);
}

void TestGalleryPage::start_tlsThenDelayThenPatients_data()
{
    QTest::addColumn<bool>("tls");
    // Each row runs the same start sequence; only the TLS method and its arguments differ.
    QTest::newRow("plain") << false;
    QTest::newRow("tls") << true;
}

void TestGalleryPage::start_tlsThenDelayThenPatients()
{
    QFETCH(bool, tls);
    if (tls) {
        // The TLS files are stored before the page opens, so the page reads them from the server
        // entry.
        m_server.tlsEnabled = true;
        m_server.tlsCertFile = QStringLiteral("/certs/me.pem");
        m_server.tlsKeyFile = QStringLiteral("/certs/me.key");
        m_server.tlsCaFile = QStringLiteral("/certs/ca.pem");
        syncWait(PacsServerManager::instance().updateServer(m_server));
    }
    const QString tlsMethod = tls ? QStringLiteral("setTlsConfig") : QStringLiteral("clearTlsConfig");
    // The clock measures the time from opening to the first query, which must be at least 300 ms
    // after the TLS call.
    QElapsedTimer clock;
    clock.start();
    GalleryPageWidget *page = openPacs();
    // Before the first query: the empty patient view with the server line.
    QTRY_COMPARE(m_fake->callCount(tlsMethod), 1);
    QVERIFY(shown<QWidget>(page, "emptyPatients"));
    QCOMPARE(m_fake->callCount(QStringLiteral("queryPatients")), 0);
    QTRY_COMPARE(m_fake->callCount(QStringLiteral("queryPatients")), 1);
    QVERIFY(clock.elapsed() >= 300);

    // TLS again right before the query, as the plug-in's TLS is shared.
    const QList<FakeChannelHandler::Call> calls = m_fake->calls();
    QStringList methods;
    for (const auto &call : calls) methods << call.method;
    // The exact order: TLS on start, TLS again just before the query, then the query itself. A
    // query that reused the earlier TLS setting would show only one TLS call.
    QCOMPARE(methods, (QStringList{tlsMethod, tlsMethod, QStringLiteral("queryPatients")}));
    if (tls) {
        // The certificate, key and CA paths are passed under these keys, in this order, with the
        // values stored above.
        QCOMPARE(calls.first().keys, (QStringList{"certFile", "keyFile", "caFile"}));
        QCOMPARE(calls.first().values.value("certFile").toString(), QStringLiteral("/certs/me.pem"));
        QCOMPARE(calls.first().values.value("keyFile").toString(), QStringLiteral("/certs/me.key"));
        QCOMPARE(calls.first().values.value("caFile").toString(), QStringLiteral("/certs/ca.pem"));
    }
    const FakeChannelHandler::Call query = calls.last();
    QCOMPARE(query.values.value("serverHost").toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(query.values.value("serverPort").toLongLong(), 11999);
    QCOMPARE(query.values.value("aeTitle").toString(), QStringLiteral("ME_SCU"));
    QCOMPARE(query.values.value("calledAeTitle").toString(), QStringLiteral("THEM"));
    // With no filter typed, the query carries no patientNameFilter key at all, rather than an
    // empty one.
    QVERIFY(!query.keys.contains(QStringLiteral("patientNameFilter")));
    QTRY_VERIFY(!probe(page->state()->pacs())._isLoading);
    // Nothing listens on the server's HTTP port, so the availability check ends with Orthanc
    // marked unavailable.
    QCOMPARE(probe(page->state()->pacs())._orthancAvailable, false);
}

void TestGalleryPage::tlsFailure_isAnErrorWithRetry()
{
    // The server has no TLS, so the start calls clearTlsConfig, and that call is the one made to
    // fail.
    m_fake->failWith(QStringLiteral("clearTlsConfig"), QStringLiteral("TLS_ERROR"), QStringLiteral("bad files"));
    GalleryPageWidget *page = openPacs();
    QTRY_VERIFY(probe(page->state()->pacs())._error.has_value());
    // The message is built as "Query failed: PlatformException(code, message)", here with code
    // TLS_ERROR and message "bad files".
    QCOMPARE(*probe(page->state()->pacs())._error, QStringLiteral("Query failed: PlatformException(TLS_ERROR, bad files)"));
    // The wait outlasts the 300 ms start delay, which shows that the query is not sent after a
    // failed TLS step.
    QTest::qWait(400);
    QCOMPARE(m_fake->callCount(QStringLiteral("queryPatients")), 0);
    // Not the empty view of a server without patients: the error and "Retry".
    QCOMPARE(shownMessage(page, "errorView"), *probe(page->state()->pacs())._error);
    auto *retry = shown<QPushButton>(page, "retryButton");
    QVERIFY(retry);
    QCOMPARE(retry->text(), QStringLiteral("Retry"));
    // Both steps are scripted to succeed before Retry is clicked; Retry runs the TLS call and the
    // query again, and the error is cleared once the new list arrives.
    m_fake->replyWith(QStringLiteral("clearTlsConfig"), true);
    m_fake->replyWith(QStringLiteral("queryPatients"), listOf({patient("P1", "A^B")}));
    retry->click();
    QTRY_COMPARE(probe(page->state()->pacs())._patients.size(), 1);
    QVERIFY(!probe(page->state()->pacs())._error);
}

void TestGalleryPage::failures_showTheirViews()
{
    // The patient query fails; former rows are kept.
    GalleryPageWidget *page = openWithPatients({patient("P1", "Doe^Jane"), patient("P2", "Roe^Rick")}, 500);
    PacsBrowser *s = page->state()->pacs();
    m_fake->failWith(QStringLiteral("queryPatients"), QStringLiteral("QUERY"), QStringLiteral("refused"));
    shown<QToolButton>(page, "appBarRefresh")->click();
    QTRY_VERIFY(probe(s)._error.has_value());
    QCOMPARE(*probe(s)._error, QStringLiteral("Query failed: PlatformException(QUERY, refused)"));
    // The two earlier rows stay in the state even though the refresh failed.
    QCOMPARE(probe(s)._patients.size(), 2);
    QCOMPARE(shown<QPushButton>(page, "retryButton")->text(), QStringLiteral("Retry"));
    // The floating button is removed while an error is shown.
    QVERIFY(!s->fab());
    m_fake->replyWith(QStringLiteral("queryPatients"), listOf({patient("P1", "Doe^Jane"), patient("P2", "Roe^Rick")}));
    shown<QPushButton>(page, "retryButton")->click();
    QTRY_VERIFY(!probe(s)._error && !probe(s)._isLoading);

    // A failed study query leaves level 0 with the patient selected; "Retry"
    // queries the patients.
    m_fake->failWith(QStringLiteral("queryStudiesForPatient"), QStringLiteral("FIND"), QStringLiteral("no studies"));
    tap(rowOf(page, "patientRows", 0));
    QTRY_VERIFY(probe(s)._error.has_value());
    QCOMPARE(*probe(s)._error, QStringLiteral("Failed to query studies: PlatformException(FIND, no studies)"));
    QCOMPARE(probe(s)._level, 0);
    QCOMPARE(probe(s)._selectedPatientId, std::optional<QString>(QStringLiteral("P1")));
    QVERIFY(probe(s)._studies.isEmpty());
    // -1 means no column shows a loading spinner once the study query has failed.
    QCOMPARE(probe(s)._loadingColumn, -1);
    // Retry at this point asks for the patients again, not the studies, so the call count grows by
    // one.
    const int before = m_fake->callCount(QStringLiteral("queryPatients"));
    shown<QPushButton>(page, "retryButton")->click();
    QTRY_COMPARE(m_fake->callCount(QStringLiteral("queryPatients")), before + 1);
    QTRY_VERIFY(!probe(s)._isLoading);

    // A failed series query in the one pane: level 1 with "Go Back", which
    // shows the patients and empties the studies.
    m_fake->replyWith(QStringLiteral("queryStudiesForPatient"), listOf({study("1.2.1", "Chest")}));
    tap(rowOf(page, "patientRows", 0));
    QTRY_COMPARE(probe(s)._level, 1);
    // The raw name "Doe^Jane" is shown with its caret replaced by a space, followed by the count
    // of studies: "Doe Jane · 1 study(ies)".
    QCOMPARE(shown<QWidget>(page, "listHeader")->findChild<ElidedLabel *>()->text(),
             QStringLiteral("Doe Jane \u00B7 1 study(ies)"));
    m_fake->failWith(QStringLiteral("querySeriesForStudy"), QStringLiteral("FIND"), QStringLiteral("gone"));
    tap(rowOf(page, "studyRows", 0));
    QTRY_VERIFY(probe(s)._error.has_value());
    QCOMPARE(*probe(s)._error, QStringLiteral("Failed to query series: PlatformException(FIND, gone)"));
    QCOMPARE(probe(s)._level, 1);
    auto *goBack = shown<QPushButton>(page, "goBackButton");
    QVERIFY(goBack);
    QCOMPARE(goBack->text(), QStringLiteral("Go Back"));
    // Go Back acts at once: the level is checked right after the click, without QTRY.
    goBack->click();
    QCOMPARE(probe(s)._level, 0);
    QVERIFY(probe(s)._studies.isEmpty());
    QVERIFY(!probe(s)._error);
    QVERIFY(shown<LevelView>(page, "patientRows"));
}

void TestGalleryPage::newerStudyQuery_wins()
{
    GalleryPageWidget *page = openWithPatients({patient("A", "Alpha"), patient("B", "Beta")});
    PacsBrowser *s = page->state()->pacs();
    // Held calls are kept in the order they were made, and release(i) answers the i-th one still
    // held.
    m_fake->hold(QStringLiteral("queryStudiesForPatient"));
    tap(rowOf(page, "patientRows", 0));
    QTRY_COMPARE(m_fake->heldCount(), 1);
    tap(rowOf(page, "patientRows", 1));
    QTRY_COMPARE(m_fake->heldCount(), 2);
    // The second call is for B, so index 1 is B's query and index 0 is A's.
    QCOMPARE(m_fake->calls().last().values.value("patientId").toString(), QStringLiteral("B"));
    // B answers first, then A's late answer: B's studies stay.
    m_fake->replyWith(QStringLiteral("queryStudiesForPatient"), listOf({study("1.2.2", "B study")}));
    m_fake->release(1);
    QTRY_COMPARE(probe(s)._level, 1);
    m_fake->replyWith(QStringLiteral("queryStudiesForPatient"), listOf({study("1.2.1", "A study")}));
    m_fake->release(0);
    QTest::qWait(50);
    // A's answer came last but belongs to a superseded query, so the studies, the selected id and
    // the name all stay B's.
    QCOMPARE(ids(probe(s)._studies), QStringList{"1.2.2"});
    QCOMPARE(probe(s)._selectedPatientId, std::optional<QString>(QStringLiteral("B")));
    QCOMPARE(probe(s)._selectedPatientName, std::optional<QString>(QStringLiteral("Beta")));
}

void TestGalleryPage::patientQueryAfterStudyQuery_wins()
{
    GalleryPageWidget *page = openWithPatients({patient("A", "Alpha")});
    PacsBrowser *s = page->state()->pacs();
    m_fake->hold(QStringLiteral("queryStudiesForPatient"));
    tap(rowOf(page, "patientRows", 0));
    QTRY_COMPARE(m_fake->heldCount(), 1);
    // While the study query is held, column 1, the studies column, shows the spinner.
    QCOMPARE(probe(s)._loadingColumn, 1);
    // The patients column's own refresh button; it is present in the three-column layout that the
    // default width of 1280 gives.
    shown<QToolButton>(page, "patientsRefresh")->click();
    QTRY_VERIFY(!probe(s)._isLoading);
    // The spinner of the superseded study query is gone with it, and so is
    // its patient's selection: the prompt, not "No studies found".
    QCOMPARE(probe(s)._loadingColumn, -1);
    QVERIFY(!probe(s)._selectedPatientId);
    QTRY_VERIFY(shown<QWidget>(page, "studiesPrompt"));
    QVERIFY(!shown<QWidget>(page, "noStudies"));
    // The held study answer is released only after the newer patient query has finished, so it
    // arrives late and must not open level 1.
    m_fake->replyWith(QStringLiteral("queryStudiesForPatient"), listOf({study("1.2.1", "Late")}));
    m_fake->release(0);
    QTest::qWait(50);
    QCOMPARE(probe(s)._level, 0);
    QVERIFY(probe(s)._studies.isEmpty());
    // A late failure is dropped the same way.
    m_fake->failWith(QStringLiteral("queryStudiesForPatient"), QStringLiteral("X"));
    tap(rowOf(page, "patientRows", 0));
    QTRY_COMPARE(m_fake->heldCount(), 1);
    shown<QToolButton>(page, "appBarRefresh")->click();
    QTRY_VERIFY(!probe(s)._isLoading);
    m_fake->release(0);
    QTest::qWait(50);
    // The late failure leaves no error, just as the late success above left no studies.
    QVERIFY(!probe(s)._error);
}

void TestGalleryPage::newerSeriesQuery_wins()
{
    GalleryPageWidget *page = openWithPatients({patient("A", "Alpha")});
    PacsBrowser *s = page->state()->pacs();
    m_fake->replyWith(QStringLiteral("queryStudiesForPatient"),
                      listOf({study("1.2.1", "One"), study("1.2.2", "Two")}));
    tap(rowOf(page, "patientRows", 0));
    QTRY_COMPARE(probe(s)._level, 1);
    m_fake->hold(QStringLiteral("querySeriesForStudy"));
    // Newest first: "Two" (same date, kept order) is the first row.
    tap(rowOf(page, "studyRows", 0));
    tap(rowOf(page, "studyRows", 1));
    QTRY_COMPARE(m_fake->heldCount(), 2);
    // The uid of the second query is read from the call made, not inferred from the row order,
    // because every study has the same date.
    const QString second = m_fake->calls().last().values.value("studyInstanceUID").toString();
    m_fake->replyWith(QStringLiteral("querySeriesForStudy"), listOf({series("1.3.2", "Second", "2")}));
    m_fake->release(1);
    QTRY_COMPARE(probe(s)._level, 2);
    m_fake->replyWith(QStringLiteral("querySeriesForStudy"), listOf({series("1.3.1", "First", "1")}));
    m_fake->release(0);
    QTest::qWait(50);
    QCOMPARE(ids(probe(s)._series), QStringList{"1.3.2"});
    QCOMPARE(probe(s)._selectedStudyUid, std::optional<QString>(second));

    // A series answer that comes after a newer study query is dropped too.
    m_fake->hold(QStringLiteral("querySeriesForStudy"));
    tap(rowOf(page, "studyRows", 0));
    QTRY_COMPARE(m_fake->heldCount(), 1);
    // In three columns the patient list stays shown at level 1, so row 0 can be tapped again.
    tap(rowOf(page, "patientRows", 0));
    QTRY_COMPARE(probe(s)._level, 1);
    m_fake->release(0);
    QTest::qWait(50);
    // The held series answer now belongs to a study that is no longer open, so the level stays at
    // 1 with no series.
    QCOMPARE(probe(s)._level, 1);
    QVERIFY(probe(s)._series.isEmpty());
}

void TestGalleryPage::closedPage_whileRepliesHeld()
{
    // clearTlsConfig stands for the TLS step that the refresh runs before its query.
    for (const QString &method : {QStringLiteral("queryPatients"), QStringLiteral("queryStudiesForPatient"),
                                 QStringLiteral("querySeriesForStudy"), QStringLiteral("clearTlsConfig")}) {
        // Holding is switched off first, so the page can finish opening and load its patients
        // before the method under test is held.
        m_fake->hold(method, false);
        // Studies are scripted so that the series case can reach level 1 and tap a study.
        m_fake->replyWith(QStringLiteral("queryStudiesForPatient"), listOf({study("1.2.1", "One")}));
        GalleryPageWidget *page = openWithPatients({patient("A", "Alpha")});
        QPointer<GalleryPageWidget> guard(page);
        m_fake->hold(method);
        if (method == QLatin1String("queryStudiesForPatient") || method == QLatin1String("querySeriesForStudy"))
            tap(rowOf(page, "patientRows", 0));
        if (method == QLatin1String("querySeriesForStudy")) {
            QTRY_COMPARE(probe(page->state()->pacs())._level, 1);
            tap(rowOf(page, "studyRows", 0));
        }
        // The refresh runs the TLS step and then the query, so holding either one stalls it.
        if (method == QLatin1String("queryPatients") || method == QLatin1String("clearTlsConfig"))
            shown<QToolButton>(page, "appBarRefresh")->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_fake->heldCount(), 1, 2000);
        m_env->router()->pop();
        QTRY_VERIFY(!guard);
        // The held answer is released after the page is gone; no transient message may appear in
        // the window for it.
        m_fake->release(0);
        QTest::qWait(30);
        QVERIFY2(!TransientMessage::current(m_env->window()), qPrintable(method));
        // Holding is switched off again for the next turn of the loop, which opens a new page in
        // the same window.
        m_fake->hold(method, false);
    }
}

void TestGalleryPage::closedPage_whileAvailabilityHeld()
{
    ScriptedHttpServer http;
    QVERIFY(http.listen());
    ScriptedHttpServer::Reply silent;
    // A silent reply never answers GET /system, so the page's availability check stays pending
    // until its own time-out.
    silent.silent = true;
    http.on("GET", "/system", silent);
    m_server.httpPort = http.port();
    syncWait(PacsServerManager::instance().updateServer(m_server));
    GalleryPageWidget *page = openPacs();
    QPointer<GalleryPageWidget> guard(page);
    // The check was sent, and the patient query went out regardless, while the check was still
    // pending.
    QTRY_COMPARE(http.count("GET", "/system"), 1);
    QTRY_COMPARE(m_fake->callCount(QStringLiteral("queryPatients")), 1);
    m_env->router()->pop();
    QTRY_VERIFY(!guard);
    // The check ends by its time-out with the page gone.
    QTest::qWait(3300);
    QVERIFY(!TransientMessage::current(m_env->window()));

    // Closed during the 300 ms wait: no query is made.
    m_fake->clearCalls();
    page = openPacs();
    guard = page;
    // Closing right after the TLS call falls inside the delay before the query; 400 ms later no
    // query has been made.
    QTRY_COMPARE(m_fake->callCount(QStringLiteral("clearTlsConfig")), 1);
    m_env->router()->pop();
    QTRY_VERIFY(!guard);
    QTest::qWait(400);
    QCOMPARE(m_fake->callCount(QStringLiteral("queryPatients")), 0);
}

void TestGalleryPage::layouts_byWidth()
{
    // An empty answer at 1280: the empty view inside the patients column,
    // beside both prompts.
    GalleryPageWidget *page = openWithPatients({});
    PacsBrowser *s = page->state()->pacs();
    QTRY_VERIFY(shown<QWidget>(page, "pacs3Col"));
    QWidget *patients = shown<QWidget>(page, "patientsList");
    // In three columns the patients column is 280 pixels wide, and the empty view sits inside it,
    // not in place of the whole body.
    QCOMPARE(patients->width(), 280);
    QVERIFY(shown<QWidget>(patients, "emptyPatients"));
    QCOMPARE(shownMessage(page, "studiesPrompt"), QStringLiteral("Select a patient"));
    QCOMPARE(shownMessage(page, "seriesPrompt"), QStringLiteral("Select a study"));
    int dividers = 0;
    // Two dividers are visible: one between each pair of the three columns.
    for (QFrame *line : page->findChildren<QFrame *>(QStringLiteral("divider"))) dividers += line->isVisible();
    QCOMPARE(dividers, 2);

    // While the first list loads, the columns give way to the one pane.
    m_fake->hold(QStringLiteral("queryPatients"));
    // The empty view's Refresh starts a new query; holding it keeps the page in its loading state.
    shown<QPushButton>(page, "emptyRefresh")->click();
    QTRY_VERIFY(shown<QWidget>(page, "loadingView"));
    QVERIFY(!shown<QWidget>(page, "pacs3Col"));
    QTRY_COMPARE(m_fake->heldCount(), 1);
    m_fake->replyWith(QStringLiteral("queryPatients"), listOf({patient("A", "Alpha")}));
    m_fake->release(0);
    QTRY_VERIFY(shown<QWidget>(page, "pacs3Col"));
    // Holding is switched off so that later queries are answered directly.
    m_fake->hold(QStringLiteral("queryPatients"), false);

    // Two columns: studies above series.
    m_env->window()->resize(750, 800);
    QTRY_VERIFY(shown<QWidget>(page, "pacs2Col"));
    // In two columns the patients column narrows to 240 pixels, and the two prompts are stacked:
    // the studies one higher up than the series one.
    QCOMPARE(shown<QWidget>(page, "patientsList")->width(), 240);
    QWidget *studies = shown<QWidget>(page, "studiesPrompt");
    QWidget *seriesPrompt = shown<QWidget>(page, "seriesPrompt");
    QVERIFY(studies->mapTo(page, QPoint()).y() < seriesPrompt->mapTo(page, QPoint()).y());

    // One pane: the patient list alone.
    m_env->window()->resize(500, 800);
    QTRY_VERIFY(!shown<QWidget>(page, "pacs2Col"));
    QVERIFY(shown<LevelView>(page, "patientRows"));
    QVERIFY(!shown<QWidget>(page, "studiesPrompt"));
    // At 500 pixels the built layout is OnePane and only the patient list is shown.
    QCOMPARE(s->builtLayout(), int(GalleryLayout::Layout::OnePane));
}

void TestGalleryPage::columns_showErrorOnlyBesideItsParent()
{
    GalleryPageWidget *page = openWithPatients({patient("A", "Alpha")});
    PacsBrowser *s = page->state()->pacs();
    m_fake->failWith(QStringLiteral("queryStudiesForPatient"), QStringLiteral("FIND"), QStringLiteral("down"));
    tap(rowOf(page, "patientRows", 0));
    QTRY_VERIFY(probe(s)._error.has_value());
    // The columns stay; the error shows in the studies column, not the series one.
    QVERIFY(shown<QWidget>(page, "pacs3Col"));
    QVERIFY(shown<LevelView>(page, "patientRows"));
    // The study error appears in the studies column, while the series column keeps its prompt.
    QCOMPARE(shownMessage(page, "studiesError"), QStringLiteral("Failed to query studies: PlatformException(FIND, down)"));
    QCOMPARE(shownMessage(page, "seriesPrompt"), QStringLiteral("Select a study"));
    // A patient row stays selected (tinted) while its studies are asked for.
    QCOMPARE(probe(s)._selectedPatientId, std::optional<QString>(QStringLiteral("A")));
}

void TestGalleryPage::filter_typedSubmittedCleared()
{
    GalleryPageWidget *page = openWithPatients(
        {patient("P1", "Doe^Jane"), patient("X-2", "Roe^Rick"), patient("P3", "Smith^Ann")});
    PacsBrowser *s = page->state()->pacs();
    QLineEdit *search = shown<QLineEdit>(page, "patientSearch");
    QVERIFY(search && search->isVisible());
    QCOMPARE(search->placeholderText(), QStringLiteral("Search patients..."));
    auto count = [&] { return shown<QLabel>(page, "patientCount")->text(); };
    // The count label shows the number of rows passing the local filter.
    QCOMPARE(count(), QStringLiteral("3"));
    search->setFocus();
    // "x-" matches no name but matches the id "X-2" regardless of case, so one row is left; typing
    // sends no query and the field keeps the focus.
    QTest::keyClicks(search, QStringLiteral("x-"));
    QCOMPARE(count(), QStringLiteral("1"));
    QVERIFY(search->hasFocus());
    QCOMPARE(ids(s->shownPatients()), QStringList{"X-2"});
    // Nothing matches: the field and a count of 0, not the empty view.
    QTest::keyClicks(search, QStringLiteral("zz"));
    QCOMPARE(count(), QStringLiteral("0"));
    // The patient list is not empty (three rows are still held), so a filter that matches nothing
    // shows a count of 0 instead of the empty view.
    QVERIFY(!shown<QWidget>(page, "emptyPatients"));
    QCOMPARE(probe(s)._patients.size(), 3);

    // Submitting sends the filter as the name filter.
    m_fake->replyWith(QStringLiteral("queryPatients"), QVariantList());
    // Return sends the whole text typed so far, "x-" plus "zz", as patientNameFilter.
    QTest::keyClick(search, Qt::Key_Return);
    QTRY_COMPARE(m_fake->callCount(QStringLiteral("queryPatients")), 2);
    QCOMPARE(m_fake->lastCall().values.value("patientNameFilter").toString(), QStringLiteral("x-zz"));
    QTRY_VERIFY(shown<QWidget>(page, "emptyPatients"));
    // The field stays above the empty answer so that the filter can go.
    search = shown<QLineEdit>(page, "patientSearch");
    QVERIFY(search->isVisible());
    QAction *clear = nullptr;
    for (QAction *a : search->actions())
        if (a->objectName() == QLatin1String("clearSearch")) clear = a;
    // The clear action is visible while the field holds text, and it is hidden again once the
    // field is cleared.
    QVERIFY(clear && clear->isVisible());
    m_fake->replyWith(QStringLiteral("queryPatients"), listOf({patient("P1", "Doe^Jane")}));
    clear->trigger();
    QTRY_COMPARE(m_fake->callCount(QStringLiteral("queryPatients")), 3);
    // After clearing, the query carries no filter key at all.
    QVERIFY(!m_fake->lastCall().keys.contains(QStringLiteral("patientNameFilter")));
    QCOMPARE(search->text(), QString());
    QTRY_COMPARE(probe(s)._patients.size(), 1);
    QVERIFY(!clear->isVisible());
}

void TestGalleryPage::filter_emptyAnswerErasedByHand_keepsField()
{
    GalleryPageWidget *page = openWithPatients({patient("P1", "Doe^Jane")});
    PacsBrowser *s = page->state()->pacs();
    QLineEdit *search = shown<QLineEdit>(page, "patientSearch");
    QVERIFY(search);
    search->setFocus();
    // "qz" is submitted so that the answer is empty and the empty view shows under the field.
    QTest::keyClicks(search, QStringLiteral("qz"));
    m_fake->replyWith(QStringLiteral("queryPatients"), QVariantList());
    QTest::keyClick(search, Qt::Key_Return);
    QTRY_VERIFY(shown<QWidget>(page, "emptyPatients"));
    QTRY_VERIFY(!probe(s)._isLoading);
    QWidget *body = shown<QWidget>(page, "patientsList");
    QVERIFY(body);
    // The guard shows whether the body widget is replaced when the field is emptied by hand.
    QPointer<QWidget> bodyGuard(body);
    search = shown<QLineEdit>(page, "patientSearch");
    QVERIFY(search);
    search->setFocus();
    QTRY_VERIFY(search->hasFocus());
    QTest::keyClick(search, Qt::Key_Backspace);
    QTest::keyClick(search, Qt::Key_Backspace);
    QCOMPARE(search->text(), QString());
    QTest::qWait(20);
    // Same body, the field still shown and still typed into.
    QVERIFY(bodyGuard && bodyGuard->isVisible());
    QVERIFY(search->isVisible());
    QVERIFY(search->hasFocus());
    QTest::keyClicks(search, QStringLiteral("d"));
    QCOMPARE(search->text(), QStringLiteral("d"));
    // Erasing by hand sent no query: the count is still the opening query plus the one from
    // Return.
    QCOMPARE(m_fake->callCount(QStringLiteral("queryPatients")), 2);
}

void TestGalleryPage::filter_keepsFocusThroughRebuilds()
{
    GalleryPageWidget *page = openWithPatients({patient("P1", "Doe^Jane"), patient("P2", "Roe^Rick")});
    PacsBrowser *s = page->state()->pacs();
    m_env->window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_env->window()));
    QLineEdit *search = shown<QLineEdit>(page, "patientSearch");
    QVERIFY(search);
    search->setFocus();
    QTRY_VERIFY(search->hasFocus());
    QTest::keyClicks(search, QStringLiteral("doe"));
    // Return queries, which rebuilds the body twice (loading, then the
    // answer); keys typed afterwards still go to the field, and a Space
    // does not press the app bar's back arrow.
    m_fake->replyWith(QStringLiteral("queryPatients"), listOf({patient("P1", "Doe^Jane")}));
    // The key goes to whatever has the focus, so a field that lost its focus in a rebuild would
    // make the later checks fail.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE(m_fake->callCount(QStringLiteral("queryPatients")), 2);
    QTRY_VERIFY(!probe(s)._isLoading && probe(s)._patients.size() == 1);
    QTest::qWait(20);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(search));
    // A Space is sent to the focus widget; if the focus had moved to the app bar's back arrow, the
    // router would have left the page.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" x"));
    QCOMPARE(search->text(), QStringLiteral("doe x"));
    QCOMPARE(m_env->router()->currentPage(), static_cast<QWidget *>(page));

    // The clear icon queries again: the field keeps the focus for the next filter.
    QAction *clear = nullptr;
    for (QAction *a : search->actions())
        if (a->objectName() == QLatin1String("clearSearch")) clear = a;
    QVERIFY(clear);
    m_fake->replyWith(QStringLiteral("queryPatients"), listOf({patient("P1", "Doe^Jane"), patient("P2", "Roe^Rick")}));
    clear->trigger();
    QTRY_COMPARE(m_fake->callCount(QStringLiteral("queryPatients")), 3);
    QTRY_VERIFY(!probe(s)._isLoading && probe(s)._patients.size() == 2);
    QTest::qWait(20);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(search));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" r"));
    // The clear action emptied the field, so the new keys make " r" on their own.
    QCOMPARE(search->text(), QStringLiteral(" r"));
    QCOMPARE(m_env->router()->currentPage(), static_cast<QWidget *>(page));
}

void TestGalleryPage::emptyView_devModeLines()
{
    // Gathers the texts of the visible emptyLine labels, in the order findChildren returns them.
    auto lines = [](GalleryPageWidget *page) {
        QStringList texts;
        for (QLabel *label : page->findChildren<QLabel *>(QStringLiteral("emptyLine")))
            if (label->isVisible()) texts << label->text();
        return texts;
    };
    GalleryPageWidget *page = openWithPatients({});
    QTRY_COMPARE(lines(page), (QStringList{"No patients found", "THEM @ 127.0.0.1:11999"}));
    QCOMPARE(shown<QPushButton>(page, "emptyRefresh")->text(), QStringLiteral("Refresh"));
    m_env->router()->pop();
    // Dev mode is switched on before the second page opens, and that page shows the AE titles and
    // the filter, which is "(none)" when nothing is typed.
    DevModeService::instance().active = true;
    page = openWithPatients({});
    QTRY_COMPARE(lines(page), (QStringList{"No patients found", "THEM @ 127.0.0.1:11999",
                                           "AE: ME_SCU  |  Called AE: THEM", "Search filter: (none)"}));
}

void TestGalleryPage::rows_builtOnlyInView()
{
    QList<QVariantMap> many;
    // The ids are zero-padded to five digits, so the first one is "ID00000".
    for (int i = 0; i < 3000; ++i) many << patient(QStringLiteral("ID%1").arg(i, 5, 10, QLatin1Char('0')),
                                                   QStringLiteral("Name^%1").arg(i));
    GalleryPageWidget *page = openWithPatients(many);
    auto *rows = shown<LevelView>(page, "patientRows");
    QVERIFY(rows);
    QCOMPARE(rows->levelModel()->rowCount(), 3000);
    // Rows are painted, not built: the list holds no widget per row.
    const auto widgets = [rows] { return rows->findChildren<QWidget *>().size(); };
    // QVERIFY2 prints the actual widget count if there are 40 or more.
    QVERIFY2(widgets() < 40, qPrintable(QString::number(widgets())));
    const QRect last = rows->rowRect(2999);
    // Once rowRect(2999) has been asked for, the last row lies in the viewport and row 0 does not,
    // so the list has scrolled; the widget count is checked again after that scroll.
    QVERIFY(rows->viewport()->rect().intersects(last));
    QVERIFY(!rows->viewport()->rect().intersects(rows->visualRect(rows->levelModel()->index(0))));
    QVERIFY(widgets() < 40);
    // The received list keeps its order; the shown one is sorted by name.
    QCOMPARE(probe(page->state()->pacs())._patients.first().id, QStringLiteral("ID00000"));
    QCOMPARE(page->state()->pacs()->shownPatients().at(1).rawName, QStringLiteral("Name^1"));
    // Names are sorted as text, so "Name^10" comes before "Name^2": the shown rows begin "Name^0",
    // "Name^1", "Name^10".
    QCOMPARE(page->state()->pacs()->shownPatients().at(2).rawName, QStringLiteral("Name^10"));
}

void TestGalleryPage::rows_swipeOnlyWithOrthancAndKey()
{
    // The ids cover the cases for the row key: a plain one, an empty one, and one that starts with
    // the underscore the key prefix ends in.
    GalleryPageWidget *page = openWithPatients({patient("A", "Alpha"), patient("", "No Id"), patient("_7", "Odd Id")});
    PacsBrowser *s = page->state()->pacs();
    // No REST answer on the HTTP port: nothing swipes.
    QTRY_VERIFY(!probe(s)._isLoading);
    QVERIFY(!probe(s)._orthancAvailable);
    QVERIFY(!rowOf(page, "patientRows", 0)->swipeable());
    // The setState callback changes the state through probe(); only the flag is set, no REST
    // answer is needed.
    s->setState([&] { probe(s)._orthancAvailable = true; });
    LevelRow named, unnamed, odd;
    // The shown order follows the sorted names, so the rows are found by their object name,
    // "patient_" followed by the id.
    for (int i = 0; i < 3; ++i) {
        LevelRow row = rowOf(page, "patientRows", i);
        if (row->objectName() == QLatin1String("patient_A")) named = row;
        else if (row->objectName() == QLatin1String("patient__7")) odd = row;
        else unnamed = row;
    }
    QVERIFY(named && unnamed && odd);
    QVERIFY(named->swipeable());
    QVERIFY(odd->swipeable());
    QCOMPARE(unnamed->objectName(), QStringLiteral("patient_"));
    // The row with an empty id has the key "patient_" and cannot be swiped, while "patient__7"
    // can.
    QVERIFY(!unnamed->swipeable());
}

void TestGalleryPage::rows_keyboardMovesOpensAndAsks()
{
    // One pane, so that each level is the one list shown.
    QVERIFY(activate());
    GalleryPageWidget *page = openWithPatients({patient("A", "Alpha"), patient("B", "Beta"), patient("C", "Gamma")}, 500);
    PacsBrowser *s = page->state()->pacs();
    LevelView *patients = shown<LevelView>(page, "patientRows");
    QVERIFY(patients);
    // With Qt::TabFocus the list takes the focus only from the keyboard, which is why tabInto is
    // used.
    QCOMPARE(patients->focusPolicy(), Qt::TabFocus);
    // Tab reaches the list; the arrows move down to the last row and no
    // further; Up goes back; Enter opens as a tap does.
    QVERIFY(tabInto(patients));
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    // Three rows: the Downs stop at the last row, so Up leaves row 1, patient B, as the current
    // row.
    press(Qt::Key_Up);
    QCOMPARE(patients->currentIndex().row(), 1);
    m_fake->replyWith(QStringLiteral("queryStudiesForPatient"), listOf({study("1.2.1", "One"), study("1.2.2", "Two")}));
    press(Qt::Key_Return);
    QTRY_COMPARE(probe(s)._level, 1);
    QCOMPARE(probe(s)._selectedPatientId, std::optional<QString>(QStringLiteral("B")));
    QCOMPARE(m_fake->lastCall().values.value("patientId").toString(), QStringLiteral("B"));

    // Studies (newest first, the same date: as received), the focus on
    // them: End then Enter.
    LevelView *studies = shown<LevelView>(page, "studyRows");
    QVERIFY(studies);
    QTRY_COMPARE(focused(), static_cast<QWidget *>(studies));
    press(Qt::Key_End);
    m_fake->replyWith(QStringLiteral("querySeriesForStudy"), listOf({series("1.3.1", "Ax", "1"), series("1.3.2", "Co", "2")}));
    // Key_Enter opens a row just as Key_Return does above.
    press(Qt::Key_Enter);
    QTRY_COMPARE(probe(s)._level, 2);
    // End made the last shown study the current row, and it is the one opened.
    QCOMPARE(probe(s)._selectedStudyUid, std::optional<QString>(s->shownStudies().last().uid));

    // Series: Delete asks only where a swipe would; without Orthanc it
    // asks nothing, with it the question names the series.
    LevelView *series = shown<LevelView>(page, "seriesRows");
    QVERIFY(series);
    QTRY_COMPARE(focused(), static_cast<QWidget *>(series));
    press(Qt::Key_Down);
    QCOMPARE(series->currentIndex().row(), 1);
    // Without Orthanc, Delete on a row asks nothing, as a swipe would not be possible there.
    press(Qt::Key_Delete);
    QTest::qWait(100);
    QVERIFY(!m_env->window()->findChild<QDialog *>());
    s->setState([&] { probe(s)._orthancAvailable = true; });
    // The list is fetched again after setState, and the focus is expected to be on that list.
    series = shown<LevelView>(page, "seriesRows");
    QCOMPARE(focused(), static_cast<QWidget *>(series));
    press(Qt::Key_Delete);
    QPointer<QDialog> dialog;
    QTRY_VERIFY((dialog = m_env->window()->findChild<QDialog *>()) && dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Delete series?"));
    QVERIFY(series->isAsking());
    // While it asks, Enter opens nothing.
    const int calls = int(m_fake->calls().size());
    // While the question is open, Return on the list sends no call.
    QTest::keyClick(series, Qt::Key_Return);
    QCOMPARE(int(m_fake->calls().size()), calls);
    dialog->reject();
    QTRY_VERIFY(!series->isAsking());
    // Rejecting the question slides row 1 back, and both series stay.
    QTRY_COMPARE(series->swipeOffset(1), 0.0);
    QCOMPARE(probe(s)._series.size(), 2);
}

void TestGalleryPage::keys_openedLevelTakesTheFocusOnItsFirstRow_data()
{
    QTest::addColumn<int>("width");
    // The same key path runs at each width, from one pane up to three columns.
    QTest::newRow("one pane") << 500;
    QTest::newRow("two columns") << 700;
    QTest::newRow("three columns") << 1280;
}

void TestGalleryPage::keys_openedLevelTakesTheFocusOnItsFirstRow()
{
    QFETCH(int, width);
    QVERIFY(activate());
    GalleryPageWidget *page = openWithPatients({patient("A", "Alpha"), patient("B", "Beta")}, width);
    PacsBrowser *s = page->state()->pacs();
    LevelView *patients = shown<LevelView>(page, "patientRows");
    QVERIFY(tabInto(patients));
    m_fake->replyWith(QStringLiteral("queryStudiesForPatient"),
                      listOf({study("1.2.1", "One"), study("1.2.2", "Two"), study("1.2.3", "Three")}));
    // Down, Return, Down: the second study of the patient opened.
    press(Qt::Key_Down);
    // The key "patient_B" gives "B" once the "patient_" prefix is cut off; the key is read instead
    // of assumed, as the row that Tab lands on is not fixed.
    const QString opened = currentKey(patients).mid(QStringLiteral("patient_").size());
    press(Qt::Key_Return);
    QTRY_COMPARE(probe(s)._level, 1);
    QCOMPARE(probe(s)._selectedPatientId, std::optional<QString>(opened));
    LevelView *studies = shown<LevelView>(page, "studyRows");
    QVERIFY(studies);
    QTRY_COMPARE(focused(), static_cast<QWidget *>(studies));
    // The opened level takes the focus with its first row current.
    QCOMPARE(studies->currentIndex().row(), 0);
    press(Qt::Key_Down);
    QCOMPARE(studies->currentIndex().row(), 1);
    m_fake->replyWith(QStringLiteral("querySeriesForStudy"), listOf({series("1.3.1", "Ax", "1")}));
    press(Qt::Key_Return);
    QTRY_COMPARE(probe(s)._level, 2);
    // Down then Return opened the second shown study.
    QCOMPARE(probe(s)._selectedStudyUid, std::optional<QString>(s->shownStudies().at(1).uid));
    QTRY_COMPARE(focused(), static_cast<QWidget *>(shown<LevelView>(page, "seriesRows")));
    QCOMPARE(shown<LevelView>(page, "seriesRows")->currentIndex().row(), 0);
}

void TestGalleryPage::refresh_keepsTheCurrentRowAndTheFocus_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("one pane") << 500;
    QTest::newRow("three columns") << 1280;
}

void TestGalleryPage::refresh_keepsTheCurrentRowAndTheFocus()
{
    QFETCH(int, width);
    QVERIFY(activate());
    // Alpha, Beta and Gamma sort in the same order as their ids, so row 1 is B.
    const QList<QVariantMap> three{patient("A", "Alpha"), patient("B", "Beta"), patient("C", "Gamma")};
    GalleryPageWidget *page = openWithPatients(three, width);
    PacsBrowser *s = page->state()->pacs();
    QVERIFY(tabInto(shown<LevelView>(page, "patientRows")));
    press(Qt::Key_Home);
    press(Qt::Key_Down);
    LevelView *rows = shown<LevelView>(page, "patientRows");
    QCOMPARE(rows->currentIndex().row(), 1);
    // The same answer, then one with a patient more before the current one:
    // the current row stays on its patient and the keys go on from there.
    const QList<QList<QVariantMap>> answers{three, QList<QVariantMap>{patient("0", "Aaron")} + three};
    for (const QList<QVariantMap> &answer : answers) {
        m_fake->replyWith(QStringLiteral("queryPatients"), listOf(answer));
        const int queries = m_fake->callCount(QStringLiteral("queryPatients"));
        QTest::mouseClick(shown<QToolButton>(page, "appBarRefresh"), Qt::LeftButton);
        QTRY_COMPARE(m_fake->callCount(QStringLiteral("queryPatients")), queries + 1);
        QTRY_VERIFY(!probe(s)._isLoading && probe(s)._patients.size() == answer.size());
        // After the answer the list is looked up again, since the body may be rebuilt; the focus
        // and the current key must survive that.
        QTest::qWait(20);
        rows = shown<LevelView>(page, "patientRows");
        QVERIFY(rows);
        QCOMPARE(focused(), static_cast<QWidget *>(rows));
        QVERIFY(rows->currentIndex().isValid());
        QCOMPARE(currentKey(rows), QStringLiteral("patient_B"));
    }
    press(Qt::Key_Down);
    // Keys go on from the kept row, so Down reaches C.
    QCOMPARE(currentKey(rows), QStringLiteral("patient_C"));
}

void TestGalleryPage::columns_tapKeepsThePatientInView()
{
    QList<QVariantMap> many;
    for (int i = 0; i < 60; ++i)
        many << patient(QStringLiteral("P%1").arg(i, 2, 10, QLatin1Char('0')),
                        QStringLiteral("Name^%1").arg(i, 2, 10, QLatin1Char('0')));
    GalleryPageWidget *page = openWithPatients(many);
    PacsBrowser *s = page->state()->pacs();
    QVERIFY(shown<QWidget>(page, "pacs3Col"));
    const LevelRow row = rowOf(page, "patientRows", 49);
    QVERIFY(row);
    const QRect place = row.rect();
    const int scroll = row.view->verticalScrollBar()->value();
    // Reaching row 49 scrolled the list, so a tap that reset the scroll position would show here.
    QVERIFY(scroll > 0);
    m_fake->replyWith(QStringLiteral("queryStudiesForPatient"), listOf({study("1.2.1", "One")}));
    tap(row);
    QTRY_COMPARE(probe(s)._level, 1);
    QCOMPARE(probe(s)._selectedPatientId, std::optional<QString>(QStringLiteral("P49")));
    QTest::qWait(20);
    LevelView *rows = shown<LevelView>(page, "patientRows");
    // The tap opens the studies beside the list, and the list keeps both its scroll position and
    // the tapped row's rectangle.
    QCOMPARE(rows->verticalScrollBar()->value(), scroll);
    const QModelIndex tapped = rows->levelModel()->index(49);
    QCOMPARE(rows->visualRect(tapped), place);
    // The tapped row is marked selected in the model, which the painting reads.
    QVERIFY(rows->levelModel()->data(tapped, LevelModel::SelectedRole).toBool());
}

void TestGalleryPage::themeSwitch_keepsTheCurrentRowAndTheFocus()
{
    // The controller's brightness source returns Light; Light mode is set first, and the wait lets
    // its fade end before the page opens.
    ThemeController theme([] { return Brightness::Light; });
    theme.setThemeMode(ThemeMode::Light);
    QTest::qWait(ThemeController::themeFadeMs + 100);
    QVERIFY(activate());
    GalleryPageWidget *page = openWithPatients({patient("A", "Alpha"), patient("B", "Beta"), patient("C", "Gamma")});
    QVERIFY(tabInto(shown<LevelView>(page, "patientRows")));
    press(Qt::Key_Home);
    press(Qt::Key_Down);
    theme.setThemeMode(ThemeMode::Dark);
    // The page's theme must reach Dark before the list is checked.
    QTRY_COMPARE(AppTheme::of(page).brightness(), Brightness::Dark);
    QTest::qWait(50);
    LevelView *rows = shown<LevelView>(page, "patientRows");
    QCOMPARE(focused(), static_cast<QWidget *>(rows));
    QCOMPARE(rows->currentIndex().row(), 1);
    // The rows are painted in the new theme's colours.
    QCOMPARE(rows->levelModel()->theme().brightness(), Brightness::Dark);
    press(Qt::Key_Down);
    QCOMPARE(rows->currentIndex().row(), 2);
    // The mode is set back to Light at the end.
    theme.setThemeMode(ThemeMode::Light);
}

void TestGalleryPage::rows_dragPastThresholdAsks()
{
    GalleryPageWidget *page = openWithPatients({patient("A", "Alpha"), patient("B", "Beta")});
    PacsBrowser *s = page->state()->pacs();
    s->setState([&] { probe(s)._orthancAvailable = true; });
    const auto drag = [&](int row, QPoint by) {
        const LevelRow r = rowOf(page, "patientRows", row);
        QWidget *viewport = r.view->viewport();
        // The press starts 20 pixels inside the right edge of the swipe area, at its vertical
        // centre.
        const QPoint from(r.parts().swipe.right() - 20, r.parts().swipe.center().y());
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        // In steps, as a hand moves.
        for (int i = 1; i <= 4; ++i) QTest::mouseMove(viewport, from + by * i / 4);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, from + by);
        return r;
    };
    const int width = rowOf(page, "patientRows", 0).parts().swipe.width();
    // Short of the threshold: it springs back, no question, no tap.
    LevelRow row = drag(0, QPoint(-int(width * 0.3), 0));
    QTest::qWait(LevelView::animationMs + 100);
    QVERIFY(!m_env->window()->findChild<QDialog *>());
    QCOMPARE(row.view->swipeOffset(0), 0.0);
    QCOMPARE(probe(s)._level, 0);
    QCOMPARE(m_fake->callCount(QStringLiteral("queryStudiesForPatient")), 0);
    // Up and down is no swipe either.
    drag(0, QPoint(-10, 60));
    QTest::qWait(100);
    QVERIFY(!m_env->window()->findChild<QDialog *>());
    // Past it: the question for that row, the row slid away meanwhile.
    row = drag(1, QPoint(-int(width * 0.5), 0));
    QPointer<QDialog> dialog;
    QTRY_VERIFY((dialog = m_env->window()->findChild<QDialog *>()) && dialog->isVisible());
    QStringList texts;
    for (QLabel *label : dialog->findChildren<QLabel *>()) texts << label->text();
    QVERIFY2(texts.join('|').contains(QStringLiteral("delete patient \"Beta\"")), qPrintable(texts.join('|')));
    // While the question is open, the row slides to more than 90 % of the width to the left.
    QTRY_VERIFY(row.view->swipeOffset(1) < -width * 0.9);
    dialog->reject();
    QTRY_COMPARE(row.view->swipeOffset(1), 0.0);
    QCOMPARE(probe(s)._patients.size(), 2);
}

void TestGalleryPage::fab_hiddenWhileLoadingOrFailed()
{
    GalleryPageWidget *page = openWithPatients({patient("A", "Alpha")});
    PacsBrowser *s = page->state()->pacs();
    QVERIFY(s->fab());
    QCOMPARE(s->fab()->text(), QStringLiteral("Upload"));
    m_fake->hold(QStringLiteral("queryStudiesForPatient"));
    tap(rowOf(page, "patientRows", 0));
    // Checked without waiting: the loading flag is set and the button removed as soon as the tap
    // is made.
    QVERIFY(probe(s)._isLoading);
    QVERIFY(!s->fab());
    QTRY_COMPARE(m_fake->heldCount(), 1);
    m_fake->replyWith(QStringLiteral("queryStudiesForPatient"), listOf({study("1.2.1", "")}));
    m_fake->release(0);
    QTRY_VERIFY(s->fab());
    // The button's text follows the level: "Upload" at the patients, "New Study" at the studies
    // and "New Series" at the series.
    QCOMPARE(s->fab()->text(), QStringLiteral("New Study"));
    // Holding is switched off so that later study queries are answered directly.
    m_fake->hold(QStringLiteral("queryStudiesForPatient"), false);
    m_fake->replyWith(QStringLiteral("querySeriesForStudy"), listOf({series("1.3.1", "", "1")}));
    tap(rowOf(page, "studyRows", 0));
    QTRY_COMPARE(probe(s)._level, 2);
    QCOMPARE(s->fab()->text(), QStringLiteral("New Series"));
    // An empty description is shown as "No description", while the raw value stays empty.
    QCOMPARE(probe(s)._selectedStudyDescription, std::optional<QString>(QStringLiteral("No description")));
    QCOMPARE(probe(s)._selectedStudyRawDescription, std::optional<QString>(QString()));
    m_fake->failWith(QStringLiteral("querySeriesForStudy"), QStringLiteral("X"));
    tap(rowOf(page, "studyRows", 0));
    QTRY_VERIFY(probe(s)._error.has_value());
    QVERIFY(!s->fab());
}

void TestGalleryPage::closedPage_whileUploadOrDeleteDialogOpen()
{
    ScriptedHttpServer http;
    QVERIFY(http.listen());
    // A listening server with no scripted routes, so the availability check gets a reply.
    m_server.httpPort = http.port();
    syncWait(PacsServerManager::instance().updateServer(m_server));

    // The upload page above it, then both gone at once.
    GalleryPageWidget *page = openWithPatients({patient("A", "Alpha")});
    QPointer<GalleryPageWidget> guard(page);
    // At level 0 the button is "Upload", and clicking it opens the upload page above the gallery.
    page->state()->pacs()->fab()->click();
    QCOMPARE(m_env->router()->currentState().name, QStringLiteral("Upload"));
    // The upload page asks for the server's patients itself; count from after that.
    QTest::qWait(50);
    const int queries = m_fake->callCount(QStringLiteral("queryPatients"));
    // Going to "/" closes the upload page and the gallery at once; afterwards no new patient query
    // is sent.
    m_env->router()->go(QStringLiteral("/"));
    QTRY_VERIFY(!guard);
    QTest::qWait(50);
    QCOMPARE(m_fake->callCount(QStringLiteral("queryPatients")), queries);

    // The delete question answered after the page closed deletes nothing.
    page = openWithPatients({patient("A", "Alpha")});
    guard = page;
    PacsBrowser *s = page->state()->pacs();
    s->setState([&] { probe(s)._orthancAvailable = true; });
    // dismiss() asks the same question a past-threshold swipe does.
    rowOf(page, "patientRows", 0)->dismiss();
    QPointer<QDialog> dialog;
    QTRY_VERIFY((dialog = m_env->window()->findChild<QDialog *>()) && dialog->isVisible());
    m_env->router()->pop();
    QTRY_VERIFY(!guard);
    // The question goes with the page, so it can no longer be answered.
    QTRY_VERIFY(!dialog);
    QTest::qWait(100);
    // The only request allowed is the availability check, so nothing was deleted; with no requests
    // at all the check passes as well.
    QVERIFY(http.requests().isEmpty() || http.count("GET", "/system") == int(http.requests().size()));
    QVERIFY(!TransientMessage::current(m_env->window()));
}

QTEST_MAIN(TestGalleryPage)
#include "tst_gallery_page.moc"
