// "View" and "Save locally" against an archive that enforces the
// hierarchical query/retrieve model: DCMTK's dcmqrscp with its identifier
// checks on, which answers 0xA900 to a SERIES-level C-GET or C-MOVE, or an
// IMAGE-level C-FIND, that lacks the Study Instance UID. The C-MOVE way
// receives on the fixed port 11113.

#include "models/pacs_rows.h"
#include "pages/gallery/series_download.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "support/net_fixtures.h"
#include "support/services_test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace net_fixtures;

namespace {
constexpr int seriesSize = 20;
const QString archiveAet = QStringLiteral("STRICT");
const QString ourAet = QStringLiteral("VELMORA");

// One dcmqrscp over one database folder; withGet false refuses C-GET, so
// that the download falls through to C-MOVE.
class StrictArchive {
public:
    bool start(const QString &root, bool withGet)
    {
        _port = freePort();
        const QString db = root + QStringLiteral("/db");
        QDir().mkpath(db);
        const QString config = root + QStringLiteral("/dcmqrscp.cfg");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        // The arguments fill %1 to %5 in order: the listening port, ourAet, the move port, then
        // archiveAet and the database folder together.
        file.write(QStringLiteral("NetworkTCPPort = %1\nMaxPDUSize = 16384\nMaxAssociations = 16\n"
                                  "HostTable BEGIN\nvelmora = (%2, 127.0.0.1, %3)\nHostTable END\n"
                                  "VendorTable BEGIN\nVendorTable END\n"
                                  "AETable BEGIN\n%4 %5 RW (200, 1024mb) ANY\nAETable END\n")
                       .arg(_port)
                       .arg(ourAet)
                       .arg(DcmtkBridge::moveScpPort)
                       .arg(archiveAet, db)
                       .toUtf8());
        file.close();
        // Forked per association: its single-process mode crashes after a release.
        QStringList args{QStringLiteral("--check-find"),
                         QStringLiteral("--check-move"), QStringLiteral("-c"), config};
        // --disable-get makes the archive refuse C-GET, so the download has to fall back to
        // C-MOVE.
        if (!withGet) args << QStringLiteral("--disable-get");
        return _peer.start(QStringLiteral("dcmqrscp"), args, _port);
    }
    quint16 port() const { return _port; }
    // The tool's output; the failing checks below print it so the archive's own refusal can be
    // read.
    QString log() const { return _peer.output(); }

private:
    ToolPeer _peer;
    quint16 _port = 0;
};
}  // namespace

class TestStrictArchive : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Writes seriesSize files that share one study and one series, each with a fresh SOP Instance
    // UID and instance numbers 1 to 20. The UIDs are kept sorted so they can be compared with what
    // comes back in any order.
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        dcmtk_plugin::registerPlugin();
        _study = newUid();
        _series = newUid();
        Instance ct;
        ct.patientName = "Strict^Archive";
        ct.patientId = QStringLiteral("PAT-S");
        ct.studyInstanceUID = _study;
        ct.seriesInstanceUID = _series;
        ct.seriesDescription = QStringLiteral("Strict");
        for (int i = 1; i <= seriesSize; ++i) {
            ct.sopInstanceUID = newUid();
            ct.instanceNumber = QString::number(i);
            _sops << ct.sopInstanceUID;
            _files << writeInstance(_dir.path() + QStringLiteral("/fixtures"), ct);
        }
        _sops.sort();
    }

    // init and cleanup run around every data row, so each row gets fresh services.
    void init() { _env = std::make_unique<ServicesTestEnv>(); }
    void cleanup() { _env.reset(); }

    // Four rows: each retrieve way (C-GET, or C-MOVE when C-GET is disabled), once for viewing and
    // once for saving.
    void seriesArrivesWithItsStudy_data()
    {
        QTest::addColumn<bool>("withGet");
        QTest::addColumn<bool>("save");
        QTest::newRow("view through C-GET") << true << false;
        QTest::newRow("view through C-MOVE") << false << false;
        QTest::newRow("save through C-GET") << true << true;
        QTest::newRow("save through C-MOVE") << false << true;
    }

    // The browser knows the study of the series it lists: it goes with the
    // retrieve and its look-up, so the whole series arrives.
    void seriesArrivesWithItsStudy()
    {
        QFETCH(bool, withGet);
        QFETCH(bool, save);
        // Each row gets its own folder and archive, so one row's stored files cannot satisfy the
        // next row.
        QTemporaryDir root;
        StrictArchive archive;
        QVERIFY2(archive.start(root.path(), withGet), qPrintable(archive.log()));
        // storescu fills the archive with the fixture files, using the same calling and called
        // titles the download uses, with a 60 s limit; its output is shown if it fails.
        QStringList storeArgs{QStringLiteral("-aet"), ourAet, QStringLiteral("-aec"), archiveAet,
                              QStringLiteral("127.0.0.1"), QString::number(archive.port())};
        QString output;
        QVERIFY2(runTool(QStringLiteral("storescu"), storeArgs + _files, 60000, &output), qPrintable(output));

        SeriesDownload::Source source;
        source.bridge = &DcmtkBridge::instance();
        source.server.host = QStringLiteral("127.0.0.1");
        source.server.port = archive.port();
        // The calling title must be ourAet: it is the HostTable entry that dcmqrscp resolves as
        // the C-MOVE destination.
        source.server.aeTitle = ourAet;
        source.server.calledAeTitle = archiveAet;
        SeriesRow series;
        series.uid = _series;
        // The study UID is what the strict archive demands on the SERIES-level retrieve and the
        // IMAGE-level look-up.
        series.studyUid = _study;
        series.description = QStringLiteral("Strict");
        series.hasDescription = true;

        // syncWait blocks until the download's result is ready, so the checks below see the
        // finished outcome.
        const SeriesDownload::Outcome outcome =
            save ? syncWait(SeriesDownload::saveSeries(source, series))
                 : syncWait(SeriesDownload::viewSeries(source, series, QString(), {series}));
        QVERIFY2(outcome.kind != SeriesDownload::Outcome::Kind::Failed,
                 qPrintable(outcome.errors.join(QLatin1Char('\n')) + QLatin1Char('\n') + archive.log()));
        QStringList sops;
        if (save) {
            QCOMPARE(outcome.kind, SeriesDownload::Outcome::Kind::Message);
            QCOMPARE(outcome.text, QStringLiteral("Saved %1 file(s) locally").arg(seriesSize));
            const QDir folder(SeriesDownload::saveFolder(series));
            // Saved files are named after their SOP Instance UID; completeBaseName drops the
            // extension. Comparing the sorted lists shows that every instance arrived exactly
            // once.
            for (const QFileInfo &file : folder.entryInfoList(QDir::Files)) sops << file.completeBaseName();
        } else {
            QCOMPARE(outcome.kind, SeriesDownload::Outcome::Kind::View);
            for (const QString &path : outcome.files) sops << QFileInfo(path).completeBaseName();
        }
        sops.sort();
        QCOMPARE(sops, _sops);
    }

private:
    // Holds the fixture files for the whole test case; each row's archive lives in its own
    // QTemporaryDir.
    QTemporaryDir _dir;
    std::unique_ptr<ServicesTestEnv> _env;
    QString _study, _series;
    QStringList _sops, _files;
};

QTEST_GUILESS_MAIN(TestStrictArchive)
#include "tst_strict_archive.moc"
