/*
 * Exercises the process-wide DcmtkBridge against a FakeChannelHandler that records each named
 * method call with its ordered argument keys and values, and that returns scripted replies or
 * errors. A table built once maps every method name to a lambda that runs one bridge operation
 * through syncWait and turns its result into a QVariant, so data-driven tests can pick an
 * operation by name and compare results in one form. Each test gets a fresh fake and a message
 * handler that collects debug lines in init, and both are undone in cleanup. The tests cover
 * argument keys and their order, calls without arguments, how each operation handles a platform
 * error, type errors for replies of the wrong kind, and how replies are trimmed, defaulted and
 * logged.
 */
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/bridge_text.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "support/fake_channel_handler.h"

#include <QtTest>

#include <functional>
#include <memory>

// Runs one bridge operation and gives its result as a channel-like value
// (none for an empty optional or a void task).
using BridgeCall = std::function<QVariant(DcmtkBridge &)>;
// Declares BridgeCall to Qt's meta-type system so a value of it can be wrapped in a QVariant.
Q_DECLARE_METATYPE(BridgeCall)

namespace {

// Copies each row into a QVariantList so list results compare like every other result; an empty
// input gives an empty but valid list, not an invalid QVariant.
QVariant mapsToVariant(const QList<QVariantMap> &maps)
{
    QVariantList out;
    for (const auto &m : maps) out << m;
    return out;
}

template <typename T>
QVariant optionalToVariant(const std::optional<T> &v)
{
    // An empty optional becomes an invalid QVariant, so a row whose expected result is QVariant()
    // matches an operation that gave no value.
    return v ? QVariant(*v) : QVariant();
}

// Peer values that sendsKeysInOrder expects under serverHost, serverPort, aeTitle and
// calledAeTitle; P is qint64, so the port must also be sent with that type to pass the type check.
const QString H = QStringLiteral("pacs.local");
const qint64 P = 4242;
const QString AE = QStringLiteral("VELMORA");
const QString CALLED = QStringLiteral("ORTHANC");
// Field order follows the host, port, calling AE and called AE that the peer rows expect.
const DicomPeer PEER{H, P, AE, CALLED};

// Every operation once, with the method it sends.
struct Op {
    // Name of the channel method the operation sends; operation() looks it up, and the fake counts
    // calls under this exact text.
    const char *method;
    // Runs the operation with fixed arguments; these are the values that the sendsKeysInOrder rows
    // check, such as frame 2 and window 40/400 for extractImage.
    BridgeCall call;
};

// Each lambda blocks in syncWait until the bridge task finishes; operations with a void result
// return an invalid QVariant, and optional results go through optionalToVariant.
QList<Op> allOperations()
{
    return {
        {"loadDicomFile", [](DcmtkBridge &b) { return QVariant(syncWait(b.loadDicomFile("/f.dcm"))); }},
        {"extractImage", [](DcmtkBridge &b) { return QVariant(syncWait(b.extractImage("/f.dcm", 2, 40.0, 400.0))); }},
        {"buildMprVolume", [](DcmtkBridge &b) { return QVariant(syncWait(b.buildMprVolume({"/a.dcm", "/b.dcm"}))); }},
        {"getMprSlice", [](DcmtkBridge &b) { return QVariant(syncWait(b.getMprSlice(7, 1, 12, 40.0, 400.0))); }},
        {"cancelMprVolumeBuild", [](DcmtkBridge &b) { syncWait(b.cancelMprVolumeBuild(5)); return QVariant(); }},
        {"freeMprVolume", [](DcmtkBridge &b) { syncWait(b.freeMprVolume(7)); return QVariant(); }},
        {"renderMip", [](DcmtkBridge &b) { return optionalToVariant(syncWait(b.renderMip(7, 10.0, 20.0, 40.0, 400.0))); }},
        {"renderVolume", [](DcmtkBridge &b) { return optionalToVariant(syncWait(b.renderVolume(7, "bone", true, 10.0, 20.0, 40.0, 400.0))); }},
        {"extractVideo", [](DcmtkBridge &b) { return optionalToVariant(syncWait(b.extractVideo("/v.dcm", "/tmp/v.mp4"))); }},
        {"parseGsps", [](DcmtkBridge &b) { return optionalToVariant(syncWait(b.parseGsps("/p.dcm"))); }},
        {"getDicomTag", [](DcmtkBridge &b) { return QVariant(syncWait(b.getDicomTag("/f.dcm", "PatientID"))); }},
        {"createGsps", [](DcmtkBridge &b) { return QVariant(syncWait(b.createGsps("/f.dcm", "{}", "/tmp/g.dcm"))); }},
        {"convertImageToDicom", [](DcmtkBridge &b) {
             // The birth date is passed last but must be sent third; no series UID is passed, yet
             // the data row expects seriesInstanceUID to be sent as empty text.
             return QVariant(syncWait(b.convertImageToDicom("/i.jpg", "/tmp/o.dcm", "PID", "Doe^Jane", "Study",
                                                            "Series", "Comments", "OT", "1.2.3", 5, "19800101")));
         }},
        {"storeFiles", [](DcmtkBridge &b) { return QVariant(syncWait(b.storeFiles(PEER, {"/a.dcm"}))); }},
        {"setTlsConfig", [](DcmtkBridge &b) { return QVariant(syncWait(b.setTlsConfig("/ca.pem", "/cert.pem", "/key.pem"))); }},
        {"clearTlsConfig", [](DcmtkBridge &b) { return QVariant(syncWait(b.clearTlsConfig())); }},
        {"isTlsAvailable", [](DcmtkBridge &b) { return QVariant(syncWait(b.isTlsAvailable())); }},
        {"testServerConnection", [](DcmtkBridge &b) { return QVariant(syncWait(b.testServerConnection(PEER))); }},
        {"queryPatients", [](DcmtkBridge &b) { return mapsToVariant(syncWait(b.queryPatients(PEER, "Doe"))); }},
        {"queryStudiesForPatient", [](DcmtkBridge &b) { return mapsToVariant(syncWait(b.queryStudiesForPatient(PEER, "PID"))); }},
        {"querySeriesForStudy", [](DcmtkBridge &b) { return mapsToVariant(syncWait(b.querySeriesForStudy(PEER, "1.2.3"))); }},
        {"downloadInstancesViaCMove", [](DcmtkBridge &b) {
             // Arguments come as storage path then series UID, while the expected keys put
             // seriesInstanceUID before localStoragePath.
             return mapsToVariant(syncWait(b.downloadInstancesViaCMove(PEER, "/dl", "1.2.3.4")));
         }},
        {"moveInstances", [](DcmtkBridge &b) { return QVariant(syncWait(b.moveInstances(PEER, "/dl", "1.2.3.4"))); }},
        {"startStoreSCP", [](DcmtkBridge &b) { return QVariant(syncWait(b.startStoreSCP("VELMORA_SCP", 11112, "/in"))); }},
        {"stopStoreSCP", [](DcmtkBridge &b) { return QVariant(syncWait(b.stopStoreSCP())); }},
        {"getStoreSCPStatus", [](DcmtkBridge &b) { return QVariant(syncWait(b.getStoreSCPStatus())); }},
        {"createPatient", [](DcmtkBridge &b) {
             // No comments argument is passed; the expected request still carries comments as
             // empty text after sex.
             return QVariant(syncWait(b.createPatient(PEER, "19800101", "PID", "Doe^Jane", "F")));
         }},
        {"uploadImage", [](DcmtkBridge &b) {
             return QVariant(syncWait(b.uploadImage(PEER, "/i.jpg", "19800101", "PID", "Doe^Jane", "Series",
                                                    "Study", "1.2.3", 3, "1.2.3.9")));
         }},
        {"uploadVideo", [](DcmtkBridge &b) {
             // No modality is given; the expected request sends "SC" and empty imageComments.
             return QVariant(syncWait(b.uploadVideo(PEER, "19800101", "PID", "Doe^Jane", "Series", "Study", "/v.mp4")));
         }},
        {"uploadMultiframe", [](DcmtkBridge &b) {
             // The comment text is the first argument but is sent after seriesDescription, and
             // modality is again expected as "SC".
             return QVariant(syncWait(b.uploadMultiframe(PEER, "Comments", {"/1.jpg", "/2.jpg"}, "19800101", "PID",
                                                         "Doe^Jane", "Series", "1.2.3.9", "Study", "1.2.3")));
         }},
    };
}

// Finds an operation by linear search on its name and returns the first match; an unknown name
// stops the whole run through qFatal instead of letting a misspelt data row pass.
const Op &operation(const char *method)
{
    // Built once on first use and kept for the process; the lambdas capture nothing per test,
    // because the bridge comes in as the argument.
    static const QList<Op> ops = allOperations();
    for (const auto &op : ops)
        if (qstrcmp(op.method, method) == 0) return op;
    qFatal("no such operation %s", method);
}

// Collects debug lines while a test runs.
QStringList *g_lines = nullptr;
// Appends every message to the current test's list whatever its type, and ignores the context; it
// does not pass messages on to the earlier handler. The null check keeps it harmless if it runs
// while no list is set.
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    if (g_lines) g_lines->append(msg);
}

}  // namespace

// Private slots run as test functions in order, each with an init/cleanup pair around it, and each
// _data slot supplies the rows of the slot with the same name.
class TestDcmtkBridge : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeChannelHandler> fake;
    // Debug lines captured during the current test function; g_lines points here only between init
    // and cleanup.
    QStringList lines;
    // Handler that was active before init, restored in cleanup.
    QtMessageHandler previous = nullptr;

    // The bridge is one object for the whole run, while the fake behind it is replaced for every
    // test.
    DcmtkBridge &bridge() { return DcmtkBridge::instance(); }

private Q_SLOTS:
    // A new fake for every test row keeps call counts and scripted replies from earlier rows out
    // of checks such as callCount == 1.
    void init()
    {
        fake = std::make_unique<FakeChannelHandler>();
        lines.clear();
        g_lines = &lines;
        // The list pointer is set before the handler is installed, so the first message already
        // has somewhere to go.
        previous = qInstallMessageHandler(captureMessage);
    }

    // Undoes init in reverse order: the handler comes off before the list pointer is cleared, and
    // the fake is destroyed last.
    void cleanup()
    {
        qInstallMessageHandler(previous);
        g_lines = nullptr;
        fake.reset();
    }

    void sharedInstance() { QCOMPARE(&DcmtkBridge::instance(), &DcmtkBridge::instance()); }

    // Each row names a method, the exact keys it must send in order, and a subset of sent values
    // to check by type and value; keys missing from the values map are not value-checked.
    void sendsKeysInOrder_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QVariantMap>("values");
        // Keys that every peer-based call sends first, in this order.
        const QStringList peer{"serverHost", "serverPort", "aeTitle", "calledAeTitle"};
        const QVariantMap peerValues{{"serverHost", H}, {"serverPort", P}, {"aeTitle", AE}, {"calledAeTitle", CALLED}};
        // Starts from the peer values and inserts the extra entries, which replace any key already
        // present; with({{"patientId", "PID"}}) gives five entries.
        auto with = [&](QVariantMap extra) {
            QVariantMap m = peerValues;
            for (auto it = extra.begin(); it != extra.end(); ++it) m.insert(it.key(), it.value());
            return m;
        };
        QTest::newRow("loadDicomFile") << "loadDicomFile" << QStringList{"filePath"} << QVariantMap{{"filePath", "/f.dcm"}};
        // frameIndex is expected as qint64 although the call passes the int 2, so integer
        // arguments must be sent widened.
        QTest::newRow("extractImage") << "extractImage" << QStringList{"filePath", "frameIndex", "windowCenter", "windowWidth"}
                                      << QVariantMap{{"filePath", "/f.dcm"}, {"frameIndex", qint64(2)}, {"windowCenter", 40.0}, {"windowWidth", 400.0}};
        QTest::newRow("buildMprVolume") << "buildMprVolume" << QStringList{"filePaths"}
                                        << QVariantMap{{"filePaths", QVariantList{"/a.dcm", "/b.dcm"}}};
        // Only the three integer values are checked; the window values are checked only for their
        // position among the keys.
        QTest::newRow("getMprSlice") << "getMprSlice" << QStringList{"volumeId", "plane", "sliceIndex", "windowCenter", "windowWidth"}
                                     << QVariantMap{{"volumeId", qint64(7)}, {"plane", qint64(1)}, {"sliceIndex", qint64(12)}};
        QTest::newRow("cancelMprVolumeBuild") << "cancelMprVolumeBuild" << QStringList{"buildId"} << QVariantMap{{"buildId", qint64(5)}};
        QTest::newRow("freeMprVolume") << "freeMprVolume" << QStringList{"volumeId"} << QVariantMap{{"volumeId", qint64(7)}};
        // volumeId must come first, before the rotations, even though only the rotations are
        // value-checked.
        QTest::newRow("renderMip") << "renderMip" << QStringList{"volumeId", "rotationX", "rotationY", "windowCenter", "windowWidth"}
                                   << QVariantMap{{"rotationX", 10.0}, {"rotationY", 20.0}};
        // preset and preview are passed before the rotations but must be sent after windowWidth.
        QTest::newRow("renderVolume") << "renderVolume"
                                      << QStringList{"volumeId", "rotationX", "rotationY", "windowCenter", "windowWidth", "preset", "preview"}
                                      << QVariantMap{{"preset", "bone"}, {"preview", true}};
        QTest::newRow("extractVideo") << "extractVideo" << QStringList{"dicomPath", "outputPath"}
                                      << QVariantMap{{"dicomPath", "/v.dcm"}, {"outputPath", "/tmp/v.mp4"}};
        QTest::newRow("parseGsps") << "parseGsps" << QStringList{"filePath"} << QVariantMap{{"filePath", "/p.dcm"}};
        QTest::newRow("getDicomTag") << "getDicomTag" << QStringList{"filePath", "tagName"}
                                     << QVariantMap{{"tagName", "PatientID"}};
        QTest::newRow("createGsps") << "createGsps" << QStringList{"sourceDicomPath", "annotationsJson", "outputPath"}
                                    << QVariantMap{{"annotationsJson", "{}"}};
        // The key order differs from the argument order: patientBirthDate is sent third and
        // seriesInstanceUID, never passed, is sent as empty text.
        QTest::newRow("convertImageToDicom")
            << "convertImageToDicom"
            << QStringList{"imagePath", "outputPath", "patientId", "patientName", "patientBirthDate", "studyDescription",
                           "seriesDescription", "imageComments", "modality", "studyInstanceUID", "seriesInstanceUID", "instanceNumber"}
            << QVariantMap{{"patientBirthDate", "19800101"}, {"seriesInstanceUID", ""}, {"instanceNumber", qint64(5)}, {"modality", "OT"}};
        QTest::newRow("storeFiles") << "storeFiles" << peer + QStringList{"filePaths"}
                                    << with({{"filePaths", QVariantList{"/a.dcm"}}});
        // The call passes CA, certificate, key, but the request must list certFile, keyFile,
        // caFile in that order.
        QTest::newRow("setTlsConfig") << "setTlsConfig" << QStringList{"certFile", "keyFile", "caFile"}
                                      << QVariantMap{{"certFile", "/cert.pem"}, {"keyFile", "/key.pem"}, {"caFile", "/ca.pem"}};
        QTest::newRow("testServerConnection") << "testServerConnection" << peer << with({});
        QTest::newRow("queryPatients") << "queryPatients" << peer + QStringList{"patientNameFilter"}
                                       << with({{"patientNameFilter", "Doe"}});
        QTest::newRow("queryStudiesForPatient") << "queryStudiesForPatient" << peer + QStringList{"patientId"}
                                                << with({{"patientId", "PID"}});
        QTest::newRow("querySeriesForStudy") << "querySeriesForStudy" << peer + QStringList{"studyInstanceUID"}
                                             << with({{"studyInstanceUID", "1.2.3"}});
        QTest::newRow("downloadInstancesViaCMove") << "downloadInstancesViaCMove"
                                                   << peer + QStringList{"seriesInstanceUID", "localStoragePath"}
                                                   << with({{"seriesInstanceUID", "1.2.3.4"}, {"localStoragePath", "/dl"}});
        // moveSCPPort is not a call argument; the bridge must add 11113 on its own after the
        // storage path.
        QTest::newRow("moveInstances") << "moveInstances" << peer + QStringList{"seriesInstanceUID", "localStoragePath", "moveSCPPort"}
                                       << with({{"moveSCPPort", qint64(11113)}});
        // The call passes AE title first, but the port must be sent first, as qint64 11112.
        QTest::newRow("startStoreSCP") << "startStoreSCP" << QStringList{"port", "aeTitle", "storageDir"}
                                       << QVariantMap{{"port", qint64(11112)}, {"aeTitle", "VELMORA_SCP"}, {"storageDir", "/in"}};
        QTest::newRow("createPatient") << "createPatient"
                                       << peer + QStringList{"patientId", "patientName", "birthDate", "sex", "comments"}
                                       << with({{"birthDate", "19800101"}, {"sex", "F"}, {"comments", ""}});
        QTest::newRow("uploadImage")
            << "uploadImage"
            << peer + QStringList{"patientId", "imagePath", "patientName", "patientBirthDate", "studyDescription", "seriesDescription",
                                  "imageComments", "modality", "studyInstanceUID", "seriesInstanceUID", "instanceNumber"}
            << with({{"imageComments", ""}, {"modality", "SC"}, {"instanceNumber", qint64(3)}, {"seriesInstanceUID", "1.2.3.9"}});
        QTest::newRow("uploadVideo")
            << "uploadVideo"
            << peer + QStringList{"patientId", "videoPath", "patientName", "patientBirthDate", "studyDescription", "seriesDescription",
                                  "imageComments", "modality"}
            << with({{"videoPath", "/v.mp4"}, {"imageComments", ""}, {"modality", "SC"}});
        QTest::newRow("uploadMultiframe")
            << "uploadMultiframe"
            << peer + QStringList{"patientId", "imagePaths", "patientName", "patientBirthDate", "studyDescription", "seriesDescription",
                                  "imageComments", "modality", "studyInstanceUID", "seriesInstanceUID"}
            << with({{"imagePaths", QVariantList{"/1.jpg", "/2.jpg"}}, {"imageComments", "Comments"}, {"modality", "SC"}});
    }

    // Runs the named operation once against an invalid reply; a ChannelTypeError from that reply
    // is ignored, so only the recorded request is judged.
    void sendsKeysInOrder()
    {
        QFETCH(QString, method);
        QFETCH(QStringList, keys);
        QFETCH(QVariantMap, values);
        fake->replyWith(method, QVariant());  // the reply does not matter here
        try {
            operation(method.toLatin1().constData()).call(bridge());
        } catch (const ChannelTypeError &) {
        }
        // Exactly one call: an operation that retried or sent a second request would fail here.
        QCOMPARE(fake->callCount(method), 1);
        const auto call = fake->lastCall();
        // Compares the whole key list, so an extra, missing or reordered key fails.
        QCOMPARE(call.keys, keys);
        for (auto it = values.begin(); it != values.end(); ++it) {
            const QVariant sent = call.values.value(it.key());
            // The type check catches an int sent where qint64 is expected, which plain QVariant
            // equality may accept as equal numbers; a missing key gives an invalid QVariant and
            // fails here too.
            QCOMPARE(sent.metaType(), it.value().metaType());
            QCOMPARE(sent, it.value());
        }
    }

    // The four operations whose requests carry no arguments at all.
    void callsWithoutArguments_data()
    {
        QTest::addColumn<QString>("method");
        for (const char *m : {"clearTlsConfig", "isTlsAvailable", "stopStoreSCP", "getStoreSCPStatus"})
            QTest::newRow(m) << QString::fromLatin1(m);
    }

    void callsWithoutArguments()
    {
        QFETCH(QString, method);
        // Nothing is caught here, so this one map reply has to be accepted by all four operations
        // without a type error.
        fake->replyWith(method, QVariantMap{{"running", true}});
        operation(method.toLatin1().constData()).call(bridge());
        QCOMPARE(fake->callCount(method), 1);
        // The fake must have recorded the call without any arguments.
        QVERIFY(!fake->lastCall().hasArguments);
    }

    // With only the peer given, the filter key must be left out entirely rather than sent empty,
    // leaving exactly the four peer keys.
    void emptyPatientFilterIsNotSent()
    {
        fake->replyWith("queryPatients", QVariantList{});
        syncWait(bridge().queryPatients(PEER));
        QVERIFY(!fake->lastCall().keys.contains("patientNameFilter"));
        QCOMPARE(fake->lastCall().keys.size(), 4);
    }

    // What each operation makes of a platform error: passed on, or which
    // result, and which debug line.
    void platformError_data()
    {
        // passedOn means the operation must rethrow the PlatformException; otherwise it must
        // return result exactly, and a non-empty logLine must be one of the captured lines.
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("passedOn");
        QTest::addColumn<QVariant>("result");
        QTest::addColumn<QString>("logLine");
        const QString msg = QStringLiteral("boom");
        auto m = [](QVariantMap v) { return QVariant(v); };
        // Text operations turn the error into "Error: " plus the message instead of throwing.
        QTest::newRow("loadDicomFile") << "loadDicomFile" << false << QVariant("Error: boom") << "";
        QTest::newRow("getDicomTag") << "getDicomTag" << false << QVariant("Error: boom") << "";
        QTest::newRow("extractImage") << "extractImage" << false << m({{"error", msg}}) << "Error extracting image: boom";
        QTest::newRow("buildMprVolume") << "buildMprVolume" << false << m({{"error", msg}}) << "";
        QTest::newRow("getMprSlice") << "getMprSlice" << false << m({{"error", msg}}) << "";
        QTest::newRow("freeMprVolume") << "freeMprVolume" << true << QVariant() << "";
        QTest::newRow("renderMip") << "renderMip" << true << QVariant() << "";
        // Only this log line carries the error code before the message; the other logged errors
        // show the message alone.
        QTest::newRow("renderVolume") << "renderVolume" << false << QVariant() << "Error rendering volume: CODE boom";
        QTest::newRow("extractVideo") << "extractVideo" << false << QVariant() << "Error extracting video: boom";
        QTest::newRow("parseGsps") << "parseGsps" << false << QVariant() << "";
        QTest::newRow("createGsps") << "createGsps" << false << m({{"success", false}, {"error", msg}}) << "";
        QTest::newRow("convertImageToDicom") << "convertImageToDicom" << false << m({{"success", false}, {"error", msg}}) << "";
        // Network store results mark failure with the integer 1 under error and put the message
        // under errorMessage.
        QTest::newRow("storeFiles") << "storeFiles" << false << m({{"error", qint64(1)}, {"errorMessage", msg}}) << "";
        QTest::newRow("moveInstances") << "moveInstances" << false << m({{"error", qint64(1)}, {"errorMessage", msg}}) << "";
        QTest::newRow("setTlsConfig") << "setTlsConfig" << true << QVariant() << "";
        QTest::newRow("clearTlsConfig") << "clearTlsConfig" << true << QVariant() << "";
        QTest::newRow("isTlsAvailable") << "isTlsAvailable" << true << QVariant() << "";
        QTest::newRow("testServerConnection") << "testServerConnection" << false << QVariant(false)
                                              << "Error testing server connection: boom";
        // The query operations both log the message and rethrow, so a log line and a thrown error
        // are both expected.
        QTest::newRow("queryPatients") << "queryPatients" << true << QVariant() << "Error querying patients: boom";
        QTest::newRow("queryStudiesForPatient") << "queryStudiesForPatient" << true << QVariant() << "Error querying studies: boom";
        QTest::newRow("querySeriesForStudy") << "querySeriesForStudy" << true << QVariant() << "Error querying series: boom";
        QTest::newRow("downloadInstancesViaCMove") << "downloadInstancesViaCMove" << true << QVariant()
                                                   << "Error downloading instances via C-GET: boom";
        QTest::newRow("startStoreSCP") << "startStoreSCP" << false << m({{"started", false}, {"error", msg}}) << "";
        QTest::newRow("stopStoreSCP") << "stopStoreSCP" << false << m({{"stopped", false}, {"error", msg}}) << "";
        // The failed status reports running as qint64 0 rather than false, which isRunning reads
        // as not running.
        QTest::newRow("getStoreSCPStatus") << "getStoreSCPStatus" << false << m({{"running", qint64(0)}, {"error", msg}}) << "";
        QTest::newRow("createPatient") << "createPatient" << false << m({{"success", false}, {"error", msg}}) << "createPatient failed: boom";
        QTest::newRow("uploadImage") << "uploadImage" << false << m({{"success", false}, {"error", msg}}) << "uploadImage failed: boom";
        QTest::newRow("uploadVideo") << "uploadVideo" << false << m({{"success", false}, {"error", msg}}) << "Error uploading video: boom";
        QTest::newRow("uploadMultiframe") << "uploadMultiframe" << false << m({{"success", false}, {"error", msg}})
                                          << "uploadMultiframe failed: boom";
    }

    // The fake fails the method with code "CODE" and message "boom"; each row then checks either
    // the rethrown error or the returned value, and then the log.
    void platformError()
    {
        QFETCH(QString, method);
        QFETCH(bool, passedOn);
        QFETCH(QVariant, result);
        QFETCH(QString, logLine);
        fake->failWith(method, "CODE", QStringLiteral("boom"));
        const auto &op = operation(method.toLatin1().constData());
        if (passedOn) {
            try {
                op.call(bridge());
                QFAIL("the platform error was swallowed");
            } catch (const PlatformException &e) {
                // The code must come through unchanged, so the operation rethrows the platform's
                // own error rather than a new one.
                QCOMPARE(e.code(), QStringLiteral("CODE"));
            }
        } else {
            const QVariant got = op.call(bridge());
            QCOMPARE(got, result);
            // A failed text call is in the form its callers read as failed.
            if (result.typeId() == QMetaType::QString) QVERIFY(BridgeText::isFailure(got.toString()));
        }
        if (logLine.isEmpty()) {
            // Only the calls that log before they send may have written anything.
            for (const auto &line : std::as_const(lines)) QVERIFY2(!line.contains("boom"), qPrintable(line));
        } else {
            // QStringList::contains needs a whole captured line to equal logLine, not just include
            // it; on failure all lines are printed joined by " | ".
            QVERIFY2(lines.contains(logLine), qPrintable(lines.join(" | ")));
        }
    }

    void nonPlatformErrorsAreNeverCaught_data()
    {
        QTest::addColumn<QString>("method");
        // Every operation that catches platform errors must still pass on a missing plug-in.
        for (const char *m : {"loadDicomFile", "extractImage", "buildMprVolume", "renderVolume", "extractVideo", "parseGsps",
                              "createGsps", "storeFiles", "testServerConnection", "getStoreSCPStatus", "createPatient", "uploadImage"})
            QTest::newRow(m) << QString::fromLatin1(m);
    }

    void nonPlatformErrorsAreNeverCaught()
    {
        QFETCH(QString, method);
        // The fake answers with "not implemented", which must reach the caller as
        // MissingPluginException even in operations that turn platform errors into results.
        fake->script(method, FakeChannelHandler::Response::notImplemented());
        QVERIFY_THROWS_EXCEPTION(MissingPluginException, operation(method.toLatin1().constData()).call(bridge()));
    }

    // Each row pairs a method with a reply of the wrong kind, or a map with a field missing or of
    // the wrong type, that must raise ChannelTypeError instead of being coerced.
    void wrongReplyKindIsATypeError_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("reply");
        QTest::newRow("loadDicomFile none") << "loadDicomFile" << QVariant();
        QTest::newRow("getDicomTag number") << "getDicomTag" << QVariant(qint64(3));
        QTest::newRow("extractImage none") << "extractImage" << QVariant();
        // A map without width fails even though height and data are present.
        QTest::newRow("extractImage no width") << "extractImage" << QVariant(QVariantMap{{"height", qint64(2)}, {"data", QByteArray(4, 0)}});
        // Width as the text "2" is rejected, not read as a number.
        QTest::newRow("extractImage text width") << "extractImage" << QVariant(QVariantMap{{"width", "2"}, {"height", qint64(2)}});
        QTest::newRow("buildMprVolume list") << "buildMprVolume" << QVariant(QVariantList{});
        QTest::newRow("renderMip text") << "renderMip" << QVariant("x");
        QTest::newRow("extractVideo no mimeType") << "extractVideo"
                                                  << QVariant(QVariantMap{{"outputPath", "/v.mp4"}, {"fileSize", qint64(9)}});
        QTest::newRow("parseGsps map") << "parseGsps" << QVariant(QVariantMap{});
        QTest::newRow("testServerConnection number") << "testServerConnection" << QVariant(qint64(1));
        // A map where a list is expected is an error, unlike list items that are not maps, which
        // queryItemsThatAreNotMapsBecomeEmptyMaps shows becoming empty maps.
        QTest::newRow("queryPatients map") << "queryPatients" << QVariant(QVariantMap{});
        QTest::newRow("storeFiles none") << "storeFiles" << QVariant();
        // When warning is present it must be text; the number 1 is rejected.
        QTest::newRow("createPatient warning number") << "createPatient" << QVariant(QVariantMap{{"success", true}, {"warning", qint64(1)}});
        // rspStatusCode must be an integer; the numeric text "0" is still a type error.
        QTest::newRow("createPatient status text") << "createPatient"
                                                   << QVariant(QVariantMap{{"success", true}, {"rspStatusCode", "0"}});
    }

    void wrongReplyKindIsATypeError()
    {
        QFETCH(QString, method);
        QFETCH(QVariant, reply);
        fake->replyWith(method, reply);
        QVERIFY_THROWS_EXCEPTION(ChannelTypeError, operation(method.toLatin1().constData()).call(bridge()));
    }

    // extractImage is called with only a path, so the window and frame arguments take their
    // defaults.
    void extractImageHasExactlySixKeysWithDefaults()
    {
        fake->replyWith("extractImage", QVariantMap{{"width", qint64(2)}, {"height", qint64(3)}, {"data", QByteArray(6, 'x')},
                                                    {"error", "not passed on"}, {"extra", qint64(1)}});
        const QVariantMap r = syncWait(bridge().extractImage("/f.dcm"));
        // QVariantMap keeps its keys sorted, so the six names are listed alphabetically; any other
        // key present would fail the comparison.
        QCOMPARE(r.keys(), (QStringList{"bitsStored", "data", "height", "samplesPerPixel", "totalFrames", "width"}));
        QCOMPARE(r.value("width"), QVariant(qint64(2)));
        QCOMPARE(r.value("height"), QVariant(qint64(3)));
        QCOMPARE(r.value("data").toByteArray(), QByteArray(6, 'x'));
        // Absent fields get defaults: 1 sample per pixel, 8 bits stored and 1 frame.
        QCOMPARE(r.value("samplesPerPixel"), QVariant(qint64(1)));
        QCOMPARE(r.value("bitsStored"), QVariant(qint64(8)));
        QCOMPARE(r.value("totalFrames"), QVariant(qint64(1)));
        // The defaults of the call itself.
        QCOMPARE(fake->lastCall().values.value("frameIndex"), QVariant(qint64(0)));
        QCOMPARE(fake->lastCall().values.value("windowCenter"), QVariant(0.0));
        QCOMPARE(fake->lastCall().values.value("windowWidth"), QVariant(0.0));
    }

    // Values present in the reply replace the defaults: 3 samples, 12 bits and 40 frames come
    // through as sent.
    void extractImageKeepsSentValues()
    {
        fake->replyWith("extractImage", QVariantMap{{"width", qint64(1)}, {"height", qint64(1)}, {"data", QByteArray(4, 1)},
                                                    {"samplesPerPixel", qint64(3)}, {"bitsStored", qint64(12)},
                                                    {"totalFrames", qint64(40)}});
        const QVariantMap r = syncWait(bridge().extractImage("/f.dcm"));
        QCOMPARE(r.value("samplesPerPixel"), QVariant(qint64(3)));
        QCOMPARE(r.value("bitsStored"), QVariant(qint64(12)));
        QCOMPARE(r.value("totalFrames"), QVariant(qint64(40)));
    }

    // An error with code "E" and no message still gives an error map, with the fixed text "Unknown
    // extraction error" in place of the message.
    void extractImageErrorWithoutMessage()
    {
        fake->failWith("extractImage", "E");
        const QVariantMap r = syncWait(bridge().extractImage("/f.dcm"));
        QCOMPARE(r, (QVariantMap{{"error", "Unknown extraction error"}}));
    }

    // The codec entry is dropped; only outputPath, mimeType and fileSize remain.
    void extractVideoKeepsThreeEntries()
    {
        fake->replyWith("extractVideo", QVariantMap{{"outputPath", "/v.mp4"}, {"mimeType", "video/mp4"},
                                                    {"fileSize", qint64(9)}, {"codec", "h264"}});
        const auto r = syncWait(bridge().extractVideo("/v.dcm", "/v.mp4"));
        QVERIFY(r.has_value());
        QCOMPARE(r->keys(), (QStringList{"fileSize", "mimeType", "outputPath"}));
    }

    // An invalid reply gives an empty optional, while any map, even one holding only an error, is
    // returned as a value.
    void renderMipNoneIsNone()
    {
        fake->replyWith("renderMip", QVariant());
        QVERIFY(!syncWait(bridge().renderMip(1, 0, 0, 0, 0)).has_value());
        fake->replyWith("renderMip", QVariantMap{{"error", "no volume"}});
        QCOMPARE(syncWait(bridge().renderMip(1, 0, 0, 0, 0))->value("error"), QVariant("no volume"));
    }

    // Non-map items become empty maps in place, so the row count stays 4 and the order is kept.
    void queryItemsThatAreNotMapsBecomeEmptyMaps()
    {
        fake->replyWith("queryPatients", QVariantList{QVariantMap{{"patientId", "A"}}, "junk", qint64(3), QVariant()});
        const auto rows = syncWait(bridge().queryPatients(PEER));
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[0].value("patientId"), QVariant("A"));
        QVERIFY(rows[1].isEmpty() && rows[2].isEmpty() && rows[3].isEmpty());
    }

    // Only boolean true or the integer 1 counts as success; 2, 1.0, the text "true" and no value
    // all read as false.
    void tlsResultIsTrueOnlyForTrueOrOne_data()
    {
        QTest::addColumn<QVariant>("reply");
        QTest::addColumn<bool>("expected");
        QTest::newRow("true") << QVariant(true) << true;
        QTest::newRow("1") << QVariant(qint64(1)) << true;
        QTest::newRow("false") << QVariant(false) << false;
        QTest::newRow("2") << QVariant(qint64(2)) << false;
        QTest::newRow("text true") << QVariant("true") << false;
        QTest::newRow("none") << QVariant() << false;
        QTest::newRow("real 1") << QVariant(1.0) << false;
    }

    // The same reply and expectation apply to all three TLS operations, so they share one reading
    // of the result.
    void tlsResultIsTrueOnlyForTrueOrOne()
    {
        QFETCH(QVariant, reply);
        QFETCH(bool, expected);
        fake->replyWith("setTlsConfig", reply);
        fake->replyWith("clearTlsConfig", reply);
        fake->replyWith("isTlsAvailable", reply);
        // Empty paths are still sent, and the result depends only on the reply.
        QCOMPARE(syncWait(bridge().setTlsConfig("", "", "")), expected);
        QCOMPARE(syncWait(bridge().clearTlsConfig()), expected);
        QCOMPARE(syncWait(bridge().isTlsAvailable()), expected);
    }

    // Unlike the TLS results, running is true for any non-zero number (-5 and 0.5 included) and
    // for the text "1" or "true" in any case; "0", "yes", no value and a missing key are false.
    void runningTruthTable_data()
    {
        QTest::addColumn<QVariantMap>("status");
        QTest::addColumn<bool>("running");
        QTest::newRow("true") << QVariantMap{{"running", true}} << true;
        QTest::newRow("1") << QVariantMap{{"running", qint64(1)}} << true;
        QTest::newRow("-5") << QVariantMap{{"running", qint64(-5)}} << true;
        QTest::newRow("0.5") << QVariantMap{{"running", 0.5}} << true;
        QTest::newRow("text 1") << QVariantMap{{"running", "1"}} << true;
        QTest::newRow("TRUE") << QVariantMap{{"running", "TRUE"}} << true;
        QTest::newRow("True") << QVariantMap{{"running", "True"}} << true;
        QTest::newRow("false") << QVariantMap{{"running", false}} << false;
        QTest::newRow("0") << QVariantMap{{"running", qint64(0)}} << false;
        QTest::newRow("text 0") << QVariantMap{{"running", "0"}} << false;
        QTest::newRow("yes") << QVariantMap{{"running", "yes"}} << false;
        QTest::newRow("none") << QVariantMap{{"running", QVariant()}} << false;
        QTest::newRow("missing") << QVariantMap{} << false;
    }

    void runningTruthTable()
    {
        QFETCH(QVariantMap, status);
        QFETCH(bool, running);
        fake->replyWith("getStoreSCPStatus", status);
        // isRunning is static and reads the status map that getStoreSCPStatus returned.
        QCOMPARE(DcmtkBridge::isRunning(syncWait(bridge().getStoreSCPStatus())), running);
    }

    // The status code is logged as 0x and four uppercase hex digits: 273 gives 0x0111, and 0xB000
    // (45056) stays 0xB000.
    void createPatientLogsStatusAndWarning_data()
    {
        QTest::addColumn<qint64>("status");
        QTest::addColumn<QString>("line");
        QTest::newRow("0") << qint64(0) << "createPatient rspStatusCode: 0x0000";
        QTest::newRow("273") << qint64(273) << "createPatient rspStatusCode: 0x0111";
        QTest::newRow("0xB000") << qint64(0xB000) << "createPatient rspStatusCode: 0xB000";
    }

    void createPatientLogsStatusAndWarning()
    {
        QFETCH(qint64, status);
        QFETCH(QString, line);
        // Text in warning and an integer status each produce their own log line.
        fake->replyWith("createPatient", QVariantMap{{"success", true}, {"warning", "coerced"}, {"rspStatusCode", status}});
        const QVariantMap r = syncWait(bridge().createPatient(PEER, "", "PID", "N", ""));
        // The status code comes back in the result unchanged.
        QCOMPARE(r.value("rspStatusCode"), QVariant(status));
        QVERIFY2(lines.contains(line), qPrintable(lines.join(" | ")));
        QVERIFY(lines.contains("createPatient warning: coerced"));
        // This line is built from the peer host and port, giving "pacs.local:4242", plus the
        // patient id.
        QVERIFY(lines.contains("createPatient: pacs.local:4242 patientId PID"));
    }

    // success as qint64 1 is accepted without a type error; empty warning text and an absent
    // status code produce no warning or status line.
    void createPatientWithoutWarningOrStatusLogsNeither()
    {
        fake->replyWith("createPatient", QVariantMap{{"success", qint64(1)}, {"warning", ""}});
        syncWait(bridge().createPatient(PEER, "", "PID", "N", ""));
        for (const auto &l : std::as_const(lines)) {
            QVERIFY(!l.startsWith("createPatient warning"));
            QVERIFY(!l.startsWith("createPatient rspStatusCode"));
        }
    }
};

// Runs the tests under a QCoreApplication; the .moc include is needed because the Q_OBJECT class
// is declared in this source file.
QTEST_GUILESS_MAIN(TestDcmtkBridge)
#include "tst_dcmtk_bridge.moc"
