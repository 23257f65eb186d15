// The create-patient page against the real plug-in and the shared Orthanc:
// what the form holds is what the PACS files.

#include "pages/create_patient/create_patient_widget.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/pacs_server_manager.h"
#include "shell/transient_message.h"
#include "support/orthanc_harness.h"
#include "support/settings_pages_env.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QUuid>
#include <QtTest>

#include <memory>

class TestCreatePatientE2e : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The plug-in is registered once, before any server call. If no Orthanc can be had, the run
    // stops here with the harness's error text.
    void initTestCase()
    {
        dcmtk_plugin::registerPlugin();
        QVERIFY2(m_orthanc.attachOrStart(), qPrintable(m_orthanc.errorString()));
    }
    // Each row gets a fresh settings environment. The server list is loaded and awaited before the
    // harness's server is added, so that the route's serverId finds it.
    void init()
    {
        m_env = std::make_unique<SettingsPagesEnv>();
        syncWait(PacsServerManager::instance().load());
        syncWait(PacsServerManager::instance().addServer(m_orthanc.server()));
    }
    void cleanup() { m_env.reset(); }

    void create_storesPatient_data();
    void create_storesPatient();

private:
    // The patients Orthanc holds under the ID, with their main tags.
    QJsonArray patientsWithId(const QString &id) const
    {
        // Expand makes each entry carry MainDicomTags. Any status other than 200 gives an empty
        // array, which the size checks that follow then fail on.
        const QJsonObject query{{QStringLiteral("Level"), QStringLiteral("Patient")},
                                {QStringLiteral("Expand"), true},
                                {QStringLiteral("Query"), QJsonObject{{QStringLiteral("PatientID"), id}}}};
        QByteArray reply;
        if (m_orthanc.request("POST", QStringLiteral("/tools/find"), QJsonDocument(query).toJson(), &reply) != 200)
            return {};
        return QJsonDocument::fromJson(reply).array();
    }
    QJsonArray patientsNamed(const QString &name) const
    {
        const QJsonObject query{{QStringLiteral("Level"), QStringLiteral("Patient")},
                                {QStringLiteral("Expand"), true},
                                {QStringLiteral("Query"), QJsonObject{{QStringLiteral("PatientName"), name}}}};
        QByteArray reply;
        if (m_orthanc.request("POST", QStringLiteral("/tools/find"), QJsonDocument(query).toJson(), &reply) != 200)
            return {};
        return QJsonDocument::fromJson(reply).array();
    }

    OrthancHarness m_orthanc;
    std::unique_ptr<SettingsPagesEnv> m_env;
};

void TestCreatePatientE2e::create_storesPatient_data()
{
    QTest::addColumn<QString>("typedId");  // "<uid>" is replaced by a fresh id
    QTest::addColumn<int>("sexIndex");     // -1: drop-down untouched
    QTest::addColumn<QString>("sex");
    // The spaces around the typed ID must be gone in what Orthanc files, and the untouched
    // drop-down must file O.
    QTest::newRow("typed id, untouched sex") << QStringLiteral("  CP-<uid>  ") << -1 << QStringLiteral("O");
    QTest::newRow("generated id, male") << QString() << 0 << QStringLiteral("M");
    QTest::newRow("typed id, female") << QStringLiteral("CP-<uid>") << 1 << QStringLiteral("F");
}

void TestCreatePatientE2e::create_storesPatient()
{
    QFETCH(QString, typedId);
    QFETCH(int, sexIndex);
    QFETCH(QString, sex);
    // Twelve upper-case characters of a fresh UUID make the ID and the name new for each row and
    // each run, so the search by name finds exactly one patient.
    const QString unique = QUuid::createUuid().toString(QUuid::Id128).left(12).toUpper();
    typedId.replace(QStringLiteral("<uid>"), unique);
    const QString name = QStringLiteral("E2E^") + unique;

    auto *page = qobject_cast<CreatePatientWidget *>(
        m_env->push(QStringLiteral("CreatePatient"), {{QStringLiteral("serverId"), m_orthanc.server().id}}));
    QVERIFY(page);
    page->findChild<QLineEdit *>(QStringLiteral("patientIdField"))->setText(typedId);
    // The name is typed with a space on each side, and the filed PatientName must equal it without
    // them.
    page->findChild<QLineEdit *>(QStringLiteral("patientNameField"))->setText(QStringLiteral(" ") + name + QStringLiteral(" "));
    page->findChild<QLineEdit *>(QStringLiteral("birthDateField"))->setText(QStringLiteral("19700315"));
    if (sexIndex >= 0) page->findChild<QComboBox *>(QStringLiteral("sexField"))->setCurrentIndex(sexIndex);
    // The QPointer turns null when the page is destroyed. The page closes after a successful
    // create, and the wait below allows up to 20 s for the real network round trip.
    QPointer<CreatePatientWidget> guard(page);
    page->findChild<QPushButton *>(QStringLiteral("createButton"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(!guard, 20000);
    QCOMPARE(m_env->messageText(), QStringLiteral("Patient created successfully!"));

    const QJsonArray found = patientsNamed(name);
    QCOMPARE(found.size(), 1);
    const QJsonObject tags = found.first().toObject().value(QStringLiteral("MainDicomTags")).toObject();
    const QString id = tags.value(QStringLiteral("PatientID")).toString();
    // With no typed ID, the page must make one of VL- followed by exactly 13 digits.
    if (typedId.isEmpty())
        QVERIFY2(QRegularExpression(QStringLiteral("^VL-[0-9]{13}$")).match(id).hasMatch(), qPrintable(id));
    else
        QCOMPARE(id, typedId.trimmed());
    // A second search by the filed ID finds one patient, so that ID is not shared with another
    // patient.
    QCOMPARE(patientsWithId(id).size(), 1);
    QCOMPARE(tags.value(QStringLiteral("PatientName")).toString(), name);
    QCOMPARE(tags.value(QStringLiteral("PatientBirthDate")).toString(), QStringLiteral("19700315"));
    QCOMPARE(tags.value(QStringLiteral("PatientSex")).toString(), sex);
}

QTEST_MAIN(TestCreatePatientE2e)
#include "tst_create_patient_e2e.moc"
