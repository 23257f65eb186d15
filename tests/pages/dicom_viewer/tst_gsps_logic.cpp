// The presentation-state rules without a screen: reading annotation items,
// colours and DICOM date-times, the choice among several presentation
// states of an image, the shown set, the banner's texts and the JSON
// written for createGsps.

#include "pages/dicom_viewer/persistence/gsps_logic.h"
#include "support/log_capture.h"

#include <QJsonDocument>
#include <QtTest>

using namespace GspsLogic;

// Registers AnnotationTool as a metatype so it can serve as a QTest column type and be read back
// with QFETCH.
Q_DECLARE_METATYPE(AnnotationTool)

namespace {
QJsonArray items(const char *json)
{
    // QJsonDocument::array() gives an empty array when the text is not a JSON array, so a
    // malformed literal reads as no items rather than failing.
    return QJsonDocument::fromJson(QByteArray(json)).array();
}

// A presentation state's JSON for the scan.
QString state(const QString &ref, const QString &date, const QString &time, int marks)
{
    QJsonArray annotations;
    // Each mark becomes a tool-1 item with two points, (i,0) and (i,5). Its mark count is
    // therefore the path count that GspsScan::paths() reports when this state is chosen.
    for (int i = 0; i < marks; ++i)
        annotations.append(QJsonObject{{QStringLiteral("tool"), 1},
                                       {QStringLiteral("points"), QJsonArray{QJsonArray{i, 0}, QJsonArray{i, 5}}}});
    QJsonObject o{{QStringLiteral("referencedSOPInstanceUID"), ref}, {QStringLiteral("annotations"), annotations}};
    // Only a null QString omits the key; an empty but non-null string still writes it. This lets a
    // row leave out the creation time altogether.
    if (!date.isNull()) o.insert(QStringLiteral("creationDate"), date);
    if (!time.isNull()) o.insert(QStringLiteral("creationTime"), time);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}
}  // namespace

class TestGspsLogic : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void conversion_data();
    void conversion();
    void conversion_keepsValues();
    void conversion_wrongKinds_throw();
    void colour_data();
    void colour();
    void dateTime_data();
    void dateTime();
    void scan_newestWins_data();
    void scan_newestWins();
    void scan_skipsOtherImagesAndMalformed();
    void decision_data();
    void decision();
    void banner();
    void annotationsJson_keysInOrder();
    void answerCache();
};

void TestGspsLogic::conversion_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("count");  // marks made
    QTest::addColumn<AnnotationTool>("tool");
    QTest::addColumn<int>("points");
    using T = AnnotationTool;
    // A tool number in range decides the kind. Otherwise the kind is inferred from the item's type
    // and its point count. Five points whose last equals the first count as closed and make a
    // rectangle that keeps points 0 and 2, here (1,1) and (9,7). Five open points or four points
    // make freehand, two make a line, and three make an angle. Tools 10 and 2.5 fall back to
    // inference. Items with fewer than two points are skipped, and TEXT needs an anchor of two
    // numbers.
    QTest::newRow("tool 7, three points: angle") << "[{\"tool\":7,\"points\":[[0,0],[1,1],[2,0]]}]" << 1 << T::angle << 3;
    QTest::newRow("no tool, 5 closed: rectangle of points 0 and 2")
        << "[{\"points\":[[1,1],[9,1],[9,7],[1,7],[1,1]]}]" << 1 << T::rectangle << 2;
    QTest::newRow("no tool, 5 open: freehand") << "[{\"points\":[[1,1],[9,1],[9,7],[1,7],[2,1]]}]" << 1 << T::freehand << 5;
    QTest::newRow("no tool, 2: line") << "[{\"points\":[[1,1],[9,1]]}]" << 1 << T::line << 2;
    QTest::newRow("no tool, 3: angle") << "[{\"type\":\"POLYLINE\",\"points\":[[1,1],[9,1],[4,4]]}]" << 1 << T::angle << 3;
    QTest::newRow("no tool, 4: freehand") << "[{\"points\":[[1,1],[9,1],[4,4],[5,5]]}]" << 1 << T::freehand << 4;
    QTest::newRow("CIRCLE without tool") << "[{\"type\":\"CIRCLE\",\"points\":[[1,1],[9,1],[4,4]]}]" << 1 << T::circle << 3;
    QTest::newRow("tool wins over CIRCLE") << "[{\"type\":\"CIRCLE\",\"tool\":8,\"points\":[[1,1],[9,1]]}]" << 1
                                           << T::measureCircle << 2;
    QTest::newRow("tool 3 with 5 points keeps 0 and 2")
        << "[{\"tool\":3,\"points\":[[1,1],[9,1],[9,7],[1,7],[1,1]]}]" << 1 << T::rectangle << 2;
    QTest::newRow("tool 10 out of range: inferred") << "[{\"tool\":10,\"points\":[[1,1],[9,1]]}]" << 1 << T::line << 2;
    QTest::newRow("tool 2.5: inferred") << "[{\"tool\":2.5,\"points\":[[1,1],[9,1],[3,3]]}]" << 1 << T::angle << 3;
    QTest::newRow("one point: skipped") << "[{\"tool\":1,\"points\":[[1,1]]}]" << 0 << T::line << 0;
    QTest::newRow("no points: skipped") << "[{\"tool\":1}]" << 0 << T::line << 0;
    QTest::newRow("TEXT anchor of one number: skipped") << "[{\"type\":\"TEXT\",\"text\":\"a\",\"anchor\":[3]}]" << 0
                                                        << T::text << 0;
    QTest::newRow("TEXT without anchor: skipped") << "[{\"type\":\"TEXT\",\"text\":\"a\",\"points\":[[1,1],[2,2]]}]" << 0
                                                  << T::text << 0;
    QTest::newRow("TEXT with anchor") << "[{\"type\":\"TEXT\",\"text\":\"a\",\"anchor\":[3,4]}]" << 1 << T::text << 1;
}

void TestGspsLogic::conversion()
{
    QFETCH(QString, json);
    QFETCH(int, count);
    QFETCH(AnnotationTool, tool);
    QFETCH(int, points);
    // The text is round-tripped through UTF-8 because items takes a C string.
    const DrawnPathList paths = gspsAnnotationsToDrawnPaths(items(json.toUtf8().constData()));
    QCOMPARE(paths.size(), count);
    // A skipped item leaves nothing to inspect, so the tool and point columns of those rows are
    // not read.
    if (!count) return;
    QCOMPARE(paths.first()->tool, tool);
    QCOMPARE(paths.first()->points.size(), points);
}

void TestGspsLogic::conversion_keepsValues()
{
    // The first item is a TEXT whose anchor becomes its single point and whose colour, stroke and
    // font size are kept. The second is a tool-3 rectangle with four points. The third is a TEXT
    // with no text key at all.
    const DrawnPathList paths = gspsAnnotationsToDrawnPaths(
        items("[{\"type\":\"TEXT\",\"text\":\"Lesion\",\"anchor\":[12.5,40],\"color\":\"#ff2196f3\",\"strokeWidth\":4,"
              "\"fontSize\":22},"
              "{\"tool\":3,\"points\":[[1,2],[9,7],[9,2],[1,7]],\"fontSize\":30},"
              "{\"type\":\"TEXT\",\"anchor\":[1,1]}]"));
    QCOMPARE(paths.size(), 3);
    const DrawnPath &text = *paths[0];
    QCOMPARE(text.text, std::optional<QString>(QStringLiteral("Lesion")));
    QCOMPARE(text.points, (QList<QPointF>{QPointF(12.5, 40)}));
    QCOMPARE(text.color, 0xFF2196F3u);
    QCOMPARE(text.strokeWidth, 4.0);
    QCOMPARE(text.fontSize, 22.0);
    // A shape always gets 16, whatever its item says; missing stroke is 2, missing colour yellow.
    const DrawnPath &rect = *paths[1];
    // Points 0 and 2 of the four, (1,2) and (9,2), are kept even though they are not opposite
    // corners. Selection is by position, not by geometry.
    QCOMPARE(rect.points, (QList<QPointF>{QPointF(1, 2), QPointF(9, 2)}));
    QCOMPARE(rect.fontSize, 16.0);
    QCOMPARE(rect.strokeWidth, 2.0);
    QCOMPARE(rect.color, fallbackColor);
    QVERIFY(!rect.text);
    // A TEXT item with no text key gets an empty string, not an empty optional, and the default
    // font size of 16.
    QCOMPARE(paths[2]->text, std::optional<QString>(QString()));
    QCOMPARE(paths[2]->fontSize, 16.0);
}

void TestGspsLogic::conversion_wrongKinds_throw()
{
    // Each literal has one value of the wrong JSON kind. The cases are: an item that is not an
    // object, points that are not a list, a coordinate that is not a number, a point that is not a
    // pair, stroke and colour of the wrong kind, numeric text, and a numeric type. Each must throw
    // GspsFormatError rather than be skipped.
    for (const char *json : {"[3]", "[{\"points\":\"x\"}]", "[{\"points\":[[1,\"a\"],[2,2]]}]", "[{\"points\":[1,2]}]",
                             "[{\"strokeWidth\":\"2\",\"points\":[[1,1],[2,2]]}]", "[{\"color\":255,\"points\":[[1,1],[2,2]]}]",
                             "[{\"type\":\"TEXT\",\"text\":5,\"anchor\":[1,1]}]", "[{\"type\":7}]"}) {
        bool threw = false;
        try {
            gspsAnnotationsToDrawnPaths(items(json));
        } catch (const GspsFormatError &) {
            threw = true;
        }
        // QVERIFY2 names the offending literal when a case does not throw.
        QVERIFY2(threw, json);
    }
}

void TestGspsLogic::colour_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("argb");
    // Eight hex digits are read as ARGB, with or without the leading #. Six digits get an opaque
    // alpha, so 00FF00 becomes 0xFF00FF00. Text that does not parse as hexadecimal, including a
    // sign, an empty string or a lone #, gives fallbackColor.
    QTest::newRow("#80FF0000: red at about half") << "#80FF0000" << 0x80FF0000u;
    QTest::newRow("00FF00 without #: opaque green") << "00FF00" << 0xFF00FF00u;
    QTest::newRow("#00ff00 lower case") << "#00ff00" << 0xFF00FF00u;
    QTest::newRow("written form") << "#fff44336" << 0xFFF44336u;
    QTest::newRow("not hexadecimal: yellow") << "#GGHHII" << fallbackColor;
    QTest::newRow("words: yellow") << "red" << fallbackColor;
    QTest::newRow("empty: yellow") << "" << fallbackColor;
    QTest::newRow("only #: yellow") << "#" << fallbackColor;
    QTest::newRow("sign: yellow") << "-1" << fallbackColor;
    // #ff keeps its value 0xFF with a zero alpha; it is not given an opaque alpha.
    QTest::newRow("short number: its low bits") << "#ff" << 0x000000FFu;
}

void TestGspsLogic::colour()
{
    QFETCH(QString, text);
    QFETCH(quint32, argb);
    QCOMPARE(parseGspsColor(text), argb);
    // The QJsonValue overload must agree with the QString one, and a null QJsonValue gives
    // fallbackColor.
    QCOMPARE(parseGspsColor(QJsonValue(text)), argb);
    QCOMPARE(parseGspsColor(QJsonValue()), fallbackColor);
}

void TestGspsLogic::dateTime_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QDateTime>("expected");  // invalid: none
    // Expected values are in local time, since parseDicomDateTime is compared against local
    // QDateTimes.
    const auto at = [](int y, int mo, int d, int h, int mi, int s) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
    };
    QTest::newRow("date and time") << "20240102" << "080000" << at(2024, 1, 2, 8, 0, 0);
    // The time is read as hhmmss. Anything after the dot is dropped, a four-character time gives
    // midnight rather than 12:00, and an empty time also gives midnight.
    QTest::newRow("fraction ignored") << "20240101" << "120000.123456" << at(2024, 1, 1, 12, 0, 0);
    QTest::newRow("short time: midnight") << "20240101" << "1200" << at(2024, 1, 1, 0, 0, 0);
    QTest::newRow("no time: midnight") << "20240101" << "" << at(2024, 1, 1, 0, 0, 0);
    // The date must be exactly eight digits and name a real day. A letter anywhere in the date or
    // the time makes the whole result empty.
    QTest::newRow("4-character date: none") << "2024" << "120000" << QDateTime();
    QTest::newRow("7 characters: none") << "2024010" << "120000" << QDateTime();
    QTest::newRow("letter in date: none") << "2024010x" << "120000" << QDateTime();
    QTest::newRow("letter in time: none") << "20240101" << "1200ab" << QDateTime();
    QTest::newRow("no such day: none") << "20240230" << "000000" << QDateTime();
}

void TestGspsLogic::dateTime()
{
    QFETCH(QString, date);
    QFETCH(QString, time);
    QFETCH(QDateTime, expected);
    const std::optional<QDateTime> got = parseDicomDateTime(date, time);
    if (!expected.isValid()) {
        QVERIFY(!got);
        return;
    }
    QVERIFY(got);
    QCOMPARE(*got, expected);
}

void TestGspsLogic::scan_newestWins_data()
{
    // Each entry: date, time, marks; the expected marks of the choice.
    QTest::addColumn<QStringList>("dates");
    QTest::addColumn<QList<int>>("marks");
    QTest::addColumn<int>("chosen");
    // The state with the newest creation time wins. On equal times the later addition wins, so a
    // tie replaces the earlier choice. A state whose date does not parse, like 2024, still
    // replaces an earlier dated one. A dated state added after an undated one replaces it, even
    // when it is older, as in row five where 1 mark wins.
    QTest::newRow("1 Jan then 2 Jan") << QStringList{"20240101120000", "20240102080000"} << QList<int>{1, 2} << 2;
    QTest::newRow("2 Jan then 1 Jan") << QStringList{"20240102080000", "20240101120000"} << QList<int>{2, 1} << 2;
    QTest::newRow("equal: the later in the listing") << QStringList{"20240101120000", "20240101120000"}
                                                    << QList<int>{1, 3} << 3;
    QTest::newRow("4-character date replaces the earlier") << QStringList{"20240102080000", "2024"}
                                                          << QList<int>{2, 4} << 4;
    QTest::newRow("dated after an undated replaces it") << QStringList{"2024", "20200101000000"} << QList<int>{4, 1} << 1;
}

void TestGspsLogic::scan_newestWins()
{
    QFETCH(QStringList, dates);
    QFETCH(QList<int>, marks);
    QFETCH(int, chosen);
    // The scan is made with the wanted referenced SOP instance UID. Each add offers one state's
    // JSON text, and paths() gives the paths of the chosen one.
    GspsScan scan(QStringLiteral("1.2.3"));
    for (qsizetype i = 0; i < dates.size(); ++i)
        scan.add(state(QStringLiteral("1.2.3"), dates[i].left(8), dates[i].mid(8), marks[i]));
    QCOMPARE(scan.paths().size(), chosen);
}

void TestGspsLogic::scan_skipsOtherImagesAndMalformed()
{
    // LogCapture collects log lines during this slot so that contains can check the scan's
    // reasoning.
    LogCapture log;
    GspsScan scan(QStringLiteral("1.2.3"));
    scan.add(state(QStringLiteral("1.2.3"), QStringLiteral("20240101"), QStringLiteral("120000"), 2));
    // Newer than the first state, but it refers to 9.9, so it is never chosen.
    scan.add(state(QStringLiteral("9.9"), QStringLiteral("20250101"), QStringLiteral("120000"), 5));
    // Malformed texts are logged and skipped rather than thrown, so one bad state does not end the
    // scan.
    scan.add(QStringLiteral("[1,2]"));
    scan.add(QStringLiteral("{\"referencedSOPInstanceUID\":\"1.2.3\",\"annotations\":\"many\"}"));
    scan.add(QStringLiteral("{\"referencedSOPInstanceUID\":\"1.2.3\",\"annotations\":[{\"points\":[[1,\"x\"],[2,2]]}]}"));
    scan.add(QStringLiteral("{\"referencedSOPInstanceUID\":7}"));
    // Older than the 2024-01-01 state, so the choice stays at 2 marks. createdAt then reports the
    // chosen state's time.
    scan.add(state(QStringLiteral("1.2.3"), QStringLiteral("20231231"), QStringLiteral("235959"), 3));
    QCOMPARE(scan.paths().size(), 2);
    QCOMPARE(scan.createdAt(), std::optional<QDateTime>(QDateTime(QDate(2024, 1, 1), QTime(12, 0), Qt::LocalTime)));
    QVERIFY(log.contains(QStringLiteral("[GSPS-scan]   GSPS refs SOP=1.2.3, want=1.2.3, match=true")));
    QVERIFY(log.contains(QStringLiteral("[GSPS-scan]   GSPS refs SOP=9.9, want=1.2.3, match=false")));
    // bestSoFar is null because this is the first matching state.
    QVERIFY(log.contains(QStringLiteral("[GSPS-scan]   gspsTime=2024-01-01 12:00:00.000, bestSoFar=null")));
    QVERIFY(log.contains(QStringLiteral("[GSPS-scan]   found 2 annotations (using this one)")));
    QVERIFY(log.contains(QStringLiteral("[GSPS-scan]   skipping malformed GSPS: not a JSON object")));
    QVERIFY(log.contains(QStringLiteral("[GSPS-scan]   skipping malformed GSPS: annotations is not a list")));
    QVERIFY(log.contains(QStringLiteral("[GSPS-scan]   skipping malformed GSPS: referencedSOPInstanceUID is not a text")));
    QVERIFY(log.contains(QStringLiteral("[GSPS-scan]   skipping older GSPS")));
}

void TestGspsLogic::decision_data()
{
    QTest::addColumn<int>("local");
    QTest::addColumn<int>("gsps");
    QTest::addColumn<QString>("shown");  // empty: nothing
    // When both sources have marks the PACS state is shown. When neither has marks, decideSource
    // returns an empty optional, which value_or turns into the empty string.
    QTest::newRow("both: PACS") << 2 << 1 << "gsps";
    QTest::newRow("only local") << 2 << 0 << "local";
    QTest::newRow("only PACS") << 0 << 3 << "gsps";
    QTest::newRow("neither") << 0 << 0 << "";
}

void TestGspsLogic::decision()
{
    QFETCH(int, local);
    QFETCH(int, gsps);
    QFETCH(QString, shown);
    QCOMPARE(decideSource(local, gsps).value_or(QString()), shown);
}

void TestGspsLogic::banner()
{
    const QDateTime t(QDate(2024, 1, 2), QTime(8, 5, 9), Qt::LocalTime);
    const BannerTexts pacs = bannerTexts(QStringLiteral("gsps"), t);
    // The time is shown to the minute, so 08:05:09 prints as 08:05.
    QCOMPARE(pacs.label, QStringLiteral("PACS annotations (2024-01-02 08:05)"));
    QCOMPARE(pacs.switchText, QStringLiteral("Show Local"));
    QCOMPARE(pacs.menuText, QStringLiteral("Replace local with PACS"));
    QCOMPARE(pacs.menuValue, QStringLiteral("overwrite_local"));
    QCOMPARE(pacs.color, 0xFF03A9F4u);
    // For the local source no time is passed and the label carries none. Each source offers a
    // switch to the other and a menu entry that overwrites the other.
    const BannerTexts local = bannerTexts(QStringLiteral("local"), std::nullopt);
    QCOMPARE(local.label, QStringLiteral("Local annotations"));
    QCOMPARE(local.switchText, QStringLiteral("Show PACS"));
    QCOMPARE(local.menuText, QStringLiteral("Re-upload to PACS"));
    QCOMPARE(local.menuValue, QStringLiteral("overwrite_gsps"));
    QCOMPARE(local.color, 0xFFFFC107u);
}

void TestGspsLogic::annotationsJson_keysInOrder()
{
    // makeDrawnPath takes the tool, ARGB colour, stroke width and, optionally, text and font size.
    // The freehand path gets neither, so it is written with fontSize 16 and no text key.
    DrawnPathPtr text = makeDrawnPath(AnnotationTool::text, 0xFFF44336, 3, QStringLiteral("a \"b\"\n"), 22);
    text->points = {QPointF(10.5, 20)};
    DrawnPathPtr free = makeDrawnPath(AnnotationTool::freehand, 0x0000FF00, 2.5);
    free->points = {QPointF(1, 2), QPointF(3, 4), QPointF(5, 6.25)};
    // Keys come out in the order tool, color, strokeWidth, fontSize, points, then text when
    // present. Colour is written as lowercase #aarrggbb, keeping a zero alpha. Whole numbers have
    // no fraction, and quotes and newlines in text are escaped.
    QCOMPARE(annotationsJson({text, free}),
             QStringLiteral("[{\"tool\":5,\"color\":\"#fff44336\",\"strokeWidth\":3,\"fontSize\":22,\"points\":[[10.5,20]],"
                            "\"text\":\"a \\\"b\\\"\\n\"},"
                            "{\"tool\":0,\"color\":\"#0000ff00\",\"strokeWidth\":2.5,\"fontSize\":16,"
                            "\"points\":[[1,2],[3,4],[5,6.25]]}]"));
    // An empty list is written as [].
    QCOMPARE(annotationsJson({}), QStringLiteral("[]"));
    // What is written reads back as it was.
    const DrawnPathList back = gspsAnnotationsToDrawnPaths(QJsonDocument::fromJson(annotationsJson({free}).toUtf8()).array());
    QCOMPARE(back.size(), 1);
    QCOMPARE(back.first()->points, free->points);
    QCOMPARE(back.first()->color, free->color);
}

void TestGspsLogic::answerCache()
{
    // The cache is one shared instance, so it is cleared before and after this slot to keep other
    // tests from seeing its entries.
    GspsAnswerCache &cache = GspsAnswerCache::instance();
    cache.clear();
    QVERIFY(!cache.find(QStringLiteral("/a"), 10, 5));
    cache.insert(QStringLiteral("/a"), 10, 5, std::nullopt);
    cache.insert(QStringLiteral("/b"), 20, 5, QStringLiteral("{}"));
    // find returns a nested optional. An empty outer optional means nothing is cached. An inner
    // nullopt means an answer of none was cached, as inserted for /a.
    QCOMPARE(cache.find(QStringLiteral("/a"), 10, 5), std::optional<std::optional<QString>>(std::optional<QString>()));
    QCOMPARE(cache.find(QStringLiteral("/b"), 20, 5), std::optional<std::optional<QString>>(QStringLiteral("{}")));
    // Another size or time is another file.
    QVERIFY(!cache.find(QStringLiteral("/a"), 11, 5));
    QVERIFY(!cache.find(QStringLiteral("/a"), 10, 6));
    // Clearing at the end leaves the shared instance empty for anything that runs after this slot.
    cache.clear();
}

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestGspsLogic)
#include "tst_gsps_logic.moc"
