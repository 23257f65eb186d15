// The MPR view's rules without a page: scrolling, cross-links, reference
// lines, thumbnails, aspect ratios, keys, the painters' measurements and
// what they draw, and the drawing overlay's pointer rules.

#include "pages/dicom_viewer/mpr/mpr_geometry.h"
#include "pages/dicom_viewer/mpr/mpr_painters.h"
#include "pages/dicom_viewer/mpr/mpr_view.h"

#include <QPainter>
#include <QtTest>

using namespace MprGeometry;

// Registers both structs so they can be QTest data columns.
Q_DECLARE_METATYPE(MprGeometry::Slices)
Q_DECLARE_METATYPE(MprGeometry::Volume)

namespace {
// 10 wide, 20 high, 30 deep.
const Volume box{10, 20, 30, 1, 1, 1};
}  // namespace

// Most slots call MprGeometry's free functions directly. The painter slots draw into QImages and
// read pixels, and the overlay slot drives a shown widget with synthetic mouse events.
class TestMprGeometry : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void scrolling_data();
    void scrolling();
    void crossLinking_data();
    void crossLinking();
    void lineFractions();
    void thumbnails();
    void thumbnails_halvesRoundUp_data();
    void thumbnails_halvesRoundUp();
    void aspect_data();
    void aspect();
    void keys();
    void measurements();
    void crosshair_drawsTheOtherPlanes();
    void annotationPainter_marksAndTaps();
    void overlay_tapsAndPans();
};

void TestMprGeometry::scrolling_data()
{
    QTest::addColumn<double>("accumulator");
    QTest::addColumn<double>("dy");
    QTest::addColumn<qint64>("steps");
    QTest::addColumn<double>("left");
    // The rows imply a step of 8 px: 7 px gives no step, 7 + 2 = 9 gives one step with 1 left
    // over, and 20 gives two steps with 4 left over.
    QTest::newRow("7 px: nothing") << 0.0 << 7.0 << qint64(0) << 7.0;
    QTest::newRow("2 more: one slice") << 7.0 << 2.0 << qint64(1) << 1.0;
    QTest::newRow("20 down: two, 4 left") << 0.0 << 20.0 << qint64(2) << 4.0;
    // Going up truncates towards zero with the sign kept: -20 gives -2 steps with -4 left over,
    // not -3 steps with +4.
    QTest::newRow("up keeps its sign") << 0.0 << -20.0 << qint64(-2) << -4.0;
    // 5 - 12 = -7 does not reach -8, so no step is taken and the remainder goes negative.
    QTest::newRow("back below a step") << 5.0 << -12.0 << qint64(0) << -7.0;
    // A NaN delta takes no step and leaves the accumulator as it was.
    QTest::newRow("no delta") << 3.0 << qQNaN() << qint64(0) << 3.0;
}

void TestMprGeometry::scrolling()
{
    QFETCH(double, accumulator);
    QFETCH(double, dy);
    QFETCH(qint64, steps);
    QFETCH(double, left);
    // scroll returns both the whole steps and the remainder that the caller keeps for the next
    // event.
    const Scroll s = scroll(accumulator, dy);
    QCOMPARE(s.steps, steps);
    QCOMPARE(s.accumulator, left);
}

void TestMprGeometry::crossLinking_data()
{
    QTest::addColumn<int>("plane");
    QTest::addColumn<double>("fx");
    QTest::addColumn<double>("fy");
    QTest::addColumn<Slices>("expected");
    // start is {axial, sagittal, coronal}. Only the row for plane 3 returns it whole, and in the
    // plane rows the clicked plane's own slice keeps its value.
    const Slices start{7, 3, 4};
    // On the axial plane, fx picks a sagittal slice across width 10 and fy a coronal slice across
    // height 20: 0.5 x 9 = 4.5 becomes 5, and 0.5 x 19 = 9.5 becomes 10.
    QTest::newRow("axial middle") << 0 << 0.5 << 0.5 << Slices{7, 5, 10};  // 4.5 and 9.5 round away from zero
    // Fractions outside [0, 1] clamp: -0.4 gives sagittal 0, and 1.7 gives coronal 19, the last of
    // 20.
    QTest::newRow("axial margin clamped") << 0 << -0.4 << 1.7 << Slices{7, 0, 19};
    // On the sagittal plane, fy maps to axial upside down: the top row (fy 0) is the last axial
    // slice, 29, and fx picks the coronal slice.
    QTest::newRow("sagittal top: last axial") << 1 << 0.0 << 0.0 << Slices{29, 3, 0};
    QTest::newRow("sagittal bottom: axial 0") << 1 << 1.0 << 1.0 << Slices{0, 3, 19};
    // On the coronal plane, fx 1.0 gives sagittal 9, and fy 0.25 gives axial 29 - 0.25 x 29 =
    // 21.75, which rounds to 22.
    QTest::newRow("coronal") << 2 << 1.0 << 0.25 << Slices{22, 9, 4};  // 29 - 7.25 = 21.75
    QTest::newRow("not a plane") << 3 << 0.5 << 0.5 << start;
}

void TestMprGeometry::crossLinking()
{
    QFETCH(int, plane);
    QFETCH(double, fx);
    QFETCH(double, fy);
    QFETCH(Slices, expected);
    // Every row starts from {7, 3, 4}, so a field the plane does not set keeps these values.
    const Slices got = crossLink(plane, fx, fy, box, Slices{7, 3, 4});
    QCOMPARE(got.axial, expected.axial);
    QCOMPARE(got.sagittal, expected.sagittal);
    QCOMPARE(got.coronal, expected.coronal);
}

void TestMprGeometry::lineFractions()
{
    // The fraction is slice over (count - 1): 3 / 6 = 0.5. Counts of 1 or 0 would divide by zero
    // or less, and give the middle instead.
    QCOMPARE(lineFraction(3, 7), 0.5);
    QCOMPARE(lineFraction(0, 1), 0.5);  // a dimension of 1 draws in the middle
    QCOMPARE(lineFraction(0, 0), 0.5);
    // In the axial plane, sagittal 9 of width 10 is 9 / 9 = 1.0 (right edge), and coronal 0 is 0.0
    // (top).
    const Lines axial = lines(0, box, Slices{7, 9, 0});
    QCOMPARE(axial.vertical, 1.0);
    QCOMPARE(axial.verticalColour, sagittalColour);
    QCOMPARE(axial.horizontal, 0.0);
    QCOMPARE(axial.horizontalColour, coronalColour);
    // The last axial slice is the top row of the sagittal and coronal images.
    const Lines sagittal = lines(1, box, Slices{29, 0, 19});
    // The vertical line is coronal 19 of height 20, which is 1.0.
    QCOMPARE(sagittal.vertical, 1.0);
    QCOMPARE(sagittal.horizontal, 0.0);
    QCOMPARE(sagittal.horizontalColour, axialColour);
    // The axial line in the coronal plane is inverted too: axial 0 lands at the bottom, 1.0.
    QCOMPARE(lines(2, box, Slices{0, 0, 0}).horizontal, 1.0);
    const Volume thin{10, 20, 1, 1, 1, 1};
    // With a depth of 1, the axial line falls back to the middle, as lineFraction(0, 1) does.
    QCOMPARE(lines(2, thin, Slices{0, 0, 0}).horizontal, 0.5);
}

void TestMprGeometry::thumbnails()
{
    // thumbnailIndices takes the last index, not a count. For last index 20 the expected list is
    // every index 0 to 20 except 10.
    QList<qint64> of21;
    for (qint64 i = 0; i <= 20; ++i)
        if (i != 10) of21 << i;
    QCOMPARE(thumbnailIndices(20), of21);
    // Last index 0 (a single slice) gives no thumbnails, while last index 2 gives all three.
    QCOMPARE(thumbnailIndices(0), QList<qint64>());  // one slice: none
    QCOMPARE(thumbnailIndices(2), (QList<qint64>{0, 1, 2}));
    // A long run of 300 slices is cut to 21 indices that still end on the last slice, 299.
    QCOMPARE(thumbnailIndices(299).size(), 21);
    QCOMPARE(thumbnailIndices(299).last(), 299);
    // maxSlice(0, ...) is depth - 1, here 1 - 1 = 0. A plane number that is not 0, 1 or 2 also
    // gives 0.
    QCOMPARE(maxSlice(0, Volume{10, 20, 1}), 0);
    QCOMPARE(maxSlice(7, box), 0);
}

void TestMprGeometry::thumbnails_halvesRoundUp_data()
{
    // Counts where the k-th step lands on a half (16.5 of 22): a running sum
    // falls just below it and takes the index before.
    QTest::addColumn<qint64>("slices");
    QTest::addColumn<QList<qint64>>("indices");
    QTest::newRow("22") << qint64(22)
                        << QList<qint64>{0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21};
    QTest::newRow("63") << qint64(63) << QList<qint64>{0,  3,  6,  9,  13, 16, 19, 22, 25, 28, 32,
                                                       35, 38, 41, 44, 47, 50, 54, 57, 60, 62};
    QTest::newRow("101") << qint64(101) << QList<qint64>{0,  5,  10, 15, 20, 25, 30, 35, 40, 45, 51,
                                                         56, 61, 66, 71, 76, 81, 86, 91, 96, 100};
    QTest::newRow("121") << qint64(121) << QList<qint64>{0,  6,  12, 18, 24, 30, 36, 42,  48,  54,  61,
                                                         67, 73, 79, 85, 91, 97, 103, 109, 115, 120};
    QTest::newRow("201") << qint64(201) << QList<qint64>{0,   10,  20,  30,  40,  50,  60,  70,  80,  90, 101,
                                                         111, 121, 131, 141, 151, 161, 171, 181, 191, 200};
}

void TestMprGeometry::thumbnails_halvesRoundUp()
{
    QFETCH(qint64, slices);
    QFETCH(QList<qint64>, indices);
    // The rows name slice counts, and the function takes the last index, hence slices - 1.
    QCOMPARE(thumbnailIndices(slices - 1), indices);
}

void TestMprGeometry::aspect_data()
{
    QTest::addColumn<int>("plane");
    QTest::addColumn<Volume>("volume");
    QTest::addColumn<double>("ratio");
    // Ratio is physical width over height. Axial is 512 x 0.5 = 256 mm across and 256 x 0.5 = 128
    // mm down, so 2.0.
    QTest::newRow("axial") << 0 << Volume{512, 256, 10, 0.5, 0.5, 2} << 2.0;
    // Sagittal uses height x spacingY across (200 x 0.5 = 100) and depth x spacingZ down (40 x
    // 1.25 = 50), so 2.0.
    QTest::newRow("sagittal") << 1 << Volume{512, 200, 40, 0.5, 0.5, 1.25} << 2.0;
    // Coronal is 100 x 1 = 100 across and 50 x 4 = 200 down, so 0.5.
    QTest::newRow("coronal") << 2 << Volume{100, 10, 50, 1, 1, 4} << 0.5;
    // Any zero, negative, infinite or missing dimension in the rows below falls back to a square
    // 1.0 instead of a degenerate ratio.
    QTest::newRow("spacing 0") << 0 << Volume{512, 256, 10, 0, 0.5, 2} << 1.0;
    QTest::newRow("negative spacing") << 2 << Volume{100, 10, 50, 1, 1, -4} << 1.0;
    QTest::newRow("both negative") << 0 << Volume{512, 256, 10, -0.5, -0.5, 2} << 1.0;
    QTest::newRow("no depth") << 1 << Volume{10, 10, 0, 1, 1, 1} << 1.0;
    QTest::newRow("infinite") << 0 << Volume{10, 10, 1, qInf(), 1, 1} << 1.0;
}

void TestMprGeometry::aspect()
{
    QFETCH(int, plane);
    QFETCH(Volume, volume);
    QFETCH(double, ratio);
    QCOMPARE(aspectRatio(plane, volume), ratio);
}

void TestMprGeometry::keys()
{
    // A key is "plane:slice". Parsing rejects keys with more fields or a slice that is not a
    // number.
    QCOMPARE(annotationKey(0, 57), QStringLiteral("0:57"));
    const std::optional<SliceKey> key = parseAnnotationKey(QStringLiteral("2:130"));
    QVERIFY(key);
    QCOMPARE(key->plane, 2);
    QCOMPARE(key->slice, 130);
    QVERIFY(!parseAnnotationKey(QStringLiteral("mpr:1.2:0:3")));
    QVERIFY(!parseAnnotationKey(QStringLiteral("0:x")));
    // normalized divides by the size and clamps to [0, 1]: (-5, 150) over 100 x 100 becomes (0,
    // 1).
    QCOMPARE(normalized(QPointF(-5, 150), QSizeF(100, 100)), QPointF(0, 1));
    QCOMPARE(normalized(QPointF(25, 50), QSizeF(100, 200)), QPointF(0.25, 0.25));
    // A zero dimension gives (0, 0) for both coordinates, even though y alone would be 0.25.
    QCOMPARE(normalized(QPointF(25, 50), QSizeF(0, 200)), QPointF(0, 0));
}

void TestMprGeometry::measurements()
{
    // A sagittal panel 200 voxels across at 0.5 mm: a quarter is 25 mm.
    const PlaneScale sagittal = planeScale(1, Volume{512, 200, 40, 0.78, 0.5, 1.25});
    // A sagittal panel's X axis is the volume's height (200 at 0.5 mm) and its Y axis is the depth
    // (40 at 1.25 mm). The volume's width and its 0.78 spacing do not appear.
    QCOMPARE(sagittal.voxelsX, 200);
    QCOMPARE(sagittal.spacingX, 0.5);
    QCOMPARE(sagittal.voxelsY, 40);
    QCOMPARE(sagittal.spacingY, 1.25);
    MprAnnotationPainter painter;
    painter.spacingX = sagittal.spacingX;
    painter.spacingY = sagittal.spacingY;
    painter.voxelsX = sagittal.voxelsX;
    painter.voxelsY = sagittal.voxelsY;
    DrawnPath ruler;
    ruler.tool = AnnotationTool::ruler;
    ruler.points = {QPointF(0.5, 0.5), QPointF(0.75, 0.5)};
    // The ruler spans 0.25 of X: 0.25 x 200 x 0.5 = 25 mm, with one decimal.
    QCOMPARE(painter.rulerLabel(ruler), std::optional<QString>(QStringLiteral("25.0 mm")));

    // A vertical radius reads along the vertical axis: 0.25 x 40 x 1.25 mm,
    // not 0.25 x 200 x 0.5.
    DrawnPath circle;
    circle.tool = AnnotationTool::measureCircle;
    circle.points = {QPointF(0.5, 0.5), QPointF(0.5, 0.75)};
    // The radius is 0.25 x 40 x 1.25 = 12.5 mm, and the area is pi x 12.5 squared, about 490.87,
    // shown as 490.9.
    QCOMPARE(painter.circleLabel(circle), std::optional<QString>(QStringLiteral("12.5mm  A=490.9mm\u00B2")));
    // One zero spacing removes both labels, including the circle's, whose radius here runs only
    // along Y.
    painter.spacingX = 0;
    QCOMPARE(painter.rulerLabel(ruler), std::nullopt);
    QCOMPARE(painter.circleLabel(circle), std::nullopt);
}

void TestMprGeometry::crosshair_drawsTheOtherPlanes()
{
    QImage image(101, 51, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    // Per the comment below, this draws sagittal 5 of 11 and coronal 15 of 21: 5 / 10 = 0.5 of
    // width 101 is x 50, and 15 / 20 = 0.75 of height 51 is about y 38.
    MprCrosshairPainter crosshair{0, 0, 5, 15, 11, 21, 1};
    {
        QPainter p(&image);
        crosshair.paint(p, QSizeF(image.size()));
    }
    // Sagittal 5 of 11 at half the width, in red; coronal 15 of 21 at 0.75 of the height, in green.
    const QColor vertical = image.pixelColor(50, 10);
    QVERIFY(vertical.red() > 100 && vertical.green() < 80);
    const QColor horizontal = image.pixelColor(20, int(0.75 * 51));
    QVERIFY(horizontal.green() > 100 && horizontal.red() < 80);
    // (20, 10) is off both lines, so nothing must be drawn there.
    QCOMPARE(image.pixelColor(20, 10), QColor(Qt::black));

    MprCrosshairPainter moved = crosshair;
    moved.volumeDepth = 99;
    // Changing only the depth does not ask for a repaint, while a changed coronal slice does.
    QVERIFY(!moved.shouldRepaint(crosshair));  // the dimensions are not compared
    moved.coronalSlice = 14;
    QVERIFY(moved.shouldRepaint(crosshair));
}

void TestMprGeometry::annotationPainter_marksAndTaps()
{
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    MprAnnotationPainter painter;
    // 0xFF0000FF is opaque blue in ARGB, so the line is checked by its blue channel.
    DrawnPathPtr line = makeDrawnPath(AnnotationTool::line, 0xFF0000FF, 2);
    line->points = {QPointF(0.1, 0.5), QPointF(0.9, 0.5)};
    // A rectangle with no points sits at index 0 and must draw nothing. The selection index 1
    // therefore refers to the line.
    DrawnPathPtr empty = makeDrawnPath(AnnotationTool::rectangle, 0xFFFFFFFF, 2);
    painter.paths = {empty, line};
    painter.selectedIndices = {1};
    painter.angleTapPoints = {QPointF(0.5, 0.2)};
    {
        QPainter p(&image);
        painter.paint(p, QSizeF(image.size()));
    }
    // (50, 50) is the line's middle: fractions 0.1 to 0.9 at y 0.5 in a 100 x 100 image.
    QVERIFY(image.pixelColor(50, 50).blue() > 200);  // the line at its fractions
    const QColor mark = image.pixelColor(10, 45);      // the selection circle of radius 5 around (10, 50)
    QVERIFY(mark.green() > 40 && mark.blue() > 40 && mark.red() < 40);
    // The tap at fraction (0.5, 0.2) is checked at pixel (50, 20) by a bright red and green with
    // little blue.
    const QColor tap = image.pixelColor(50, 20);
    QVERIFY(tap.red() > 200 && tap.green() > 200 && tap.blue() < 120);
    // A far corner stays black, so the painter fills no background.
    QCOMPARE(image.pixelColor(90, 90), QColor(Qt::black));
}

void TestMprGeometry::overlay_tapsAndPans()
{
    MprAnnotationGestureOverlay overlay;
    overlay.resize(200, 100);
    overlay.show();
    QList<QString> events;
    // The callbacks record a readable trace. The tap's trace includes the overlay width, to check
    // that the size passed along is the widget's, 200.
    overlay.onTap = [&](QPointF p, QSizeF s) { events << QStringLiteral("tap %1,%2 %3").arg(p.x()).arg(p.y()).arg(s.width()); };
    overlay.onPanStart = [&](QPointF p, QSizeF) { events << QStringLiteral("start %1,%2").arg(p.x()).arg(p.y()); };
    overlay.onPanUpdate = [&](QPointF p, QSizeF) { events << QStringLiteral("update %1,%2").arg(p.x()).arg(p.y()); };
    overlay.onPanEnd = [&] { events << QStringLiteral("end"); };

    // Less than 8 px and lifted: a tap where it was lifted, once no double click came.
    QTest::mousePress(&overlay, Qt::LeftButton, {}, QPoint(10, 10));
    // A move of (5, 5) is about 7.1 px, below the 8 px threshold, so this stays a tap. QTRY waits
    // for the delayed tap to be delivered.
    QTest::mouseMove(&overlay, QPoint(15, 15));
    QTest::mouseRelease(&overlay, Qt::LeftButton, {}, QPoint(15, 15));
    QTRY_COMPARE(events, QList<QString>{QStringLiteral("tap 15,15 200")});
    QVERIFY(!overlay.gesture()->activePointer());

    // 8 px: the pan starts where the pointer went down.
    events.clear();
    QTest::mousePress(&overlay, Qt::LeftButton, {}, QPoint(10, 10));
    // Exactly 8 px starts the pan. The start reports the press point, (10, 10), and each move,
    // including the first, then sends an update.
    QTest::mouseMove(&overlay, QPoint(18, 10));
    QTest::mouseMove(&overlay, QPoint(40, 20));
    QTest::mouseRelease(&overlay, Qt::LeftButton, {}, QPoint(40, 20));
    QCOMPARE(events, (QList<QString>{QStringLiteral("start 10,10"), QStringLiteral("update 18,10"),
                                     QStringLiteral("update 40,20"), QStringLiteral("end")}));
    QVERIFY(!overlay.gesture()->isDragging());
}

QTEST_MAIN(TestMprGeometry)
#include "tst_mpr_geometry.moc"
