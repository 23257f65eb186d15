// C-GET and C-MOVE of a series from Orthanc: images, a presentation state and
// a video, received into a folder. The C-MOVE receiver listens on 11113.

#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "support/net_fixtures.h"
#include "support/orthanc_harness.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QDir>
#include <QFileInfo>
#include <QTcpServer>
#include <QTest>

#include <thread>

using namespace dcmtk_plugin;
using namespace net_fixtures;

namespace {

// Builds the channel arguments for a retrieve against the local Orthanc: peer keys first, then the
// series and the folder files go to. aeTitle defaults to VELMORA, and one test passes a different
// calling title so the move goes to a destination Orthanc does not know.
ChannelArgs retrieveArgs(quint16 port, const QString &series, const QString &folder,
                         const QString &aeTitle = QStringLiteral("VELMORA"))
{
    ChannelArgs args{{QStringLiteral("serverHost"), QStringLiteral("127.0.0.1")},
                     {QStringLiteral("serverPort"), qint64(port)},
                     {QStringLiteral("aeTitle"), aeTitle},
                     {QStringLiteral("calledAeTitle"), QStringLiteral("ORTHANC")}};
    args.append(QStringLiteral("seriesInstanceUID"), series);
    args.append(QStringLiteral("localStoragePath"), folder);
    return args;
}

// Pulls each reply row's filePath and sorts the list, so comparisons do not depend on the order
// instances arrived in. A row without filePath adds an empty string, which then fails the isFile
// check in checkReceived.
QStringList pathsOf(const QVariantList &maps)
{
    QStringList out;
    for (const QVariant &m : maps) out << m.toMap().value(QStringLiteral("filePath")).toString();
    out.sort();
    return out;
}

// Reads SeriesInstanceUID back from a received file. It returns an empty string when DCMTK cannot
// load the file or the tag is absent, so such a file fails the series comparison instead of
// stopping the run.
QString seriesOf(const QString &path)
{
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(path).constData()).bad()) return {};
    OFString value;
    file.getDataset()->findAndGetOFString(DCM_SeriesInstanceUID, value);
    return QString::fromLatin1(value.c_str());
}

}  // namespace

class TestRetrieveOperations : public QObject {
    Q_OBJECT

private:
    // Holds the fixtures and every output folder, and is removed with the test object.
    QTemporaryDir _dir;
    // A single Orthanc serves the whole class. It is started in initTestCase, and every retrieval
    // reads the five instances uploaded there.
    OrthancHarness _orthanc;
    QString _study, _ctSeries, _prSeries, _videoSeries;
    // SOP instance UIDs of the three CT images, kept so retrieveSeries can predict the exact file
    // names.
    QStringList _ctUids;
    // Counter behind freshFolder. It is incremented before use, so folders are out-1, out-2 and so
    // on, and no two retrievals share one.
    int _run = 0;

    QString freshFolder() { return _dir.path() + QStringLiteral("/out-%1").arg(++_run); }

    // Checks the number of files, that each path is a real file, that its folder resolves to the
    // same canonical path as the target, and that its dataset belongs to the requested series. A
    // failing QCOMPARE returns from this helper only.
    void checkReceived(const QStringList &paths, const QString &folder, const QString &series, int count)
    {
        QCOMPARE(paths.size(), count);
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        for (const QString &path : paths) {
            QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
            QCOMPARE(QFileInfo(path).canonicalPath(), canonical);
            QCOMPARE(seriesOf(path), series);
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY2(_orthanc.start(OrthancSettings::forPluginTests()), qPrintable(_orthanc.log()));
        _study = newUid();
        _ctSeries = newUid();
        _prSeries = newUid();
        _videoSeries = newUid();
        const QString fixtures = _dir.path() + QStringLiteral("/fixtures");
        Instance ct;
        ct.patientName = "Retrieve^Test";
        ct.patientId = QStringLiteral("PAT-R");
        ct.studyInstanceUID = _study;
        ct.seriesInstanceUID = _ctSeries;
        // The three CT images share patient, study and series, and differ only in SOP UID and
        // instance numbers 1 to 3.
        for (int i = 1; i <= 3; ++i) {
            ct.sopInstanceUID = newUid();
            ct.instanceNumber = QString::number(i);
            _ctUids << ct.sopInstanceUID;
            QVERIFY(!_orthanc.upload(writeInstance(fixtures, ct)).isEmpty());
        }
        // The presentation state copies the CT patient and study but gets its own series. Its SOP
        // UID is cleared rather than left as the third image's.
        Instance pr = ct;
        pr.sopInstanceUID.clear();
        pr.sopClass = QString::fromLatin1(UID_GrayscaleSoftcopyPresentationStateStorage);
        pr.modality = QStringLiteral("PR");
        pr.seriesInstanceUID = _prSeries;
        QVERIFY(!_orthanc.upload(writeInstance(fixtures, pr)).isEmpty());
        // The video also copies the CT patient and study into a series of its own.
        // writeVideoInstance signals failure with an empty path, which is checked before the
        // upload.
        Instance video = ct;
        video.sopInstanceUID.clear();
        video.seriesInstanceUID = _videoSeries;
        const QString videoFile = writeVideoInstance(fixtures, video);
        QVERIFY(!videoFile.isEmpty());
        QVERIFY(!_orthanc.upload(videoFile).isEmpty());
        // 3 images + 1 presentation state + 1 video = 5, which confirms Orthanc kept every upload
        // before any retrieval runs.
        QCOMPARE(_orthanc.instanceCount(), 5);
        registerPlugin();
    }

    // Six rows, each method against each of three series. "which" picks the series in
    // retrieveSeries (0 CT, 1 presentation state, 2 video), and "count" is how many files that
    // series must yield.
    void retrieveSeries_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("count");
        for (const char *method : {"downloadInstancesViaCMove", "moveInstances"}) {
            QTest::addRow("%s images", method) << QString::fromLatin1(method) << 0 << 3;
            QTest::addRow("%s presentation state", method) << QString::fromLatin1(method) << 1 << 1;
            QTest::addRow("%s video", method) << QString::fromLatin1(method) << 2 << 1;
        }
    }

    void retrieveSeries()
    {
        QFETCH(QString, method);
        QFETCH(int, which);
        QFETCH(int, count);
        const QString series = which == 0 ? _ctSeries : which == 1 ? _prSeries : _videoSeries;
        const QString folder = freshFolder();
        QVERIFY(QDir().mkpath(folder));
        ChannelArgs args = retrieveArgs(_orthanc.dicomPort(), series, folder);
        const bool move = method == QLatin1String("moveInstances");
        // Only moveInstances is given a local receiver port. The port is the fixed 11113 that the
        // final probe checks.
        if (move) args.append(QStringLiteral("moveSCPPort"), qint64(11113));
        const QVariant reply = PluginHost::instance().call(method, args);
        // The two methods reply in different shapes. moveInstances returns a map whose "instances"
        // entry holds the rows, and the other method returns the row list itself.
        const QStringList paths = pathsOf(move ? reply.toMap().value(QStringLiteral("instances")).toList() : reply.toList());
        checkReceived(paths, folder, series, count);
        // For the CT series the names are fully predictable: each SOP UID plus ".dcm" inside the
        // canonical folder, sorted the same way pathsOf sorts, so three UIDs give three exact
        // paths.
        if (which == 0) {
            QStringList expected;
            for (const QString &uid : _ctUids) expected << QDir(QFileInfo(folder).canonicalFilePath()).filePath(uid + ".dcm");
            expected.sort();
            QCOMPARE(paths, expected);
        }
        // The peer sent the video as it holds it: nothing was transcoded.
        if (which == 2)
            QCOMPARE(transferSyntaxOf(paths.first()), QString::fromLatin1(UID_MPEG4HighProfileLevel4_1TransferSyntax));
        // Binding 11113 again after a move shows the receiver released its listening socket. The
        // probe closes when it leaves scope, so the next row can use the port.
        if (move) {
            QTcpServer probe;
            QVERIFY2(probe.listen(QHostAddress::Any, 11113), "the move receiver must free its port");
        }
    }

    // Two moves to the same receiver port run at the same time from two threads. Each must still
    // end with its own series in its own folder, which is what the name says the plug-in
    // guarantees by running them in turn.
    void twoMovesAtOnceAreSerialised()
    {
        const QString first = freshFolder(), second = freshFolder();
        // a is written only by the other thread and is read only after join.
        QVariant a, b;
        std::thread other([&] {
            ChannelArgs args = retrieveArgs(_orthanc.dicomPort(), _ctSeries, first);
            args.append(QStringLiteral("moveSCPPort"), qint64(11113));
            a = PluginHost::instance().call(QStringLiteral("moveInstances"), args);
        });
        ChannelArgs args = retrieveArgs(_orthanc.dicomPort(), _prSeries, second);
        args.append(QStringLiteral("moveSCPPort"), qint64(11113));
        b = PluginHost::instance().call(QStringLiteral("moveInstances"), args);
        other.join();
        checkReceived(pathsOf(a.toMap().value(QStringLiteral("instances")).toList()), first, _ctSeries, 3);
        checkReceived(pathsOf(b.toMap().value(QStringLiteral("instances")).toList()), second, _prSeries, 1);
    }

    void aMoveToAnUnknownDestinationFails()
    {
        // The only change from a normal move is the calling title STRANGER, and the plug-in's
        // error must name C-MOVE.
        ChannelArgs args = retrieveArgs(_orthanc.dicomPort(), _ctSeries, freshFolder(), QStringLiteral("STRANGER"));
        args.append(QStringLiteral("moveSCPPort"), qint64(11113));
        try {
            PluginHost::instance().call(QStringLiteral("moveInstances"), args);
            // Reached only if the call returns normally.
            QFAIL("a move Orthanc cannot deliver must fail");
        } catch (const PluginError &e) {
            // Orthanc aborts the association for a destination it does not know.
            QVERIFY2(e.message().contains(QStringLiteral("C-MOVE")), qPrintable(e.message()));
        }
    }

    void aBusyMovePortGivesTheFailureMap()
    {
        // Takes 11113 on all interfaces first, so the bridge's receiver cannot bind it.
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::Any, 11113));
        const DicomPeer orthanc{QStringLiteral("127.0.0.1"), _orthanc.dicomPort(), QStringLiteral("VELMORA"),
                                QStringLiteral("ORTHANC")};
        // Goes through DcmtkBridge rather than PluginHost. Here the failure comes back as a map
        // with error 1 and a message naming the port, not as a thrown PluginError.
        const QVariantMap reply = syncWait(DcmtkBridge::instance().moveInstances(orthanc, freshFolder(), _ctSeries));
        QCOMPARE(reply.value(QStringLiteral("error")), QVariant(qint64(1)));
        QVERIFY2(reply.value(QStringLiteral("errorMessage")).toString().contains(QStringLiteral("11113")),
                 qPrintable(reply.value(QStringLiteral("errorMessage")).toString()));
    }

    // The bridge's C-GET path returns one map per instance, and each map's filePath must name a
    // file that exists.
    void getThroughTheBridgeNamesEachFile()
    {
        const QString folder = freshFolder();
        const DicomPeer orthanc{QStringLiteral("127.0.0.1"), _orthanc.dicomPort(), QStringLiteral("VELMORA"),
                                QStringLiteral("ORTHANC")};
        const QList<QVariantMap> rows =
            syncWait(DcmtkBridge::instance().downloadInstancesViaCMove(orthanc, folder, _ctSeries));
        QCOMPARE(rows.size(), 3);
        for (const QVariantMap &row : rows)
            QVERIFY(QFileInfo(row.value(QStringLiteral("filePath")).toString()).isFile());
    }

    void aFailedGetWithNothingReceivedIsAnError()
    {
        // Orthanc answers a C-GET of a series it does not hold with a failure status.
        try {
            // A freshly made UID matches nothing in Orthanc. The message must name both C-GET and
            // a status, so a failure reply cannot pass as a successful, empty series.
            PluginHost::instance().call(QStringLiteral("downloadInstancesViaCMove"),
                                        retrieveArgs(_orthanc.dicomPort(), newUid(), freshFolder()));
            QFAIL("a failed C-GET must not pass for an empty series");
        } catch (const PluginError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("C-GET")) && e.message().contains(QStringLiteral("status")),
                     qPrintable(e.message()));
        }
    }

    void anEmptySeriesUidIsRefused()
    {
        // An empty series UID must throw PluginError rather than retrieve anything.
        QVERIFY_THROWS_EXCEPTION(PluginError, PluginHost::instance().call(QStringLiteral("downloadInstancesViaCMove"),
                                                                          retrieveArgs(_orthanc.dicomPort(), QString(), freshFolder())));
    }
};

QTEST_GUILESS_MAIN(TestRetrieveOperations)
#include "tst_retrieve_operations.moc"
