/*
 * Table-driven Qt tests for the receive-server helpers: port-text parsing, AE title acceptance,
 * reading the "running" flag from a status map, building the start-failure message, locating the
 * storage folder, and startAndPoll. startAndPoll is driven against a FakeChannelHandler that
 * answers plug-in methods by name, and it is awaited with syncWait so its result can be checked
 * inline. The poll tests also inspect the calls the fake recorded, both the order of the calls and
 * the keys and values each one carried.
 */
#include "pages/settings/receiver_controls.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/standard_folders.h"
#include "support/fake_channel_handler.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace ReceiverControls;

class TestReceiverControls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parsePort_table_data();
    void parsePort_table();
    void acceptAeTitle_table_data();
    void acceptAeTitle_table();
    void statusRunning_table_data();
    void statusRunning_table();
    void startFailureMessage_table_data();
    void startFailureMessage_table();
    void startAndPoll_stopsAtFirstRunning();
    void startAndPoll_givesUpAfterEightPolls();
    void storageFolder_isDicomDownloadsOfDocuments();
};

void TestReceiverControls::parsePort_table_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");  // 0: refused
    QTest::newRow("default") << "11112" << 11112;
    QTest::newRow("lowest") << "1" << 1;
    QTest::newRow("highest") << "65535" << 65535;
    QTest::newRow("zero") << "0" << 0;
    // 65536 is one past the largest 16-bit value, so together with the "lowest" and "highest" rows
    // this pins the accepted range to 1–65535 inclusive.
    QTest::newRow("too high") << "65536" << 0;
    QTest::newRow("negative") << "-5" << 0;
    QTest::newRow("letters") << "abc" << 0;
    QTest::newRow("mixed") << "104x" << 0;
    QTest::newRow("empty") << "" << 0;
    // Hex notation is refused like any other non-decimal text, so only plain decimal digits are
    // taken.
    QTest::newRow("hex") << "0x68" << 0;
}

void TestReceiverControls::parsePort_table()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    // A row whose expected port is 0 compares against nullopt, so "0" must come back as nullopt
    // rather than as the number 0.
    QCOMPARE(parsePort(text), port ? std::optional<int>(port) : std::nullopt);
}

void TestReceiverControls::acceptAeTitle_table_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");  // empty: ignored
    QTest::newRow("plain") << "MY_SCP" << "MY_SCP";
    // Leading and trailing blanks, tabs included, are dropped, while the inner space survives into
    // the title.
    QTest::newRow("blanks around") << "  my scp \t" << "my scp";
    QTest::newRow("sixteen") << "ABCDEFGHIJKLMNOP" << "ABCDEFGHIJKLMNOP";
    // Sixteen characters pass and seventeen are refused, which fixes the length limit at 16.
    QTest::newRow("seventeen") << "ABCDEFGHIJKLMNOPQ" << "";
    QTest::newRow("blanks only") << "    " << "";
    QTest::newRow("empty") << "" << "";
}

void TestReceiverControls::acceptAeTitle_table()
{
    QFETCH(QString, text);
    QFETCH(QString, title);
    // An empty expected title stands for nullopt, so blank-only and empty input must both be
    // refused rather than returned as an empty title.
    QCOMPARE(acceptAeTitle(text), title.isEmpty() ? std::nullopt : std::optional<QString>(title));
}

void TestReceiverControls::statusRunning_table_data()
{
    QTest::addColumn<QVariant>("running");
    QTest::addColumn<bool>("expected");
    QTest::newRow("flag true") << QVariant(true) << true;
    QTest::newRow("flag false") << QVariant(false) << false;
    QTest::newRow("number 1") << QVariant(qint64(1)) << true;
    QTest::newRow("number 0") << QVariant(qint64(0)) << false;
    // Among the text rows only "TRUE" and "1" count as running; "yes" and "0" do not.
    QTest::newRow("text TRUE") << QVariant(QStringLiteral("TRUE")) << true;
    QTest::newRow("text 1") << QVariant(QStringLiteral("1")) << true;
    QTest::newRow("text yes") << QVariant(QStringLiteral("yes")) << false;
    QTest::newRow("text 0") << QVariant(QStringLiteral("0")) << false;
    QTest::newRow("absent") << QVariant() << false;
}

void TestReceiverControls::statusRunning_table()
{
    QFETCH(QVariant, running);
    QFETCH(bool, expected);
    QVariantMap status;
    // An invalid QVariant row means the key is left out of the map entirely, which must read as
    // not running.
    if (running.isValid()) status.insert(QStringLiteral("running"), running);
    QCOMPARE(DcmtkBridge::isRunning(status), expected);
}

void TestReceiverControls::startFailureMessage_table_data()
{
    QTest::addColumn<QVariantMap>("status");
    QTest::addColumn<QString>("message");
    // When both are present, errorMessage is preferred over error; error is used only when
    // errorMessage is absent, and the fixed "Unknown startup error" text is used when neither key
    // exists.
    QTest::newRow("errorMessage first")
        << QVariantMap{{"running", false}, {"errorMessage", "Port 11112 in use"}, {"error", "bind"}}
        << "Receive Server failed to start: Port 11112 in use";
    QTest::newRow("then error") << QVariantMap{{"running", qint64(0)}, {"error", "no plug-in"}}
                                << "Receive Server failed to start: no plug-in";
    QTest::newRow("neither") << QVariantMap{{"running", false}}
                             << "Receive Server failed to start: Unknown startup error";
}

void TestReceiverControls::startFailureMessage_table()
{
    QFETCH(QVariantMap, status);
    QFETCH(QString, message);
    QCOMPARE(startFailureMessage(status), message);
}

void TestReceiverControls::startAndPoll_stopsAtFirstRunning()
{
    FakeChannelHandler fake;
    // The status reply's running value is the text "true", which counts as running, so polling
    // should end after the first status call.
    fake.replyWith(QStringLiteral("startStoreSCP"), QVariantMap{{"started", true}});
    fake.replyWith(QStringLiteral("getStoreSCPStatus"), QVariantMap{{"running", QStringLiteral("true")}});
    // The last argument, 1, is the same in both poll tests.
    const QVariantMap last = syncWait(startAndPoll(4104, QStringLiteral("MY_SCP"), QStringLiteral("/x/DICOM Downloads"), 1));
    QCOMPARE(last.value(QStringLiteral("running")), QVariant(QStringLiteral("true")));
    QCOMPARE(fake.callCount(QStringLiteral("getStoreSCPStatus")), 1);
    const FakeChannelHandler::Call start = fake.calls().first();
    QCOMPARE(start.method, QStringLiteral("startStoreSCP"));
    // The keys are compared as an ordered list, so the start request must carry exactly these
    // three keys in this order.
    QCOMPARE(start.keys, (QStringList{"port", "aeTitle", "storageDir"}));
    // The port reaches the channel as a qint64, not as an int.
    QCOMPARE(start.values.value("port"), QVariant(qint64(4104)));
    QCOMPARE(start.values.value("aeTitle"), QVariant(QStringLiteral("MY_SCP")));
    QCOMPARE(start.values.value("storageDir"), QVariant(QStringLiteral("/x/DICOM Downloads")));
}

void TestReceiverControls::startAndPoll_givesUpAfterEightPolls()
{
    FakeChannelHandler fake;
    // The start's own answer is not examined, even a failure.
    fake.failWith(QStringLiteral("startStoreSCP"), QStringLiteral("bind"), QStringLiteral("in use"));
    fake.replyWith(QStringLiteral("getStoreSCPStatus"), QVariantMap{{"running", false}, {"errorMessage", "in use"}});
    // Status never reports running here, so startAndPoll keeps asking until its cap of eight
    // status calls and then hands back the last status map.
    const QVariantMap last = syncWait(startAndPoll(11112, defaultAeTitle, QStringLiteral("/x"), 1));
    QCOMPARE(fake.callCount(QStringLiteral("getStoreSCPStatus")), 8);
    // That last status map still carries errorMessage, which is why the failure text reads "in
    // use".
    QCOMPARE(startFailureMessage(last), QStringLiteral("Receive Server failed to start: in use"));
}

void TestReceiverControls::storageFolder_isDicomDownloadsOfDocuments()
{
    QTemporaryDir root;
    StandardFolders::redirectTo(root.path());
    // The expected path is built from documents() after the redirect, so this checks that
    // storageFolder() appends "/DICOM Downloads" to whatever documents folder is in effect.
    QCOMPARE(storageFolder(), StandardFolders::documents() + QStringLiteral("/DICOM Downloads"));
    StandardFolders::redirectTo(QString());
}

// The GUI-less main is enough here because these tests create no widgets.
QTEST_GUILESS_MAIN(TestReceiverControls)
#include "tst_receiver_controls.moc"
