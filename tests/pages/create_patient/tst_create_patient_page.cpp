// The create-patient page on the fake channel: the missing server, the
// values sent, the TLS call right before the create, the reply's readings,
// and a page closed while the plug-in still works.

#include "pages/create_patient/create_patient_logic.h"
#include "pages/create_patient/create_patient_widget.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/clock.h"
#include "services/pacs_server_manager.h"
#include "shell/app_theme.h"
#include "shell/nav/router.h"
#include "shell/transient_message.h"
#include "support/fake_channel_handler.h"
#include "support/settings_pages_env.h"

#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {
// The colours the transient message must show: green on success, red on any error, orange on a
// warning.
const QRgb green = 0xFF4CAF50;
const QRgb red = 0xFFF44336;
const QRgb orange = 0xFFFF9800;

// The only server these tests add. With tls set, it carries the three file paths that setTlsConfig
// must pass on as certFile, keyFile and caFile.
PacsServer testServer(bool tls)
{
    PacsServer s;
    s.id = QStringLiteral("pacs_cp");
    s.name = QStringLiteral("Ward PACS");
    s.host = QStringLiteral("10.0.0.7");
    s.port = 11112;
    s.aeTitle = QStringLiteral("VELMORA");
    s.calledAeTitle = QStringLiteral("WARD");
    s.tlsEnabled = tls;
    if (tls) {
        s.tlsCertFile = QStringLiteral("/certs/client.pem");
        s.tlsKeyFile = QStringLiteral("/certs/client.key");
        s.tlsCaFile = QStringLiteral("/certs/ca.pem");
    }
    return s;
}
}  // namespace

// Each test gets a fresh environment and fake channel. The fake answers both TLS calls and
// createPatient with success unless a test changes the reply or holds a call before it opens the
// page.
class TestCreatePatientPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The server list is loaded but left without servers. Only openWithServer adds one, so the
    // missing-server tests start with none under their route.
    void init()
    {
        m_env = std::make_unique<SettingsPagesEnv>();
        m_fake = std::make_unique<FakeChannelHandler>();
        m_fake->replyWith(QStringLiteral("clearTlsConfig"), true);
        m_fake->replyWith(QStringLiteral("setTlsConfig"), true);
        m_fake->replyWith(QStringLiteral("createPatient"),
                          QVariantMap{{QStringLiteral("success"), true}, {QStringLiteral("rspStatusCode"), qint64(0)}});
        syncWait(PacsServerManager::instance().load());
    }
    // The clock goes back to its default so that a ManualClock set by one test does not fix the
    // time of the next.
    void cleanup()
    {
        Clock::setInstance(nullptr);
        m_fake.reset();
        m_env.reset();
    }

    void sexEntries_andIds();
    void noServer_reportsMissingServer_noCall_data();
    void noServer_reportsMissingServer_noCall();
    void emptyName_isRefused();
    void sends_trimmedValues_afterTls_data();
    void sends_trimmedValues_afterTls();
    void reply_readings_data();
    void reply_readings();
    void raisedTlsError_isReported_pageStays();
    void creating_showsSpinner_closedPageIgnoresReply();
    void button_themesPrimary_paleWhileCreating_data();
    void button_themesPrimary_paleWhileCreating();
    void closedDuringTlsCall_sendsNoCreate_data();
    void closedDuringTlsCall_sendsNoCreate();

private:
    // Pushes the CreatePatient route with the query onto the environment's router. The result is
    // null if the page pushed is not a CreatePatientWidget.
    CreatePatientWidget *open(const QVariantMap &query)
    {
        return qobject_cast<CreatePatientWidget *>(m_env->push(QStringLiteral("CreatePatient"), query));
    }
    CreatePatientWidget *openWithServer(bool tls = false)
    {
        syncWait(PacsServerManager::instance().addServer(testServer(tls)));
        return open({{QStringLiteral("serverId"), QStringLiteral("pacs_cp")}});
    }
    static void type(QWidget *page, const char *field, const QString &text)
    {
        page->findChild<QLineEdit *>(QString::fromLatin1(field))->setText(text);
    }
    static QPushButton *button(QWidget *page) { return page->findChild<QPushButton *>(QStringLiteral("createButton")); }

    std::unique_ptr<SettingsPagesEnv> m_env;
    std::unique_ptr<FakeChannelHandler> m_fake;
};

// The entry order Male, Female, Other matches the drop-down indices 0, 1 and 2 that the sexIndex
// columns use, and empty text maps to O. patientIdFor trims spaces and tabs, and a blank ID
// becomes VL- plus the given number: 1700000000123 gives VL-1700000000123.
void TestCreatePatientPage::sexEntries_andIds()
{
    QStringList pairs;
    for (const auto &entry : CreatePatientLogic::sexEntries()) pairs << entry.label + QLatin1Char('=') + entry.value;
    QCOMPARE(pairs, QStringList({QStringLiteral("Male=M"), QStringLiteral("Female=F"), QStringLiteral("Other=O")}));
    QCOMPARE(CreatePatientLogic::sexValueFor(QString()), QStringLiteral("O"));
    QCOMPARE(CreatePatientLogic::patientIdFor(QStringLiteral("  P-7 \t"), 5), QStringLiteral("P-7"));
    QCOMPARE(CreatePatientLogic::patientIdFor(QStringLiteral("   "), 1700000000123), QStringLiteral("VL-1700000000123"));
}

void TestCreatePatientPage::noServer_reportsMissingServer_noCall_data()
{
    QTest::addColumn<QVariantMap>("query");
    QTest::newRow("no serverId") << QVariantMap();
    QTest::newRow("unknown serverId") << QVariantMap{{QStringLiteral("serverId"), QStringLiteral("nope")}};
}

void TestCreatePatientPage::noServer_reportsMissingServer_noCall()
{
    QFETCH(QVariantMap, query);
    // The active server is no stand-in for the one the route names.
    syncWait(PacsServerManager::instance().addServer(testServer(false)));
    // pacs_cp is made the active server, yet with no serverId or an unknown one the page still has
    // no server.
    syncWait(PacsServerManager::instance().setActiveServer(QStringLiteral("pacs_cp")));
    CreatePatientWidget *page = open(query);
    QVERIFY(page);
    QVERIFY(!page->state()->server());
    type(page, "patientNameField", QStringLiteral("Doe^Jane"));
    button(page)->click();
    // The refusal comes as a red message. No createPatient is sent, and the page stays open with
    // the typed name and an enabled button.
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("Error: Exception: No PACS server configured"));
    QCOMPARE(m_env->messageColour(), red);
    QCOMPARE(m_fake->callCount(QStringLiteral("createPatient")), 0);
    QCOMPARE(m_env->router()->currentPage(), page);
    QVERIFY(!page->state()->model()->isCreating);
    QVERIFY(button(page)->isEnabled());
    QCOMPARE(page->findChild<QLineEdit *>(QStringLiteral("patientNameField"))->text(), QStringLiteral("Doe^Jane"));
}

void TestCreatePatientPage::emptyName_isRefused()
{
    CreatePatientWidget *page = openWithServer();
    // A name of whitespace alone counts as empty. No call of any kind is sent, not even the TLS
    // one, so the name check comes before the channel is used.
    type(page, "patientNameField", QStringLiteral("  \t "));
    button(page)->click();
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("Patient name is required"));
    QCOMPARE(TransientMessage::current(m_env->window())->durationMs(), 4000);
    QVERIFY(m_fake->calls().isEmpty());
    QVERIFY(!page->state()->model()->isCreating);
}

void TestCreatePatientPage::sends_trimmedValues_afterTls_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("typedId");
    QTest::addColumn<QString>("birthDate");
    QTest::addColumn<int>("sexIndex");  // -1: left untouched
    QTest::addColumn<QString>("expectedId");
    QTest::addColumn<QString>("expectedBirth");
    QTest::addColumn<QString>("expectedSex");
    QTest::newRow("typed id, no tls, untouched sex") << false << QStringLiteral("  ID-42 ") << QStringLiteral(" 19800101 ")
                                                     << -1 << QStringLiteral("ID-42") << QStringLiteral("19800101")
                                                     << QStringLiteral("O");
    // The generated ID is VL- plus the ManualClock's 1765843200000 ms. The birth date is only
    // trimmed, so 1.2.1980 goes through as typed.
    QTest::newRow("generated id, tls, female, odd date")
        << true << QString() << QStringLiteral(" 1.2.1980 ") << 1 << QStringLiteral("VL-1765843200000")
        << QStringLiteral("1.2.1980") << QStringLiteral("F");
    // An empty birth date is sent as an empty text.
    QTest::newRow("male") << false << QStringLiteral("M1") << QString() << 0 << QStringLiteral("M1") << QString()
                          << QStringLiteral("M");
}

void TestCreatePatientPage::sends_trimmedValues_afterTls()
{
    QFETCH(bool, tls);
    QFETCH(QString, typedId);
    QFETCH(QString, birthDate);
    QFETCH(int, sexIndex);
    QFETCH(QString, expectedId);
    QFETCH(QString, expectedBirth);
    QFETCH(QString, expectedSex);
    // The clock is fixed before the page opens, so the ID made on create comes from this time.
    Clock::setInstance(std::make_unique<ManualClock>(QDateTime::fromMSecsSinceEpoch(1765843200000, Qt::UTC)));

    CreatePatientWidget *page = openWithServer(tls);
    // Before any choice, the model holds O and the drop-down shows Other, which is why the
    // untouched rows expect O.
    QCOMPARE(page->state()->model()->sexController->text(), QStringLiteral("O"));
    QCOMPARE(page->findChild<QComboBox *>(QStringLiteral("sexField"))->currentText(), QStringLiteral("Other"));
    type(page, "patientIdField", typedId);
    type(page, "patientNameField", QStringLiteral("  Doe^John "));
    type(page, "birthDateField", birthDate);
    if (sexIndex >= 0) page->findChild<QComboBox *>(QStringLiteral("sexField"))->setCurrentIndex(sexIndex);
    QPointer<CreatePatientWidget> guard(page);
    button(page)->click();
    // The page closes only after a successful create, so once the guard is null both calls have
    // been made.
    QTRY_VERIFY(!guard);

    const QList<FakeChannelHandler::Call> calls = m_fake->calls();
    // Exactly two calls in this order: first the TLS call, setTlsConfig for a TLS server and
    // clearTlsConfig otherwise, then createPatient.
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls.at(0).method, tls ? QStringLiteral("setTlsConfig") : QStringLiteral("clearTlsConfig"));
    if (tls) {
        QCOMPARE(calls.at(0).values.value(QStringLiteral("certFile")), QVariant(QStringLiteral("/certs/client.pem")));
        QCOMPARE(calls.at(0).values.value(QStringLiteral("keyFile")), QVariant(QStringLiteral("/certs/client.key")));
        QCOMPARE(calls.at(0).values.value(QStringLiteral("caFile")), QVariant(QStringLiteral("/certs/ca.pem")));
    }
    const FakeChannelHandler::Call create = calls.at(1);
    QCOMPARE(create.method, QStringLiteral("createPatient"));
    QCOMPARE(create.values.value(QStringLiteral("serverHost")), QVariant(QStringLiteral("10.0.0.7")));
    // The port reaches the channel as a qint64, not an int.
    QCOMPARE(create.values.value(QStringLiteral("serverPort")), QVariant(qint64(11112)));
    QCOMPARE(create.values.value(QStringLiteral("aeTitle")), QVariant(QStringLiteral("VELMORA")));
    QCOMPARE(create.values.value(QStringLiteral("calledAeTitle")), QVariant(QStringLiteral("WARD")));
    QCOMPARE(create.values.value(QStringLiteral("patientId")), QVariant(expectedId));
    QCOMPARE(create.values.value(QStringLiteral("patientName")), QVariant(QStringLiteral("Doe^John")));
    QCOMPARE(create.values.value(QStringLiteral("birthDate")), QVariant(expectedBirth));
    QCOMPARE(create.values.value(QStringLiteral("sex")), QVariant(expectedSex));
    QCOMPARE(m_env->messageText(), QStringLiteral("Patient created successfully!"));
}

// For each reply: the message, its colour, its duration in ms, and whether the page closes.
// Success shows for 3000 ms, a warning for 6000 and an error for 4000.
void TestCreatePatientPage::reply_readings_data()
{
    QTest::addColumn<QVariantMap>("reply");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QRgb>("colour");
    QTest::addColumn<int>("durationMs");
    QTest::addColumn<bool>("closes");
    const QString ok = QStringLiteral("Patient created successfully!");
    // A reply with no success key counts as a success here, and so does one holding only an empty
    // warning.
    QTest::newRow("empty reply") << QVariantMap() << ok << green << 3000 << true;
    QTest::newRow("success 1") << QVariantMap{{QStringLiteral("success"), qint64(1)}} << ok << green << 3000 << true;
    QTest::newRow("warning") << QVariantMap{{QStringLiteral("success"), true},
                                            {QStringLiteral("warning"), QStringLiteral("status 0xB000")}}
                             << QStringLiteral("Patient sent but: status 0xB000") << orange << 6000 << true;
    QTest::newRow("empty warning") << QVariantMap{{QStringLiteral("warning"), QString()}} << ok << green << 3000 << true;
    QTest::newRow("failure with error")
        << QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("error"), QStringLiteral("Association refused")}}
        << QStringLiteral("Error: Association refused") << red << 4000 << false;
    QTest::newRow("failure 0 without error") << QVariantMap{{QStringLiteral("success"), qint64(0)}}
                                             << QStringLiteral("Error: Unknown error") << red << 4000 << false;
    QTest::newRow("success as text") << QVariantMap{{QStringLiteral("success"), QStringLiteral("true")}}
                                     << QStringLiteral("Error: Unknown error") << red << 4000 << false;
    // A warning that is not text is an error naming the field and the kind it found.
    QTest::newRow("warning not text")
        << QVariantMap{{QStringLiteral("warning"), qint64(7)}}
        << QStringLiteral("Error: warning: expected text, got whole number") << red << 4000 << false;
}

void TestCreatePatientPage::reply_readings()
{
    QFETCH(QVariantMap, reply);
    QFETCH(QString, message);
    QFETCH(QRgb, colour);
    QFETCH(int, durationMs);
    QFETCH(bool, closes);
    m_fake->replyWith(QStringLiteral("createPatient"), reply);
    CreatePatientWidget *page = openWithServer();
    type(page, "patientNameField", QStringLiteral("Doe^Jane"));
    type(page, "birthDateField", QStringLiteral("20000101"));
    QPointer<CreatePatientWidget> guard(page);
    button(page)->click();
    // The first wait lasts until any message shows. The short qWait then gives a successful page
    // time to close before the guard is read. On failure the form keeps its values and can be used
    // again.
    QTRY_VERIFY(!m_env->messageText().isEmpty());
    QCOMPARE(m_env->messageText(), message);
    QCOMPARE(m_env->messageColour(), colour);
    QCOMPARE(TransientMessage::current(m_env->window())->durationMs(), durationMs);
    QTest::qWait(5);
    QCOMPARE(bool(guard), !closes);
    if (!closes) {
        QVERIFY(!page->state()->model()->isCreating);
        QVERIFY(button(page)->isEnabled());
        QCOMPARE(page->findChild<QLineEdit *>(QStringLiteral("birthDateField"))->text(), QStringLiteral("20000101"));
    }
}

void TestCreatePatientPage::raisedTlsError_isReported_pageStays()
{
    // Only platform errors of the TLS calls reach the page; they are raised.
    m_fake->failWith(QStringLiteral("setTlsConfig"), QStringLiteral("TLS_ERROR"), QStringLiteral("bad key"));
    // setTlsConfig fails with TLS_ERROR and "bad key". The error text must reach the message, no
    // create is sent, and the page stays on top.
    CreatePatientWidget *page = openWithServer(true);
    type(page, "patientNameField", QStringLiteral("Doe^Jane"));
    button(page)->click();
    QTRY_VERIFY(m_env->messageText().startsWith(QStringLiteral("Error: ")));
    QVERIFY(m_env->messageText().contains(QStringLiteral("bad key")));
    QCOMPARE(m_env->messageColour(), red);
    QCOMPARE(m_fake->callCount(QStringLiteral("createPatient")), 0);
    QCOMPARE(m_env->router()->currentPage(), page);
    QVERIFY(!page->state()->model()->isCreating);
}

void TestCreatePatientPage::creating_showsSpinner_closedPageIgnoresReply()
{
    // createPatient gets no answer until release, so the page can be looked at while the call is
    // out. Meanwhile the button reads "Creating..." and is disabled, and the spinner shows.
    m_fake->hold(QStringLiteral("createPatient"));
    CreatePatientWidget *page = openWithServer();
    type(page, "patientNameField", QStringLiteral("Doe^Jane"));
    button(page)->click();
    QTRY_COMPARE(m_fake->heldCount(), 1);
    QVERIFY(page->state()->model()->isCreating);
    QCOMPARE(button(page)->text(), QStringLiteral("Creating..."));
    QVERIFY(!button(page)->isEnabled());
    QVERIFY(page->findChild<QProgressBar *>(QStringLiteral("createSpinner"))->isVisible());

    // The user leaves before the plug-in answers.
    QPointer<CreatePatientWidget> guard(page);
    m_env->router()->pop();
    QTRY_VERIFY(!guard);
    m_fake->release();
    QTest::qWait(20);
    QVERIFY(m_env->messageText().isEmpty());
    // After the late reply, no message shows and the router keeps only the page below, a depth of
    // 1.
    QCOMPARE(m_env->router()->depth(), 1);
}

void TestCreatePatientPage::button_themesPrimary_paleWhileCreating_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// The colour the user sees at the button's left end, clear of its text.
void TestCreatePatientPage::button_themesPrimary_paleWhileCreating()
{
    QFETCH(bool, dark);
    const AppTheme theme = AppTheme::forBrightness(dark ? Brightness::Dark : Brightness::Light);
    QApplication::setPalette(theme.palette());
    m_fake->hold(QStringLiteral("createPatient"));
    CreatePatientWidget *page = openWithServer();
    auto fill = [&] {
        const QImage image = button(page)->grab().toImage();
        return image.pixelColor(6, image.height() / 2);
    };
    // When idle, the fill is the theme's primary colour. While creating, it must be primary
    // lighter(130) in both light and dark.
    QTRY_COMPARE(fill(), theme.primary());
    type(page, "patientNameField", QStringLiteral("Doe^Jane"));
    button(page)->click();
    QTRY_COMPARE(m_fake->heldCount(), 1);
    QCOMPARE(fill().rgba(), theme.primary().lighter(130).rgba());
    QPointer<CreatePatientWidget> guard(page);
    m_env->router()->pop();
    QTRY_VERIFY(!guard);
    m_fake->release();
    // The palette goes back to the light theme so later tests do not inherit the dark one.
    QApplication::setPalette(LightModeTheme().palette());
}

void TestCreatePatientPage::closedDuringTlsCall_sendsNoCreate_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain server") << false;
    QTest::newRow("TLS server") << true;
}

// The page that goes while its TLS call is out reads nothing of itself after
// it and sends no create.
void TestCreatePatientPage::closedDuringTlsCall_sendsNoCreate()
{
    QFETCH(bool, tls);
    const QString tlsCall = tls ? QStringLiteral("setTlsConfig") : QStringLiteral("clearTlsConfig");
    // The TLS call the server needs, clearTlsConfig for a plain server and setTlsConfig for a TLS
    // one, is held. After the page is popped and the call released, the call count must not grow
    // and no message may appear.
    m_fake->hold(tlsCall);
    CreatePatientWidget *page = openWithServer(tls);
    type(page, "patientNameField", QStringLiteral("Doe^Jane"));
    button(page)->click();
    QTRY_COMPARE(m_fake->heldCount(), 1);
    QCOMPARE(m_fake->lastCall().method, tlsCall);
    QPointer<CreatePatientWidget> guard(page);
    m_env->router()->pop();
    QTRY_VERIFY(!guard);
    const int callsBefore = int(m_fake->calls().size());
    m_fake->release();
    QTest::qWait(20);
    QCOMPARE(m_fake->calls().size(), callsBefore);
    QCOMPARE(m_fake->callCount(QStringLiteral("createPatient")), 0);
    QVERIFY(m_env->messageText().isEmpty());
}

QTEST_MAIN(TestCreatePatientPage)
#include "tst_create_patient_page.moc"
