// The network calls against peers that misbehave, all on loopback: a C-ECHO
// answered with a failure status, a C-FIND that never ends, a peer that
// accepts the association and then says nothing, and a host that accepts TCP
// and says nothing (with and without TLS). Each gives an error that names
// the step, and memory stays bounded.

#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "support/fake_dicom_peer.h"
#include "support/log_capture.h"
#include "support/net_fixtures.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace dcmtk_plugin;
using namespace fake_dicom_peer;
using namespace net_fixtures;

namespace {

// The called title defaults to FAKE, which the error messages below must contain.
ChannelArgs peerArgs(quint16 port, const QString &called = QStringLiteral("FAKE"))
{
    return ChannelArgs{{QStringLiteral("serverHost"), QStringLiteral("127.0.0.1")},
                       {QStringLiteral("serverPort"), qint64(port)},
                       {QStringLiteral("aeTitle"), QStringLiteral("VELMORA")},
                       {QStringLiteral("calledAeTitle"), called}};
}

QVariant call(const QString &method, const ChannelArgs &args)
{
    return PluginHost::instance().call(method, args);
}

// The error of a call that must fail.
QString errorOf(const QString &method, const ChannelArgs &args)
{
    // Returns an empty string when the call does not throw, so the contains and startsWith checks
    // then fail.
    try {
        call(method, args);
    } catch (const PluginError &e) {
        return e.message();
    }
    return {};
}

// The process's peak resident size, in kB.
qint64 peakResidentKb()
{
    // Reads the Linux process status file; returns -1 if it cannot be opened.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    // VmHWM is the peak resident set size; if the line is missing, captured(1) is empty and
    // toLongLong gives 0.
    const QRegularExpression line(QStringLiteral("^VmHWM:\\s+(\\d+) kB"), QRegularExpression::MultilineOption);
    return line.match(QString::fromLatin1(status.readAll())).captured(1).toLongLong();
}

}  // namespace

class TestNetworkFaults : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;
    // Made once in initTestCase; only the CA certificate is used, in the TLS rows.
    TlsFiles _tls;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY(makeTlsFiles(_dir.path(), _tls));
        registerPlugin();
    }

    // Runs after each test function, so a TLS configuration set by one row does not carry into
    // later calls.
    void cleanup() { call(QStringLiteral("clearTlsConfig"), {}); }

    void onlyEchoStatusSuccessIsSuccess_data()
    {
        QTest::addColumn<int>("status");
        // Only the success row may pass; the warning row must fail like the failure rows.
        QTest::newRow("success") << 0x0000;
        QTest::newRow("processing failure") << 0x0110;
        QTest::newRow("refused") << 0xA700;
        QTest::newRow("warning") << 0xB000;
    }

    void onlyEchoStatusSuccessIsSuccess()
    {
        QFETCH(int, status);
        FakeDicomPeer peer(Behaviour::EchoStatus, quint16(status));
        QVERIFY(peer.start());
        if (status == 0) {
            QCOMPARE(call(QStringLiteral("testServerConnection"), peerArgs(peer.port())), QVariant(true));
            return;
        }
        const QString error = errorOf(QStringLiteral("testServerConnection"), peerArgs(peer.port()));
        // Builds the four-digit form the error must contain: 0xA700 gives "0xa700", toUpper makes
        // "0XA700", and the replace restores the lower x, giving "0xA700".
        const QString hex = QStringLiteral("0x%1").arg(status, 4, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"), QLatin1String("0x"));
        QVERIFY2(error.contains(QStringLiteral("C-ECHO")) && error.contains(hex), qPrintable(error));
    }

    void storeStatusesAreJudgedOneWay_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("stored");
        QTest::newRow("success") << 0x0000 << true;
        // The rows named as warnings count as stored; the two failure rows do not.
        QTest::newRow("coerced") << 0xB000 << true;
        QTest::newRow("attribute list warning") << 0x0107 << true;
        QTest::newRow("value out of range warning") << 0x0116 << true;
        QTest::newRow("out of resources") << 0xA700 << false;
        QTest::newRow("cannot understand") << 0xC000 << false;
    }

    void storeStatusesAreJudgedOneWay()
    {
        QFETCH(int, status);
        QFETCH(bool, stored);
        FakeDicomPeer peer(Behaviour::StoreStatus, quint16(status));
        QVERIFY(peer.start());
        Instance in;
        in.patientName = "Status^Test";
        in.patientId = QStringLiteral("STATUS");
        in.studyInstanceUID = newUid();
        in.seriesInstanceUID = newUid();
        ChannelArgs store = peerArgs(peer.port());
        store.append(QStringLiteral("filePaths"), QVariantList{writeInstance(_dir.path() + QStringLiteral("/status"), in)});
        const QVariantMap files = call(QStringLiteral("storeFiles"), store).toMap();
        QCOMPARE(files.value(QStringLiteral("successCount")), QVariant(qint64(stored ? 1 : 0)));
        ChannelArgs patient = peerArgs(peer.port());
        patient.append(QStringLiteral("patientId"), QStringLiteral("P-STATUS"));
        patient.append(QStringLiteral("patientName"), QStringLiteral("Status^Patient"));
        // createPatient goes to the same peer, answering with the same status, so it must reach
        // the same verdict as storeFiles.
        const QVariantMap created = call(QStringLiteral("createPatient"), patient).toMap();
        QCOMPARE(created.value(QStringLiteral("success")), QVariant(stored));
        // A warning entry appears only for a stored result with a nonzero status.
        QCOMPARE(created.contains(QStringLiteral("warning")), stored && status != 0);
    }

    void aFindThatNeverEndsStopsAtTheCap()
    {
        // Far more rows than the cap, so only an early stop keeps the run short and memory low.
        constexpr int sent = 300000;
        FakeDicomPeer peer(Behaviour::FindRows, 0, sent);
        QVERIFY(peer.start());
        LogCapture log;
        // Peaks read before and after the query; their difference is how far the high-water mark
        // rose during it.
        const qint64 before = peakResidentKb();
        const QVariantList rows = call(QStringLiteral("queryPatients"), peerArgs(peer.port())).toList();
        const qint64 after = peakResidentKb();
        // Exactly 10000 rows are kept, the last with id 9999.
        QCOMPARE(rows.size(), 10000);
        QCOMPARE(rows.last().toMap().value(QStringLiteral("patientId")).toString(), QStringLiteral("9999"));
        // The plugin must have cancelled the query, and the peer must have stopped before sending
        // all rows.
        QVERIFY(peer.cancelSeen());
        QVERIFY2(peer.rowsSent() < sent, qPrintable(QString::number(peer.rowsSent())));
        QVERIFY2(log.containsPrefix(QStringLiteral("C-FIND: FAKE at 127.0.0.1:%1 sent more than 10000 rows").arg(peer.port())),
                 qPrintable(log.lines().join(QLatin1Char('\n'))));
#ifndef VELMORA_SANITIZED
        // All 300,000 rows kept would take hundreds of MB. The sanitizers' own
        // bookkeeping grows the peak by more than that.
        QVERIFY2(after - before < 100 * 1024, qPrintable(QStringLiteral("peak grew by %1 kB").arg(after - before)));
#else
        // Without the memory check, these keep the values from being flagged as unused.
        Q_UNUSED(before);
        Q_UNUSED(after);
#endif
    }

    void aPeerSilentAfterTheAssociationIsLeft_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("step");
        QTest::newRow("echo") << QStringLiteral("testServerConnection") << QStringLiteral("C-ECHO");
        QTest::newRow("query") << QStringLiteral("queryPatients") << QStringLiteral("C-FIND");
    }

    void aPeerSilentAfterTheAssociationIsLeft()
    {
        QFETCH(QString, method);
        QFETCH(QString, step);
        FakeDicomPeer peer(Behaviour::SilentAfterAssociation);
        QVERIFY(peer.start());
        const QString error = errorOf(method, peerArgs(peer.port()));
        QVERIFY2(error.startsWith(step + QStringLiteral(" with FAKE at 127.0.0.1:")), qPrintable(error));
    }

    void aSilentHostFailsAtTheAssociation_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("tls");
        for (const char *method : {"testServerConnection", "downloadInstancesViaCMove"})
            for (const bool tls : {false, true})
                QTest::addRow("%s %s", method, tls ? "TLS" : "plain") << QString::fromLatin1(method) << tls;
    }

    void aSilentHostFailsAtTheAssociation()
    {
        QFETCH(QString, method);
        QFETCH(bool, tls);
        // TLS rows set only a CA file, with empty certificate and key; cleanup clears it
        // afterwards.
        if (tls)
            call(QStringLiteral("setTlsConfig"), ChannelArgs{{QStringLiteral("certFile"), QString()},
                                                            {QStringLiteral("keyFile"), QString()},
                                                            {QStringLiteral("caFile"), _tls.caCert}});
        // Accepts TCP and never answers, so the failure must name the association step.
        SilentHost silent;
        ChannelArgs args = peerArgs(silent.port(), QStringLiteral("SILENT"));
        if (method == QLatin1String("downloadInstancesViaCMove")) {
            // The C-MOVE download also needs a series UID and a local storage folder.
            args.append(QStringLiteral("seriesInstanceUID"), newUid());
            args.append(QStringLiteral("localStoragePath"), _dir.path() + QStringLiteral("/get"));
        }
        const QString error = errorOf(method, args);
        QVERIFY2(error.startsWith(QStringLiteral("Association with SILENT at 127.0.0.1:")), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestNetworkFaults)
#include "tst_network_faults.moc"
