// The tool vocabulary: the points each tool is drawn from, and the agreement
// between the objects a mark is written as and how those objects read back.

#include "models/annotation_tools.h"

#include <QTest>

#include <cmath>

using T = AnnotationTool;
using Points = QList<QPointF>;

Q_DECLARE_METATYPE(AnnotationTool)
Q_DECLARE_METATYPE(std::optional<QList<QPointF>>)
Q_DECLARE_METATYPE(ToolPartStyle)

class TestAnnotationTools : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void drawnFromPoints_data()
    {
        QTest::addColumn<AnnotationTool>("tool");
        QTest::addColumn<Points>("points");
        QTest::addColumn<std::optional<Points>>("kept");
        const Points four{{0, 0}, {1, 2}, {3, 4}, {5, 6}};
        const Points two{{0, 0}, {5, 6}};
        const Points one{{7, 8}};
        QTest::newRow("freehand keeps all") << T::freehand << four << std::optional(four);
        QTest::newRow("freehand of one") << T::freehand << one << std::optional<Points>();
        QTest::newRow("text keeps its anchor") << T::text << four << std::optional(Points{{0, 0}});
        QTest::newRow("text of one") << T::text << one << std::optional(one);
        QTest::newRow("text of none") << T::text << Points{} << std::optional<Points>();
        QTest::newRow("angle keeps three") << T::angle << four << std::optional(four.mid(0, 3));
        QTest::newRow("angle of two") << T::angle << two << std::optional<Points>();
        for (const T tool : {T::line, T::arrow, T::rectangle, T::circle, T::ruler, T::measureCircle, T::select}) {
            const QByteArray name = annotationToolName(tool).toLatin1();
            QTest::addRow("%s keeps its ends", name.constData()) << tool << four << std::optional(two);
            QTest::addRow("%s of one", name.constData()) << tool << one << std::optional<Points>();
        }
        QTest::newRow("no such tool") << T(annotationToolCount) << four << std::optional<Points>();
    }
    void drawnFromPoints()
    {
        QFETCH(AnnotationTool, tool);
        QFETCH(Points, points);
        QFETCH(std::optional<Points>, kept);
        QCOMPARE(annotationToolPoints(tool, points), kept);
    }

    // Every tool has an entry in its place, draws a mark of the points it
    // needs, and is found again by the camera app's name for it.
    void everyToolHasItsEntry()
    {
        for (int i = 0; i < annotationToolCount; ++i) {
            const AnnotationToolInfo *info = annotationToolInfo(T(i));
            QVERIFY(info);
            QCOMPARE(int(info->tool), i);
            const Points needed = Points{{1, 2}, {30, 9}, {14, 40}}.mid(0, info->neededPoints);
            const QList<ToolPart> parts = annotationToolParts(T(i), needed, {});
            QVERIFY2(!parts.isEmpty(), info->name);
            for (const ToolPart &part : parts) QVERIFY2(!part.points.isEmpty(), info->name);
            if (info->siblingName) QCOMPARE(annotationToolOfSiblingName(QLatin1String(info->siblingName)), T(i));
        }
        QVERIFY(!annotationToolInfo(T(annotationToolCount)));
        QVERIFY(!annotationToolOfSiblingName(QStringLiteral("measureCircle")));
        QVERIFY(annotationToolParts(T(-1), {{0, 0}, {1, 1}}, {}).isEmpty());
    }

    // What a program without our private copy reads of the written outline
    // of a line, a rectangle, an angle and a stroke is the mark itself.
    void writtenOutlinesReadBackAsTheirMarks_data()
    {
        QTest::addColumn<AnnotationTool>("tool");
        QTest::addColumn<Points>("points");
        QTest::newRow("line") << T::line << Points{{1, 2}, {30, 40}};
        QTest::newRow("rectangle") << T::rectangle << Points{{6, 7}, {40, 30}};
        QTest::newRow("rectangle from its lower corner") << T::rectangle << Points{{40, 30}, {6, 7}};
        QTest::newRow("angle") << T::angle << Points{{10, 10}, {20, 30}, {40, 12}};
        QTest::newRow("stroke") << T::freehand << Points{{1, 2}, {3, 4}, {8, 9}, {12, 3}};
    }
    void writtenOutlinesReadBackAsTheirMarks()
    {
        QFETCH(AnnotationTool, tool);
        QFETCH(Points, points);
        const QList<ToolPart> parts = annotationToolParts(tool, points, {});
        QCOMPARE(parts.size(), 1);
        QCOMPARE(parts.first().kind, ToolPart::Kind::polyline);
        const T read = annotationToolOfGraphic(QStringLiteral("POLYLINE"), parts.first().points);
        QCOMPARE(read, tool);
        QCOMPARE(annotationToolPointsOfOutline(read, parts.first().points), points);
    }

    // The arrow is two separate lines; the head's strokes are as long as a
    // third of the shaft at most, and in display units a fixed fraction.
    void anArrowIsItsShaftAndItsHead_data()
    {
        QTest::addColumn<Points>("points");
        QTest::addColumn<ToolPartStyle>("style");
        QTest::addColumn<double>("head");
        QTest::newRow("ten pixels") << Points{{0, 0}, {60, 0}} << ToolPartStyle{2, false} << 10.0;
        QTest::newRow("three strokes") << Points{{0, 0}, {60, 0}} << ToolPartStyle{5, false} << 15.0;
        QTest::newRow("a third of a short shaft") << Points{{0, 0}, {12, 0}} << ToolPartStyle{2, false} << 4.0;
        QTest::newRow("display units") << Points{{0, 0}, {0.5, 0}} << ToolPartStyle{2, true} << 0.03;
    }
    void anArrowIsItsShaftAndItsHead()
    {
        QFETCH(Points, points);
        QFETCH(ToolPartStyle, style);
        QFETCH(double, head);
        const QList<ToolPart> parts = annotationToolParts(T::arrow, points, style);
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[0].points, points);
        QCOMPARE(parts[1].points.size(), 3);
        QCOMPARE(parts[1].points[1], points.last());
        for (const QPointF &end : {parts[1].points[0], parts[1].points[2]}) {
            const QPointF d = end - points.last();
            QVERIFY(qAbs(std::hypot(d.x(), d.y()) - head) < 1e-9);
            QVERIFY(d.x() < 0);  // pointing back along the shaft
        }
        QCOMPARE(annotationToolParts(T::arrow, {points.first(), points.first()}, style).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestAnnotationTools)
#include "tst_annotation_tools.moc"
