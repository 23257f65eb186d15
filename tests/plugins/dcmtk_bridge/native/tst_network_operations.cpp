// C-ECHO, C-FIND and C-STORE against real peers on loopback: Orthanc with
// fixtures stored in it, DCMTK's storescp, and a host that never answers.

#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "support/net_fixtures.h"
#include "support/orthanc_harness.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTest>

using namespace dcmtk_plugin;
using namespace net_fixtures;

namespace {

ChannelArgs peerArgs(quint16 port, const QString &called = QStringLiteral("ORTHANC"),
                     const QString &host = QStringLiteral("127.0.0.1"))
{
    return ChannelArgs{{QStringLiteral("serverHost"), host},
                       {QStringLiteral("serverPort"), qint64(port)},
                       {QStringLiteral("aeTitle"), QStringLiteral("VELMORA")},
                       {QStringLiteral("calledAeTitle"), called}};
}

QVariant call(const QString &method, const ChannelArgs &args)
{
    return PluginHost::instance().call(method, args);
}

// A reply that is not a list gives no rows.
QList<QVariantMap> rowsOf(const QVariant &reply)
{
    QList<QVariantMap> rows;
    for (const QVariant &v : reply.toList()) rows << v.toMap();
    return rows;
}

// Returns the first row whose key equals value, or an empty map, so a missing row shows up as
// empty values in the comparisons.
QVariantMap rowWith(const QList<QVariantMap> &rows, const QString &key, const QString &value)
{
    for (const QVariantMap &row : rows)
        if (row.value(key).toString() == value) return row;
    return {};
}

// Latin-1 bytes of "Müller^Jürgen".
const QByteArray latin1Name("M\xfcller^J\xfcrgen");
// What latin1Name must come back as once decoded under ISO_IR 100.
const QString utf8Name = QString::fromUtf8("Müller^Jürgen");

}  // namespace

class TestNetworkOperations : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;
    OrthancHarness _orthanc;
    // UIDs chosen in initTestCase so tests can find their rows.
    QString _studyA, _seriesCt, _seriesPr, _studyB;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY2(_orthanc.start(OrthancSettings::forPluginTests()), qPrintable(_orthanc.log()));
        _studyA = newUid();
        _seriesCt = newUid();
        _seriesPr = newUid();
        _studyB = newUid();
        const QString fixtures = _dir.path() + QStringLiteral("/fixtures");
        // Patient A gets two CT instances in one series and a PR instance in a second series of
        // the same study; patient B gets one instance in another study. This gives the counts
        // checked below: 2 patients, 2 series and 3 instances in study A, 2 instances in the CT
        // series.
        Instance a;
        a.specificCharacterSet = "ISO_IR 100";
        // Raw Latin-1 bytes with ISO_IR 100 declared, so reading the name back needs a character
        // set conversion.
        a.patientName = latin1Name;
        a.patientId = QStringLiteral("PAT-A");
        a.patientSex = QStringLiteral("M");
        a.studyInstanceUID = _studyA;
        a.seriesInstanceUID = _seriesCt;
        a.studyDescription = QStringLiteral("CT Thorax");
        a.seriesDescription = QStringLiteral("Axial");
        a.accessionNumber = QStringLiteral("ACC-1");
        a.referringPhysicianName = QStringLiteral("Ref^Doc");
        a.bodyPartExamined = QStringLiteral("CHEST");
        a.seriesNumber = QStringLiteral("3");
        QVERIFY(!_orthanc.upload(writeInstance(fixtures, a)).isEmpty());
        // A second instance of the same series; the count of four at the end shows both writes
        // were stored as separate instances.
        a.instanceNumber = QStringLiteral("2");
        QVERIFY(!_orthanc.upload(writeInstance(fixtures, a)).isEmpty());
        // A copy of a, so the PR shares patient and study while getting its own series, SOP class
        // and modality.
        Instance pr = a;
        pr.sopClass = QString::fromLatin1(UID_GrayscaleSoftcopyPresentationStateStorage);
        pr.seriesInstanceUID = _seriesPr;
        pr.modality = QStringLiteral("PR");
        pr.seriesNumber = QStringLiteral("99");
        pr.seriesDescription = QStringLiteral("Annotations");
        // Cleared so only the CT series carries a body part.
        pr.bodyPartExamined.clear();
        QVERIFY(!_orthanc.upload(writeInstance(fixtures, pr)).isEmpty());
        Instance b;
        b.patientName = "Smith^John";
        b.patientId = QStringLiteral("PAT-B");
        b.studyInstanceUID = _studyB;
        b.seriesInstanceUID = newUid();
        b.studyDescription = QStringLiteral("Head");
        QVERIFY(!_orthanc.upload(writeInstance(fixtures, b)).isEmpty());
        // All four uploads must be stored before any test runs.
        QCOMPARE(_orthanc.instanceCount(), 4);
        // Registered only once the fixtures are in place.
        registerPlugin();
    }

    void echoThroughTheBridge_data()
    {
        QTest::addColumn<QString>("called");
        QTest::addColumn<bool>("closedPort");
        QTest::addColumn<bool>("expected");
        QTest::newRow("right AE title") << QStringLiteral("ORTHANC") << false << true;
        QTest::newRow("wrong called AE title") << QStringLiteral("NOT_ORTHANC") << false << false;
        // freePort gives a port nothing listens on.
        QTest::newRow("closed port") << QStringLiteral("ORTHANC") << true << false;
    }

    void echoThroughTheBridge()
    {
        QFETCH(QString, called);
        QFETCH(bool, closedPort);
        QFETCH(bool, expected);
        const quint16 port = closedPort ? freePort() : _orthanc.dicomPort();
        // Failures log a debug line; ignoreMessage hides it and fails the test if it is not
        // logged.
        if (!expected)
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Error testing server connection: .+")));
        // Goes through DcmtkBridge rather than PluginHost; syncWait blocks until its asynchronous
        // result arrives.
        const bool ok = syncWait(
            DcmtkBridge::instance().testServerConnection(DicomPeer{QStringLiteral("127.0.0.1"), port, QStringLiteral("VELMORA"), called}));
        QCOMPARE(ok, expected);
    }

    void failedAssociationsNameThePeerAndTheCause()
    {
        try {
            // Orthanc refuses the called title WRONG, so the association itself fails.
            call(QStringLiteral("testServerConnection"), peerArgs(_orthanc.dicomPort(), QStringLiteral("WRONG")));
            QFAIL("a rejected association must fail");
        } catch (const PluginError &e) {
            QCOMPARE(e.code(), QStringLiteral("association-failed"));
            // The message names the called title, host and port.
            QVERIFY2(e.message().contains(QStringLiteral("WRONG at 127.0.0.1:%1").arg(_orthanc.dicomPort())),
                     qPrintable(e.message()));
        }
    }

    void aSilentHostFailsWithinSeconds()
    {
        SilentHost silent;
        QVERIFY(silent.port() != 0);
        QElapsedTimer timer;
        timer.start();
        // The host accepts the connection and never answers.
        QVERIFY_THROWS_EXCEPTION(PluginError, call(QStringLiteral("testServerConnection"), peerArgs(silent.port())));
        // Bounded by the association time-out, far below any hang.
        QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
    }

    void badPeerArgumentsAreRefused_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        // Ports 0 and 65536 lie outside 1..65535; a port given as text is refused even though its
        // digits form a valid port.
        QTest::newRow("port 0") << QStringLiteral("serverPort") << QVariant(qint64(0));
        QTest::newRow("port 65536") << QStringLiteral("serverPort") << QVariant(qint64(65536));
        QTest::newRow("port as text") << QStringLiteral("serverPort") << QVariant(QStringLiteral("4242"));
        QTest::newRow("empty host") << QStringLiteral("serverHost") << QVariant(QString());
        // 17 characters, one more than an AE title may hold.
        QTest::newRow("AE title of 17") << QStringLiteral("aeTitle") << QVariant(QStringLiteral("ABCDEFGHIJKLMNOPQ"));
        QTest::newRow("AE title with backslash") << QStringLiteral("calledAeTitle") << QVariant(QStringLiteral("A\\B"));
        // A title of only a space counts as empty.
        QTest::newRow("empty AE title") << QStringLiteral("calledAeTitle") << QVariant(QStringLiteral(" "));
    }

    void badPeerArgumentsAreRefused()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        // Starts from valid arguments and replaces one key, so the refusal can only come from that
        // key.
        QVariantMap map = peerArgs(_orthanc.dicomPort()).toMap();
        map.insert(key, value);
        try {
            call(QStringLiteral("testServerConnection"), ChannelArgs::fromMap(map));
            QFAIL("bad arguments must be refused");
        } catch (const PluginError &e) {
            QCOMPARE(e.code(), QStringLiteral("bad-args"));
            // The message must name the refused key.
            QVERIFY2(e.message().contains(key), qPrintable(e.message()));
        }
    }

    void patientsCarryTheirKeysInUtf8()
    {
        const QList<QVariantMap> rows = rowsOf(call(QStringLiteral("queryPatients"), peerArgs(_orthanc.dicomPort())));
        // The fixtures hold two patients, PAT-A and PAT-B.
        QCOMPARE(rows.size(), 2);
        const QVariantMap a = rowWith(rows, QStringLiteral("patientId"), QStringLiteral("PAT-A"));
        // Stored as Latin-1 under ISO_IR 100, returned as the same name in a QString.
        QCOMPARE(a.value(QStringLiteral("patientName")).toString(), utf8Name);
        QCOMPARE(a.value(QStringLiteral("patientSex")).toString(), QStringLiteral("M"));
        // Birth date is not set in the fixtures, so the value comes from writeInstance's defaults,
        // as do the study date and time and the CT modality checked later.
        QCOMPARE(a.value(QStringLiteral("patientBirthDate")).toString(), QStringLiteral("19700101"));
        QCOMPARE(a.value(QStringLiteral("numberOfPatientRelatedStudies")).toString(), QStringLiteral("1"));
        // Every value, counts included, must come back as a QString.
        for (const QVariantMap &row : rows)
            for (const QVariant &v : row) QCOMPARE(v.metaType().id(), int(QMetaType::QString));
    }

    void patientNameFilterMatchesASubstring_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("ASCII middle") << QStringLiteral("mit") << QStringList{QStringLiteral("PAT-B")};
        QTest::newRow("non-ASCII middle") << QString::fromUtf8("üll") << QStringList{QStringLiteral("PAT-A")};
        // Backslash and control characters are stripped before matching, so "Smi\th" and
        // "Smi\nth\t" both match Smith, and a filter with nothing left matches every patient.
        QTest::newRow("backslash removed") << QStringLiteral("Smi\\th") << QStringList{QStringLiteral("PAT-B")};
        QTest::newRow("control characters removed") << QStringLiteral("Smi\nth\t") << QStringList{QStringLiteral("PAT-B")};
        QTest::newRow("nothing left matches all") << QStringLiteral("\\\r") << QStringList{QStringLiteral("PAT-A"), QStringLiteral("PAT-B")};
        QTest::newRow("no match") << QStringLiteral("Nobody") << QStringList{};
    }

    void patientNameFilterMatchesASubstring()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, ids);
        ChannelArgs args = peerArgs(_orthanc.dicomPort());
        args.append(QStringLiteral("patientNameFilter"), filter);
        QStringList got;
        for (const QVariantMap &row : rowsOf(call(QStringLiteral("queryPatients"), args)))
            got << row.value(QStringLiteral("patientId")).toString();
        // Sorted so the peer's row order does not matter; the expected lists are already sorted.
        got.sort();
        QCOMPARE(got, ids);
    }

    void studiesOfAPatient()
    {
        ChannelArgs args = peerArgs(_orthanc.dicomPort());
        args.append(QStringLiteral("patientId"), QStringLiteral("PAT-A"));
        const QList<QVariantMap> rows = rowsOf(call(QStringLiteral("queryStudiesForPatient"), args));
        QCOMPARE(rows.size(), 1);
        const QVariantMap s = rows.first();
        QCOMPARE(s.value(QStringLiteral("studyInstanceUID")).toString(), _studyA);
        QCOMPARE(s.value(QStringLiteral("studyDescription")).toString(), QStringLiteral("CT Thorax"));
        QCOMPARE(s.value(QStringLiteral("studyDate")).toString(), QStringLiteral("20240102"));
        QCOMPARE(s.value(QStringLiteral("studyTime")).toString(), QStringLiteral("101500"));
        QCOMPARE(s.value(QStringLiteral("accessionNumber")).toString(), QStringLiteral("ACC-1"));
        QCOMPARE(s.value(QStringLiteral("referringPhysicianName")).toString(), QStringLiteral("Ref^Doc"));
        // Study A holds the CT and PR series, two CT and one PR instance.
        QCOMPARE(s.value(QStringLiteral("numberOfStudyRelatedSeries")).toString(), QStringLiteral("2"));
        QCOMPARE(s.value(QStringLiteral("numberOfStudyRelatedInstances")).toString(), QStringLiteral("3"));
        // Modalities arrive as one backslash-separated value, compared as a set because their
        // order is not fixed.
        const QStringList modalities = s.value(QStringLiteral("modalitiesInStudy")).toString().split(QLatin1Char('\\'));
        QCOMPARE(QSet<QString>(modalities.begin(), modalities.end()),
                 (QSet<QString>{QStringLiteral("CT"), QStringLiteral("PR")}));
    }

    void aPatientIdPatternMatchesNoOtherPatient_data()
    {
        QTest::addColumn<QString>("patientId");
        // Wildcards in a patient ID must match literally; as patterns, "PAT-*" and "PAT-?" would
        // match both PAT-A and PAT-B.
        QTest::newRow("star") << QStringLiteral("PAT-*");
        QTest::newRow("question mark") << QStringLiteral("PAT-?");
        QTest::newRow("only star") << QStringLiteral("*");
    }

    void aPatientIdPatternMatchesNoOtherPatient()
    {
        QFETCH(QString, patientId);
        ChannelArgs args = peerArgs(_orthanc.dicomPort());
        args.append(QStringLiteral("patientId"), patientId);
        QCOMPARE(call(QStringLiteral("queryStudiesForPatient"), args).toList().size(), 0);
    }

    void seriesOfAStudy()
    {
        ChannelArgs args = peerArgs(_orthanc.dicomPort());
        args.append(QStringLiteral("studyInstanceUID"), _studyA);
        const QList<QVariantMap> rows = rowsOf(call(QStringLiteral("querySeriesForStudy"), args));
        QCOMPARE(rows.size(), 2);
        const QVariantMap ct = rowWith(rows, QStringLiteral("seriesInstanceUID"), _seriesCt);
        QCOMPARE(ct.value(QStringLiteral("modality")).toString(), QStringLiteral("CT"));
        QCOMPARE(ct.value(QStringLiteral("seriesNumber")).toString(), QStringLiteral("3"));
        QCOMPARE(ct.value(QStringLiteral("seriesDescription")).toString(), QStringLiteral("Axial"));
        QCOMPARE(ct.value(QStringLiteral("seriesDate")).toString(), QStringLiteral("20240102"));
        QCOMPARE(ct.value(QStringLiteral("bodyPartExamined")).toString(), QStringLiteral("CHEST"));
        // Both CT instances belong to this series.
        QCOMPARE(ct.value(QStringLiteral("numberOfSeriesRelatedInstances")).toString(), QStringLiteral("2"));
        QCOMPARE(rowWith(rows, QStringLiteral("seriesInstanceUID"), _seriesPr).value(QStringLiteral("modality")).toString(),
                 QStringLiteral("PR"));
    }

    void anEmptyStudyUidIsRefused()
    {
        ChannelArgs args = peerArgs(_orthanc.dicomPort());
        // A UID of only a space counts as empty and must be refused.
        args.append(QStringLiteral("studyInstanceUID"), QStringLiteral(" "));
        QVERIFY_THROWS_EXCEPTION(PluginError, call(QStringLiteral("querySeriesForStudy"), args));
    }

    void queriesPassFailuresOnThroughTheBridge()
    {
        // The bridge logs the failure naming NOPE and rethrows it as PlatformException.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Error querying patients: .*NOPE.*")));
        QVERIFY_THROWS_EXCEPTION(PlatformException,
                                 syncWait(DcmtkBridge::instance().queryPatients(DicomPeer{QStringLiteral("127.0.0.1"), _orthanc.dicomPort(), QStringLiteral("VELMORA"), QStringLiteral("NOPE")}, QString())));
    }

    void storeCountsStoredAndFailedFiles()
    {
        const QString folder = _dir.path() + QStringLiteral("/to-send");
        Instance c;
        c.patientName = "Store^Test";
        c.patientId = QStringLiteral("PAT-S");
        c.studyInstanceUID = newUid();
        c.seriesInstanceUID = newUid();
        const QString good = writeInstance(folder, c);
        // A JPEG-compressed file that must still be stored.
        const QString jpeg = QStringLiteral(PYDICOM_TEST_FILES "/SC_rgb_jpeg_dcmtk.dcm");
        QVERIFY(QFile::exists(jpeg));
        const QString notDicom = folder + QStringLiteral("/notes.txt");
        QFile f(notDicom);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is not DICOM");
        f.close();
        const qint64 before = _orthanc.instanceCount();
        ChannelArgs args = peerArgs(_orthanc.dicomPort());
        // A good instance, a text file, the JPEG and a file that does not exist; the two that
        // cannot be read fail and the other two are stored.
        args.append(QStringLiteral("filePaths"),
                    QVariantList{good, notDicom, jpeg, folder + QStringLiteral("/missing.dcm")});
        const QVariantMap reply = call(QStringLiteral("storeFiles"), args).toMap();
        QCOMPARE(reply.value(QStringLiteral("successCount")), QVariant(qint64(2)));
        QCOMPARE(reply.value(QStringLiteral("failCount")), QVariant(qint64(2)));
        const QString message = reply.value(QStringLiteral("errorMessage")).toString();
        // The message must name both failing files.
        QVERIFY2(message.contains(QStringLiteral("notes.txt")) && message.contains(QStringLiteral("missing.dcm")),
                 qPrintable(message));
        // Orthanc gained exactly the two stored instances.
        QCOMPARE(_orthanc.instanceCount(), before + 2);
    }

    void storeToStorescpDecodesWhatItDoesNotAccept()
    {
        const quint16 port = freePort();
        const QString out = _dir.path() + QStringLiteral("/storescp-out");
        QVERIFY(QDir().mkpath(out));
        ToolPeer storescp;
        QVERIFY(storescp.start(QStringLiteral("storescp"), {QStringLiteral("-aet"), QStringLiteral("STORESCP"),
                                                           QStringLiteral("-od"), out, QString::number(port)},
                               port));
        Instance c;
        c.patientName = "Scp^Test";
        c.patientId = QStringLiteral("PAT-C");
        c.studyInstanceUID = newUid();
        c.seriesInstanceUID = newUid();
        // storescp takes uncompressed syntaxes only: the JPEG file goes out decoded.
        const QString jpeg = QStringLiteral(PYDICOM_TEST_FILES "/SC_rgb_jpeg_dcmtk.dcm");
        // The called title matches the -aet storescp was started with.
        ChannelArgs args = peerArgs(port, QStringLiteral("STORESCP"));
        args.append(QStringLiteral("filePaths"), QVariantList{writeInstance(_dir.path() + "/scp", c), jpeg});
        const QVariantMap reply = call(QStringLiteral("storeFiles"), args).toMap();
        QCOMPARE(reply.value(QStringLiteral("successCount")), QVariant(qint64(2)));
        QCOMPARE(reply.value(QStringLiteral("failCount")), QVariant(qint64(0)));
        QCOMPARE(reply.value(QStringLiteral("errorMessage")), QVariant(QString()));
        // One output file per stored instance.
        QCOMPARE(QDir(out).entryList(QDir::Files).size(), 2);
    }

    void aRefusedAssociationFailsEveryFile()
    {
        const quint16 port = freePort();
        ToolPeer storescp;
        // --refuse makes storescp reject every association.
        QVERIFY(storescp.start(QStringLiteral("storescp"), {QStringLiteral("--refuse"), QString::number(port)}, port));
        Instance c;
        c.patientName = "Refused^Test";
        c.patientId = QStringLiteral("PAT-R");
        c.studyInstanceUID = newUid();
        c.seriesInstanceUID = newUid();
        const QString folder = _dir.path() + QStringLiteral("/refused");
        const QString first = writeInstance(folder, c);
        const QString second = writeInstance(folder, c);
        ChannelArgs args = peerArgs(port, QStringLiteral("STORESCP"));
        args.append(QStringLiteral("filePaths"), QVariantList{first, second});
        const QVariantMap reply = call(QStringLiteral("storeFiles"), args).toMap();
        // With no association, every file counts as failed and the message names the association.
        QCOMPARE(reply.value(QStringLiteral("successCount")), QVariant(qint64(0)));
        QCOMPARE(reply.value(QStringLiteral("failCount")), QVariant(qint64(2)));
        QVERIFY2(reply.value(QStringLiteral("errorMessage")).toString().contains(QStringLiteral("Association")),
                 qPrintable(reply.value(QStringLiteral("errorMessage")).toString()));
    }
};

QTEST_GUILESS_MAIN(TestNetworkOperations)
#include "tst_network_operations.moc"
