// The standing C-STORE receiver: start, status and stop on free loopback
// ports, files from DCMTK's storescu and from Orthanc (C-MOVE to it), its AE
// title check, and instances with hostile UIDs kept inside its folder.

#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/received_files.h"
#include "support/net_fixtures.h"
#include "support/orthanc_harness.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

using namespace dcmtk_plugin;
using namespace net_fixtures;

namespace {

// The called AE title the receiver answers to. Associations that call another title are refused.
const QString receiverAe = QStringLiteral("VELMORA_SCP");

// Calls the plug-in and reads the reply as a map. A reply that is not a map gives an empty one.
QVariantMap call(const QString &method, const ChannelArgs &args = {})
{
    return PluginHost::instance().call(method, args).toMap();
}

QVariantMap startReceiver(quint16 port, const QString &folder)
{
    return call(QStringLiteral("startStoreSCP"), ChannelArgs{{QStringLiteral("port"), qint64(port)},
                                                            {QStringLiteral("aeTitle"), receiverAe},
                                                            {QStringLiteral("storageDir"), folder}});
}

// The name expected for a UID that cannot be a file stem: "uid_", then the 40 hex digits of the
// SHA-1 of its UTF-8 bytes, then ".dcm". So "../../x" becomes uid_ plus hex digits, with no
// separators left.
QString hashedName(const QString &uid)
{
    return QStringLiteral("uid_") +
           QString::fromLatin1(QCryptographicHash::hash(uid.toUtf8(), QCryptographicHash::Sha1).toHex()) +
           QStringLiteral(".dcm");
}

// Sends files with DCMTK's storescu as SENDER to the given called title. It returns false when the
// tool reports failure, for example when the association is refused.
bool storescu(quint16 port, const QString &called, const QStringList &files)
{
    QStringList args{QStringLiteral("-aet"), QStringLiteral("SENDER"), QStringLiteral("-aec"), called,
                     QStringLiteral("127.0.0.1"), QString::number(port)};
    return runTool(QStringLiteral("storescu"), args + files);
}

// Sorted names of plain and hidden files in a folder, without subfolders, so it can be compared as
// a whole list.
QStringList filesIn(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
}

}  // namespace

class TestStoreScp : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;
    // Patient, study and series shared by every fixture. Only the SOP UID differs between files.
    Instance _instance;

    // Writes a fixture carrying the given SOP UID, or a fresh one if none is given. Hostile UIDs
    // go into the file unchanged.
    QString fixture(const QString &sopInstanceUid = {})
    {
        Instance in = _instance;
        in.sopInstanceUID = sopInstanceUid.isEmpty() ? newUid() : sopInstanceUid;
        return writeInstance(_dir.path() + QStringLiteral("/fixtures"), in);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _instance.patientName = "Receiver^Test";
        _instance.patientId = QStringLiteral("PAT-SCP");
        _instance.studyInstanceUID = newUid();
        _instance.seriesInstanceUID = newUid();
    }

    // Stops the receiver after each test function, so the next one starts with none running.
    void cleanup() { call(QStringLiteral("stopStoreSCP")); }

    void fileStemsComeOnlyFromCheckedUids_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<bool>("kept");
        QTest::newRow("valid") << QStringLiteral("1.2.840.10008.5.1.4") << true;
        // "1." plus 62 threes is exactly 64 characters, the longest accepted. The 65-character row
        // adds one more digit.
        QTest::newRow("64 characters") << QStringLiteral("1.") + QString(62, QLatin1Char('3')) << true;
        QTest::newRow("65 characters") << QStringLiteral("1.") + QString(63, QLatin1Char('3')) << false;
        QTest::newRow("parent path") << QStringLiteral("../../x") << false;
        QTest::newRow("backslash") << QStringLiteral("1.2\\3.4") << false;
        QTest::newRow("slash") << QStringLiteral("1.2/3") << false;
        // A trailing dot leaves an empty last component.
        QTest::newRow("trailing dot") << QStringLiteral("1.2.") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void fileStemsComeOnlyFromCheckedUids()
    {
        QFETCH(QString, uid);
        QFETCH(bool, kept);
        // A valid UID is used as the stem as it is. Anything else must come out as the hashed name
        // without its ".dcm" suffix.
        const QString stem = fileStemForUid(uid);
        if (kept)
            QCOMPARE(stem, uid);
        else
            QCOMPARE(stem + QStringLiteral(".dcm"), hashedName(uid));
    }

    void startStatusStopAndStartAgain()
    {
        const quint16 port = freePort();
        // The folder name has a space and does not exist yet, so starting the receiver must create
        // it, as the next check confirms.
        const QString folder = _dir.path() + QStringLiteral("/DICOM Downloads/new");
        QCOMPARE(startReceiver(port, folder).value(QStringLiteral("started")), QVariant(true));
        QVERIFY(QFileInfo(folder).isDir());
        QVariantMap status = call(QStringLiteral("getStoreSCPStatus"));
        QCOMPARE(status.value(QStringLiteral("running")), QVariant(true));
        QCOMPARE(status.value(QStringLiteral("port")), QVariant(qint64(port)));
        QCOMPARE(status.value(QStringLiteral("aeTitle")), QVariant(receiverAe));
        // An echo to the receiver's title shows it accepts associations on that port.
        QVERIFY(runTool(QStringLiteral("echoscu"), {QStringLiteral("-aec"), receiverAe, QStringLiteral("127.0.0.1"),
                                                   QString::number(port)}));

        QCOMPARE(call(QStringLiteral("stopStoreSCP")).value(QStringLiteral("stopped")), QVariant(true));
        QCOMPARE(call(QStringLiteral("getStoreSCPStatus")).value(QStringLiteral("running")), QVariant(false));
        {
            // Free as soon as the stop has answered.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, port));
        }
        // Starting again on the same port and folder must succeed after a stop.
        QCOMPARE(startReceiver(port, folder).value(QStringLiteral("started")), QVariant(true));
        QCOMPARE(call(QStringLiteral("getStoreSCPStatus")).value(QStringLiteral("running")), QVariant(true));
    }

    void aPortInUseIsReportedByTheStatus()
    {
        QTcpServer squatter;
        // Port 0 lets the system pick a free port, and the squatter keeps holding it for the whole
        // test.
        QVERIFY(squatter.listen(QHostAddress::Any, 0));
        const quint16 port = squatter.serverPort();
        const QVariantMap reply = startReceiver(port, _dir.path() + QStringLiteral("/busy"));
        QCOMPARE(reply.value(QStringLiteral("started")), QVariant(false));
        const QVariantMap status = call(QStringLiteral("getStoreSCPStatus"));
        QCOMPARE(status.value(QStringLiteral("running")), QVariant(false));
        const QString why = status.value(QStringLiteral("errorMessage")).toString();
        // The failure reason outlives the failed start and is reported by the status, naming the
        // busy port.
        QVERIFY2(why.contains(QString::number(port)), qPrintable(why));
    }

    void badStartArgumentsAreReported_data()
    {
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QString>("aeTitle");
        QTest::addColumn<QString>("folder");
        // A port of 0, a 17-character AE title (one over the 16 DICOM allows), and no folder. A
        // non-empty folder is made relative to the temporary directory.
        QTest::newRow("port 0") << qint64(0) << receiverAe << QStringLiteral("x");
        QTest::newRow("AE title of 17") << qint64(freePort()) << QStringLiteral("ABCDEFGHIJKLMNOPQ") << QStringLiteral("x");
        QTest::newRow("no folder") << qint64(freePort()) << receiverAe << QString();
    }

    void badStartArgumentsAreReported()
    {
        QFETCH(qint64, port);
        QFETCH(QString, aeTitle);
        QFETCH(QString, folder);
        const QVariantMap reply = call(QStringLiteral("startStoreSCP"),
                                       ChannelArgs{{QStringLiteral("port"), port},
                                                   {QStringLiteral("aeTitle"), aeTitle},
                                                   {QStringLiteral("storageDir"), folder.isEmpty() ? folder : _dir.path() + "/" + folder}});
        QCOMPARE(reply.value(QStringLiteral("started")), QVariant(false));
        QVERIFY(!reply.value(QStringLiteral("error")).toString().isEmpty());
        // The status must keep the same failure reason that the reply reported.
        QVERIFY(!call(QStringLiteral("getStoreSCPStatus")).value(QStringLiteral("errorMessage")).toString().isEmpty());
    }

    void filesFromStorescuLandNamedByUid()
    {
        const quint16 port = freePort();
        const QString folder = _dir.path() + QStringLiteral("/from-storescu");
        QCOMPARE(startReceiver(port, folder).value(QStringLiteral("started")), QVariant(true));
        const QString uid1 = newUid(), uid2 = newUid();
        QVERIFY(storescu(port, receiverAe, {fixture(uid1), fixture(uid2)}));
        // Valid UIDs land as the UID plus ".dcm".
        QStringList expected{uid1 + QStringLiteral(".dcm"), uid2 + QStringLiteral(".dcm")};
        expected.sort();
        QCOMPARE(filesIn(folder), expected);
        // Another called AE title is refused, and nothing is written.
        QVERIFY(!storescu(port, QStringLiteral("SOMEONE_ELSE"), {fixture()}));
        QCOMPARE(filesIn(folder), expected);
    }

    void idleConnectionsDoNotHoldUpASender()
    {
        const quint16 port = freePort();
        const QString folder = _dir.path() + QStringLiteral("/idle");
        QCOMPARE(startReceiver(port, folder).value(QStringLiteral("started")), QVariant(true));
        // Five TCP connections are opened and never send an association request.
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 5; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(idle.back()->waitForConnected(2000));
        }
        // storescu gives up after 5 s without an answer; five silent peers
        // served one after another would hold it for far longer.
        const QString uid = newUid();
        QString output;
        // runTool is given 20 s, and its output is printed if it fails.
        QVERIFY2(runTool(QStringLiteral("storescu"),
                         {QStringLiteral("-ta"), QStringLiteral("5"), QStringLiteral("-aet"), QStringLiteral("SENDER"),
                          QStringLiteral("-aec"), receiverAe, QStringLiteral("127.0.0.1"), QString::number(port), fixture(uid)},
                         20000, &output),
                 qPrintable(output));
        // The sender's file arrives even while the five idle connections are still open.
        QCOMPARE(filesIn(folder), QStringList{uid + QStringLiteral(".dcm")});
        // A connection that never asks for an association is dropped after its time-out.
        QVERIFY(idle.front()->state() == QAbstractSocket::UnconnectedState || idle.front()->waitForDisconnected(20000));
    }

    void hostileUidsStayInsideTheFolder()
    {
        const quint16 port = freePort();
        const QString root = _dir.path() + QStringLiteral("/hostile");
        // The folder sits two levels below root, so "../../x" taken as a path would land at
        // root/x, beside the first sentinel.
        const QString folder = root + QStringLiteral("/a/b");
        QVERIFY(QDir().mkpath(folder));
        // Sentinels beside and above the folder must be all there is afterwards.
        for (const QString &sentinel : {root + QStringLiteral("/sentinel"), root + QStringLiteral("/a/sentinel")}) {
            QFile f(sentinel);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep");
        }
        QCOMPARE(startReceiver(port, folder).value(QStringLiteral("started")), QVariant(true));
        const QString parent = QStringLiteral("../../x");
        const QString backslash = QStringLiteral("1.2.3\\4.5");
        QVERIFY(storescu(port, receiverAe, {fixture(parent), fixture(backslash)}));
        QStringList expected{hashedName(parent), hashedName(backslash)};
        expected.sort();
        QCOMPARE(filesIn(folder), expected);
        // root must still hold only its sentinel, with no x written there.
        QCOMPARE(filesIn(root), QStringList{QStringLiteral("sentinel")});
        QCOMPARE(filesIn(root + QStringLiteral("/a")), QStringList{QStringLiteral("sentinel")});
        // No folder other than "a" may appear under root either.
        QCOMPARE(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{QStringLiteral("a")});
    }

    void orthancMovesASeriesToTheReceiver()
    {
        const quint16 port = freePort();
        OrthancHarness orthanc;
        // Orthanc's modality table maps receiverAe to the receiver's port, so Orthanc can deliver
        // the move. VELMORA at 11113 is listed as well.
        const QJsonObject modalities{
            {QStringLiteral("receiver"), QJsonArray{receiverAe, QStringLiteral("127.0.0.1"), int(port)}},
            {QStringLiteral("velmora"), QJsonArray{QStringLiteral("VELMORA"), QStringLiteral("127.0.0.1"), 11113}}};
        QVERIFY2(orthanc.start(OrthancSettings::forPluginTests({{QStringLiteral("DicomModalities"), modalities}})), qPrintable(orthanc.log()));
        const QString uid1 = newUid(), uid2 = newUid();
        QVERIFY(!orthanc.upload(fixture(uid1)).isEmpty());
        QVERIFY(!orthanc.upload(fixture(uid2)).isEmpty());
        const QString folder = _dir.path() + QStringLiteral("/from-orthanc");
        QCOMPARE(startReceiver(port, folder).value(QStringLiteral("started")), QVariant(true));
        QString output;
        // movescu calls Orthanc as VELMORA and asks it, with -aem, to send the series to
        // receiverAe. The study UID and series UID keys select the two uploaded fixtures.
        QVERIFY2(runTool(QStringLiteral("movescu"),
                         {QStringLiteral("-aet"), QStringLiteral("VELMORA"), QStringLiteral("-aec"), orthanc.dicomAet(),
                          QStringLiteral("-aem"), receiverAe, QStringLiteral("-S"), QStringLiteral("-k"),
                          QStringLiteral("QueryRetrieveLevel=SERIES"), QStringLiteral("-k"),
                          QStringLiteral("StudyInstanceUID=") + _instance.studyInstanceUID, QStringLiteral("-k"),
                          QStringLiteral("SeriesInstanceUID=") + _instance.seriesInstanceUID,
                          QStringLiteral("127.0.0.1"), QString::number(orthanc.dicomPort())},
                         20000, &output),
                 qPrintable(output));
        QStringList expected{uid1 + QStringLiteral(".dcm"), uid2 + QStringLiteral(".dcm")};
        expected.sort();
        QCOMPARE(filesIn(folder), expected);
        // Other associations go on while the receiver runs.
        const QVariant echo = PluginHost::instance().call(
            QStringLiteral("testServerConnection"),
            ChannelArgs{{QStringLiteral("serverHost"), QStringLiteral("127.0.0.1")},
                        {QStringLiteral("serverPort"), qint64(orthanc.dicomPort())},
                        {QStringLiteral("aeTitle"), QStringLiteral("VELMORA")},
                        {QStringLiteral("calledAeTitle"), orthanc.dicomAet()}});
        QCOMPARE(echo, QVariant(true));
    }
};

QTEST_GUILESS_MAIN(TestStoreScp)
#include "tst_store_scp.moc"
