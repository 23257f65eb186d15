// The annotation geometry and the edit commands as plain functions.

#include "pages/dicom_viewer/annotations/annotation_edits.h"
#include "pages/dicom_viewer/annotations/annotation_geometry.h"
#include "pages/dicom_viewer/annotations/annotation_shapes.h"
#include "pages/dicom_viewer/kit/viewer_geometry.h"

#include <QtTest>

using namespace AnnotationGeometry;

namespace {
// Every helper mark is red 0xFFF44336 with stroke 3. Its font size is 16 unless given, and it has
// no text unless given.
DrawnPathPtr mark(AnnotationTool tool, QList<QPointF> points, std::optional<QString> text = std::nullopt,
                  double fontSize = 16)
{
    DrawnPathPtr path = makeDrawnPath(tool, 0xFFF44336, 3, std::move(text), fontSize);
    path->points = std::move(points);
    return path;
}

DrawnPathList marks(int count)
{
    DrawnPathList list;
    // Mark i runs from (i·100, 0) to (i·100 + 50, 0), so mark 1 spans x 100 to 150 and a tap at x
    // 125 reaches only it.
    for (int i = 0; i < count; ++i) list << mark(AnnotationTool::line, {QPointF(i * 100, 0), QPointF(i * 100 + 50, 0)});
    return list;
}
}  // namespace

Q_DECLARE_METATYPE(DrawnPathPtr)

class TestAnnotationGeometry : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void hitTest_data();
    void hitTest();
    void distToSegment_data();
    void distToSegment();
    void handleDrag_reversedRectangleMovesTheCornerUnderThePointer();
    void handleDrag_pointTools();
    void marquee_data();
    void marquee();
    void screenToImage_data();
    void screenToImage();
    void radii();
    void selectTap();
    void selectDrag();
    void commands_deleteThenRedoOrder();
    void commands_clearUndoRedo();
    void commands_undoDropsFromTheSelection();
    void commands_applyAndSkipInvalidIndices();
    void toolbarRules();
};

void TestAnnotationGeometry::hitTest_data()
{
    QTest::addColumn<DrawnPathPtr>("path");
    QTest::addColumn<QPointF>("p");
    QTest::addColumn<double>("t");
    QTest::addColumn<double>("unit");
    QTest::addColumn<bool>("hit");
    using T = AnnotationTool;
    // The unit defaults to 1, so only the unit-4 text rows scale the hit area.
    const auto row = [](const char *name, DrawnPathPtr path, QPointF p, double t, bool hit, double unit = 1) {
        QTest::newRow(name) << path << p << t << unit << hit;
    };
    const QList<QPointF> seg{QPointF(0, 0), QPointF(10, 0)};
    // (5, 3) is exactly 3 from the segment, which equals t and counts as a hit; 3.01 misses.
    row("freehand at t", mark(T::freehand, seg), {5, 3}, 3, true);
    row("freehand beyond", mark(T::freehand, seg), {5, 3.01}, 3, false);
    // A one-point freehand mark is hit by distance to that point, (3, 0) is 3 away.
    row("freehand one point", mark(T::freehand, {QPointF(0, 0)}), {3, 0}, 3, true);
    row("freehand one point beyond", mark(T::freehand, {QPointF(0, 0)}), {3.01, 0}, 3, false);
    // A line is not extended past its ends: (12, 0) is 2 from the end (10, 0).
    row("line past its end at t", mark(T::line, seg), {12, 0}, 2, true);
    row("line beyond", mark(T::line, seg), {12.01, 0}, 2, false);
    // A line of one point is never hit, even exactly on that point.
    row("line of one point", mark(T::line, {QPointF(0, 0)}), {0, 0}, 2, false);
    row("arrow at t", mark(T::arrow, seg), {5, -2}, 2, true);
    row("arrow beyond", mark(T::arrow, seg), {5, -2.01}, 2, false);
    // (-1, 1) is √2 ≈ 1.414 from the start, within 1.5; (-2, 0) is 2 away, beyond 1.99.
    row("ruler at t", mark(T::ruler, seg), {-1, 1}, 1.5, true);
    row("ruler beyond", mark(T::ruler, seg), {-2, 0}, 1.99, false);
    const QList<QPointF> reversed{QPointF(10, 10), QPointF(0, 0)};
    // Corners given as (10, 10) then (0, 0) still make the box 0..10; (5, -2) is 2 outside the top
    // edge.
    row("rectangle edge at t", mark(T::rectangle, reversed), {5, -2}, 2, true);
    row("rectangle edge beyond", mark(T::rectangle, reversed), {5, -2.01}, 2, false);
    // The interior counts as a hit whatever t is.
    row("rectangle inside", mark(T::rectangle, reversed), {5, 5}, 0.1, true);
    row("rectangle of one point", mark(T::rectangle, {QPointF(0, 0)}), {0, 0}, 5, false);
    const QList<QPointF> box{QPointF(0, 0), QPointF(20, 10)};  // a = 10, b = 5, centre (10, 5)
    row("ellipse centre", mark(T::circle, box), {10, 5}, 0, true);
    row("ellipse outside at t", mark(T::circle, box), {21, 5}, 1.06, true);  // 1.21 - 1 <= 1.06 / 5
    row("ellipse outside beyond", mark(T::circle, box), {21, 5}, 1.04, false);
    // With a half-axis of 0.9 the ellipse is never hit, even at its centre with t = 10.
    row("ellipse half-axis below 1", mark(T::circle, {QPointF(0, 0), QPointF(1.8, 10)}), {0.9, 5}, 10, false);
    // Text box: (x - 3u, y - 3u), n * fontSize * u * 0.6 + 6u wide, fontSize * u + 6u high.
    const auto text = [](std::optional<QString> s) { return mark(T::text, {QPointF(100, 100)}, s, 10); };
    // No text sizes the box as three characters: x from 97, width 3·10·0.6 + 6 = 24, so the right
    // edge is 121.
    row("text without text, right edge", text(std::nullopt), {121, 105}, 0, true);
    row("text without text, beyond", text(std::nullopt), {121.01, 105}, 0, false);
    row("empty text as three characters", text(QString()), {121, 105}, 0, true);
    // Five characters give width 5·6 + 6 = 36, so the right edge is 97 + 36 = 133.
    row("text of 5, right edge", text(QStringLiteral("hello")), {133, 105}, 0, true);
    row("text of 5, beyond", text(QStringLiteral("hello")), {133.01, 105}, 0, false);
    // t = 2 grows every side by 1, giving a right edge of 122 and a top of 96.
    row("text grown by t/2", text(std::nullopt), {122, 96}, 2, true);
    row("text grown, beyond", text(std::nullopt), {122.01, 105}, 2, false);
    // At unit 4 the box starts at 88 and is 72 + 24 = 96 wide and 40 + 24 = 64 high, so it reaches
    // x 184 and y 152.
    row("text at unit 4, right edge", text(std::nullopt), {184, 150}, 0, true, 4);
    row("text at unit 4, beyond", text(std::nullopt), {184.01, 150}, 0, false, 4);
    row("text at unit 4, bottom beyond", text(std::nullopt), {150, 152.01}, 0, false, 4);
    // The vertex is the middle point (0, 0); (5, 2) is 2 from the leg along the x axis.
    const QList<QPointF> angle{QPointF(0, 10), QPointF(0, 0), QPointF(10, 0)};
    row("angle leg at t", mark(T::angle, angle), {5, 2}, 2, true);
    row("angle leg beyond", mark(T::angle, angle), {5, 2.01}, 2, false);
    // A two-point angle is hit only near its points: (10, 3) is 3 from (10, 0), while (5, 0) lies
    // on the segment but 5 from each point.
    row("angle of two points: a point", mark(T::angle, seg), {10, 3}, 3, true);
    row("angle of two points: not the segment", mark(T::angle, seg), {5, 0}, 3, false);
    // The first point is the centre and the second lies on the rim, so the radius is 10; (5, 5) is
    // about 7.07 from the centre and inside.
    row("measure circle inside", mark(T::measureCircle, seg), {5, 5}, 0, true);
    row("measure circle rim at t", mark(T::measureCircle, seg), {12, 0}, 2, true);
    row("measure circle beyond", mark(T::measureCircle, seg), {12.01, 0}, 2, false);
    // Select-tool marks and marks without points never hit, whatever the tolerance.
    row("select never", mark(T::select, seg), {5, 0}, 5, false);
    row("no points never", mark(T::freehand, {}), {0, 0}, 5, false);
}

void TestAnnotationGeometry::hitTest()
{
    QFETCH(DrawnPathPtr, path);
    QFETCH(QPointF, p);
    QFETCH(double, t);
    QFETCH(double, unit);
    QFETCH(bool, hit);
    QCOMPARE(hitTestAnnotation(*path, p, t, unit), hit);
}

void TestAnnotationGeometry::distToSegment_data()
{
    QTest::addColumn<QPointF>("p");
    QTest::addColumn<QPointF>("a");
    QTest::addColumn<QPointF>("b");
    QTest::addColumn<double>("distance");
    QTest::newRow("beside") << QPointF(5, 4) << QPointF(0, 0) << QPointF(10, 0) << 4.0;
    QTest::newRow("past the end") << QPointF(13, 4) << QPointF(0, 0) << QPointF(10, 0) << 5.0;
    QTest::newRow("before the start") << QPointF(-3, -4) << QPointF(0, 0) << QPointF(10, 0) << 5.0;
    QTest::newRow("degenerate") << QPointF(3, 4) << QPointF(0, 0) << QPointF(0, 0) << 5.0;
    // Expecting exactly 5 rather than about 4.986 to the far end shows that a segment this short
    // is measured from its start alone.
    QTest::newRow("nearly degenerate: the start") << QPointF(3, 4) << QPointF(0, 0) << QPointF(0.01, 0.01) << 5.0;
}

void TestAnnotationGeometry::distToSegment()
{
    QFETCH(QPointF, p);
    QFETCH(QPointF, a);
    QFETCH(QPointF, b);
    QFETCH(double, distance);
    QCOMPARE(AnnotationGeometry::distToSegment(p, a, b), distance);
}

void TestAnnotationGeometry::handleDrag_reversedRectangleMovesTheCornerUnderThePointer()
{
    const QPointF delta(-2, 3);
    for (AnnotationTool tool : {AnnotationTool::rectangle, AnnotationTool::circle}) {
        // For each of the four handles, only that corner moves by delta, and the opposite corner
        // (handle + 2) % 4 stays put, even with reversed corners.
        for (qint64 handle = 0; handle < 4; ++handle) {
            DrawnPathPtr path = mark(tool, {QPointF(10, 10), QPointF(0, 0)});
            const QList<QPointF> before = AnnotationShapes::handles(*path);
            applyHandleDrag(*path, handle, delta);
            const QList<QPointF> after = AnnotationShapes::handles(*path);
            QCOMPARE(after[handle], before[handle] + delta);
            QCOMPARE(after[(handle + 2) % 4], before[(handle + 2) % 4]);  // the opposite corner stays
        }
        DrawnPathPtr path = mark(tool, {QPointF(10, 10), QPointF(0, 0)});
        // Handle 4 is out of range and leaves the points unchanged.
        applyHandleDrag(*path, 4, delta);
        QCOMPARE(path->points, (QList<QPointF>{QPointF(10, 10), QPointF(0, 0)}));
    }
}

void TestAnnotationGeometry::handleDrag_pointTools()
{
    DrawnPathPtr angle = mark(AnnotationTool::angle, {QPointF(0, 10), QPointF(0, 0), QPointF(10, 0)});
    // Angle handles are its points by index: handle 1 moves the vertex, while 3 and -1 are out of
    // range and ignored.
    applyHandleDrag(*angle, 1, QPointF(1, 1));
    QCOMPARE(angle->points, (QList<QPointF>{QPointF(0, 10), QPointF(1, 1), QPointF(10, 0)}));
    applyHandleDrag(*angle, 3, QPointF(1, 1));
    applyHandleDrag(*angle, -1, QPointF(1, 1));
    QCOMPARE(angle->points, (QList<QPointF>{QPointF(0, 10), QPointF(1, 1), QPointF(10, 0)}));
    DrawnPathPtr text = mark(AnnotationTool::text, {QPointF(5, 5)}, QStringLiteral("x"));
    // A text mark's only handle moves its anchor point by the delta.
    applyHandleDrag(*text, 0, QPointF(2, -1));
    QCOMPARE(text->points, QList<QPointF>{QPointF(7, 4)});
    // A rectangle of one point moves that point like any other mark.
    DrawnPathPtr lone = mark(AnnotationTool::rectangle, {QPointF(5, 5)});
    applyHandleDrag(*lone, 0, QPointF(1, 0));
    QCOMPARE(lone->points, QList<QPointF>{QPointF(6, 5)});
}

void TestAnnotationGeometry::marquee_data()
{
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<bool>("selects");
    // The mark's box is (0,0)-(10,10).
    QTest::newRow("overlapping") << QRectF(9.9, 0, 5, 5) << true;
    QTest::newRow("touching the right edge") << QRectF(10, 0, 5, 5) << false;
    QTest::newRow("touching the top edge") << QRectF(0, -5, 5, 5) << false;
    // A rectangle drawn backwards is normalised first, so (5,5)-(12,12) overlaps the box.
    QTest::newRow("drawn backwards") << QRectF(QPointF(12, 12), QPointF(5, 5)) << true;
    QTest::newRow("zero size inside") << QRectF(5, 5, 0, 0) << false;
    QTest::newRow("around it") << QRectF(-1, -1, 20, 20) << true;
}

void TestAnnotationGeometry::marquee()
{
    QFETCH(QRectF, rect);
    QFETCH(bool, selects);
    DrawnPathPtr path = mark(AnnotationTool::freehand, {QPointF(0, 0), QPointF(10, 3), QPointF(4, 10)});
    QCOMPARE(annotationIntersectsRect(*path, rect), selects);
    // A mark without points never intersects, however large the rectangle.
    QVERIFY(!annotationIntersectsRect(*mark(AnnotationTool::line, {}), QRectF(-100, -100, 200, 200)));
}

void TestAnnotationGeometry::screenToImage_data()
{
    QTest::addColumn<QTransform>("matrix");
    QTest::addColumn<QPointF>("viewer");
    QTest::addColumn<bool>("withImage");
    QTest::addColumn<QSizeF>("viewerSize");
    QTest::addColumn<QPointF>("image");
    // A 100 x 50 image in 400 x 100: fit 2, letterboxed 100 on each side.
    const QSizeF area(400, 100);
    QTest::newRow("letterbox, left edge") << QTransform() << QPointF(100, 0) << true << area << QPointF(0, 0);
    QTest::newRow("letterbox, far corner") << QTransform() << QPointF(300, 100) << true << area << QPointF(100, 50);
    // The matrix maps fitted space to the viewer. (210, 20) inverts to (100, 0), which is the
    // letterbox edge and so image (0, 0).
    QTest::newRow("zoom 2 and pan") << QTransform(2, 0, 0, 2, 10, 20) << QPointF(210, 20) << true << area
                                    << QPointF(0, 0);
    // (410, 120) inverts to (200, 50); minus the 100 letterbox and divided by fit 2, that gives
    // (50, 25).
    QTest::newRow("zoom 2 and pan, centre") << QTransform(2, 0, 0, 2, 10, 20) << QPointF(410, 120) << true << area
                                            << QPointF(50, 25);
    // Without an image only the inverse matrix applies: ((210 − 10) / 2, (20 − 20) / 2) = (100,
    // 0).
    QTest::newRow("no image: the matrix only") << QTransform(2, 0, 0, 2, 10, 20) << QPointF(210, 20) << false
                                               << area << QPointF(100, 0);
    // An empty viewer size leaves the point as the inverted matrix gives it, here unchanged.
    QTest::newRow("no layout yet") << QTransform() << QPointF(30, 40) << true << QSizeF() << QPointF(30, 40);
}

void TestAnnotationGeometry::screenToImage()
{
    QFETCH(QTransform, matrix);
    QFETCH(QPointF, viewer);
    QFETCH(bool, withImage);
    QFETCH(QSizeF, viewerSize);
    QFETCH(QPointF, image);
    const std::optional<QSizeF> size = withImage ? std::optional<QSizeF>(QSizeF(100, 50)) : std::nullopt;
    QCOMPARE(AnnotationGeometry::screenToImage(matrix, viewer, size, viewerSize), image);
}

void TestAnnotationGeometry::radii()
{
    QCOMPARE(imageRadius(handleRadius, QTransform::fromScale(2, 2), 0.5), 28.0);
    QCOMPARE(imageRadius(24, QTransform(), 1), 24.0);
    // The radius is divided by zoom times fit, with zoom clamped: 20 / (0.1 × 1) = 200 and 20 /
    // (10 × 1) = 2.
    QCOMPARE(imageRadius(20, QTransform::fromScale(0.01, 0.01), 1), 200.0);  // z clamped to 0.1
    QCOMPARE(imageRadius(20, QTransform::fromScale(50, 50), 1), 2.0);        // and to 10
    // The radius caught on screen: at zoom 2 and fit 0.5 a handle 27.9 image
    // pixels away is caught, one 28.1 away is not.
    DrawnPathList paths{mark(AnnotationTool::line, {QPointF(0, 0), QPointF(200, 0)})};
    const Radii radii{imageRadius(handleRadius, QTransform::fromScale(2, 2), 0.5), 24, 1};
    IndexSet selection{0};
    // The line's start (0, 0) is a handle of selected mark 0: 27.9 away is within 28, while 28.1
    // is beyond it and also beyond the body radius 24, giving a marquee.
    QCOMPARE(selectDragStart(paths, selection, QPointF(-27.9, 0), radii).handle, 0);
    QVERIFY(selectDragStart(paths, selection, QPointF(-28.1, 0), radii).marquee());
}

void TestAnnotationGeometry::selectTap()
{
    DrawnPathList paths = marks(3);
    const Radii radii{28, 24, 1};
    IndexSet selection;
    // (125, 20) is 20 from mark 1, within 24, and (25, 20) is 20 from mark 0. Each tap adds its
    // mark, in tap order.
    AnnotationGeometry::selectTap(paths, selection, QPointF(125, 20), radii);
    AnnotationGeometry::selectTap(paths, selection, QPointF(25, 20), radii);
    QCOMPARE(selection, (IndexSet{1, 0}));  // taps build a multiple selection
    AnnotationGeometry::selectTap(paths, selection, QPointF(125, 20), radii);
    QCOMPARE(selection, IndexSet{0});  // and toggle
    // On a handle of a selected mark (its end, also on its body): no change.
    AnnotationGeometry::selectTap(paths, selection, QPointF(50, 0), radii);
    QCOMPARE(selection, IndexSet{0});
    // Overlapping marks: the topmost (last) is toggled.
    paths << mark(AnnotationTool::line, {QPointF(0, 5), QPointF(50, 5)});
    selection.clear();
    AnnotationGeometry::selectTap(paths, selection, QPointF(25, 3), radii);
    QCOMPARE(selection, IndexSet{3});
    // A tap that reaches no mark clears the selection.
    AnnotationGeometry::selectTap(paths, selection, QPointF(25, 500), radii);
    QVERIFY(selection.isEmpty());
    // A stale index is skipped.
    selection = {7};
    AnnotationGeometry::selectTap(paths, selection, QPointF(225, 20), radii);
    QCOMPARE(selection, (IndexSet{7, 2}));
}

void TestAnnotationGeometry::selectDrag()
{
    DrawnPathList paths = marks(3);
    const Radii radii{28, 20, 1};
    IndexSet selection{0, 2};
    // An unselected mark's body: it alone, moved whole.
    DragGrab grab = selectDragStart(paths, selection, QPointF(125, 15), radii);
    QCOMPARE(grab.annotation, 1);
    QCOMPARE(grab.handle, -1);
    QCOMPARE(selection, IndexSet{1});
    // A selected one: the selection stays and moves together.
    selection = {0, 2};
    grab = selectDragStart(paths, selection, QPointF(225, 15), radii);
    QCOMPARE(grab.annotation, 2);
    QCOMPARE(selection, (IndexSet{0, 2}));
    // Only selected marks 0 and 2 move; mark 1 keeps its start at (100, 0).
    moveSelection(paths, selection, QPointF(1, 2));
    QCOMPARE(paths[0]->points.first(), QPointF(1, 2));
    QCOMPARE(paths[1]->points.first(), QPointF(100, 0));
    QCOMPARE(paths[2]->points.first(), QPointF(201, 2));
    // A handle of a selected mark comes before the bodies.
    grab = selectDragStart(paths, selection, QPointF(252, 2), radii);
    QCOMPARE(grab.annotation, 2);
    QCOMPARE(grab.handle, 1);
    // An unselected mark's handle: selected alone, that handle.
    grab = selectDragStart(paths, selection, QPointF(150, 25), radii);
    QCOMPARE(grab.annotation, 1);
    QCOMPARE(grab.handle, 1);
    QCOMPARE(selection, IndexSet{1});
    // Nothing: a marquee, the selection as it was.
    grab = selectDragStart(paths, selection, QPointF(50, 400), radii);
    QVERIFY(grab.marquee());
    QCOMPARE(selection, IndexSet{1});
    // The corners are given right to left and are normalised; the box from x 20 to 260 overlaps
    // all three marks.
    QCOMPARE(marqueeSelection(paths, QRectF(QPointF(260, -10), QPointF(20, 10))), (IndexSet{0, 1, 2}));
}

void TestAnnotationGeometry::commands_deleteThenRedoOrder()
{
    DrawnPathList paths = marks(5);
    const DrawnPathList original = paths;
    DrawnPathList redo;
    IndexSet selection{3, 1, 9};
    // Indices 3 and 1 are deleted, 9 is out of range and skipped, and true reports that something
    // was removed.
    QVERIFY(AnnotationEdits::deleteSelected({paths, redo, selection}));
    QCOMPARE(paths, (DrawnPathList{original[0], original[2], original[4]}));
    QVERIFY(selection.isEmpty());
    // The higher index is pushed first, so redo returns original[1] first and original[3] second,
    // each appended at the end of the list.
    AnnotationEdits::redo({paths, redo, selection});
    QCOMPARE(paths.last(), original[1]);
    AnnotationEdits::redo({paths, redo, selection});
    QCOMPARE(paths, (DrawnPathList{original[0], original[2], original[4], original[1], original[3]}));
    QVERIFY(selection.isEmpty());
    // With nothing selected, delete removes nothing and returns false.
    QVERIFY(!AnnotationEdits::deleteSelected({paths, redo, selection}));
}

void TestAnnotationGeometry::commands_clearUndoRedo()
{
    DrawnPathList paths = marks(3);
    const DrawnPathList original = paths;
    DrawnPathList redo;
    IndexSet selection{0, 2};
    // Clear moves all three marks onto the redo stack, so the three redos below rebuild the
    // original order.
    AnnotationEdits::clear({paths, redo, selection});
    QVERIFY(paths.isEmpty());
    QVERIFY(selection.isEmpty());
    AnnotationEdits::undo({paths, redo, selection});  // nothing to undo
    QCOMPARE(redo.size(), 3);
    for (int i = 0; i < 3; ++i) AnnotationEdits::redo({paths, redo, selection});
    QCOMPARE(paths, original);
    // A redo with an empty stack leaves the list as it was.
    AnnotationEdits::redo({paths, redo, selection});
    QCOMPARE(paths, original);
}

void TestAnnotationGeometry::commands_undoDropsFromTheSelection()
{
    DrawnPathList paths = marks(3);
    DrawnPathList redo;
    IndexSet selection{2, 0};
    // Undo removes the last mark, index 2, and drops it from the selection; redo brings the mark
    // back without reselecting it.
    AnnotationEdits::undo({paths, redo, selection});
    QCOMPARE(paths.size(), 2);
    QCOMPARE(selection, IndexSet{0});
    AnnotationEdits::redo({paths, redo, selection});
    QCOMPARE(paths.size(), 3);
    QCOMPARE(selection, IndexSet{0});
}

void TestAnnotationGeometry::commands_applyAndSkipInvalidIndices()
{
    DrawnPathList paths{mark(AnnotationTool::line, {QPointF(0, 0), QPointF(1, 1)}),
                        mark(AnnotationTool::text, {QPointF(0, 0)}, QStringLiteral("a"))};
    // Indices 5 and -1 are out of range and skipped by every apply call.
    const IndexSet selection{0, 1, 5, -1};
    AnnotationEdits::applyFontSize(paths, selection, 32);
    // Font size reaches only the text mark; the line keeps the helper's default of 16.
    QCOMPARE(paths[0]->fontSize, 16.0);
    QCOMPARE(paths[1]->fontSize, 32.0);
    AnnotationEdits::applyColor(paths, selection, 0xFF2196F3);
    AnnotationEdits::applyStroke(paths, selection, 5);
    for (const DrawnPathPtr &path : paths) {
        QCOMPARE(path->color, 0xFF2196F3u);
        QCOMPARE(path->strokeWidth, 5.0);
    }
    QVERIFY(AnnotationEdits::selectionHasText(paths, selection));
    // Index 0 is a line and 4 is out of range, so this selection has no text.
    QVERIFY(!AnnotationEdits::selectionHasText(paths, {0, 4}));
    QCOMPARE(AnnotationEdits::validSelection(paths, selection), (IndexSet{0, 1}));
}

void TestAnnotationGeometry::toolbarRules()
{
    using AnnotationEdits::ToolbarState;
    ToolbarState none;
    QVERIFY(!none.undoEnabled() && !none.redoEnabled() && !none.deleteShown() && !none.clearEnabled() &&
            !none.uploadEnabled());
    // The four flags are positional. With only the second set, undo, clear and upload are enabled
    // and redo is not; with all four set, upload turns off.
    ToolbarState some{false, true, false, false};
    QVERIFY(some.undoEnabled() && some.clearEnabled() && some.uploadEnabled() && !some.redoEnabled());
    ToolbarState mpr{true, true, true, true};
    QVERIFY(mpr.deleteShown() && mpr.redoEnabled() && !mpr.uploadEnabled());
    // In these cases the stroke face height stays between 1 and 6, while the entry height at 8 is
    // not capped.
    QCOMPARE(AnnotationEdits::strokeFaceHeight(5), 5.0);
    QCOMPARE(AnnotationEdits::strokeFaceHeight(8), 6.0);
    QCOMPARE(AnnotationEdits::strokeFaceHeight(0.5), 1.0);
    QCOMPARE(AnnotationEdits::strokeEntryHeight(8), 8.0);
    QCOMPARE(AnnotationEdits::pixelText(5), QStringLiteral("5px"));
    QCOMPARE(AnnotationEdits::pointText(42), QStringLiteral("42pt"));
    // Font sizes 10, 24 and 42 give glyph sizes 10, 12 and 20 in the font entries.
    QCOMPARE(AnnotationEdits::fontEntryGlyphSize(10), 10.0);
    QCOMPARE(AnnotationEdits::fontEntryGlyphSize(24), 12.0);
    QCOMPARE(AnnotationEdits::fontEntryGlyphSize(42), 20.0);
    QCOMPARE(AnnotationEdits::selectionLine(2),
             QStringLiteral("2 selected  \u2022  Tap to toggle  \u2022  Drag to move/resize"));
    // There are ten tool entries, and the swatch list starts at 0xFFF44336, the same red the
    // helper marks use.
    QCOMPARE(AnnotationEdits::toolEntries().size(), 10);
    QCOMPARE(AnnotationEdits::swatchColors().first(), 0xFFF44336u);
    QCOMPARE(AnnotationEdits::swatchColors().last(), 0xFFFFC107u);
}

QTEST_GUILESS_MAIN(TestAnnotationGeometry)
#include "tst_annotation_geometry.moc"
