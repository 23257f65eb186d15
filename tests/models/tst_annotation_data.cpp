/*
 * Tests AnnotationData's conversion to an ordered database row with toMap and back with fromMap,
 * plus time parsing, the tool index table, colour channels and the MPR key. rowOf turns a row into
 * a name-keyed map with an id added, as a stored row would have, and sample gives one fully set
 * annotation. Broken rows make fromMap raise AnnotationFormatError, and toMap raises the same
 * error for values that loading would refuse.
 */
#include "models/annotation_data.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <ctime>
#include <limits>

namespace {
// toMap gives (column, value) pairs in order; the map drops that order, which fromMap does not
// need because it reads by column name.
QVariantMap rowOf(const AnnotationData &a)
{
    QVariantMap map;
    for (const auto &[column, value] : a.toMap()) map.insert(column, value);
    map.insert(QStringLiteral("id"), qint64(1));
    return map;
}

// The colour has its top bit set to test unsigned storage, one x is negative, the time has
// milliseconds, and both MPR fields are empty.
AnnotationData sample()
{
    return AnnotationData{
        .sopInstanceUid = QStringLiteral("1.2.840.1"),
        .studyInstanceUid = QStringLiteral("1.2.840"),
        .tool = AnnotationTool::text,
        .colorValue = 0xFFFF3B30u,
        .strokeWidth = 2.5,
        .points = {QPointF(1.25, 2), QPointF(-3, 4.5)},
        .text = QStringLiteral("note"),
        .fontSize = 20,
        .createdAt = QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9, 120)),
        .mprPlane = std::nullopt,
        .mprSliceIndex = std::nullopt,
    };
}
}  // namespace

// Lets AnnotationData be a column type in QTest data rows.
Q_DECLARE_METATYPE(AnnotationData)

class TestAnnotationData : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void toolsKeepTheirStoredPositions()
    {
        const QStringList names{"freehand", "line",  "arrow", "rectangle",     "circle",
                                "text",     "ruler", "angle", "measureCircle", "select"};
        // A tool's index is its stored number, so each name must stay at its position; -1 and 10
        // fall outside the ten tools and give none.
        for (int i = 0; i < names.size(); ++i) {
            const auto tool = annotationToolAt(i);
            QVERIFY(tool);
            QCOMPARE(annotationToolText(*tool), QStringLiteral("AnnotationTool.") + names.at(i));
        }
        QVERIFY(!annotationToolAt(-1));
        QVERIFY(!annotationToolAt(10));
    }

    void rowMapHasItsColumnsInOrder()
    {
        const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
        const AnnotationRow row = sample().toMap();
        QStringList columns;
        for (const auto &entry : row) columns.append(entry.first);
        QCOMPARE(columns, (QStringList{"sop_instance_uid", "study_instance_uid", "tool", "color_value",
                                       "stroke_width", "points_json", "text", "font_size", "mpr_plane",
                                       "mpr_slice_index", "created_at", "updated_at"}));
        // The tool column holds 5 because sample uses the text tool, sixth in the list above.
        QCOMPARE(row.at(2).second, QVariant(qint64(5)));
        // The unsigned ARGB value, not a negative 32-bit one.
        QCOMPARE(row.at(3).second, QVariant(qint64(0xFFFF3B30u)));
        // The creation time is written as local ISO text with milliseconds and no zone.
        QCOMPARE(row.at(10).second.toString(), QStringLiteral("2025-03-07T14:05:09.120"));
        QVERIFY(row.at(8).second.isNull());
        QVERIFY(row.at(9).second.isNull());

        const QJsonArray points = QJsonDocument::fromJson(row.at(5).second.toString().toUtf8()).array();
        QCOMPARE(points.size(), 2);
        QCOMPARE(points.at(0).toObject().value("x").toDouble(), 1.25);
        QCOMPARE(points.at(1).toObject().value("y").toDouble(), 4.5);

        // updated_at is set to the current time by toMap rather than taken from the annotation, so
        // it is no earlier than before, which was taken one millisecond back.
        const auto updated = parseAnnotationTime(row.at(11).second.toString());
        QVERIFY(updated);
        QVERIFY(*updated >= before);
    }

    void rowMapReadsBack()
    {
        AnnotationData mpr = sample();
        mpr.studyInstanceUid.reset();
        mpr.text.reset();
        mpr.mprPlane = 2;
        mpr.mprSliceIndex = 17;
        // Both the fully set sample and one with empty UID and text and set MPR fields must read
        // back equal.
        for (const AnnotationData &a : {sample(), mpr}) QCOMPARE(AnnotationData::fromMap(rowOf(a)), a);
    }

    void nullFontSizeReadsAsSixteen()
    {
        QVariantMap row = rowOf(sample());
        row.insert(QStringLiteral("font_size"), QVariant());
        QCOMPARE(AnnotationData::fromMap(row).fontSize, 16.0);
    }

    // Each row breaks one column of an otherwise valid row, so the error can come only from that
    // column.
    void brokenRowsFailToLoad_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("tool above 9") << "tool" << QVariant(qint64(10));
        QTest::newRow("negative tool") << "tool" << QVariant(qint64(-1));
        QTest::newRow("tool as text") << "tool" << QVariant(QStringLiteral("1"));
        QTest::newRow("points not json") << "points_json" << QVariant(QStringLiteral("[{\"x\":1,"));
        QTest::newRow("points not an array") << "points_json" << QVariant(QStringLiteral("{}"));
        QTest::newRow("point without y") << "points_json" << QVariant(QStringLiteral("[{\"x\":1}]"));
        QTest::newRow("created_at not a time") << "created_at" << QVariant(QStringLiteral("yesterday"));
        QTest::newRow("updated_at not a time") << "updated_at" << QVariant(QStringLiteral("2025-13-01T00:00:00"));
        QTest::newRow("created_at null") << "created_at" << QVariant();
    }
    void brokenRowsFailToLoad()
    {
        QFETCH(QString, column);
        QFETCH(QVariant, value);
        QVariantMap row = rowOf(sample());
        row.insert(column, value);
        QVERIFY_THROWS_EXCEPTION(AnnotationFormatError, AnnotationData::fromMap(row));
    }

    void timesParse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        const QDate d(2025, 3, 7);
        QTest::newRow("milliseconds") << "2025-03-07T14:05:09.120" << QDateTime(d, QTime(14, 5, 9, 120));
        // Digits past milliseconds are cut: ".120456" reads as 120 ms, ".5" as 500 ms, and a
        // trailing Z is UTC, turned into local time.
        QTest::newRow("microseconds") << "2025-03-07T14:05:09.120456" << QDateTime(d, QTime(14, 5, 9, 120));
        QTest::newRow("no fraction") << "2025-03-07T14:05:09" << QDateTime(d, QTime(14, 5, 9));
        QTest::newRow("space separator") << "2025-03-07 14:05:09.5" << QDateTime(d, QTime(14, 5, 9, 500));
        QTest::newRow("utc") << "2025-03-07T14:05:09.000Z"
                             << QDateTime(d, QTime(14, 5, 9), Qt::UTC).toLocalTime();
    }
    void timesParse()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const auto parsed = parseAnnotationTime(text);
        QVERIFY(parsed);
        QCOMPARE(*parsed, expected);
    }

    void badTimesDoNotParse()
    {
        // Rejected in turn: empty text, hour 25, February 30, a day-first date, and junk after the
        // fraction.
        for (const char *text : {"", "2025-03-07T25:00:00", "2025-02-30", "07.03.2025", "2025-03-07T14:05:09.1x"})
            QVERIFY2(!parseAnnotationTime(QLatin1String(text)), text);
    }

    void valuesItsLoadRefusesAreNotWritten_data()
    {
        QTest::addColumn<AnnotationData>("annotation");
        // Non-finite numbers and a missing creation time are refused when writing, not only when
        // loading.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        AnnotationData a = sample();
        a.points = {QPointF(1, 2), QPointF(nan, 4)};
        QTest::newRow("x not a number") << a;
        a = sample();
        a.points = {QPointF(1, inf)};
        QTest::newRow("y infinite") << a;
        a = sample();
        a.createdAt = QDateTime();
        QTest::newRow("no creation time") << a;
        a = sample();
        a.strokeWidth = nan;
        QTest::newRow("stroke width not a number") << a;
        a = sample();
        a.fontSize = inf;
        QTest::newRow("font size infinite") << a;
    }
    void valuesItsLoadRefusesAreNotWritten()
    {
        QFETCH(AnnotationData, annotation);
        QVERIFY_THROWS_EXCEPTION(AnnotationFormatError, annotation.toMap());
    }

    // 2025-03-30 02:30 does not exist in Berlin: the clocks go from 02:00 to 03:00.
    void localTimeInADaylightSavingGapDoesNotParse()
    {
        // The zone is switched for the two parses and put back before any check, so a failing
        // QVERIFY cannot leave the process in the other zone; tzset makes the C library read TZ
        // again.
        const QByteArray zone = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        tzset();
        const auto gap = parseAnnotationTime(QStringLiteral("2025-03-30T02:30:00"));
        const auto before = parseAnnotationTime(QStringLiteral("2025-03-30T01:30:00"));
        if (zone.isNull()) qunsetenv("TZ"); else qputenv("TZ", zone);
        tzset();
        QVERIFY(!gap);
        QVERIFY(before && before->isValid());
    }

    void colorChannelsAndMprKey()
    {
        AnnotationData a = sample();
        // Read as ARGB bytes: 0x80 gives alpha 128/255, 0xFF gives red 1.0, 0x00 gives green 0 and
        // 0x33 gives blue 0x33/255.
        a.colorValue = 0x80FF0033u;
        const AnnotationColor c = a.color();
        QCOMPARE(c.alpha, 128 / 255.0);
        QCOMPARE(c.red, 1.0);
        QCOMPARE(c.green, 0.0);
        QCOMPARE(c.blue, 0x33 / 255.0);
        // The key is "mpr:" followed by the UID, plane and slice, joined by colons.
        QCOMPARE(AnnotationData::mprKey(QStringLiteral("1.2.3"), 0, 41), QStringLiteral("mpr:1.2.3:0:41"));
        // A UID from outside that holds "%" stays as it is.
        QCOMPARE(AnnotationData::mprKey(QStringLiteral("1.2%3.4%2"), 2, 7), QStringLiteral("mpr:1.2%3.4%2:2:7"));
    }
};

QTEST_GUILESS_MAIN(TestAnnotationData)
#include "tst_annotation_data.moc"
