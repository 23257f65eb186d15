// Fetching a series and syncing its presentation states, without the page:
// the three ways in turn with their error lines and TLS, the road of a
// presentation-state series, the sync's skips, the names that become
// folders and the clean-up that never leaves the viewing cache.

#include "pages/gallery/series_download.h"
#include "pages/gallery/series_order.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/method_channel.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/safe_path.h"
#include "services/standard_folders.h"
#include "support/fake_channel_handler.h"
#include "support/log_capture.h"
#include "support/scripted_http_server.h"
#include "support/services_test_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <functional>
#include <memory>

using namespace SeriesDownload;

namespace {
// Builds the folder name that a refused UID is expected to map to: "uid_" followed by the hex
// SHA-1 of the UTF-8 bytes, 40 hex digits. seriesFolder and SafePath::uidComponent are compared
// against it, so it must hash exactly the text they receive.
QString sha1Folder(const QString &value)
{
    return QStringLiteral("uid_") +
           QString::fromLatin1(QCryptographicHash::hash(value.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// Makes the parent folders first, so a file deep under a series folder that does not exist yet can
// be written. Returns true only when the open succeeded and every byte was written. Answers inside
// the scripted plug-in ignore the result. The default content "x" is what the copyBeside check
// reads back later.
bool touch(const QString &path, const QByteArray &content = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Lists files and folders by name, hidden ones included, without "." and "..". The sorting lets
// the tests compare a folder with a literal, ordered list.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Shapes paths like the plug-in's per-instance results, one map per path. For example,
// {"/f/a.dcm"} with key "localPath" gives [{localPath: "/f/a.dcm"}]. The key argument lets a row
// test the fallback from filePath to localPath.
QVariantList fileMaps(const QStringList &paths, const QString &key = QStringLiteral("filePath"))
{
    QVariantList out;
    for (const QString &p : paths) out << QVariantMap{{key, p}};
    return out;
}

// parseGsps answers with JSON text rather than a map, so the scripted answers are serialised in
// compact form.
QString json(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The scripted plug-in with answers made from each call's arguments; an
// answer may throw PlatformException to fail the call.
class ScriptedPlugin {
public:
    using Answer = std::function<QVariant(const QVariantMap &args)>;
    // Both TLS calls always succeed, so no test has to script them. They still appear in calls(),
    // which is why the expected method lists include them.
    ScriptedPlugin()
    {
        fake.replyWith(QStringLiteral("clearTlsConfig"), true);
        fake.replyWith(QStringLiteral("setTlsConfig"), true);
    }
    // An answer that throws PlatformException becomes an error reply carrying the exception's code
    // and message. This is how a row makes a way fail. Any other exception type is not caught
    // here.
    void on(const QString &method, Answer answer)
    {
        fake.scriptBy(method, [answer](const QVariantMap &args) {
            try {
                return FakeChannelHandler::Response::withValue(answer(args));
            } catch (const PlatformException &e) {
                return FakeChannelHandler::Response::error(e.code(), e.message());
            }
        });
    }
    // Method names in the order the calls arrived. fetch_waysInTurn compares the whole list, so an
    // extra or reordered TLS call fails it.
    QStringList calls() const
    {
        QStringList out;
        for (const auto &c : fake.calls()) out << c.method;
        return out;
    }
    // Kept parallel to calls(): the arguments at index i belong to the method at index i. The
    // tests use calls().indexOf to pick the arguments of a given call.
    QList<QVariantMap> arguments() const
    {
        QList<QVariantMap> out;
        for (const auto &c : fake.calls()) out << c.values;
        return out;
    }

    // Public so a test can hold and release calls on it directly.
    FakeChannelHandler fake;
};
}  // namespace

// Every test gets a fresh services environment, HTTP server, server profile and viewing cache from
// init(). cleanup() drops the HTTP server before the environment.
class TestSeriesDownload : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Resets m_server to a default PacsServer so that tlsEnabled set by an earlier data row does
    // not carry into the next one. httpPort points at the scripted server, so the REST way reaches
    // it.
    void init()
    {
        m_env = std::make_unique<ServicesTestEnv>();
        m_http = std::make_unique<ScriptedHttpServer>();
        QVERIFY(m_http->listen());
        m_server = PacsServer();
        m_server.id = QStringLiteral("pacs_t");
        m_server.host = QStringLiteral("127.0.0.1");
        m_server.port = 11999;
        m_server.httpPort = m_http->port();
        m_server.aeTitle = QStringLiteral("ME");
        m_server.calledAeTitle = QStringLiteral("THEM");
        // The viewing cache is created on disk because cleanStale and copyBeside need a real root
        // to confine themselves to. The hostile-UID test also lists the cache's parent folder.
        m_cache = viewingCache();
        QVERIFY(QDir().mkpath(m_cache));
    }
    void cleanup()
    {
        m_http.reset();
        m_env.reset();
    }

    void fetch_waysInTurn_data();
    void fetch_waysInTurn();
    void fetch_folderThatCannotBeMade_throws();
    void fetch_stopsWhenNoLongerWanted();
    void sync_cleansCopiesAndSkipsBadStates();
    void sync_requeryFailure_usesCachedSeries();
    void prRoad_skipsBadFile_copiesEveryState_hostileUid();
    void prRoad_failures_data();
    void prRoad_failures();
    void names_data();
    void names();
    void saveFolder_data();
    void saveFolder();
    void cleanStale_staysInsideCache();
    void normPath_sameFileOtherSpelling();
    void sliceOrder_data();
    void sliceOrder();
    void sliceOrder_readsEveryFileAtOnce();

private:
    // Builds a Source for the bridge singleton whose plug-in calls the ScriptedPlugin records.
    // restAvailable is captured by value, so the REST way is on or off for the whole call. wanted
    // is left at its default.
    Source source(bool restAvailable = false)
    {
        Source s;
        s.bridge = &DcmtkBridge::instance();
        s.server = m_server;
        s.orthancAvailable = [restAvailable] { return restAvailable; };
        return s;
    }

    std::unique_ptr<ServicesTestEnv> m_env;
    std::unique_ptr<ScriptedHttpServer> m_http;
    PacsServer m_server;
    QString m_cache;
};

// Each row scripts the first way's answer on downloadInstancesViaCMove and the C-MOVE answer on
// moveInstances. It also says whether REST is reachable and whether TLS is on. It then expects the
// files, the error lines in order, and the exact sequence of plug-in methods.
void TestSeriesDownload::fetch_waysInTurn_data()
{
    QTest::addColumn<QVariant>("cget");  // a list, or a text: the error code
    QTest::addColumn<bool>("rest");
    QTest::addColumn<QVariant>("cmove");  // a map, or a text: the error code
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QStringList>("methods");

    const QString a = QStringLiteral("/f/a.dcm"), b = QStringLiteral("/f/b.dcm"), c = QStringLiteral("/f/c.dcm");
    const QString noRest = QStringLiteral("REST-OFF");  // the line with the port, made in the test
    // The row expects "C-GET: " followed by the what() text of the same exception the script
    // throws. That keeps the row right whatever format PlatformException gives it.
    const QString cgetFailed = QString::fromUtf8(PlatformException(QStringLiteral("CGET"), QStringLiteral("refused")).what());
    // When the first way brings files, no other way is tried. Only one TLS call and one
    // association happen.
    const QStringList dimseOnly{QStringLiteral("clearTlsConfig"), QStringLiteral("downloadInstancesViaCMove")};
    // REST makes no plug-in call, so three ways give only two TLS-plus-association pairs.
    const QStringList allThree{QStringLiteral("clearTlsConfig"), QStringLiteral("downloadInstancesViaCMove"),
                               QStringLiteral("clearTlsConfig"), QStringLiteral("moveInstances")};
    // The C-MOVE answer is a map holding an "instances" list, unlike the first way's plain list.
    const QVariant noFiles = QVariantMap{{QStringLiteral("instances"), QVariantList()}};

    // An entry with an empty filePath is dropped and the order is kept, giving a then b.
    QTest::newRow("C-GET filePath, empty dropped")
        << QVariant(QVariantList{QVariantMap{{QStringLiteral("filePath"), a}}, QVariantMap{{QStringLiteral("filePath"), QString()}},
                                 QVariantMap{{QStringLiteral("filePath"), b}}})
        << false << noFiles << false << QStringList{a, b} << QStringList() << dimseOnly;
    // With no filePath key, localPath is read instead.
    QTest::newRow("C-GET only localPath")
        << QVariant(fileMaps({a, b}, QStringLiteral("localPath"))) << false << noFiles << false << QStringList{a, b}
        << QStringList() << dimseOnly;
    // Empty paths and an empty map all count as no files. With REST off, its unreachable line
    // follows. C-MOVE then brings c and adds no error line of its own.
    QTest::newRow("C-GET only empty paths, C-MOVE brings them")
        << QVariant(QVariantList{QVariantMap{{QStringLiteral("filePath"), QString()}},
                                 QVariantMap{{QStringLiteral("localPath"), QString()}}, QVariantMap()})
        << false << QVariant(QVariantMap{{QStringLiteral("instances"), fileMaps({c})}}) << false << QStringList{c}
        << QStringList{QStringLiteral("C-GET: returned no files"), noRest} << allThree;
    // When C-MOVE throws, its expected line is "returned no files", not the exception text, unlike
    // the C-GET line above it.
    QTest::newRow("all fail: three lines")
        << QVariant(QStringLiteral("CGET")) << false << QVariant(QStringLiteral("CMOVE")) << false << QStringList()
        << QStringList{QStringLiteral("C-GET: ") + cgetFailed, noRest, QStringLiteral("C-MOVE: returned no files")}
        << allThree;
    // With REST reachable, /tools/find answers an empty array. So the REST line reads "returned no
    // files" instead of the port line.
    QTest::newRow("REST tried while available")
        << QVariant(QVariantList()) << true << noFiles << false << QStringList()
        << QStringList{QStringLiteral("C-GET: returned no files"), QStringLiteral("REST API: returned no files"),
                       QStringLiteral("C-MOVE: returned no files")}
        << allThree;
    // With TLS on, setTlsConfig takes the place of clearTlsConfig before each of the two
    // associations.
    QTest::newRow("TLS set before each association")
        << QVariant(QVariantList()) << false << QVariant(QVariantMap{{QStringLiteral("instances"), fileMaps({c})}})
        << true << QStringList{c} << QStringList{QStringLiteral("C-GET: returned no files"), noRest}
        << QStringList{QStringLiteral("setTlsConfig"), QStringLiteral("downloadInstancesViaCMove"),
                       QStringLiteral("setTlsConfig"), QStringLiteral("moveInstances")};
}

void TestSeriesDownload::fetch_waysInTurn()
{
    QFETCH(QVariant, cget);
    QFETCH(bool, rest);
    QFETCH(QVariant, cmove);
    QFETCH(bool, tls);
    QFETCH(QStringList, files);
    QFETCH(QStringList, errors);
    QFETCH(QStringList, methods);

    // The port is known only after listen() in init(), so the REST line is completed here.
    errors.replaceInStrings(QStringLiteral("REST-OFF"),
                            QStringLiteral("REST API: Orthanc not reachable on port %1").arg(m_http->port()));
    // Any REST lookup reaches the server and finds nothing, so only the DIMSE answers can bring
    // files.
    m_http->on("POST", "/tools/find", ScriptedHttpServer::Reply::json("[]"));
    m_server.tlsEnabled = tls;
    ScriptedPlugin plugin;
    // A text value turns into a PlatformException thrown with that text as its code. Any other
    // value, whether list or map, is returned as the answer unchanged.
    auto answerOf = [](QVariant v) -> ScriptedPlugin::Answer {
        return [v](const QVariantMap &) -> QVariant {
            if (v.typeId() == QMetaType::QString) throw PlatformException(v.toString(), QStringLiteral("refused"));
            return v;
        };
    };
    plugin.on(QStringLiteral("downloadInstancesViaCMove"), answerOf(cget));
    plugin.on(QStringLiteral("moveInstances"), answerOf(cmove));

    // The target folder is inside the viewing cache and named after the series UID.
    const QString folder = m_cache + QStringLiteral("/1.2.3");
    const Fetched fetched =
        syncWait(downloadSeriesFiles(source(rest), QStringLiteral("1.2.9"), QStringLiteral("1.2.3"), folder));
    QCOMPARE(fetched.files, files);
    QCOMPARE(fetched.errors, errors);
    QCOMPARE(plugin.calls(), methods);
    // The folder must exist even in rows where no way brings a file.
    QVERIFY(QFileInfo(folder).isDir());
    // Only association calls carry seriesInstanceUID, so this skips the TLS calls. Every
    // association must get the same study, series, target folder, host and called AE title.
    for (const QVariantMap &args : plugin.arguments()) {
        if (!args.contains(QStringLiteral("seriesInstanceUID"))) continue;
        QCOMPARE(args.value(QStringLiteral("seriesInstanceUID")).toString(), QStringLiteral("1.2.3"));
        QCOMPARE(args.value(QStringLiteral("studyInstanceUID")).toString(), QStringLiteral("1.2.9"));
        QCOMPARE(args.value(QStringLiteral("localStoragePath")).toString(), folder);
        QCOMPARE(args.value(QStringLiteral("serverHost")).toString(), m_server.host);
        QCOMPARE(args.value(QStringLiteral("calledAeTitle")).toString(), m_server.calledAeTitle);
    }
    // The REST way asks the server only while the flag is set.
    QCOMPARE(m_http->requests().isEmpty(), !rest);
}

// A plain file sits where the series folder should go, so the folder cannot be made.
void TestSeriesDownload::fetch_folderThatCannotBeMade_throws()
{
    ScriptedPlugin plugin;
    QVERIFY(touch(m_cache + QStringLiteral("/9.9")));
    // The throw comes before any plug-in call, not even a TLS call.
    QVERIFY_THROWS_EXCEPTION(std::exception,
                             syncWait(downloadSeriesFiles(source(), QString(), QStringLiteral("9.9"), m_cache + QStringLiteral("/9.9"))));
    QVERIFY(plugin.calls().isEmpty());
    // Through "View" it is "Download failed: " and no viewer.
    const Outcome outcome =
        syncWait(viewSeries(source(), SeriesRow::from({{QStringLiteral("seriesInstanceUID"), QStringLiteral("9.9")}}),
                            QString(), {}));
    // viewSeries turns the exception into a red message, not a throw, and never reaches the
    // plug-in.
    QCOMPARE(outcome.kind, Outcome::Kind::Message);
    QVERIFY2(outcome.text.startsWith(QStringLiteral("Download failed: Exception: Cannot create the folder ")),
             qPrintable(outcome.text));
    QCOMPARE(outcome.colour, MessageColour::Red);
    QVERIFY(plugin.calls().isEmpty());
}

// Holds the first download, turns wanted off while it is held, then releases it. The result must
// be Nothing, with no clean-up, no re-query and no C-MOVE.
void TestSeriesDownload::fetch_stopsWhenNoLongerWanted()
{
    FakeChannelHandler fake;
    fake.replyWith(QStringLiteral("clearTlsConfig"), true);
    const QString folder = m_cache + QStringLiteral("/1.5");
    const QString stale = folder + QStringLiteral("/stale.dcm");
    QVERIFY(touch(stale));
    // The reply names a new file, so the download itself succeeds. Clean-up would then have
    // removed stale.dcm, so the file surviving shows the wanted check runs between the fetch and
    // the clean-up.
    fake.replyWith(QStringLiteral("downloadInstancesViaCMove"), fileMaps({folder + QStringLiteral("/new.dcm")}));
    fake.hold(QStringLiteral("downloadInstancesViaCMove"));
    bool wanted = true;
    Source s = source();
    s.wanted = [&wanted] { return wanted; };
    std::optional<Outcome> outcome;
    // The Source is taken by value and the outcome by reference. The coroutine writes the outcome
    // only when viewSeries finishes.
    auto run = [](Source s, std::optional<Outcome> &out) -> QCoro::Task<> {
        // Named locals: GCC 12 mishandles temporaries built inside a co_await.
        const SeriesRow series = SeriesRow::from({{QStringLiteral("seriesInstanceUID"), QStringLiteral("1.5")}});
        const QList<SeriesRow> none;
        out = co_await viewSeries(s, series, QString(), none);
    };
    // The task is kept until the end of the test. It runs until it reaches the held call.
    auto task = run(s, outcome);
    // Waits for the event loop to deliver the download call to the handler before wanted is
    // changed.
    QTRY_COMPARE(fake.heldCount(), 1);
    wanted = false;
    fake.release();
    QTRY_VERIFY(outcome.has_value());
    QCOMPARE(outcome->kind, Outcome::Kind::Nothing);
    QVERIFY(QFile::exists(stale));  // no clean-up for a page that is gone
    QCOMPARE(fake.callCount(QStringLiteral("querySeriesForStudy")), 0);
    QCOMPARE(fake.callCount(QStringLiteral("moveInstances")), 0);
}

// Drives a full view with the presentation-state sync. It checks the stale clean-up, that
// sub-folders are kept, that only the state referring to this series is copied, which PR series
// are skipped, and the log lines for each step.
void TestSeriesDownload::sync_cleansCopiesAndSkipsBadStates()
{
    const QString uid = QStringLiteral("1.2.840.5");
    const QString study = QStringLiteral("1.2.840.1");
    // A valid UID is used as the folder name verbatim.
    const QString folder = seriesFolder(m_cache, uid);
    QCOMPARE(folder, m_cache + QLatin1Char('/') + uid);
    // What a first view left: an image this one does not bring, an old copy
    // and the presentation states' folder.
    QVERIFY(touch(folder + QStringLiteral("/old.dcm")));
    QVERIFY(touch(folder + QStringLiteral("/_gsps_old.dcm")));
    QVERIFY(touch(folder + QStringLiteral("/_pr_1.9/kept.dcm")));
    const QString image = folder + QStringLiteral("/img.dcm");
    QVERIFY(touch(image));
    // prFolder puts a PR series under the image folder as "_pr_" plus its UID, as the listing
    // below shows with _pr_1.8.
    const QString pr = prFolder(folder, QStringLiteral("1.8"));
    // Four states, one per outcome. bad parses as JSON that is not an object, none parses to null,
    // ours refers to this series, and other refers to a different one.
    const QString bad = pr + QStringLiteral("/bad.dcm"), ours = pr + QStringLiteral("/ours.dcm"),
                  other = pr + QStringLiteral("/other.dcm"), none = pr + QStringLiteral("/none.dcm");

    ScriptedPlugin plugin;
    plugin.on(QStringLiteral("downloadInstancesViaCMove"), [&](const QVariantMap &args) -> QVariant {
        const QString series = args.value(QStringLiteral("seriesInstanceUID")).toString();
        // The image comes back under a path through _pr_1.9/.. that names img.dcm. Clean-up must
        // compare normalised paths, or it would delete the fresh image.
        if (series == uid) return fileMaps({folder + QStringLiteral("/_pr_1.9/../img.dcm")});  // another spelling
        if (series == QLatin1String("1.8")) {
            // The PR files are created only when their series is fetched, which happens after the
            // clean-up, so they survive it.
            for (const QString &p : {bad, ours, other, none}) touch(p);
            return fileMaps({bad, none, ours, other});
        }
        // Any other series brings nothing.
        return QVariantList();
    });
    plugin.on(QStringLiteral("moveInstances"), [](const QVariantMap &) { return QVariantMap(); });
    // Answers only for this study. The five rows are this CT image, PR 1.7, lowercase "pr" 1.8, a
    // PR with no UID, and this series' own UID marked PR. The log expects 2 PR series, so case is
    // ignored and the last two are left out.
    plugin.on(QStringLiteral("querySeriesForStudy"), [&](const QVariantMap &args) -> QVariant {
        if (args.value(QStringLiteral("studyInstanceUID")).toString() != study) return QVariantList();
        // After the clean-up: a file where one presentation-state series'
        // folder goes.
        touch(prFolder(folder, QStringLiteral("1.7")));
        auto row = [](const QString &u, const QString &m) {
            return QVariantMap{{QStringLiteral("seriesInstanceUID"), u}, {QStringLiteral("modality"), m}};
        };
        return QVariantList{row(uid, QStringLiteral("CT")), row(QStringLiteral("1.7"), QStringLiteral("PR")),
                            row(QStringLiteral("1.8"), QStringLiteral("pr")), row(QString(), QStringLiteral("PR")),
                            row(uid, QStringLiteral("PR"))};
    });
    // "[1, 2]" is valid JSON but not an object and is logged as skipped. null is logged as
    // returned null. Only ours matches.
    plugin.on(QStringLiteral("parseGsps"), [&](const QVariantMap &args) -> QVariant {
        const QString path = args.value(QStringLiteral("filePath")).toString();
        if (path == bad) return QStringLiteral("[1, 2]");
        if (path == none) return QVariant();
        const QString ref = path == ours ? uid : QStringLiteral("1.2.840.6");
        return json({{QStringLiteral("referencedSeriesInstanceUID"), ref}});
    });

    LogCapture log;
    const QVariantMap series{{QStringLiteral("seriesInstanceUID"), uid}, {QStringLiteral("modality"), QStringLiteral("CT")}};
    const QList<QVariantMap> cached{series};
    // The cached list holds only the series being viewed, hence "re-queried 5 series (was 1)".
    const Outcome outcome = syncWait(viewSeries(source(), SeriesRow::from(series), study, PacsRows::series(cached)));
    QCOMPARE(outcome.kind, Outcome::Kind::View);
    // The outcome keeps the path as the plug-in spelled it, not the normalised one.
    QCOMPARE(outcome.files, QStringList{folder + QStringLiteral("/_pr_1.9/../img.dcm")});
    // The fresh image under another spelling stays; stale files and old
    // copies go; the sub-folders stay; only the state of this series is copied.
    QCOMPARE(entries(folder), (QStringList{QStringLiteral("_gsps_ours.dcm"), QStringLiteral("_pr_1.7"),
                                           QStringLiteral("_pr_1.8"), QStringLiteral("_pr_1.9"), QStringLiteral("img.dcm")}));
    QVERIFY(QFile::exists(folder + QStringLiteral("/_pr_1.9/kept.dcm")));

    // The study was asked again right after TLS.
    const int requery = int(plugin.calls().indexOf(QStringLiteral("querySeriesForStudy")));
    // Checked before at(requery - 1) so that the index is valid.
    QVERIFY(requery > 0);
    QCOMPARE(plugin.calls().at(requery - 1), QStringLiteral("clearTlsConfig"));
    // Every sync log line carries this tag as a prefix.
    const QString tag = QString::fromLatin1(syncTag);
    // "downloaded 4 GSPS files" counts all four files, even those later skipped or found null.
    for (const QString &line :
         {QStringLiteral("imageDir: ") + folder, QStringLiteral("downloaded 1 image files"),
          QStringLiteral("cleaning stale: ") + folder + QStringLiteral("/_gsps_old.dcm"),
          QStringLiteral("cleaning stale: ") + folder + QStringLiteral("/old.dcm"), QStringLiteral("cleaned 2 stale files"),
          QStringLiteral("re-queried 5 series (was 1)"), QStringLiteral("found 2 PR series in _series (total 1 series)"),
          QStringLiteral("downloading PR series 1.8 to ") + pr, QStringLiteral("downloaded 4 GSPS files"),
          QStringLiteral("parseGsps returned null for ") + none,
          QStringLiteral("GSPS refs series=") + uid + QStringLiteral(", want=") + uid + QStringLiteral(", match=true"),
          QStringLiteral("GSPS refs series=1.2.840.6, want=") + uid + QStringLiteral(", match=false"),
          QStringLiteral("copied GSPS to ") + folder + QStringLiteral("/_gsps_ours.dcm")})
        QVERIFY2(log.contains(tag + line), qPrintable(line));
    // Only the prefix is fixed, because the reason text comes from the failed folder creation.
    QVERIFY(log.containsPrefix(tag + QStringLiteral("skipped PR series 1.7: ")));
    QVERIFY(log.containsPrefix(tag + QStringLiteral("skipped ") + bad + QStringLiteral(": ")));
}

// The re-query throws, so the sync falls back to the cached rows. There it finds PR 1.3.2, whose
// one state refers to the image and is copied as _gsps_p.dcm.
void TestSeriesDownload::sync_requeryFailure_usesCachedSeries()
{
    const QString uid = QStringLiteral("1.3.1");
    const QString folder = seriesFolder(m_cache, uid);
    ScriptedPlugin plugin;
    plugin.on(QStringLiteral("downloadInstancesViaCMove"), [&](const QVariantMap &args) -> QVariant {
        const QString series = args.value(QStringLiteral("seriesInstanceUID")).toString();
        // PR series land in their _pr_ sub-folder, so the copy must come from there.
        const QString path = series == uid ? folder + QStringLiteral("/i.dcm")
                                           : prFolder(folder, series) + QStringLiteral("/p.dcm");
        touch(path);
        return fileMaps({path});
    });
    plugin.on(QStringLiteral("querySeriesForStudy"),
                          [](const QVariantMap &) -> QVariant { throw PlatformException(QStringLiteral("FIND")); });
    plugin.on(QStringLiteral("parseGsps"), [&](const QVariantMap &) -> QVariant {
        return json({{QStringLiteral("referencedSeriesInstanceUID"), uid}});
    });
    const QList<QVariantMap> cached{
        {{QStringLiteral("seriesInstanceUID"), uid}, {QStringLiteral("modality"), QStringLiteral("CT")}},
        {{QStringLiteral("seriesInstanceUID"), QStringLiteral("1.3.2")}, {QStringLiteral("modality"), QStringLiteral("PR")}}};
    LogCapture log;
    // The study comes from the page's selection when the row has none.
    const Outcome outcome = syncWait(
        viewSeries(source(), SeriesRow::from(cached.first()), QStringLiteral("1.3"), PacsRows::series(cached)));
    QCOMPARE(outcome.kind, Outcome::Kind::View);
    // The row has no study, so the re-query must carry the page's selection "1.3".
    QCOMPARE(plugin.arguments().at(plugin.calls().indexOf(QStringLiteral("querySeriesForStudy")))
                 .value(QStringLiteral("studyInstanceUID")),
             QVariant(QStringLiteral("1.3")));
    QVERIFY(log.containsPrefix(QString::fromLatin1(syncTag) + QStringLiteral("re-query failed, using cached _series: ")));
    QVERIFY(QFile::exists(folder + QStringLiteral("/_gsps_p.dcm")));
}

// A PR series refers to an image UID that would climb out of the cache. The image folder must be
// the hashed name, nothing may appear beside the cache, and every state of the PR series is copied
// into the image folder.
void TestSeriesDownload::prRoad_skipsBadFile_copiesEveryState_hostileUid()
{
    const QString prUid = QStringLiteral("1.2.99");
    const QString hostile = QStringLiteral("../../x");
    const QString prDir = seriesFolder(m_cache, prUid);
    const QString imageDir = m_cache + QLatin1Char('/') + sha1Folder(hostile);
    // The hostile UID maps to cache/uid_ plus the hash, not to a path built from it.
    QCOMPARE(seriesFolder(m_cache, hostile), imageDir);
    const QString bad = prDir + QStringLiteral("/a.dcm"), none = prDir + QStringLiteral("/b.dcm"),
                  good = prDir + QStringLiteral("/c.dcm");
    // A stale file in the image folder that the clean-up must remove.
    QVERIFY(touch(imageDir + QStringLiteral("/stale.dcm")));
    // Snapshots of the cache's parent folder and the environment root, compared at the end to show
    // nothing was written beside the cache.
    const QString outside = QFileInfo(m_cache).absolutePath();
    const QStringList outsideBefore = entries(outside);
    const QStringList rootBefore = entries(m_env->root());

    ScriptedPlugin plugin;
    plugin.on(QStringLiteral("downloadInstancesViaCMove"), [&](const QVariantMap &args) -> QVariant {
        const QString series = args.value(QStringLiteral("seriesInstanceUID")).toString();
        const QString folder = args.value(QStringLiteral("localStoragePath")).toString();
        // Answers only when the expected folder is used, so a wrong folder yields no files and the
        // outcome check fails.
        if (series == prUid && folder == prDir) {
            for (const QString &p : {bad, none, good}) touch(p);
            return fileMaps({bad, none, good});
        }
        if (series == hostile && folder == imageDir) {
            touch(imageDir + QStringLiteral("/img.dcm"));
            return fileMaps({imageDir + QStringLiteral("/img.dcm")});
        }
        return QVariantList();
    });
    plugin.on(QStringLiteral("parseGsps"), [&](const QVariantMap &args) -> QVariant {
        const QString path = args.value(QStringLiteral("filePath")).toString();
        // Text that is not JSON, and a null answer, do not stop the reference being read from the
        // third file.
        if (path == bad) return QStringLiteral("not json");
        if (path == none) return QVariant();
        return json({{QStringLiteral("referencedSeriesInstanceUID"), hostile}});
    });
    const Outcome outcome = syncWait(viewPrSeries(
        source(),
        SeriesRow::from({{QStringLiteral("seriesInstanceUID"), prUid}, {QStringLiteral("modality"), QStringLiteral("pr")}})));
    QCOMPARE(outcome.kind, Outcome::Kind::View);
    QCOMPARE(outcome.files, QStringList{imageDir + QStringLiteral("/img.dcm")});
    // stale.dcm is gone. All three states were copied, including the two that could not be parsed.
    QCOMPARE(entries(imageDir), (QStringList{QStringLiteral("_gsps_a.dcm"), QStringLiteral("_gsps_b.dcm"),
                                             QStringLiteral("_gsps_c.dcm"), QStringLiteral("img.dcm")}));
    // The raw UID went to the PACS; nothing appeared beside the cache.
    QVERIFY(plugin.arguments().at(plugin.calls().lastIndexOf(QStringLiteral("downloadInstancesViaCMove")))
                .value(QStringLiteral("seriesInstanceUID")) == hostile);
    QCOMPARE(entries(outside), outsideBefore);
    QCOMPARE(entries(m_env->root()), rootBefore);
    // The cache holds exactly the PR folder and the hashed image folder.
    QCOMPARE(entries(m_cache), (QStringList{prUid, sha1Folder(hostile)}));
}

// When nothing arrives the message is red. A state with an empty reference, or a null parse, gives
// the orange "Could not determine" message.
void TestSeriesDownload::prRoad_failures_data()
{
    QTest::addColumn<bool>("fetched");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("colour");
    QTest::newRow("nothing fetched") << false << QString() << QStringLiteral("Failed to download annotation file")
                                     << int(MessageColour::Red);
    QTest::newRow("no reference") << true << QStringLiteral("{\"referencedSeriesInstanceUID\":\"\"}")
                                  << QStringLiteral("Could not determine referenced image series")
                                  << int(MessageColour::Orange);
    QTest::newRow("not presentation states") << true << QString()
                                             << QStringLiteral("Could not determine referenced image series")
                                             << int(MessageColour::Orange);
}

void TestSeriesDownload::prRoad_failures()
{
    QFETCH(bool, fetched);
    QFETCH(QString, state);
    QFETCH(QString, text);
    QFETCH(int, colour);
    ScriptedPlugin plugin;
    // Both the PR files and the message depend only on this series 1.4.
    const QString file = seriesFolder(m_cache, QStringLiteral("1.4")) + QStringLiteral("/s.dcm");
    plugin.on(QStringLiteral("downloadInstancesViaCMove"), [&](const QVariantMap &) -> QVariant {
        if (!fetched) return QVariantList();
        touch(file);
        // The same file is returned twice; the outcome must not depend on duplicates.
        return fileMaps({file, file});
    });
    plugin.on(QStringLiteral("moveInstances"), [](const QVariantMap &) { return QVariantMap(); });
    plugin.on(QStringLiteral("parseGsps"),
                          [&](const QVariantMap &) { return state.isNull() ? QVariant() : QVariant(state); });
    const Outcome outcome =
        syncWait(viewPrSeries(source(), SeriesRow::from({{QStringLiteral("seriesInstanceUID"), QStringLiteral("1.4")}})));
    QCOMPARE(outcome.kind, Outcome::Kind::Message);
    QCOMPARE(outcome.text, text);
    QCOMPARE(int(outcome.colour), colour);
    // After a failure no image series is fetched, so exactly one download call happens.
    QCOMPARE(plugin.calls().count(QStringLiteral("downloadInstancesViaCMove")), 1);  // no image fetch
}

// Each refused character, separator and control character becomes one underscore: "<x>:\"y\"|?*"
// has 10 characters and gives "_x___y____". A name of only dots, or one ending in a dot or space,
// is rewritten. Device names get a leading underscore in any case and with an extension, while a
// longer word such as CONSOLE does not.
void TestSeriesDownload::names_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << QStringLiteral("Axial 2.5mm") << QStringLiteral("Axial 2.5mm");
    QTest::newRow("separators") << QStringLiteral("a/b\\c") << QStringLiteral("a_b_c");
    QTest::newRow("refused characters") << QStringLiteral("<x>:\"y\"|?*") << QStringLiteral("_x___y____");
    QTest::newRow("control") << QStringLiteral("a\tb\nc") << QStringLiteral("a_b_c");
    QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral("_");
    QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("__");
    QTest::newRow("climbing") << QStringLiteral("../../etc") << QStringLiteral(".._.._etc");
    QTest::newRow("trailing dot and space") << QStringLiteral("CT. ") << QStringLiteral("CT__");
    QTest::newRow("device name") << QStringLiteral("con") << QStringLiteral("_con");
    QTest::newRow("device name with extension") << QStringLiteral("LPT1.txt") << QStringLiteral("_LPT1.txt");
    QTest::newRow("device-like word") << QStringLiteral("CONSOLE") << QStringLiteral("CONSOLE");
    QTest::newRow("empty") << QString() << QString();
}

void TestSeriesDownload::names()
{
    QFETCH(QString, text);
    QFETCH(QString, folder);
    QCOMPARE(SafePath::folderName(text), folder);
    // The UID check the plug-in uses too.
    QCOMPARE(SafePath::uidComponent(QStringLiteral("1.2.840.10008")), QStringLiteral("1.2.840.10008"));
    // Refused UIDs are hashed. These are a climbing path, an empty component in "1..2", an empty
    // text, a leading dot, and 65 digits, one more than DICOM's 64-character UID length.
    for (const QString &bad : {QStringLiteral("1.2/../../../escape"), QStringLiteral("1..2"), QStringLiteral(""),
                               QStringLiteral(".1"), QString(65, QLatin1Char('1'))})
        QCOMPARE(SafePath::uidComponent(bad), sha1Folder(bad));
}

// The expected folder is documents plus "/DICOM Downloads" plus the cleaned description. A missing
// key gives "Series", and an empty or null description gives no sub-folder.
void TestSeriesDownload::saveFolder_data()
{
    QTest::addColumn<QVariantMap>("series");
    QTest::addColumn<QString>("folder");
    const QString downloads = QStringLiteral("/DICOM Downloads");  // under the documents folder
    QTest::newRow("no description key") << QVariantMap{{QStringLiteral("seriesInstanceUID"), QStringLiteral("1")}}
                                        << downloads + QStringLiteral("/Series");
    QTest::newRow("empty description") << QVariantMap{{QStringLiteral("seriesDescription"), QString()}} << downloads;
    // The key with no value is a description, an empty one.
    QTest::newRow("null description") << QVariantMap{{QStringLiteral("seriesDescription"), QVariant()}} << downloads;
    QTest::newRow("description") << QVariantMap{{QStringLiteral("seriesDescription"), QStringLiteral("T1 / post")}}
                                 << downloads + QStringLiteral("/T1 _ post");
    QTest::newRow("dot dot") << QVariantMap{{QStringLiteral("seriesDescription"), QStringLiteral("..")}}
                             << downloads + QStringLiteral("/__");
}

void TestSeriesDownload::saveFolder()
{
    QFETCH(QVariantMap, series);
    QFETCH(QString, folder);
    // Compared after prefixing the documents folder, so only the part under it is fixed by the
    // rows.
    QCOMPARE(SeriesDownload::saveFolder(SeriesRow::from(series)), StandardFolders::documents() + folder);
}

// cleanStale refuses a folder outside the cache, whether given directly or through a link inside
// the cache. copyBeside refuses such a target and any source outside the cache, and it overwrites
// an earlier copy.
void TestSeriesDownload::cleanStale_staysInsideCache()
{
    // A folder outside the cache, and a link inside the cache that leads there.
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.path() + QStringLiteral("/keep.dcm");
    QVERIFY(touch(victim));
    // Refused by throwing, before anything in the outside folder is touched.
    QVERIFY_THROWS_EXCEPTION(std::exception, cleanStale(elsewhere.path(), {}, m_cache));
    const QString link = m_cache + QStringLiteral("/1.6");
    QVERIFY(QFile::link(elsewhere.path(), link));
    QVERIFY_THROWS_EXCEPTION(std::exception, cleanStale(link, {}, m_cache));
    QVERIFY(QFile::exists(victim));
    // No copy into it either, and none from outside the cache.
    const QString inside = m_cache + QStringLiteral("/1.7");
    QVERIFY(touch(inside + QStringLiteral("/s.dcm")));
    // The target is reached through the link, so it resolves outside the cache and gives nullopt.
    QVERIFY(!copyBeside(inside + QStringLiteral("/s.dcm"), link, m_cache));
    QVERIFY(!copyBeside(victim, inside, m_cache));
    QCOMPARE(entries(elsewhere.path()), QStringList{QStringLiteral("keep.dcm")});
    QCOMPARE(entries(inside), QStringList{QStringLiteral("s.dcm")});
    // Inside the cache the copy replaces an earlier one.
    QVERIFY(touch(inside + QStringLiteral("/_gsps_s.dcm"), "old"));
    // The copy is named "_gsps_" plus the source file name. It replaces the "old" content with the
    // source's "x".
    QCOMPARE(copyBeside(inside + QStringLiteral("/s.dcm"), inside, m_cache),
             std::optional<QString>(inside + QStringLiteral("/_gsps_s.dcm")));
    QFile copy(inside + QStringLiteral("/_gsps_s.dcm"));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("x"));
}

// Spellings with ".", "..", or a doubled slash must give the same key, and a different file must
// not. The key contains no '/', so it works as a comparison key and not as a path to open.
void TestSeriesDownload::normPath_sameFileOtherSpelling()
{
    const QString a = m_cache + QStringLiteral("/1.1/x.dcm");
    QCOMPARE(normPath(m_cache + QStringLiteral("/1.1/./x.dcm")), normPath(a));
    QCOMPARE(normPath(m_cache + QStringLiteral("//1.1/sub/../x.dcm")), normPath(a));
    QVERIFY(normPath(a) != normPath(m_cache + QStringLiteral("/1.1/y.dcm")));
    QVERIFY(!normPath(a).contains(QLatin1Char('/')));
}

namespace {
// A listing as the plug-in gives it: "Keyword: value" lines.
QString listing(const QString &number, const QString &position,
                const QString &orientation = QStringLiteral("1\\0\\0\\0\\1\\0"))
{
    // Each listing starts with a SOPClassUID line and an empty line. An empty argument leaves that
    // keyword's line out. The default orientation has rows along x and columns along y, so the
    // normal is +z.
    QStringList lines{QStringLiteral("SOPClassUID: 1.2.840.10008.5.1.4.1.1.2"), QString()};
    if (!number.isEmpty()) lines << QStringLiteral("InstanceNumber: ") + number;
    if (!position.isEmpty()) lines << QStringLiteral("ImagePositionPatient: ") + position;
    if (!orientation.isEmpty()) lines << QStringLiteral("ImageOrientationPatient: ") + orientation;
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
}  // namespace

// Instance numbers compare as numbers: 3, 10, 2 give c, a, b, whereas text order would put "10"
// before "2". Without numbers, axial positions 10, -5, 2.5 along +z give b, c, a.
void TestSeriesDownload::sliceOrder_data()
{
    QTest::addColumn<QStringList>("names");     // in the order received
    QTest::addColumn<QStringList>("listings");  // one per name
    QTest::addColumn<QStringList>("expected");  // names in slice order

    QTest::newRow("instance number, not name or position")
        << QStringList{"a", "b", "c"}
        << QStringList{listing("3", "0\\0\\1"), listing("10", "0\\0\\2"), listing("2", "0\\0\\3")}
        << QStringList{"c", "a", "b"};
    QTest::newRow("no numbers: along the normal, axial")
        << QStringList{"a", "b", "c"}
        << QStringList{listing("", "0\\0\\10"), listing("", "0\\0\\-5"), listing("", "0\\0\\2.5")}
        << QStringList{"b", "c", "a"};
    // Rows along y, columns along -z: the normal is -x, so a larger x
    // comes first whatever z says.
    QTest::newRow("no numbers: along the normal, sagittal")
        << QStringList{"a", "b", "c"}
        << QStringList{listing("", "1\\0\\1", "0\\1\\0\\0\\0\\-1"), listing("", "3\\0\\9", "0\\1\\0\\0\\0\\-1"),
                       listing("", "2\\0\\5", "0\\1\\0\\0\\0\\-1")}
        << QStringList{"b", "c", "a"};
    // c has number 0 and comes first. a and b tie at 1, so z of 1 puts b before a at 3.
    QTest::newRow("equal numbers: position breaks the tie")
        << QStringList{"a", "b", "c"}
        << QStringList{listing("1", "0\\0\\3"), listing("1", "0\\0\\1"), listing("0", "0\\0\\9")}
        << QStringList{"c", "b", "a"};
    // Unreadable or empty listings fall back to file name order, IM1, IM2, IM3.
    QTest::newRow("nothing known: file name")
        << QStringList{"IM3", "IM1", "IM2"} << QStringList{QString(), QStringLiteral("Error: Not a DICOM file"), QString()}
        << QStringList{"IM1", "IM2", "IM3"};
    // c has a number, b has only a position, and a and d have neither, so they follow in name
    // order.
    QTest::newRow("known before unknown")
        << QStringList{"a", "b", "c", "d"}
        << QStringList{QString(), listing("", "0\\0\\1"), listing("7", ""), listing("", "")}
        << QStringList{"c", "b", "a", "d"};
    // Values inside a sequence are indented and are not the file's own.
    QTest::newRow("nested values ignored")
        << QStringList{"a", "b"}
        << QStringList{QStringLiteral("Seq: <sequence of 1 item>\n  Item 1:\n    InstanceNumber: 1\n"),
                       listing("5", "")}
        << QStringList{"b", "a"};
    // Parallel rows and columns give no normal, so no position counts.
    QTest::newRow("malformed values count as absent")
        << QStringList{"a", "b", "c"}
        << QStringList{listing("x1", "0\\0\\5", "1\\0\\0\\1\\0\\0"), listing("2", "0\\0\\nan", "1\\0\\0\\1\\0\\0"),
                       listing("", "0\\0\\1", "1\\0\\0\\1\\0\\0")}
        << QStringList{"b", "a", "c"};
}

// Builds facts for each "/s/" path from its listing, then sorts. Only file names are compared, so
// the expected lists stay short.
void TestSeriesDownload::sliceOrder()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, listings);
    QFETCH(QStringList, expected);
    QList<SeriesOrder::SliceFacts> facts;
    for (int i = 0; i < names.size(); ++i)
        facts << SeriesOrder::factsFromListing(QStringLiteral("/s/") + names.at(i), listings.at(i));
    QStringList out;
    for (const QString &path : SeriesOrder::sorted(facts)) out << QFileInfo(path).fileName();
    QCOMPARE(out, expected);
}

// Holds every loadDicomFile call to show that all of them are sent before any answer arrives. It
// then checks that one unreadable file does not stop the order.
void TestSeriesDownload::sliceOrder_readsEveryFileAtOnce()
{
    ScriptedPlugin plugin;
    const QMap<QString, QString> listings{{QStringLiteral("/s/a"), listing("2", "")},
                                          {QStringLiteral("/s/b"), listing("1", "")},
                                          {QStringLiteral("/s/c"), listing("3", "")}};
    plugin.on(QStringLiteral("loadDicomFile"), [&](const QVariantMap &args) -> QVariant {
        const QString path = args.value(QStringLiteral("filePath")).toString();
        // An unknown path fails, so /s/gone has no facts and sorts after the known ones.
        if (!listings.contains(path)) throw PlatformException(QStringLiteral("not-found"), path);
        return listings.value(path);
    });
    plugin.fake.hold(QStringLiteral("loadDicomFile"));
    const QStringList files{QStringLiteral("/s/a"), QStringLiteral("/s/gone"), QStringLiteral("/s/b"),
                            QStringLiteral("/s/c")};
    std::optional<QStringList> ordered;
    auto run = [&]() -> QCoro::Task<> { ordered = co_await inSliceOrder(DcmtkBridge::instance(), files); };
    QCoro::Task<> task = run();
    // All four are asked for before any answer: one call per file.
    QTRY_COMPARE(plugin.fake.heldCount(), 4);
    QCOMPARE(plugin.calls(), QStringList(4, QStringLiteral("loadDicomFile")));
    while (plugin.fake.heldCount() > 0) plugin.fake.release(plugin.fake.heldCount() - 1);
    QTRY_VERIFY(ordered.has_value());
    // The file that could not be read goes last.
    QCOMPARE(*ordered, (QStringList{"/s/b", "/s/a", "/s/c", "/s/gone"}));
    // Still four calls after all answers are in, so a failed file is not asked for again.
    QCOMPARE(plugin.calls().size(), 4);
}

QTEST_MAIN(TestSeriesDownload)
#include "tst_series_download.moc"
