/*
 * Checks the viewer's helpers that need no widgets: fitting an image into an area, zoom steps held
 * between limits and kept on a focal point, the zoom badge and pill rules, where the lens goes,
 * annotation handles and tap hints, the ruler, angle and circle label texts, and the one-pointer
 * tracker. Each slot calls the helpers directly and compares their results with worked values. A
 * slot ending in _data adds rows that QtTest feeds one at a time to the slot of the same name. The
 * only shared state touched is the process-wide default locale, which one slot sets and restores.
 */
#include "pages/dicom_viewer/annotations/annotation_shapes.h"
#include "pages/dicom_viewer/annotations/measurement_labels.h"
#include "pages/dicom_viewer/kit/pointer_tracking.h"
#include "pages/dicom_viewer/kit/viewer_geometry.h"

#include <QLocale>
#include <QtTest>

#include <cmath>
#include <numbers>

using namespace ViewerGeometry;

// Each private slot runs as one test function in declaration order; QtTest runs a slot X once per
// row added by X_data.
class TestViewerGeometry : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void containFit_data();
    void containFit();
    void zoomSteps();
    void zoomKeepsTheFocalPoint();
    void badge();
    void angleHintTexts();
    void lensCorner_data();
    void lensCorner();
    void zoomPill();
    void handles();
    void labels_data();
    void labels();
    void labelsIgnoreTheDefaultLocale();
    void pointerTracking();
};

// The rows follow scale = min(area width / image width, area height / image height), with the
// scaled image centred: wide area min(4, 2) = 2 gives 200x100 at x = (400 − 200) / 2 = 100; tall
// area min(1, 8) = 1 gives 100x50 at y = (400 − 50) / 2 = 175; shrunk min(0.3, 0.2) = 0.2 gives
// 200x200 at x = 50. An empty image or a zero-width area gives scale 0 and a null rect.
void TestViewerGeometry::containFit_data()
{
    QTest::addColumn<QSizeF>("image");
    QTest::addColumn<QSizeF>("area");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QRectF>("rect");
    QTest::newRow("wide area") << QSizeF(100, 50) << QSizeF(400, 100) << 2.0 << QRectF(100, 0, 200, 100);
    QTest::newRow("tall area") << QSizeF(100, 50) << QSizeF(100, 400) << 1.0 << QRectF(0, 175, 100, 50);
    QTest::newRow("shrunk") << QSizeF(1000, 1000) << QSizeF(300, 200) << 0.2 << QRectF(50, 0, 200, 200);
    QTest::newRow("empty image") << QSizeF(0, 0) << QSizeF(300, 200) << 0.0 << QRectF();
    QTest::newRow("zero area") << QSizeF(10, 10) << QSizeF(0, 200) << 0.0 << QRectF();
}

void TestViewerGeometry::containFit()
{
    QFETCH(QSizeF, image);
    QFETCH(QSizeF, area);
    QFETCH(double, scale);
    QFETCH(QRectF, rect);
    const ContainFit fit = ViewerGeometry::containFit(image, area);
    QCOMPARE(fit.scale, scale);
    QCOMPARE(fit.rect, rect);
    if (scale > 0) {
        QVERIFY(fit.valid());
        // overlayUnit turns a screen length into image units by dividing by the scale: at scale 2
        // one unit is 0.5 and two are 1, and the one-argument call acts as a length of 1.
        QCOMPARE(overlayUnit(fit), 1 / scale);
        QCOMPARE(overlayUnit(fit, 2), 2 / scale);
        // displayScale must agree with containFit for the same sizes.
        QCOMPARE(displayScale(image, area), scale);
    } else {
        // No fit: the hit tests keep scale 1 instead of dividing by 0.
        QVERIFY(!fit.valid());
        QCOMPARE(displayScale(image, area), 1.0);
    }
}

void TestViewerGeometry::zoomSteps()
{
    const QPointF centre(200, 150);
    QTransform m;
    // Seven steps land near 4.768, which is 1.25^7 ≈ 4.7684; the 0.001 tolerance absorbs the
    // floating-point product.
    for (int i = 0; i < 7; ++i) m = zoomAround(m, zoomInFactor, centre);
    QVERIFY(std::abs(m.m11() - 4.768) < 0.001);
    // An eighth step would reach about 5.96, so both axes stop at the upper limit of exactly 5.
    m = zoomAround(m, zoomInFactor, centre);
    QCOMPARE(m.m11(), 5.0);
    QCOMPARE(m.m22(), 5.0);

    QTransform out;
    // Zooming out goes 0.8, 0.64, 0.512, then 0.8 × 0.512 = 0.4096 is held at the lower limit 0.5,
    // and a further step leaves it there.
    const double expected[] = {0.8, 0.64, 0.512, 0.5, 0.5};
    for (double e : expected) {
        out = zoomAround(out, zoomOutFactor, centre);
        QVERIFY2(std::abs(out.m11() - e) < 1e-9, qPrintable(QString::number(out.m11())));
    }
    // The fullscreen limits bound gestures there.
    QCOMPARE(zoomAround(QTransform(), 10, centre, fullscreenMinScale, fullscreenMaxScale).m11(), 2.5);
    // A factor of 0.1 stops at 0.8, so the fullscreen range is narrower than the 0.5 to 5 used
    // above.
    QCOMPARE(zoomAround(QTransform(), 0.1, centre, fullscreenMinScale, fullscreenMaxScale).m11(), 0.8);
}

void TestViewerGeometry::zoomKeepsTheFocalPoint()
{
    const QPointF centre(320, 120);
    // From the identity and from a matrix a wheel zoom and a pan moved.
    QTransform moved = zoomAround(QTransform(), 1.7, QPointF(30, 40));
    moved = panBy(moved, QPointF(-55, 23));
    // The second start matrix already has a scale other than 1 and a translation, so the
    // focal-point rule is not only checked from the identity.
    for (const QTransform &start : {QTransform(), moved}) {
        // The inverse of the start matrix gives the content point now under the centre; after each
        // zoom that point must map back onto the centre within 1e-9.
        const QPointF content = start.inverted().map(centre);
        // 3.0 is a factor other than the two standard steps.
        for (double factor : {zoomInFactor, zoomOutFactor, 3.0}) {
            const QTransform next = zoomAround(start, factor, centre);
            const QPointF mapped = next.map(content);
            QVERIFY(std::abs(mapped.x() - centre.x()) < 1e-9);
            QVERIFY(std::abs(mapped.y() - centre.y()) < 1e-9);
        }
    }
    // At a limit nothing moves.
    const QTransform top = zoomAround(QTransform(), 5, centre);
    // Scale 5 is the upper limit, so another zoom-in changes neither the scale nor the
    // translation.
    QCOMPARE(zoomAround(top, zoomInFactor, centre), top);
}

void TestViewerGeometry::badge()
{
    // 1.004 rounds to 100%, which counts as unzoomed: plain text and no reset.
    QCOMPARE(zoomBadge(1.004).text, QStringLiteral("100%"));
    QVERIFY(!zoomBadge(1.004).resets);
    // Any other rounded percentage gets two spaces and a cross, and resets is set; 4.768 rounds to
    // 477%.
    QCOMPARE(zoomBadge(1.02).text, QStringLiteral("102%  \u2715"));
    QVERIFY(zoomBadge(1.02).resets);
    QCOMPARE(zoomBadge(0.5).text, QStringLiteral("50%  \u2715"));
    QCOMPARE(zoomBadge(4.768).text, QStringLiteral("477%  \u2715"));
}

void TestViewerGeometry::angleHintTexts()
{
    // With one angle point placed two taps remain and the vertex comes next; with two placed only
    // the end point is left.
    QCOMPARE(AnnotationShapes::tapHint(AnnotationTool::angle, 1).value_or(QString()), QStringLiteral("Tap 2 more point(s): vertex"));
    QCOMPARE(AnnotationShapes::tapHint(AnnotationTool::angle, 2).value_or(QString()), QStringLiteral("Tap 1 more point(s): end point"));
}

void TestViewerGeometry::lensCorner_data()
{
    QTest::addColumn<QPointF>("pointer");
    QTest::addColumn<QPointF>("corner");
    // The lens corner sits 50 left of and 120 above the pointer, clamped at 0 on each axis: (300,
    // 400) gives (250, 280), while (300, 60) gives 60 − 120 = −60, held at 0.
    QTest::newRow("middle") << QPointF(300, 400) << QPointF(250, 280);
    QTest::newRow("near the top") << QPointF(300, 60) << QPointF(250, 0);
    QTest::newRow("near the left") << QPointF(20, 400) << QPointF(0, 280);
    QTest::newRow("top-left corner") << QPointF(0, 0) << QPointF(0, 0);
    // At exactly (50, 120) both offsets reach 0 without clamping.
    QTest::newRow("exactly at the edges") << QPointF(50, 120) << QPointF(0, 0);
}

void TestViewerGeometry::lensCorner()
{
    QFETCH(QPointF, pointer);
    QFETCH(QPointF, corner);
    QCOMPARE(lensTopLeft(pointer), corner);
}

void TestViewerGeometry::zoomPill()
{
    // The pill appears from 132 upward while the first argument is false; with it true the pill
    // stays hidden even at 600, and the badge follows the same flag.
    QVERIFY(!zoomPillShown(false, 131));
    QVERIFY(zoomPillShown(false, 132));
    QVERIFY(!zoomPillShown(true, 600));
    QVERIFY(zoomBadgeShown(false));
    QVERIFY(!zoomBadgeShown(true));
}

void TestViewerGeometry::handles()
{
    DrawnPath rect;
    rect.tool = AnnotationTool::rectangle;
    rect.points = {QPointF(10, 20), QPointF(50, 80)};
    // A rectangle's two opposite points give four corner handles in the order first point, (second
    // x, first y), second point, (first x, second y).
    QCOMPARE(AnnotationShapes::handles(rect),
             (QList<QPointF>{QPointF(10, 20), QPointF(50, 20), QPointF(50, 80), QPointF(10, 80)}));
    rect.tool = AnnotationTool::circle;
    // A circle also gets four handles, but with a single point only that point is a handle.
    QCOMPARE(AnnotationShapes::handles(rect).size(), 4);
    rect.points = {QPointF(10, 20)};
    QCOMPARE(AnnotationShapes::handles(rect), (QList<QPointF>{QPointF(10, 20)}));

    DrawnPath free;
    free.tool = AnnotationTool::freehand;
    free.points = {QPointF(1, 1), QPointF(2, 2), QPointF(3, 3)};
    // Freehand paths have no handles, however many points they hold.
    QVERIFY(AnnotationShapes::handles(free).isEmpty());

    DrawnPath text;
    text.tool = AnnotationTool::text;
    // A text mark has a handle only once it has its anchor point.
    QVERIFY(AnnotationShapes::handles(text).isEmpty());
    text.points = {QPointF(5, 6)};
    QCOMPARE(AnnotationShapes::handles(text), (QList<QPointF>{QPointF(5, 6)}));

    DrawnPath angle;
    angle.tool = AnnotationTool::angle;
    angle.points = {QPointF(0, 0), QPointF(5, 5), QPointF(9, 0)};
    QCOMPARE(AnnotationShapes::handles(angle), angle.points);
    // For every other listed tool, select included, the handles are exactly the stored points.
    for (AnnotationTool tool : {AnnotationTool::line, AnnotationTool::arrow, AnnotationTool::ruler,
                                AnnotationTool::measureCircle, AnnotationTool::select}) {
        angle.tool = tool;
        QCOMPARE(AnnotationShapes::handles(angle), angle.points);
    }
}

void TestViewerGeometry::labels_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("expected");
    using namespace MeasurementLabels;
    QTest::newRow("ruler 10 mm") << rulerLabel(10, 0, 1, 1) << QStringLiteral("1.0 cm");
    // 9.96 mm prints as 10.0 mm and not 1.0 cm: the unit is chosen from the unrounded length, and
    // only 10 mm or more switches to centimetres.
    QTest::newRow("ruler 9.96 mm") << rulerLabel(9.96, 0, 1, 1) << QStringLiteral("10.0 mm");
    // The third spacing scales the second offset and the fourth scales the first: (3 × 0.5)² + (4
    // × 2)² = 66.25, whose root 8.14 prints as 8.1 mm.
    QTest::newRow("ruler spacing per axis") << rulerLabel(3, 4, 2, 0.5) << QStringLiteral("8.1 mm");
    // Without spacings the length is in whole pixels; with both spacings a zero length still
    // prints in millimetres.
    QTest::newRow("ruler zero px") << rulerLabel(0, 0, 0, 0) << QStringLiteral("0 px");
    QTest::newRow("ruler zero mm") << rulerLabel(0, 0, 0.5, 0.5) << QStringLiteral("0.0 mm");
    // If only one spacing is set the label falls back to pixels, and the 3-4-5 offset gives 5 px.
    QTest::newRow("one spacing known") << rulerLabel(3, 4, 0.5, 0) << QStringLiteral("5 px");
    QTest::newRow("other spacing known") << rulerLabel(3, 4, 0, 0.5) << QStringLiteral("5 px");
    // Halves round up in both units: 2.5 px gives 3 px and 0.25 mm gives 0.3 mm.
    QTest::newRow("px tie rounds up") << rulerLabel(2.5, 0, 0, 0) << QStringLiteral("3 px");
    QTest::newRow("mm tie rounds up") << rulerLabel(0.25, 0, 1, 1) << QStringLiteral("0.3 mm");
    // 12345 mm prints as 1234.5 cm with no thousands separator.
    QTest::newRow("no grouping") << rulerLabel(12345, 0, 1, 1) << QStringLiteral("1234.5 cm");
    // The two points are compared as directions: opposite gives 180°, the same direction 0°, and
    // perpendicular 90° whichever is given first.
    QTest::newRow("angle straight") << angleLabel(QPointF(-4, 0), QPointF(7, 0)) << QStringLiteral("180.0\u00B0");
    QTest::newRow("angle same side") << angleLabel(QPointF(4, 0), QPointF(9, 0)) << QStringLiteral("0.0\u00B0");
    QTest::newRow("angle right") << angleLabel(QPointF(0, -3), QPointF(5, 0)) << QStringLiteral("90.0\u00B0");
    QTest::newRow("angle order free") << angleLabel(QPointF(5, 0), QPointF(0, -3)) << QStringLiteral("90.0\u00B0");
    // r = sqrt(100 / pi) mm gives exactly 100 mm² (or just above in doubles).
    double r = std::sqrt(100 / std::numbers::pi);
    while (std::numbers::pi * r * r < 100) r = std::nextafter(r, 2 * r);
    // At 100 mm² the area switches to cm² (1.0 cm²), and the circumference 2π × 5.642 ≈ 35.45 mm
    // prints as 3.5 cm.
    QTest::newRow("circle at 100 mm2") << circleLabel(r, 1, 1) << QStringLiteral("A: 1.0 cm\u00B2\nC: 3.5 cm");
    // One step below the exact radius and then 0.1% smaller keeps the area just under 100 mm²
    // (about 99.8), so both lines stay in millimetres.
    const double below = std::nextafter(std::sqrt(100 / std::numbers::pi), 0.0) * 0.999;
    QTest::newRow("circle below 100 mm2") << circleLabel(below, 1, 1) << QStringLiteral("A: 99.8 mm\u00B2\nC: 35.4 mm");
    // The mean of the spacings, (0.5 + 1.5) / 2 = 1, gives a 10 mm radius: the area 314.16 mm²
    // shows as 3.1 cm² and the circumference 62.8 mm as 6.3 cm.
    QTest::newRow("circle mean spacing") << circleLabel(10, 0.5, 1.5) << QStringLiteral("A: 3.1 cm\u00B2\nC: 6.3 cm");
    // With a spacing missing the area is in px² (π × 100 ≈ 314) and no circumference line is
    // added.
    QTest::newRow("circle px") << circleLabel(10, 0, 1) << QStringLiteral("A: 314 px\u00B2");
    QTest::newRow("circle zero") << circleLabel(0, 0, 0) << QStringLiteral("A: 0 px\u00B2");
}

void TestViewerGeometry::labels()
{
    QFETCH(QString, label);
    QFETCH(QString, expected);
    QCOMPARE(label, expected);
}

void TestViewerGeometry::labelsIgnoreTheDefaultLocale()
{
    // The default is restored before any QCOMPARE, because a failing compare returns from the
    // function and would leave the German default to later tests.
    const QLocale before;
    // A German locale writes a decimal comma and a dot as thousands separator, so these labels
    // show whether the default locale leaks in.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString cm = MeasurementLabels::rulerLabel(10, 0, 1, 1);
    const QString big = MeasurementLabels::rulerLabel(12345, 0, 1, 1);
    const QString area = MeasurementLabels::circleLabel(100, 0, 0);
    QLocale::setDefault(before);
    QCOMPARE(cm, QStringLiteral("1.0 cm"));
    QCOMPARE(big, QStringLiteral("1234.5 cm"));
    // π × 100² = 31415.9, rounded to 31416 with no grouping dot.
    QCOMPARE(area, QStringLiteral("A: 31416 px\u00B2"));
}

void TestViewerGeometry::pointerTracking()
{
    using namespace PointerTracking;
    std::optional<qint64> active;
    std::optional<QPointF> down;
    bool dragging = false;
    // The checks read the three locals after each call, so t refers to them rather than holding
    // copies.
    const Tracked t{active, down, dragging};

    // A press that moves 7.9 and is released is a tap.
    QCOMPARE(PointerTracking::down(t, 0, QPointF(10, 10)), Step::pressed);
    // A 7.9 move stays under the drag threshold, so the press is held and the release reports a
    // tap and clears all three fields.
    QCOMPARE(PointerTracking::move(t, 0, QPointF(17.9, 10)), Step::held);
    QVERIFY(!dragging);
    QCOMPARE(up(t, 0), Step::tap);
    QVERIFY(!active && !down && !dragging);

    // A second pointer is ignored completely while one is followed.
    QCOMPARE(PointerTracking::down(t, 1, QPointF(10, 10)), Step::pressed);
    QCOMPARE(PointerTracking::down(t, 2, QPointF(50, 50)), Step::ignored);
    QCOMPARE(PointerTracking::move(t, 2, QPointF(90, 90)), Step::ignored);
    QCOMPARE(up(t, 2), Step::ignored);
    QCOMPARE(*active, 1);
    // A move of exactly 8 from the press starts a drag; after that any move, even one back to 1
    // from the start, reports dragMoved.
    QCOMPARE(PointerTracking::move(t, 1, QPointF(10, 18)), Step::dragStarted);
    QVERIFY(dragging);
    QCOMPARE(PointerTracking::move(t, 1, QPointF(10, 11)), Step::dragMoved);
    QCOMPARE(up(t, 1), Step::dragEnded);
    QVERIFY(!active && !dragging);

    // A cancelled pointer ends the tracking, so the next one is followed.
    QCOMPARE(PointerTracking::down(t, 3, QPointF(0, 0)), Step::pressed);
    // Cancelling a pointer that is not followed changes nothing; cancelling the followed one
    // clears it so the next press is taken.
    QCOMPARE(cancel(t, 4), Step::ignored);
    QCOMPARE(cancel(t, 3), Step::cancelled);
    QVERIFY(!active && !down);
    QCOMPARE(PointerTracking::down(t, 4, QPointF(0, 0)), Step::pressed);
}

// No QApplication is created, because these helpers need no widgets or event loop.
QTEST_APPLESS_MAIN(TestViewerGeometry)
#include "tst_viewer_geometry.moc"
