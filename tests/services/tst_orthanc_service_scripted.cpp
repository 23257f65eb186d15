// OrthancService against a scripted server, for the failures a real Orthanc
// does not produce on demand.

#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/orthanc_service.h"
#include "support/scripted_http_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
using Reply = ScriptedHttpServer::Reply;

// Points at the scripted server on the loopback address; user and password default to empty, and
// only the HTTP fields are set.
PacsServer serverFor(const ScriptedHttpServer &http, const QString &user = QString(),
                     const QString &password = QString())
{
    PacsServer s;
    s.id = QStringLiteral("scripted");
    s.host = QStringLiteral("127.0.0.1");
    s.httpPort = http.port();
    s.httpUsername = user;
    s.httpPassword = password;
    return s;
}

// Debug lines, collected while an instance lives.
class LogCapture {
public:
    // Clears the shared lines and installs a handler that appends each message; the lambda
    // captures nothing, so it converts to a plain QtMessageHandler.
    LogCapture()
    {
        lines().clear();
        _previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) {
            lines() << m;
        });
    }
    // Restores the handler that was active before construction, so captures must end in reverse
    // order of their start.
    ~LogCapture() { qInstallMessageHandler(_previous); }
    // One static list shared by every instance; constructing a LogCapture wipes it.
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }
    QStringList gsps() const { return lines().filter(QStringLiteral("[GSPS cleanup] ")); }

private:
    // The handler to put back on destruction.
    QtMessageHandler _previous;
};

// Target of every lookup POST in these tests, used to script and count find requests.
const QByteArray findTarget = "/tools/find";
}  // namespace

class TestOrthancServiceScripted : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void isAvailable_data();
    void isAvailable();
    void lateAnswerIsNotAvailable();
    void authorizationOnlyWithUserName();
    void findRequestShape();
    void findFailuresGiveNothing();
    void failedFindSendsNoDelete();
    void deleteNeedsAnExactMainTag();
    void emptyIdIsRefusedWithoutRequest();
    void malformedOrMissingAnswersReachTheCaller();
    void silentServerEndsInAnError();
    void middleInstanceFailing();
    void taskOutlivesItsService();
    void folderThatCannotBeMadeIsAnError();
    void cancelStopsTheDownload();
    void redirectToAnotherOriginIsNotFollowed();
    void gspsSeriesFallback();
    void gspsErrorEndsCleanup();
    void gspsFailuresAreLoggedAndSkipped();
};

void TestOrthancServiceScripted::isAvailable_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("available");
    // Only 200 counts as available; 401, 404 and 500 all give false.
    QTest::newRow("200") << 200 << true;
    QTest::newRow("401") << 401 << false;
    QTest::newRow("404") << 404 << false;
    QTest::newRow("500") << 500 << false;
}

void TestOrthancServiceScripted::isAvailable()
{
    QFETCH(int, status);
    QFETCH(bool, available);
    ScriptedHttpServer http;
    QVERIFY(http.listen());
    http.on("GET", "/system", Reply::json("{}", status));
    OrthancService service(serverFor(http));
    QCOMPARE(syncWait(service.isAvailable()), available);
    // Exactly one request per check, so no retry follows a failure status.
    QCOMPARE(http.count("GET", "/system"), 1);

    // Nothing listening, or no usable address: false, not an exception.
    PacsServer closed = serverFor(http);
    // Nothing listens on port 1 here, so the connection is refused.
    closed.httpPort = 1;
    QCOMPARE(syncWait(OrthancService(closed).isAvailable()), false);
    PacsServer bad = serverFor(http);
    // A host with a slash in it gives no usable address; the check must still just answer false.
    bad.host = QStringLiteral("evil.example/x");
    QCOMPARE(syncWait(OrthancService(bad).isAvailable()), false);
}

void TestOrthancServiceScripted::lateAnswerIsNotAvailable()
{
    ScriptedHttpServer http;
    QVERIFY(http.listen());
    Reply late = Reply::json("{}");
    late.delayMs = 4000;
    http.on("GET", "/system", late);
    // The server would answer 200, but only after the 3 s the check allows.
    QCOMPARE(syncWait(OrthancService(serverFor(http)).isAvailable()), false);
}

void TestOrthancServiceScripted::authorizationOnlyWithUserName()
{
    ScriptedHttpServer http;
    QVERIFY(http.listen());
    http.on("GET", "/system", Reply::json("{}"));

    // A password without a user name must not produce an Authorization header.
    syncWait(OrthancService(serverFor(http, QString(), QStringLiteral("pw-without-user"))).isAvailable());
    QVERIFY(!http.requests().last().headers.contains("authorization"));

    // Non-ASCII letters, a colon and a space check that the header is the UTF-8 text user:password
    // in Base64, with no other escaping.
    const QString user = QStringLiteral("dr.ümlaut");
    const QString password = QStringLiteral("p:ss wörd");
    syncWait(OrthancService(serverFor(http, user, password)).isAvailable());
    QCOMPARE(http.requests().last().headers.value("authorization"),
             "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
}

void TestOrthancServiceScripted::findRequestShape()
{
    ScriptedHttpServer http;
    QVERIFY(http.listen());
    // Both lookups get the same two-id answer: the single lookup takes the first, the list lookup
    // takes both.
    http.on("POST", findTarget, Reply::json(R"(["first-id", "second-id"])"));
    OrthancService service(serverFor(http));
    const QJsonObject query{{QStringLiteral("StudyInstanceUID"), QStringLiteral("1.2.3")},
                            {QStringLiteral("Modality"), QStringLiteral("PR")}};
    QCOMPARE(syncWait(service._findResourceId(QStringLiteral("Instance"), query)),
             std::optional<QString>(QStringLiteral("first-id")));
    QCOMPARE(syncWait(service._findAllResourceIds(QStringLiteral("Instance"), query)),
             (QStringList{QStringLiteral("first-id"), QStringLiteral("second-id")}));

    // The first request comes from _findResourceId; its JSON body must name the level, carry the
    // query unchanged and set Expand to false.
    const auto request = http.requests().first();
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    QCOMPARE(body.value(QStringLiteral("Level")).toString(), QStringLiteral("Instance"));
    QCOMPARE(body.value(QStringLiteral("Query")).toObject(), query);
    QCOMPARE(body.value(QStringLiteral("Expand")), QJsonValue(false));
}

void TestOrthancServiceScripted::findFailuresGiveNothing()
{
    ScriptedHttpServer http;
    QVERIFY(http.listen());
    OrthancService service(serverFor(http));
    const QJsonObject query{{QStringLiteral("PatientID"), QStringLiteral("P")}};
    // Registering the route again replaces the reply, so each status is tried in turn, and its id
    // is ignored when the status is not 200.
    for (int status : {401, 404, 500}) {
        http.on("POST", findTarget, Reply::json(R"(["x"])", status));
        QCOMPARE(syncWait(service._findResourceId(QStringLiteral("Patient"), query)), std::nullopt);
        QCOMPARE(syncWait(service._findAllResourceIds(QStringLiteral("Patient"), query)), QStringList());
    }
    // A successful but empty array is also no result.
    http.on("POST", findTarget, Reply::json("[]"));
    QCOMPARE(syncWait(service._findResourceId(QStringLiteral("Patient"), query)), std::nullopt);
}

void TestOrthancServiceScripted::failedFindSendsNoDelete()
{
    ScriptedHttpServer http;
    QVERIFY(http.listen());
    // The find fails with 401 even though its body names an id.
    http.on("POST", findTarget, Reply::json(R"(["abc"])", 401));
    OrthancService service(serverFor(http));
    QCOMPARE(syncWait(service.deleteStudy(QStringLiteral("1.2.3"))), false);
    QCOMPARE(syncWait(service.deletePatient(QStringLiteral("P1"))), false);
    QCOMPARE(syncWait(service.deleteSeries(QStringLiteral("1.2.3.4"))), false);
    // Only POSTs reached the server, so no GET or DELETE followed a failed find.
    for (const auto &r : http.requests()) QCOMPARE(r.method, QByteArray("POST"));
}

void TestOrthancServiceScripted::deleteNeedsAnExactMainTag()
{
    ScriptedHttpServer http;
    QVERIFY(http.listen());
    // The find answers abc-1 to any query; the GET of that study decides whether its
    // StudyInstanceUID is exactly the requested one.
    http.on("POST", findTarget, Reply::json(R"(["abc-1"])"));
    // The find matched by wildcard: the study it found has another UID.
    http.on("GET", "/studies/abc-1", Reply::json(R"({"MainDicomTags": {"StudyInstanceUID": "1.2.30"}})"));
    http.on("DELETE", "/studies/abc-1", Reply::json("{}"));
    OrthancService service(serverFor(http));
    // The requested 1.2.3* differs from the stored 1.2.30, so no DELETE is sent.
    QCOMPARE(syncWait(service.deleteStudy(QStringLiteral("1.2.3*"))), false);
    QCOMPARE(http.count("DELETE", "/studies/abc-1"), 0);

    http.on("GET", "/studies/abc-1", Reply::json(R"({"MainDicomTags": {"StudyInstanceUID": "1.2.3"}})"));
    // Now the main tag equals the request, and exactly one DELETE follows.
    QCOMPARE(syncWait(service.deleteStudy(QStringLiteral("1.2.3"))), true);
    QCOMPARE(http.count("DELETE", "/studies/abc-1"), 1);

    // An id that cannot be a path segment is never used.
    http.on("POST", findTarget, Reply::json(R"(["../system"])"));
    // The last request is still the find, so no GET or DELETE went out for that id.
    QCOMPARE(syncWait(service.deleteStudy(QStringLiteral("1.2.3"))), false);
    QCOMPARE(http.requests().last().method, QByteArray("POST"));

    // A DELETE answered with another status than 200 is a failure.
    http.on("POST", findTarget, Reply::json(R"(["abc-1"])"));
    http.on("DELETE", "/studies/abc-1", Reply::json("{}", 500));
    QCOMPARE(syncWait(service.deleteStudy(QStringLiteral("1.2.3"))), false);
}

void TestOrthancServiceScripted::emptyIdIsRefusedWithoutRequest()
{
    ScriptedHttpServer http;
    QVERIFY(http.listen());
    OrthancService service(serverFor(http));
    // Empty identifiers are refused before any request, and a cleanup with an empty study counts
    // 0.
    QCOMPARE(syncWait(service.deletePatient(QString())), false);
    QCOMPARE(syncWait(service.deleteStudy(QString())), false);
    QCOMPARE(syncWait(service.deleteSeries(QString())), false);
    QCOMPARE(syncWait(service.deleteExistingGsps(QString(), QStringLiteral("1.2"))), 0);
    QVERIFY(http.requests().isEmpty());
}

void TestOrthancServiceScripted::malformedOrMissingAnswersReachTheCaller()
{
    ScriptedHttpServer http;
    QVERIFY(http.listen());
    OrthancService service(serverFor(http));
    const QJsonObject query{{QStringLiteral("PatientID"), QStringLiteral("P")}};
    // A find answer that is an object instead of an array surfaces as an OrthancError from
    // deletePatient.
    http.on("POST", findTarget, Reply::json(R"({"not": "an array"})"));
    QVERIFY_THROWS_EXCEPTION(OrthancError, syncWait(service.deletePatient(QStringLiteral("P"))));
    // An array of numbers is no list of ids either.
    http.on("POST", findTarget, Reply::json(R"([1, 2])"));
    QVERIFY_THROWS_EXCEPTION(OrthancError,
                             syncWait(service._findAllResourceIds(QStringLiteral("Patient"), query)));

    http.on("POST", findTarget, Reply::json(R"(["s-1"])"));
    // The series answer is not JSON, so the download throws instead of returning a list.
    http.on("GET", "/series/s-1", Reply::json("not json"));
    QTemporaryDir dir;
    QVERIFY_THROWS_EXCEPTION(OrthancError,
                             syncWait(service.downloadSeries(QStringLiteral("1.2"), dir.path())));

    PacsServer closed = serverFor(http);
    closed.httpPort = 1;
    // A refused connection throws here, whereas isAvailable turned the same failure into false.
    QVERIFY_THROWS_EXCEPTION(OrthancError, syncWait(OrthancService(closed).deleteSeries(QStringLiteral("1.2"))));
}

void TestOrthancServiceScripted::silentServerEndsInAnError()
{
    ScriptedHttpServer http;
    QVERIFY(http.listen());
    Reply silent;
    // The server takes the request but never answers it.
    silent.silent = true;
    http.on("POST", findTarget, silent);
    OrthancService service(serverFor(http));
    // A short inactivity timeout makes the unanswered find end in an OrthancError instead of
    // waiting.
    service.setInactivityTimeout(300);
    QVERIFY_THROWS_EXCEPTION(OrthancError, syncWait(service.deleteStudy(QStringLiteral("1.2"))));
}

void TestOrthancServiceScripted::middleInstanceFailing()
{
    ScriptedHttpServer http;
    QVERIFY(http.listen());
    http.on("POST", findTarget, Reply::json(R"(["s-1"])"));
    http.on("GET", "/series/s-1",
            Reply::json(R"({"Instances": ["aa-1", "bb-2", "../../escape", "cc-3"]})"));
    // A raw 200 reply with body first, no headers, no delay and not silent.
    http.on("GET", "/instances/aa-1/file", Reply{200, "first", {}, 0, false});
    http.on("GET", "/instances/bb-2/file", Reply::json("{}", 404));
    http.on("GET", "/instances/cc-3/file", Reply{200, "third", {}, 0, false});
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/new/sub");
    // Files left by an earlier download: one replaced, one whose instance
    // fails now and stays as it was.
    QVERIFY(QDir().mkpath(folder));
    // The download will overwrite cc-3.dcm, while bb-2.dcm keeps its stale content because that
    // instance fails.
    for (const char *name : {"/cc-3.dcm", "/bb-2.dcm"}) {
        QFile stale(folder + QLatin1String(name));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("stale");
    }

    const QStringList paths =
        syncWait(OrthancService(serverFor(http)).downloadSeries(QStringLiteral("1.2"), folder));
    // Only instances that arrived are returned, in series order, leaving out bb-2 and the unusable
    // id.
    QCOMPARE(paths, (QStringList{folder + QStringLiteral("/aa-1.dcm"), folder + QStringLiteral("/cc-3.dcm")}));
    for (const auto &[path, content] : {std::pair{paths.first(), QByteArray("first")},
                                        std::pair{paths.last(), QByteArray("third")},
                                        std::pair{folder + QStringLiteral("/bb-2.dcm"), QByteArray("stale")}}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }
    // The unusable id was skipped before any request or file.
    for (const auto &r : http.requests()) QVERIFY(!r.target.contains("escape"));
    // No file appeared in the temporary directory itself, where ../../escape from the folder would
    // point.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    // bb-2.dcm is still there from before, and no further file was created.
    QCOMPARE(QDir(folder).entryList(QDir::Files),
             (QStringList{QStringLiteral("aa-1.dcm"), QStringLiteral("bb-2.dcm"), QStringLiteral("cc-3.dcm")}));

    // A series without instances, or not found, gives no paths.
    http.on("GET", "/series/s-1", Reply::json(R"({"MainDicomTags": {}})"));
    // An answer without Instances gives no paths, not an error.
    QCOMPARE(syncWait(OrthancService(serverFor(http)).downloadSeries(QStringLiteral("1.2"), folder)),
             QStringList());
    http.on("POST", findTarget, Reply::json("[]"));
    // A find with no match gives no paths either.
    QCOMPARE(syncWait(OrthancService(serverFor(http)).downloadSeries(QStringLiteral("1.2"), folder)),
             QStringList());
}

// The form every caller uses: the service is a temporary, its task is awaited
// later. The task must not read the object after its first suspension: the
// storage is given to another service (another server) meanwhile.
void TestOrthancServiceScripted::taskOutlivesItsService()
{
    ScriptedHttpServer http;
    QVERIFY(http.listen());
    http.on("POST", findTarget, Reply::json(R"(["5a-1"])"));
    http.on("GET", "/studies/5a-1", Reply::json(R"({"MainDicomTags": {"StudyInstanceUID": "1.2"}})"));
    http.on("DELETE", "/studies/5a-1", Reply::json("{}"));
    ScriptedHttpServer other;
    QVERIFY(other.listen());

    // Raw aligned storage lets the test destroy the service and build another in the very same
    // bytes while the task is still pending.
    alignas(OrthancService) unsigned char storage[sizeof(OrthancService)];
    auto *service = new (storage) OrthancService(serverFor(http));
    QCoro::Task<bool> task = service->deleteStudy(QStringLiteral("1.2"));
    service->~OrthancService();
    // A service for the other server now fills the storage, so any later read of the object by the
    // task would send requests to other.
    service = new (storage) OrthancService(serverFor(other));
    const bool deleted = syncWait(std::move(task));
    service->~OrthancService();

    QVERIFY(deleted);
    QCOMPARE(http.count("DELETE", "/studies/5a-1"), 1);
    // All three requests went to the first server and none to other, so the task never read the
    // reused storage.
    QVERIFY(other.requests().isEmpty());
}

void TestOrthancServiceScripted::folderThatCannotBeMadeIsAnError()
{
    ScriptedHttpServer http;
    QVERIFY(http.listen());
    http.on("POST", findTarget, Reply::json(R"(["s-1"])"));
    http.on("GET", "/series/s-1", Reply::json(R"({"Instances": ["aa-1"]})"));
    http.on("GET", "/instances/aa-1/file", Reply{200, "first", {}, 0, false});
    QTemporaryDir dir;
    // A plain file stands where the download folder needs a parent directory, so the folder can
    // never be created.
    QFile blocker(dir.path() + QStringLiteral("/file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString folder = blocker.fileName() + QStringLiteral("/sub");
    try {
        syncWait(OrthancService(serverFor(http)).downloadSeries(QStringLiteral("1.2"), folder));
        QFAIL("no error");
    } catch (const OrthancError &e) {
        // The message names the exact folder that could not be made.
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Cannot create the folder ") + folder);
    }
    // The folder fails before any instance file is requested.
    QCOMPARE(http.count("GET", "/instances/aa-1/file"), 0);
}

// Cancelled while an instance's answer is on its way: that request is
// aborted, no further one starts, and no file is left half written.
void TestOrthancServiceScripted::cancelStopsTheDownload()
{
    ScriptedHttpServer http;
    QVERIFY(http.listen());
    http.on("POST", findTarget, Reply::json(R"(["s-1"])"));
    http.on("GET", "/series/s-1", Reply::json(R"({"Instances": ["aa-1", "bb-2", "cc-3"]})"));
    http.on("GET", "/instances/aa-1/file", Reply{200, "first", {}, 0, false});
    // bb-2's reply never comes, so the download waits on that request until it is cancelled.
    Reply late{200, "second", {}, 0, false};
    late.silent = true;
    http.on("GET", "/instances/bb-2/file", late);
    http.on("GET", "/instances/cc-3/file", Reply{200, "third", {}, 0, false});
    QTemporaryDir dir;
    CancelToken cancel;
    auto task = OrthancService(serverFor(http)).downloadSeries(QStringLiteral("1.2"), dir.path(), cancel);
    // QTRY_COMPARE runs the event loop until bb-2 has been requested, by which time aa-1 has been
    // saved.
    QTRY_COMPARE(http.count("GET", "/instances/bb-2/file"), 1);
    cancel.cancel();
    // The awaited task throws OperationCancelled instead of returning a partial list.
    QVERIFY_THROWS_EXCEPTION(OperationCancelled, syncWait(std::move(task)));
    QCOMPARE(http.count("GET", "/instances/cc-3/file"), 0);
    // Only aa-1.dcm exists, so nothing was written for bb-2.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("aa-1.dcm")});
}

void TestOrthancServiceScripted::redirectToAnotherOriginIsNotFollowed()
{
    ScriptedHttpServer other;
    QVERIFY(other.listen());
    other.on("GET", "/system", Reply::json("{}"));
    ScriptedHttpServer http;
    QVERIFY(http.listen());
    http.on("GET", "/system",
            Reply{302, {}, {{"Location", other.baseUrl().toString().toUtf8() + "/system"}}, 0, false});
    // Credentials are set, yet the check must answer false and the other server must receive
    // nothing.
    OrthancService service(serverFor(http, QStringLiteral("user"), QStringLiteral("secret")));
    QCOMPARE(syncWait(service.isAvailable()), false);
    QVERIFY(other.requests().isEmpty());
}

void TestOrthancServiceScripted::gspsSeriesFallback()
{
    ScriptedHttpServer http;
    QVERIFY(http.listen());
    const QByteArray ownOfImage = R"({"ContentLabel": "VELMORA_ANN",
        "ReferencedSeriesSequence": [{"ReferencedImageSequence": [{"ReferencedSOPInstanceUID": "1.2.3.4"}]}]})";
    const QByteArray ownOfOtherImage = R"({"ContentLabel": "VELMORA_ANN",
        "ReferencedSeriesSequence": [{"ReferencedImageSequence": [{"ReferencedSOPInstanceUID": "1.2.3.5"}]}]})";
    // The last argument picks the route by text in the request body, so the instance-level find
    // returns nothing while the series-level find returns 5e-1.
    http.on("POST", findTarget, Reply::json("[]"), R"("Level":"Instance")");
    http.on("POST", findTarget, Reply::json(R"(["5e-1"])"), R"("Level":"Series")");
    // Of the four instances, aa-1 and dd-4 are own states of the image, bb-2 refers to another
    // image, and cc-3's tags fail with 404.
    http.on("GET", "/series/5e-1", Reply::json(R"({"Instances": ["aa-1", "bb-2", "cc-3", "dd-4"]})"));
    http.on("GET", "/instances/aa-1/simplified-tags", Reply::json(ownOfImage));
    http.on("GET", "/instances/bb-2/simplified-tags", Reply::json(ownOfOtherImage));
    http.on("GET", "/instances/cc-3/simplified-tags", Reply::json("{}", 404));
    http.on("GET", "/instances/dd-4/simplified-tags", Reply::json(ownOfImage));
    http.on("DELETE", "/instances/aa-1", Reply::json("{}"));
    // dd-4's DELETE fails with 500: it is attempted, but neither counted nor logged under the
    // prefix, so the total stays 1.
    http.on("DELETE", "/instances/dd-4", Reply::json("{}", 500));
    OrthancService service(serverFor(http));
    {
        LogCapture log;
        QCOMPARE(syncWait(service.deleteExistingGsps(QStringLiteral("1.2.3"), QStringLiteral("1.2.3.4"))), 1);
        QCOMPARE(log.gsps(),
                 (QStringList{
                     QStringLiteral("[GSPS cleanup] Found 0 PR instances in study 1.2.3"),
                     QStringLiteral("[GSPS cleanup] Instance-level query returned 0, trying Series-level fallback"),
                     QStringLiteral("[GSPS cleanup] Found 1 PR series"),
                     QStringLiteral("[GSPS cleanup] Deleted GSPS instance aa-1 (via series fallback)"),
                     QStringLiteral("[GSPS cleanup] Total deleted: 1"),
                 }));
    }
    QCOMPARE(http.count("DELETE", "/instances/bb-2"), 0);
    QCOMPARE(http.count("DELETE", "/instances/dd-4"), 1);

    // Instances found that all lack the label: no fallback.
    http.on("POST", findTarget, Reply::json(R"(["ee-5"])"), R"("Level":"Instance")");
    http.on("GET", "/instances/ee-5/simplified-tags", Reply::json(R"({"ContentLabel": "OTHER_APP"})"));
    LogCapture log;
    // One PR instance was found, so the series-level fallback is skipped even though nothing was
    // deleted.
    QCOMPARE(syncWait(service.deleteExistingGsps(QStringLiteral("1.2.3"), QStringLiteral("1.2.3.4"))), 0);
    QCOMPARE(log.gsps(), (QStringList{
                             QStringLiteral("[GSPS cleanup] Found 1 PR instances in study 1.2.3"),
                             QStringLiteral("[GSPS cleanup] Total deleted: 0"),
                         }));
}

void TestOrthancServiceScripted::gspsErrorEndsCleanup()
{
    ScriptedHttpServer http;
    QVERIFY(http.listen());
    // Three ids: aa-1 gets deleted, bb-2's tags are broken JSON, and cc-3 must never be looked at.
    http.on("POST", findTarget, Reply::json(R"(["aa-1", "bb-2", "cc-3"])"));
    http.on("GET", "/instances/aa-1/simplified-tags", Reply::json(R"({"ContentLabel": "VELMORA_ANN",
        "ReferencedSeriesSequence": [{"ReferencedImageSequence": [{"ReferencedSOPInstanceUID": "1.2.3.4"}]}]})"));
    http.on("DELETE", "/instances/aa-1", Reply::json("{}"));
    http.on("GET", "/instances/bb-2/simplified-tags", Reply::json("{broken"));
    OrthancService service(serverFor(http));
    LogCapture log;
    // The parse error ends the loop, but the deletion already made still counts, and the cleanup
    // returns 1 instead of throwing.
    QCOMPARE(syncWait(service.deleteExistingGsps(QStringLiteral("1.2.3"), QStringLiteral("1.2.3.4"))), 1);
    const QStringList lines = log.gsps();
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QStringLiteral("[GSPS cleanup] Found 3 PR instances in study 1.2.3"));
    QCOMPARE(lines[1], QStringLiteral("[GSPS cleanup] Deleted GSPS instance aa-1"));
    QVERIFY(lines[2].startsWith(QStringLiteral("[GSPS cleanup] Error during GSPS cleanup: ")));
    QCOMPARE(lines[3], QStringLiteral("[GSPS cleanup] Total deleted: 1"));
    // The loop stopped at bb-2, so cc-3's tags were never requested.
    QCOMPARE(http.count("GET", "/instances/cc-3/simplified-tags"), 0);
}

void TestOrthancServiceScripted::gspsFailuresAreLoggedAndSkipped()
{
    ScriptedHttpServer http;
    QVERIFY(http.listen());
    const QByteArray ownTags = R"({"ContentLabel": "VELMORA_ANN",
        "ReferencedSeriesSequence": [{"ReferencedImageSequence": [{"ReferencedSOPInstanceUID": "1.2.3.4"}]}]})";
    http.on("POST", findTarget, Reply::json(R"(["aa-1", "bb-2", "cc-3"])"));
    // Unlike a parse error, a failed status for tags or for the delete is logged and the loop goes
    // on to the next id.
    http.on("GET", "/instances/aa-1/simplified-tags", Reply::json("{}", 404));
    http.on("GET", "/instances/bb-2/simplified-tags", Reply::json(ownTags));
    http.on("DELETE", "/instances/bb-2", Reply::json("{}", 500));
    http.on("GET", "/instances/cc-3/simplified-tags", Reply::json(ownTags));
    http.on("DELETE", "/instances/cc-3", Reply::json("{}"));
    OrthancService service(serverFor(http));
    LogCapture log;
    QCOMPARE(syncWait(service.deleteExistingGsps(QStringLiteral("1.2.3"), QStringLiteral("1.2.3.4"))), 1);
    QCOMPARE(log.gsps(), (QStringList{
                             QStringLiteral("[GSPS cleanup] Found 3 PR instances in study 1.2.3"),
                             QStringLiteral("[GSPS cleanup] Failed to get tags for aa-1: 404"),
                             QStringLiteral("[GSPS cleanup] Failed to delete bb-2: 500"),
                             QStringLiteral("[GSPS cleanup] Deleted GSPS instance cc-3"),
                             QStringLiteral("[GSPS cleanup] Total deleted: 1"),
                         }));
}

QTEST_GUILESS_MAIN(TestOrthancServiceScripted)
#include "tst_orthanc_service_scripted.moc"
