// The local demo PACS of scripts/demo_pacs.sh, started in a temporary folder
// on a free port: seeded once, browsed and retrieved through the bridge as the
// program's pages do.

#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/pacs_server.h"
#include "support/free_port.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

namespace {

// The program's own demo record reaches it: its host and AE titles, with the
// test's port in place of 4242.
const PacsServer demo = PacsServer::demoServer();
// Host and AE titles come from the program's demo record; every query below pairs them with _port
// instead of the record's port.
const QString velmoraAet = demo.aeTitle;
const QString pacsAet = demo.calledAeTitle;
const QString demoHost = demo.host;

// exitCode stays -1 when the script did not start, did not end normally or was killed at the
// timeout; errors holds its standard error.
struct ScriptRun {
    int exitCode = -1;
    QString errors;
};

// The listening TCP sockets a process owns, as "address:port" in the kernel's hex.
QSet<QString> listeningSocketsOf(qint64 pid)
{
    // Gathers the inodes of the process's socket descriptors: each link reads socket:[inode], and
    // mid(8, size - 9) keeps what is between the brackets, so socket:[4711] gives 4711; a folder
    // that cannot be read gives an empty set.
    QSet<QString> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        const QString name = QFileInfo(target).fileName();
        if (name.startsWith(QLatin1String("socket:[")))
            inodes << name.mid(8, name.size() - 9);
    }
    QSet<QString> sockets;
    // Both the IPv4 and the IPv6 tables are read, since a listener may sit in either; a table that
    // cannot be opened is skipped.
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file{QString::fromLatin1(table)};
        if (!file.open(QIODevice::ReadOnly)) continue;
        file.readLine();  // header
        while (!file.atEnd()) {
            // simplified() collapses the column padding, so split gives one field per column:
            // field 1 is the local address, 3 the state and 9 the inode.
            const QStringList f = QString::fromLatin1(file.readLine()).simplified().split(QLatin1Char(' '));
            // local_address, state 0A = LISTEN, inode
            if (f.size() > 9 && f.at(3) == QLatin1String("0A") && inodes.contains(f.at(9))) sockets << f.at(1);
        }
    }
    return sockets;
}

}  // namespace

// All slots share one instance, started and seeded in initTestCase and stopped in cleanupTestCase;
// the slots that query it depend on that seed.
class TestDemoPacs : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // A free port picked in initTestCase; 0 until then.
    quint16 _port = 0;

    // The instance's data folder, holding its pid file, its seed marker and its storage.
    QString dataDir() const { return _dir.filePath(QStringLiteral("demo-pacs")); }

public:
    // The instance is not this process's child: stopped here too when a
    // failure skipped cleanupTestCase.
    ~TestDemoPacs() override
    {
        // Stops only while the pid file is there, and cleanupTestCase checks that stop removes it,
        // so after a clean run nothing is stopped twice.
        if (pacsPid() > 0) run(QStringLiteral("stop"));
    }

private:

    // Runs the script on this test's own folder and port.
    ScriptRun run(const QString &command) { return run(command, dataDir(), _port); }

    ScriptRun run(const QString &command, const QString &folder, quint16 port)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // HOME points into the temporary folder and XDG_DATA_HOME is dropped, so neither one names
        // the user's own folders during the run.
        env.insert(QStringLiteral("HOME"), _dir.filePath(QStringLiteral("home")));
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        // Folder, port and binary folder reach the script through its environment, which lets a
        // test run it on another folder and port.
        env.insert(QStringLiteral("VELMORA_DEMO_DIR"), folder);
        env.insert(QStringLiteral("VELMORA_DEMO_PORT"), QString::number(port));
        env.insert(QStringLiteral("VELMORA_BIN_DIR"), QStringLiteral(VELMORA_BIN_DIR));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::SeparateChannels);
        // Run through bash from the source tree, with the command as its only argument.
        p.start(QStringLiteral("bash"), {QStringLiteral(VELMORA_SOURCE_DIR "/scripts/demo_pacs.sh"), command});
        ScriptRun r;
        // A script that does not start within ten seconds gives exitCode -1 and no errors.
        if (!p.waitForStarted(10000)) return r;
        // Up to two minutes per command; on timeout the script is killed, which ends it abnormally
        // and leaves exitCode at -1.
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished(2000);
        }
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        // Standard error is kept whole because tests look for the script's messages in it.
        r.errors = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }

    qint64 pacsPid() const
    {
        QFile file(dataDir() + QStringLiteral("/orthanc.pid"));
        // 0 when the pid file is missing or its text is not a number, since toLongLong gives 0 on
        // failure.
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    }

    QList<QVariantMap> studiesOf(const QString &patientId)
    {
        return syncWait(DcmtkBridge::instance().queryStudiesForPatient(DicomPeer{demoHost, _port, velmoraAet, pacsAet}, patientId));
    }

    QList<QVariantMap> seriesOf(const QString &studyUid)
    {
        return syncWait(DcmtkBridge::instance().querySeriesForStudy(DicomPeer{demoHost, _port, velmoraAet, pacsAet}, studyUid));
    }

    // The one series of a patient's one study.
    QVariantMap onlySeriesOf(const QString &patientId)
    {
        // Empty unless there is exactly one study with exactly one series, so a duplicated seed or
        // a missing patient shows up as an empty map in the comparisons.
        const QList<QVariantMap> studies = studiesOf(patientId);
        if (studies.size() != 1) return {};
        const QList<QVariantMap> series = seriesOf(studies.first().value(QStringLiteral("studyInstanceUID")).toString());
        return series.size() == 1 ? series.first() : QVariantMap();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // Registered before any bridge call below.
        dcmtk_plugin::registerPlugin();
        // The record's port 4242 is refused so the run stays apart from a demo instance on that
        // port.
        _port = freeTcpPort();
        QVERIFY(_port != 0 && _port != 4242);
        const ScriptRun started = run(QStringLiteral("start"));
        QVERIFY2(started.exitCode == 0, qPrintable(started.errors));
        QVERIFY(pacsPid() > 0);
        const ScriptRun seeded = run(QStringLiteral("seed"));
        QVERIFY2(seeded.exitCode == 0, qPrintable(seeded.errors));
        // The marker in the data folder shows that the seed finished.
        QVERIFY(QFile::exists(dataDir() + QStringLiteral("/seeded")));
        // The seed's standard error goes into the test log.
        qInfo().noquote() << seeded.errors.trimmed();
    }

    void cleanupTestCase()
    {
        // Read before stop, which removes the pid file.
        const qint64 pid = pacsPid();
        const ScriptRun stopped = run(QStringLiteral("stop"));
        QCOMPARE(stopped.exitCode, 0);
        QVERIFY(pid > 0);
        // Signal 0 sends nothing and only checks the pid; a non-zero return is taken to mean the
        // process is gone.
        QVERIFY2(kill(pid_t(pid), 0) != 0, "the demo PACS still runs after stop");
        QVERIFY(!QFile::exists(dataDir() + QStringLiteral("/orthanc.pid")));
        // Its studies stay for the next run.
        QVERIFY(QDir(dataDir() + QStringLiteral("/storage")).exists());
    }

    // DICOM on the loopback only, and no HTTP listener at all.
    void listensOnTheLoopbackOnly()
    {
        // Only the DICOM port may appear: any other listener, HTTP included, adds an entry and
        // breaks the equality.
        const QSet<QString> sockets = listeningSocketsOf(pacsPid());
        // The port as /proc/net/tcp shows it, four uppercase hex digits: 4243 gives 1093.
        const QString port = QStringLiteral("%1").arg(_port, 4, 16, QLatin1Char('0')).toUpper();
        const QSet<QString> expected{QStringLiteral("0100007F:") + port};
        const QSet<QString> expected6{QStringLiteral("00000000000000000000000001000000:") + port};
        // IPv4 only, IPv6 only or both are accepted; anything else fails and prints the sockets
        // found.
        QVERIFY2(sockets == expected || sockets == expected6 || sockets == (expected | expected6),
                 qPrintable(QStringList(sockets.values()).join(QLatin1Char(' '))));
    }

    void startAgainUsesTheRunningInstance()
    {
        // A second start has to report the running instance and leave the same pid alive.
        const qint64 pid = pacsPid();
        const ScriptRun again = run(QStringLiteral("start"));
        QVERIFY2(again.exitCode == 0, qPrintable(again.errors));
        QVERIFY2(again.errors.contains(QLatin1String("already running")), qPrintable(again.errors));
        QCOMPARE(pacsPid(), pid);
        QVERIFY(kill(pid_t(pid), 0) == 0);
    }

    // Someone else's server on the port is used as it is: nothing started, nothing to stop.
    void startLeavesAnotherListenerAlone()
    {
        QTcpServer other;
        // Port 0 lets the system pick a free loopback port for the other listener.
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        const QString otherDir = _dir.filePath(QStringLiteral("other"));
        const ScriptRun r = run(QStringLiteral("start"), otherDir, other.serverPort());
        // Exit code 3 with an "already listens" message, and no pid file in the other folder.
        QCOMPARE(r.exitCode, 3);
        QVERIFY2(r.errors.contains(QLatin1String("already listens")), qPrintable(r.errors));
        QVERIFY(!QFile::exists(otherDir + QStringLiteral("/orthanc.pid")));
        // Stop on a folder without a pid file still succeeds.
        QCOMPARE(run(QStringLiteral("stop"), otherDir, other.serverPort()).exitCode, 0);
    }

    void findListsTheSamplePatients_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("modality");
        QTest::addColumn<int>("instances");
        QTest::addColumn<bool>("fromPydicom");
        // Patient name, ID, modality and instance count per sample; the three rows from pydicom's
        // test files are skipped when those files are missing.
        QTest::newRow("CT phantom") << "Demo^Phantom" << "DEMO-PHANTOM" << "CT" << 300 << false;
        QTest::newRow("colour loop") << "Demo^Cine" << "DEMO-CINE" << "US" << 1 << false;
        QTest::newRow("video") << "Demo^Video" << "DEMO-VIDEO" << "XC" << 1 << false;
        QTest::newRow("MR") << "CompressedSamples^MR1" << "4MR1" << "MR" << 1 << true;
        QTest::newRow("colour JPEG") << "Lestrade^G" << "ID1" << "OT" << 1 << true;
        QTest::newRow("JPEG 2000") << "CompressedSamples^NM1" << "8NM1" << "NM" << 1 << true;
    }

    void findListsTheSamplePatients()
    {
        QFETCH(QString, name);
        QFETCH(QString, id);
        QFETCH(QString, modality);
        QFETCH(int, instances);
        QFETCH(bool, fromPydicom);
        // One installed file stands for all pydicom samples.
        if (fromPydicom && !QFile::exists(QStringLiteral(PYDICOM_TEST_FILES "/MR_small.dcm")))
            QSKIP("pydicom's test files are not installed");
        const QList<QVariantMap> patients =
            syncWait(DcmtkBridge::instance().queryPatients(DicomPeer{demoHost, _port, velmoraAet, pacsAet}));
        QStringList ids;
        for (const QVariantMap &p : patients)
            if (p.value(QStringLiteral("patientName")).toString() == name) ids << p.value(QStringLiteral("patientId")).toString();
        QCOMPARE(ids, QStringList{id});
        const QVariantMap series = onlySeriesOf(id);
        QCOMPARE(series.value(QStringLiteral("modality")).toString(), modality);
        QCOMPARE(series.value(QStringLiteral("numberOfSeriesRelatedInstances")).toInt(), instances);
    }

    // Every slice comes back by C-GET, and together they make one volume of
    // the phantom's geometry.
    void getBringsEveryCtSliceAsOneVolume()
    {
        const QVariantMap series = onlySeriesOf(QStringLiteral("DEMO-PHANTOM"));
        const QString seriesUid = series.value(QStringLiteral("seriesInstanceUID")).toString();
        QVERIFY(!seriesUid.isEmpty());
        const QString target = _dir.filePath(QStringLiteral("retrieved"));
        QVERIFY(QDir().mkpath(target));
        // The series is retrieved through the bridge's download call into a new folder.
        const QList<QVariantMap> files = syncWait(
            DcmtkBridge::instance().downloadInstancesViaCMove(DicomPeer{demoHost, _port, velmoraAet, pacsAet}, target, seriesUid));
        QCOMPARE(files.size(), 300);
        QStringList paths;
        for (const QVariantMap &f : files) paths << f.value(QStringLiteral("filePath")).toString();
        // Distinct paths show that no slice overwrote another in the target folder.
        QCOMPARE(QSet<QString>(paths.begin(), paths.end()).size(), 300);

        // The retrieved files must build into one volume of the phantom's geometry, 256 x 256 x
        // 300 at 0.9 mm spacing.
        const QVariantMap volume = syncWait(DcmtkBridge::instance().buildMprVolume(paths));
        QVERIFY2(!volume.contains(QStringLiteral("error")), qPrintable(volume.value(QStringLiteral("error")).toString()));
        QCOMPARE(volume.value(QStringLiteral("width")).toInt(), 256);
        QCOMPARE(volume.value(QStringLiteral("height")).toInt(), 256);
        QCOMPARE(volume.value(QStringLiteral("depth")).toInt(), 300);
        QCOMPARE(volume.value(QStringLiteral("pixelSpacingX")).toDouble(), 0.9);
        QCOMPARE(volume.value(QStringLiteral("sliceSpacing")).toDouble(), 0.9);
        // The volume is freed by its id once its geometry has been checked.
        syncWait(DcmtkBridge::instance().freeMprVolume(volume.value(QStringLiteral("volumeId")).toLongLong()));
    }

    // Only the program's AE title may ask.
    void anotherAeTitleIsRefused()
    {
        bool refused = false;
        // A refusal may come as an exception or as an empty result; either passes.
        try {
            const QList<QVariantMap> rows =
                syncWait(DcmtkBridge::instance().queryPatients(DicomPeer{demoHost, _port, QStringLiteral("STRANGER"), pacsAet}));
            refused = rows.isEmpty();
        } catch (const PlatformException &) {
            refused = true;
        }
        QVERIFY(refused);
    }

    // No marker when nothing could be stored, so that the next run tries again.
    void failedSeedLeavesNoMarker()
    {
        const QString otherDir = _dir.filePath(QStringLiteral("unreachable"));
        QVERIFY(QDir().mkpath(otherDir));
        // A fresh free port with no instance on it, so the seed cannot store anything.
        const ScriptRun r = run(QStringLiteral("seed"), otherDir, freeTcpPort());
        QVERIFY(r.exitCode > 0);
        QVERIFY2(r.errors.contains(QLatin1String("storing failed")), qPrintable(r.errors));
        QVERIFY(!QFile::exists(otherDir + QStringLiteral("/seeded")));
    }

    void secondSeedStoresNothing()
    {
        // Runs on the instance seeded in initTestCase; the patient must still have one study with
        // 300 instances.
        const ScriptRun again = run(QStringLiteral("seed"));
        QCOMPARE(again.exitCode, 0);
        QVERIFY2(again.errors.contains(QLatin1String("already seeded")), qPrintable(again.errors));
        QCOMPARE(studiesOf(QStringLiteral("DEMO-PHANTOM")).size(), 1);
        QCOMPARE(onlySeriesOf(QStringLiteral("DEMO-PHANTOM")).value(QStringLiteral("numberOfSeriesRelatedInstances")).toInt(), 300);
    }
};

// No GUI application is created; the test drives only processes, sockets and the bridge.
QTEST_GUILESS_MAIN(TestDemoPacs)
#include "tst_demo_pacs.moc"
