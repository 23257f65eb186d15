/*
 * Checks PacsServer as a value type, with no files involved. fromJson turns a JSON object into an
 * optional record: keys that are absent or null take defaults, and a present key of the wrong JSON
 * kind refuses the whole object. toJson and toStoredJson write the record back out, and the stored
 * text leaves out the password and keeps a fixed key order. displayName, subtitle and rolesLabel
 * build display texts from the fields. orthancBaseUrl joins host and httpPort into a URL, and
 * gives an unusable one when either value cannot form a safe authority.
 */
#include "services/pacs_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TestPacsServer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fromJsonFillsDefaults();
    void fromJsonRefusesWrongKinds_data();
    void fromJsonRefusesWrongKinds();
    void storedFormKeepsFieldOrderWithoutPassword();
    void derivedTexts();
    void orthancBaseUrl_data();
    void orthancBaseUrl();
};

void TestPacsServer::fromJsonFillsDefaults()
{
    // Only id, a null name and port are given, so every other field below must come from the
    // defaults; a null name reads as an empty string rather than a refusal.
    const auto server = PacsServer::fromJson(
        QJsonDocument::fromJson(R"({"id": "a", "name": null, "port": 104})").object());
    QVERIFY(server);
    QCOMPARE(server->id, QStringLiteral("a"));
    QCOMPARE(server->name, QString());
    QCOMPARE(server->host, QStringLiteral("127.0.0.1"));
    QCOMPARE(server->port, 104);
    QCOMPARE(server->httpPort, 8042);
    QCOMPARE(server->aeTitle, QStringLiteral("DESKTOP_SCU"));
    QCOMPARE(server->calledAeTitle, QStringLiteral("ORTHANC"));
    QCOMPARE(server->tlsEnabled, false);
    QCOMPARE(server->roleStorage, true);
    QCOMPARE(server->roleQueryRetrieve, true);
    QCOMPARE(server->roleMwl, false);
    QCOMPARE(server->isBuiltIn, false);

    // A full record survives the round trip, password included in memory.
    PacsServer full;
    full.id = QStringLiteral("pacs_1");
    full.name = QStringLiteral("Ward");
    full.host = QStringLiteral("pacs.example");
    full.port = 11112;
    full.httpPort = 443;
    full.tlsEnabled = true;
    full.tlsCaFile = QStringLiteral("/c/ca.pem");
    full.httpUsername = QStringLiteral("u");
    full.httpPassword = QStringLiteral("p");
    full.roleMwl = true;
    // The optional comparison checks every field through operator==, so a field that toJson leaves
    // out or fromJson misreads fails here; httpPassword takes part too, which shows that toJson as
    // called here keeps it.
    QCOMPARE(PacsServer::fromJson(full.toJson()), std::optional<PacsServer>(full));
}

// Each row is an object that fromJson must refuse outright: id absent, not a string or null, a
// port given as text or with a fraction (so only integral numbers pass), a flag given as a number,
// and a host given as an object; no default replaces the bad value.
void TestPacsServer::fromJsonRefusesWrongKinds_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("id missing") << QByteArray(R"({"name": "x"})");
    QTest::newRow("id a number") << QByteArray(R"({"id": 5})");
    QTest::newRow("id null") << QByteArray(R"({"id": null})");
    QTest::newRow("port as text") << QByteArray(R"({"id": "a", "port": "4242"})");
    QTest::newRow("port with fraction") << QByteArray(R"({"id": "a", "port": 42.5})");
    QTest::newRow("flag as number") << QByteArray(R"({"id": "a", "tlsEnabled": 1})");
    QTest::newRow("host as object") << QByteArray(R"({"id": "a", "host": {}})");
}

void TestPacsServer::fromJsonRefusesWrongKinds()
{
    QFETCH(QByteArray, json);
    QCOMPARE(PacsServer::fromJson(QJsonDocument::fromJson(json).object()), std::nullopt);
}

// The quotes and non-ASCII letters in id and name check that escaping survives the stored text and
// reads back unchanged.
void TestPacsServer::storedFormKeepsFieldOrderWithoutPassword()
{
    PacsServer server;
    server.id = QStringLiteral("x\"y");
    server.name = QStringLiteral("Ünïcode, \"quoted\"");
    server.httpUsername = QStringLiteral("user");
    server.httpPassword = QStringLiteral("secret");
    const QByteArray stored = server.toStoredJson();
    QVERIFY(!stored.contains("secret"));
    QVERIFY(!stored.contains("httpPassword"));

    const QJsonDocument document = QJsonDocument::fromJson(stored);
    QVERIFY(document.isObject());
    PacsServer expected = server;
    // The stored form drops the password, so the read-back record can only equal the original once
    // the password is cleared.
    expected.httpPassword.clear();
    QCOMPARE(PacsServer::fromJson(document.object()), std::optional<PacsServer>(expected));

    // httpPassword is not in this list; the stored text must show each key in this sequence, and a
    // key missing from the text gives indexOf -1, which cannot be above the previous position and
    // so fails.
    const QList<QByteArray> order = {"id", "name", "host", "port", "httpPort", "aeTitle",
                                     "calledAeTitle", "tlsEnabled", "tlsCertFile", "tlsKeyFile",
                                     "tlsCaFile", "httpUsername", "roleStorage",
                                     "roleQueryRetrieve", "roleMwl", "isBuiltIn"};
    qsizetype last = -1;
    for (const QByteArray &key : order) {
        // Searching for quote, name, quote and colon finds the key itself; for example "port"
        // cannot match inside "httpPort", because of the leading quote. It relies on the stored
        // text having no space before the colon.
        const qsizetype at = stored.indexOf("\"" + key + "\":");
        QVERIFY2(at > last, key.constData());
        last = at;
    }
}

// With no name, displayName is calledAeTitle @ host:port, and a name replaces that whole text;
// rolesLabel joins the enabled roles with a middle dot in the fixed order Storage, Q/R, MWL, and
// gives "No roles" when none is set.
void TestPacsServer::derivedTexts()
{
    PacsServer server;
    server.host = QStringLiteral("10.0.0.5");
    server.port = 104;
    server.calledAeTitle = QStringLiteral("MAIN");
    QCOMPARE(server.displayName(), QStringLiteral("MAIN @ 10.0.0.5:104"));
    server.name = QStringLiteral("Radiology");
    QCOMPARE(server.displayName(), QStringLiteral("Radiology"));
    // aeTitle was never set, so its default DESKTOP_SCU appears after "AE:".
    QCOMPARE(server.subtitle(), QStringLiteral("10.0.0.5:104 · AE: DESKTOP_SCU"));
    QCOMPARE(server.rolesLabel(), QStringLiteral("Storage · Q/R"));
    server.roleStorage = false;
    server.roleMwl = true;
    QCOMPARE(server.rolesLabel(), QStringLiteral("Q/R · MWL"));
    server.roleQueryRetrieve = server.roleMwl = false;
    QCOMPARE(server.rolesLabel(), QStringLiteral("No roles"));

    // The demo record has its own fixed subtitle instead of host and port, takes its host from the
    // VELMORA_DEMO_HOST macro, and its base URL uses https.
    const PacsServer demo = PacsServer::demoServer();
    QVERIFY(demo.isDemoServer());
    QCOMPARE(demo.subtitle(), QStringLiteral("Built-in demo PACS server"));
    QCOMPARE(demo.host, QStringLiteral(VELMORA_DEMO_HOST));
    QCOMPARE(demo.orthancBaseUrl().scheme(), QStringLiteral("https"));
}

// https is chosen only for port 443 (8443 stays http), and the port is written even when it is the
// scheme's default; an IPv6 literal gets brackets just once; a host holding '/', '@' or '?' is
// refused, as are an empty host and a port above 65535.
void TestPacsServer::orthancBaseUrl_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<qint64>("httpPort");
    QTest::addColumn<QString>("expected");  // empty: no usable URL
    QTest::newRow("http") << "pacs.local" << qint64(8042) << "http://pacs.local:8042";
    QTest::newRow("https on 443, port written") << "pacs.local" << qint64(443) << "https://pacs.local:443";
    QTest::newRow("8443 is http") << "pacs.local" << qint64(8443) << "http://pacs.local:8443";
    QTest::newRow("IPv6 gets brackets") << "::1" << qint64(8042) << "http://[::1]:8042";
    QTest::newRow("IPv6 already bracketed") << "[fe80::1]" << qint64(80) << "http://[fe80::1]:80";
    QTest::newRow("slash in host") << "evil.example/x" << qint64(8042) << "";
    QTest::newRow("at in host") << "user@evil.example" << qint64(8042) << "";
    QTest::newRow("question mark in host") << "evil.example?a=" << qint64(8042) << "";
    QTest::newRow("empty host") << "" << qint64(8042) << "";
    QTest::newRow("port out of range") << "pacs.local" << qint64(70000) << "";
}

void TestPacsServer::orthancBaseUrl()
{
    QFETCH(QString, host);
    QFETCH(qint64, httpPort);
    QFETCH(QString, expected);
    PacsServer server;
    server.host = host;
    server.httpPort = httpPort;
    const QUrl url = server.orthancBaseUrl();
    if (expected.isEmpty()) {
        // An unusable result may be an invalid URL or a valid one without a host; either passes,
        // so the test does not fix which form orthancBaseUrl returns.
        QVERIFY2(!url.isValid() || url.host().isEmpty(), qPrintable(url.toString()));
    } else {
        QVERIFY(url.isValid());
        QCOMPARE(url.toString(), expected);
    }
}

// The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestPacsServer)
#include "tst_pacs_server.moc"
