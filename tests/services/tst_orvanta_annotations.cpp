/*
 * Tests the import of annotation marks that an outside app leaves in a photo, either in a JSON
 * sidecar beside the file or in a tagged JPEG APP15 segment. Each test gets a fresh temporary
 * folder and annotation store, writes a photo built from a 200 x 100 fixture JPEG, and drives
 * `OrvantaAnnotations` through its parsing helpers or the whole `importFor` call. Marks arrive as
 * fractions of the picture and a "layer" size; the tests pin how these become pixel points, stroke
 * widths and font sizes in the size the picture is seen at after EXIF orientation. Debug lines are
 * part of the contract: most tests require an exact message through `QTest::ignoreMessage`, and
 * one captures all output to prove a path stays silent.
 */
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/annotation_storage_service.h"
#include "services/image_orientation.h"
#include "services/orvanta_annotations.h"
#include "support/annotation_jpeg_fixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace annotation_fixtures;

namespace {
// Returns an empty object when the text is not valid JSON or is not an object, so callers check
// `isEmpty()` to catch a broken template before testing against it.
QJsonObject json(const char *text) { return QJsonDocument::fromJson(text).object(); }

QByteArray payloadBytes(const char *text) { return QByteArray(text); }

// Collects debug lines, to show that a path logs nothing.
QStringList g_lines;
// Replaces Qt's output while a `LineCollector` lives, so `QTest::ignoreMessage` is not consulted
// and every line, expected or not, lands in `g_lines`.
void collect(QtMsgType, const QMessageLogContext &, const QString &message) { g_lines.append(message); }

// Installs `collect` and clears earlier lines on construction, then puts back whatever handler was
// there before when it leaves scope.
struct LineCollector {
    QtMessageHandler previous;
    LineCollector() : previous(qInstallMessageHandler(collect)) { g_lines.clear(); }
    ~LineCollector() { qInstallMessageHandler(previous); }
};

// A layer 200 wide with one line that sets colour, stroke and font, and one text mark with only a
// point; on the 200-wide fixture the scale is 1, so the values pass through unchanged.
const char *const twoMarks = R"({"layer":[200,100],"marks":[
    {"tool":"line","points":[[0,0],[1,1]],"color":4278190335,"stroke":3,"font":20},
    {"tool":"text","points":[[0.5,0.5]],"text":"hello"}]})";
}  // namespace

class TestOrvantaAnnotations : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<AnnotationStorageService> _store;
    QByteArray _jpeg;  // 200 x 100

    // Writes the bytes into this test's temporary folder and returns the full path, for use as a
    // photo or as its sidecar.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = _dir->filePath(name);
        writeFile(path, bytes);
        return path;
    }
    // Runs the whole import with study "1.2" and returns the number of annotations it reports
    // storing.
    int import(const QString &path, const QString &uid = QStringLiteral("1.2.9"))
    {
        return syncWait(OrvantaAnnotations::importFor(path, uid, QStringLiteral("1.2"), _store.get()));
    }

private Q_SLOTS:
    // Built once and reused read-only by every test, including the `_data` functions, which run
    // after this.
    void initTestCase() { _jpeg = jpeg(200, 100); }
    // A new folder and store for each test, so an earlier test's stored marks can never trigger
    // the "already has annotations" path.
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        _store = std::make_unique<AnnotationStorageService>(_dir->filePath("db"));
    }
    void cleanup()
    {
        // The store keeps its database inside the folder, so it is released before the folder is
        // removed.
        _store.reset();
        _dir.reset();
    }

    void sidecarNames()
    {
        QVERIFY(OrvantaAnnotations::isSidecar("/in/photo.jpg.orvanta.json"));
        QVERIFY(!OrvantaAnnotations::isSidecar("/in/photo.jpg"));
        QVERIFY(!OrvantaAnnotations::isSidecar("/in/orvanta.json.jpg"));
        QCOMPARE(OrvantaAnnotations::sidecarPathFor("/in/photo.jpg"), QStringLiteral("/in/photo.jpg.orvanta.json"));
    }

    void strokeAndFontFollowTheLayerScale_data()
    {
        QTest::addColumn<QString>("layer");
        QTest::addColumn<double>("seenWidth");
        QTest::addColumn<double>("stroke");
        QTest::addColumn<double>("font");
        QTest::addColumn<double>("expectedStroke");
        QTest::addColumn<double>("expectedFont");
        // Layer width 1080 seen at 2160 gives a scale of 2: stroke 2 becomes 4 and font 24 becomes
        // 48. The next four rows give no usable width, so the scale stays 1.
        QTest::newRow("x2") << "[1080,1920]" << 2160.0 << 2.0 << 24.0 << 4.0 << 48.0;
        QTest::newRow("zero width") << "[0,100]" << 2160.0 << 2.0 << 24.0 << 2.0 << 24.0;
        QTest::newRow("one element") << "[1080]" << 2160.0 << 2.0 << 24.0 << 2.0 << 24.0;
        QTest::newRow("texts") << "[\"1080\",\"1920\"]" << 2160.0 << 2.0 << 24.0 << 2.0 << 24.0;
        QTest::newRow("not an array") << "1080" << 2160.0 << 2.0 << 24.0 << 2.0 << 24.0;
        // Scale 10000 / 10 = 1000 is capped at 200: stroke 0.1 becomes 20 and font 1 becomes 200.
        QTest::newRow("capped at 200") << "[10,10]" << 10000.0 << 0.1 << 1.0 << 20.0 << 200.0;
        // Scale 1 / 10000 is raised to 0.05: stroke 40 becomes 2 and font 200 becomes 10.
        QTest::newRow("floor 0.05") << "[10000,1]" << 1.0 << 40.0 << 200.0 << 2.0 << 10.0;
        // At scale 2, stroke 30 would be 60 and is clamped to 48, while font 48 is still within
        // range.
        QTest::newRow("stroke clamp 48") << "[1000,1]" << 2000.0 << 30.0 << 24.0 << 48.0 << 48.0;
        // At scale 10, stroke 0.5 is raised to 1 and font 300 is cut to 256.
        QTest::newRow("font clamp 256") << "[100,1]" << 1000.0 << 0.05 << 30.0 << 1.0 << 256.0;
        // At scale 1 the low bounds show: stroke 0.2 becomes 1 and font 2 becomes 6.
        QTest::newRow("low clamps") << "[100,1]" << 100.0 << 0.2 << 2.0 << 1.0 << 6.0;
    }
    void strokeAndFontFollowTheLayerScale()
    {
        QFETCH(QString, layer);
        QFETCH(double, seenWidth);
        QFETCH(double, stroke);
        QFETCH(double, font);
        QFETCH(double, expectedStroke);
        QFETCH(double, expectedFont);
        // The layer text is pasted in raw, so the rows with a string array or a bare number test
        // how the parser treats a non-numeric layer.
        const QJsonObject payload = json(QStringLiteral(
            R"({"layer":%1,"marks":[{"tool":"line","points":[[0,0],[1,1]],"stroke":%2,"font":%3}]})")
            .arg(layer).arg(stroke).arg(font).toUtf8().constData());
        QVERIFY(!payload.isEmpty());
        // Only the width of the seen size matters for scaling here; the height of 50 is arbitrary.
        const auto list = OrvantaAnnotations::toAnnotations(payload, QSizeF(seenWidth, 50), "1.1", std::nullopt);
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().strokeWidth, expectedStroke);
        QCOMPARE(list.first().fontSize, expectedFont);
    }

    void eachToolKeepsItsPoints_data()
    {
        QTest::addColumn<QString>("mark");
        QTest::addColumn<int>("tool");  // -1: dropped
        QTest::addColumn<QList<QPointF>>("points");
        // Seen size 200 x 100.
        QTest::newRow("line of four keeps first and last")
            << R"({"tool":"line","points":[[0,0],[0.1,0.1],[0.2,0.2],[0.5,1]]})"
            << int(AnnotationTool::line) << QList<QPointF>{{0, 0}, {100, 100}};
        // A line needs at least two points; with one the mark produces no annotation at all.
        QTest::newRow("line of one is dropped") << R"({"tool":"line","points":[[0.5,0.5]]})" << -1 << QList<QPointF>{};
        // Points are fractions of the seen size: (0.5, 0.5) on 200 x 100 becomes (100, 50).
        QTest::newRow("angle of four keeps three")
            << R"({"tool":"angle","points":[[0,0],[0.5,0],[0.5,0.5],[1,1]]})"
            << int(AnnotationTool::angle) << QList<QPointF>{{0, 0}, {100, 0}, {100, 50}};
        QTest::newRow("angle of two is dropped") << R"({"tool":"angle","points":[[0,0],[1,1]]})" << -1 << QList<QPointF>{};
        QTest::newRow("freehand keeps all")
            << R"({"tool":"freehand","points":[[0,0],[0.25,0.5],[1,1]]})"
            << int(AnnotationTool::freehand) << QList<QPointF>{{0, 0}, {50, 50}, {200, 100}};
        QTest::newRow("text keeps its first point")
            << R"({"tool":"text","points":[[0.5,0.5],[1,1]],"text":42})"
            << int(AnnotationTool::text) << QList<QPointF>{{100, 50}};
        QTest::newRow("text without points is dropped") << R"({"tool":"text","points":[],"text":"a"})" << -1 << QList<QPointF>{};
        QTest::newRow("ellipse is a circle")
            << R"({"tool":"ellipse","points":[[0,0],[1,1]]})" << int(AnnotationTool::circle)
            << QList<QPointF>{{0, 0}, {200, 100}};
        QTest::newRow("rectangle, ruler and arrow keep two")
            << R"({"tool":"ruler","points":[[0.1,0.2],[0.3,0.4]]})" << int(AnnotationTool::ruler)
            << QList<QPointF>{{20, 20}, {60, 40}};
        QTest::newRow("highlight is dropped") << R"({"tool":"highlight","points":[[0,0],[1,1]]})" << -1 << QList<QPointF>{};
        QTest::newRow("no tool is dropped") << R"({"points":[[0,0],[1,1]]})" << -1 << QList<QPointF>{};
        QTest::newRow("points not an array") << R"({"tool":"line","points":{"x":1}})" << -1 << QList<QPointF>{};
        // Fractions are clamped to [0, 1] before scaling: 1.5 becomes 1, giving x = 200, and -0.2
        // becomes 0.
        QTest::newRow("points clamped")
            << R"({"tool":"arrow","points":[[1.5,-0.2],[0.5,0.5]]})" << int(AnnotationTool::arrow)
            << QList<QPointF>{{200, 0}, {100, 50}};
        // Entries that are not two numbers are skipped, including a third coordinate; the two good
        // points are what remain.
        QTest::newRow("bad points skipped")
            << R"({"tool":"rectangle","points":[[0.1],"x",[0.5,"y"],[0,0],null,[1,1,7]]})"
            << int(AnnotationTool::rectangle) << QList<QPointF>{{0, 0}, {200, 100}};
    }
    void eachToolKeepsItsPoints()
    {
        QFETCH(QString, mark);
        QFETCH(int, tool);
        QFETCH(QList<QPointF>, points);
        // Each row supplies one mark, wrapped here into a payload with no layer, so the scale is
        // 1.
        const QJsonObject payload = json(("{\"marks\":[" + mark + "]}").toUtf8().constData());
        QVERIFY(!payload.isEmpty());
        const auto list = OrvantaAnnotations::toAnnotations(payload, QSizeF(200, 100), "1.1", "1");
        // A tool of -1 in the table means the mark must yield nothing.
        if (tool < 0) {
            QVERIFY(list.isEmpty());
            return;
        }
        QCOMPARE(list.size(), 1);
        QCOMPARE(int(list.first().tool), tool);
        QCOMPARE(list.first().points, points);
    }

    void markFieldsAndDefaults()
    {
        // Of the five entries, the number and the string are not objects and are skipped, which
        // leaves three annotations.
        const auto list = OrvantaAnnotations::toAnnotations(
            json(R"({"marks":[
                {"tool":"text","points":[[0,0]],"text":"note","color":4294901760.7},
                {"tool":"text","points":[[0,0]],"text":7,"color":"red","stroke":"thick","font":null},
                5, "x",
                {"tool":"line","points":[[0,0],[1,1]],"color":-16777216}]})"),
            QSizeF(200, 100), "1.2.9", QStringLiteral("1.2"));
        QCOMPARE(list.size(), 3);
        QCOMPARE(list.at(0).text, std::optional<QString>("note"));
        QCOMPARE(list.at(0).colorValue, 0xFFFF0000u);  // the fraction dropped
        // A non-string text, a non-numeric colour and a non-numeric stroke and font all fall back
        // to defaults rather than dropping the mark.
        QCOMPARE(list.at(1).text, std::optional<QString>());
        QCOMPARE(list.at(1).colorValue, 0xFFFF3B30u);
        QCOMPARE(list.at(1).strokeWidth, 2.0);
        QCOMPARE(list.at(1).fontSize, 24.0);
        QCOMPARE(list.at(2).colorValue, 0xFF000000u);
        for (const AnnotationData &a : list) {
            QCOMPARE(a.sopInstanceUid, QStringLiteral("1.2.9"));
            QCOMPARE(a.studyInstanceUid, std::optional<QString>("1.2"));
            QVERIFY(!a.mprPlane && !a.mprSliceIndex);
            // The creation time is stamped at conversion, so it only needs to fall within a minute
            // of now.
            QVERIFY(qAbs(a.createdAt.msecsTo(QDateTime::currentDateTime())) < 60000);
        }
        // A "marks" value that is not an array yields nothing.
        QVERIFY(OrvantaAnnotations::toAnnotations(json(R"({"marks":{}})"), QSizeF(1, 1), "1", {}).isEmpty());
        // A seen width of zero yields nothing, even for valid marks.
        QVERIFY(OrvantaAnnotations::toAnnotations(json(twoMarks), QSizeF(0, 100), "1", {}).isEmpty());
    }

    void segmentScan_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("found");
        // The "who" field tells the scan's result apart from the other JSON segments placed in the
        // same file.
        const QByteArray ours = app15Segment(payloadBytes(R"({"marks":[],"who":"us"})"));
        QTest::newRow("ours") << withSegments(_jpeg, {ours}) << true;
        // An APP15 segment carrying a different tag is passed over, and the scan reaches the
        // tagged one after it.
        QTest::newRow("foreign APP15 first")
            << withSegments(_jpeg, {app15Segment("{\"marks\":[]}", "Adobe__"), ours}) << true;
        QTest::newRow("after an EXIF segment")
            << withSegments(_jpeg, {exifSegment(tiffWithOrientation(6, true)), ours}) << true;
        // The tag must be followed by a zero byte to count.
        QTest::newRow("tag without its zero byte")
            << withSegments(_jpeg, {segment(0xEF, "Orvanta{\"marks\":[]}")}) << false;
        QTest::newRow("not JPEG") << QByteArray("\x89PNG") + ours << false;
        // Segments after the start-of-scan marker are image data, so the scan stops there.
        QTest::newRow("after the start of scan")
            << withSegments(_jpeg, {segment(0xDA, "xx"), ours}) << false;
        QTest::newRow("segment cut short") << withSegments(_jpeg, {ours}).left(20) << false;
        // The declared segment length is 1, which cannot cover its own two length bytes, so the
        // scan gives up before reaching the valid segment that follows.
        QTest::newRow("length below 2") << QByteArray("\xFF\xD8\xFF\xEF\x00\x01", 6) + ours << false;
        QTest::newRow("no payload") << _jpeg << false;
        QTest::newRow("JSON not an object") << withSegments(_jpeg, {app15Segment("[1,2]")}) << false;
        // A tag with nothing after it has no JSON object to parse.
        QTest::newRow("bare tag") << withSegments(_jpeg, {segment(0xEF, QByteArray("Orvanta\0", 8))}) << false;
    }
    void segmentScan()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, found);
        // Works on bytes already in memory; `_readEmbedded` is the variant that reads the file
        // from disk.
        const auto payload = OrvantaAnnotations::_parseSegment(bytes);
        QCOMPARE(bool(payload), found);
        if (found) QCOMPARE(payload->value("who").toString(), QStringLiteral("us"));
    }

    void unreadableSegmentIsLoggedAndTheScanGoesOn()
    {
        const QByteArray bytes = withSegments(
            _jpeg, {app15Segment("{\"marks\":[oops"), app15Segment(R"({"marks":[],"who":"us"})")});
        // The first tagged segment holds broken JSON: it must be logged, and the scan must carry
        // on to the next one rather than stop.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^orvanta: unreadable embedded annotations: .+"));
        const auto payload = OrvantaAnnotations::_parseSegment(bytes);
        QVERIFY(payload);
        QCOMPARE(payload->value("who").toString(), QStringLiteral("us"));

        // Malformed UTF-8 inside strings is replaced, not refused.
        const auto mangled = OrvantaAnnotations::_parseSegment(
            withSegments(_jpeg, {app15Segment("{\"marks\":[],\"who\":\"u\xC3s\"}")}));
        QVERIFY(mangled);
        // The lone lead byte 0xC3 before "s" is invalid UTF-8 and becomes one U+FFFD replacement
        // character.
        QCOMPARE(mangled->value("who").toString(), QStringLiteral("u\uFFFDs"));
    }

    void importsEmbeddedMarksAndKeepsEarlierOnes()
    {
        const QString photo = write("photo.jpg", withSegments(_jpeg, {app15Segment(twoMarks)}));
        // `ignoreMessage` also makes the test fail if this exact line is never logged.
        QTest::ignoreMessage(QtDebugMsg, "orvanta: imported 2 annotation(s) for 1.2.9");
        QCOMPARE(import(photo), 2);
        const auto stored = syncWait(_store->loadAnnotations("1.2.9"));
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.at(0).tool, AnnotationTool::line);
        QCOMPARE(stored.at(0).points, (QList<QPointF>{{0, 0}, {200, 100}}));
        QCOMPARE(stored.at(0).colorValue, 0xFF0000FFu);
        // Layer width 200 over a seen width of 200 is scale 1, so stroke 3 stays 3.
        QCOMPARE(stored.at(0).strokeWidth, 3.0);  // layer 200 over a seen width of 200
        QCOMPARE(stored.at(1).text, std::optional<QString>("hello"));
        QCOMPARE(stored.at(1).studyInstanceUid, std::optional<QString>("1.2"));

        // Uploaded again: what is stored stays.
        const QString other = write("other.jpg", withSegments(_jpeg, {app15Segment(R"({"marks":[
            {"tool":"freehand","points":[[0,0],[1,0],[1,1]]}]})")}));
        QTest::ignoreMessage(QtDebugMsg, "orvanta: 1.2.9 already has annotations; keeping them");
        QCOMPARE(import(other), 0);
        // The second import must leave every stored field as it was, not just the count.
        QCOMPARE(syncWait(_store->loadAnnotations("1.2.9")), stored);

        // With an empty instance UID nothing is imported; the store is unchanged because the first
        // import under "1.2.9" has already run.
        QCOMPARE(import(photo, QString()), 0);
    }

    void marksArePlacedInTheSeenSize()
    {
        // Stored 200 x 100 but turned a quarter: seen 100 x 200.
        const QString photo = write("turned.jpg", withSegments(_jpeg, {exifSegment(tiffWithOrientation(6, false)),
                                                                     app15Segment(twoMarks)}));
        QTest::ignoreMessage(QtDebugMsg, "orvanta: imported 2 annotation(s) for 1.2.9");
        QCOMPARE(import(photo), 2);
        const auto stored = syncWait(_store->loadAnnotations("1.2.9"));
        // The end point (1, 1) of the line lands at (100, 200), the seen corner, not the stored
        // one.
        QCOMPARE(stored.at(0).points, (QList<QPointF>{{0, 0}, {100, 200}}));
        QCOMPARE(stored.at(0).strokeWidth, 1.5);  // 3 at a scale of 100 / 200
    }

    void sidecarWinsOverTheEmbeddedPayload()
    {
        const QString photo = write("photo.jpg", withSegments(_jpeg, {app15Segment(twoMarks)}));
        // This sidecar holds one ruler while the embedded payload holds two marks; an import count
        // of 1 proves the sidecar was used.
        write("photo.jpg.orvanta.json", R"({"marks":[{"tool":"ruler","points":[[0,0],[0.5,0.5]]}]})");
        QTest::ignoreMessage(QtDebugMsg, "orvanta: imported 1 annotation(s) for 1.2.9");
        QCOMPARE(import(photo), 1);
        QCOMPARE(syncWait(_store->loadAnnotations("1.2.9")).first().tool, AnnotationTool::ruler);
    }

    void sidecarWithoutMarksFallsBackSilently()
    {
        const QString photo = write("photo.jpg", withSegments(_jpeg, {app15Segment(twoMarks)}));
        // The sidecar parses but its "marks" is not an array, so the embedded payload is used
        // instead.
        write("photo.jpg.orvanta.json", R"({"version":2,"marks":"none"})");
        std::optional<QJsonObject> payload;
        {
            LineCollector lines;
            payload = OrvantaAnnotations::_readPayload(photo);
            // Checked while the collector is still installed: the fallback must log nothing at
            // all.
            QCOMPARE(g_lines, QStringList());
        }
        QVERIFY(payload);
        // Two marks means the embedded `twoMarks` payload was returned.
        QCOMPARE(payload->value("marks").toArray().size(), 2);
    }

    void unreadableSidecarIsLoggedAndFallsBack()
    {
        const QString photo = write("photo.jpg", withSegments(_jpeg, {app15Segment(twoMarks)}));
        write("photo.jpg.orvanta.json", "{\"marks\": [");
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(
            "^orvanta: unreadable sidecar for " + QRegularExpression::escape(photo) + ": .+"));
        const auto payload = OrvantaAnnotations::_readPayload(photo);
        QVERIFY(payload);
        QCOMPARE(payload->value("marks").toArray().size(), 2);
    }

    void segmentsBeyondTheFirst64KiBAreNotRead_data()
    {
        QTest::addColumn<QList<QByteArray>>("segments");
        const QByteArray ours = app15Segment(twoMarks);
        // `filler()` with its defaults pushes the tagged segment past the part of the file that is
        // read.
        QTest::newRow("begins after") << QList<QByteArray>{filler(), ours};
        // Ends just past the 65,536 bytes read.
        QTest::newRow("ends beyond") << QList<QByteArray>{filler(0xE2, 65536 - 2 - 4 - ours.size() + 1), ours};
    }
    void segmentsBeyondTheFirst64KiBAreNotRead()
    {
        QFETCH(QList<QByteArray>, segments);
        const QByteArray bytes = withSegments(_jpeg, segments);
        // Scanning the whole buffer finds the payload, so a miss from the file can only come from
        // the read limit.
        QVERIFY(OrvantaAnnotations::_parseSegment(bytes));  // the scan would find it in the whole file
        const QString photo = write("far.jpg", bytes);
        QCOMPARE(OrvantaAnnotations::_readEmbedded(photo), std::optional<QJsonObject>());
        QCOMPARE(import(photo), 0);

        // One byte earlier, it is read.
        if (QTest::currentDataTag() == QLatin1String("ends beyond")) {
            // The same layout without the extra byte ends inside the first 65,536 bytes and must
            // be found.
            const QString near = write("near.jpg", withSegments(_jpeg, {filler(0xE2, 65536 - 2 - 4 - app15Segment(twoMarks).size()), app15Segment(twoMarks)}));
            QVERIFY(OrvantaAnnotations::_readEmbedded(near));
        }
    }

    void nothingStopsAnUpload()
    {
        // No picture at all.
        const QString missing = _dir->filePath("missing.jpg");
        // Every failure here returns 0 and logs, and none of them may throw or leave the import
        // hanging.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^orvanta: could not read .+"));
        QCOMPARE(import(missing), 0);

        // Marks, but a picture that cannot be measured.
        const QString broken = write("broken.jpg", QByteArray("\xFF\xD8", 2) + app15Segment(twoMarks) + "garbage");
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^could not measure the picture: .*"));
        QCOMPARE(import(broken), 0);

        // The store fails.
        const QString photo = write("photo.jpg", withSegments(_jpeg, {app15Segment(twoMarks)}));
        // A plain file sits where the store needs a folder, so the store's database cannot be
        // created and the save fails.
        write("blocked", "a file where the database folder should be");
        AnnotationStorageService failing(_dir->filePath("blocked/db"));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^orvanta: could not import annotations: .+"));
        // No study UID is given here, which the import accepts.
        QCOMPARE(syncWait(OrvantaAnnotations::importFor(photo, "1.2.9", std::nullopt, &failing)), 0);
    }
};

// Builds a main with a core application only, since these tests show no windows.
QTEST_GUILESS_MAIN(TestOrvantaAnnotations)
#include "tst_orvanta_annotations.moc"
