// One annotation layer as the image (image pixels) and the MPR panels and
// video (fractions of the box) use it: drawing, undo and redo, the select
// toggle, handle drags and the marquee, and the deferred save.

#include "pages/dicom_viewer/annotations/annotation_layer.h"

#include <QTimer>
#include <QtTest>

#include <functional>

Q_DECLARE_METATYPE(AnnotationTool)

namespace {
// The two spaces: an image shown at twice its size from (10, 20), and a
// box of 200 by 100 whose points are fractions.
struct Space {
    std::function<QPointF(QPointF)> mapping;
    QPointF a, b, c;  // the layer points of the screen points (30, 40), (70, 80), (110, 60)
    double tolerance;
};

Space spaceNamed(const QString &name)
{
    if (name == QLatin1String("image"))
        return {[](QPointF p) { return (p - QPointF(10, 20)) / 2; }, {10, 10}, {30, 30}, {50, 20}, 4};
    return {[](QPointF p) { return QPointF(p.x() / 200, p.y() / 100); }, {0.15, 0.4}, {0.35, 0.8}, {0.55, 0.6}, 0.02};
}

const QPointF screenA(30, 40), screenB(70, 80), screenC(110, 60);

bool near(QPointF p, QPointF q)
{
    return QLineF(p, q).length() < 1e-9;
}
}  // namespace

class TestAnnotationLayer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void draw_data();
    void draw();
    void undoRedo_data() { spaces(); }
    void undoRedo();
    void selectTap_togglesTheTopmostHit_data() { spaces(); }
    void selectTap_togglesTheTopmostHit();
    void selectDrag_handleMoveAndMarquee_data() { spaces(); }
    void selectDrag_handleMoveAndMarquee();
    void save_twoSecondsAfterTheLastChange();

private:
    void spaces()
    {
        QTest::addColumn<QString>("space");
        QTest::newRow("image") << QStringLiteral("image");
        QTest::newRow("fractions") << QStringLiteral("fractions");
    }
};

void TestAnnotationLayer::draw_data()
{
    QTest::addColumn<QString>("space");
    QTest::addColumn<AnnotationTool>("tool");
    QTest::addColumn<QString>("expected");  // the layer points kept, by letter
    for (const QString space : {QStringLiteral("image"), QStringLiteral("fractions")}) {
        const QByteArray s = space.toUtf8();
        QTest::newRow(s + " freehand takes every point") << space << AnnotationTool::freehand << QStringLiteral("abc");
        QTest::newRow(s + " line follows with its last") << space << AnnotationTool::line << QStringLiteral("ac");
        QTest::newRow(s + " measureCircle follows too") << space << AnnotationTool::measureCircle << QStringLiteral("ac");
        QTest::newRow(s + " text takes none") << space << AnnotationTool::text << QStringLiteral("a");
    }
}

void TestAnnotationLayer::draw()
{
    QFETCH(QString, space);
    QFETCH(AnnotationTool, tool);
    QFETCH(QString, expected);
    const Space sp = spaceNamed(space);
    AnnotationLayer layer;
    layer.setRedoStack(layer.redoStack() + DrawnPathList{makeDrawnPath(AnnotationTool::line, 0xFF00FF00, 2)});

    layer.gesture().beginShape(sp.mapping(screenA), tool, 0xFF2196F3, 5);
    layer.gesture().extendShape(sp.mapping(screenB));
    layer.gesture().extendShape(sp.mapping(screenC));
    QVERIFY(layer.gesture().drawing());
    QVERIFY(layer.paths().isEmpty());
    QVERIFY(!layer.isDirty());

    DrawnPathPtr shape = layer.gesture().takeShape();
    QVERIFY(!layer.gesture().drawing());
    QCOMPARE(shape->tool, tool);
    QCOMPARE(shape->color, 0xFF2196F3u);
    QCOMPARE(shape->strokeWidth, 5.0);
    QCOMPARE(shape->points.size(), expected.size());
    const QHash<QChar, QPointF> byLetter{{'a', sp.a}, {'b', sp.b}, {'c', sp.c}};
    for (qsizetype i = 0; i < expected.size(); ++i) QVERIFY(near(shape->points[i], byLetter[expected[i]]));

    layer.commit(shape);
    QCOMPARE(layer.paths(), DrawnPathList{shape});
    QCOMPARE(layer.selection(), IndexSet{0});
    QVERIFY(layer.redoStack().isEmpty());
    QVERIFY(layer.isDirty());
    QVERIFY(layer.saveTimer()->isActive());

    // An angle is made by the third tap, and is not selected when asked so.
    QVERIFY(!layer.gesture().tap(sp.a, AnnotationTool::angle, 0xFFFFFFFF, 3));
    QVERIFY(!layer.gesture().tap(sp.b, AnnotationTool::angle, 0xFFFFFFFF, 3));
    DrawnPathPtr angle = layer.gesture().tap(sp.c, AnnotationTool::angle, 0xFFFFFFFF, 3);
    QVERIFY(angle);
    QCOMPARE(angle->tool, AnnotationTool::angle);
    QCOMPARE(angle->points, (QList<QPointF>{sp.a, sp.b, sp.c}));
    QVERIFY(layer.gesture().angleTaps().isEmpty());
    layer.commit(angle, false);
    QCOMPARE(layer.paths().size(), 2);
    QCOMPARE(layer.selection(), IndexSet{0});
}

void TestAnnotationLayer::undoRedo()
{
    QFETCH(QString, space);
    const Space sp = spaceNamed(space);
    AnnotationLayer layer;
    DrawnPathPtr first = makeDrawnPath(AnnotationTool::line, 0xFFFFFFFF, 3);
    first->points = {sp.a, sp.b};
    DrawnPathPtr second = makeDrawnPath(AnnotationTool::line, 0xFFFFFFFF, 3);
    second->points = {sp.b, sp.c};
    layer.commit(first);
    layer.commit(second);
    layer.setSelection({0, 1});
    layer.setDirty(false);

    layer.undo();
    QCOMPARE(layer.paths(), DrawnPathList{first});
    QCOMPARE(layer.redoStack(), DrawnPathList{second});
    QCOMPARE(layer.selection(), IndexSet{0});  // the undone index goes
    QVERIFY(layer.isDirty());

    layer.redo();
    QCOMPARE(layer.paths(), (DrawnPathList{first, second}));  // the same mark back at the end
    QVERIFY(layer.redoStack().isEmpty());

    layer.undo();
    layer.undo();
    QCOMPARE(layer.redoStack(), (DrawnPathList{second, first}));
    layer.redo();
    QCOMPARE(layer.paths(), DrawnPathList{first});
    // A new mark ends the redo history.
    layer.commit(makeDrawnPath(AnnotationTool::freehand, 0xFFFFFFFF, 3));
    QVERIFY(layer.redoStack().isEmpty());

    // Delete puts the selected marks on the redo stack; with none it does nothing.
    layer.setSelection({1, 0});
    QVERIFY(layer.deleteSelected());
    QVERIFY(layer.paths().isEmpty());
    QCOMPARE(layer.redoStack().size(), 2);
    QVERIFY(!layer.deleteSelected());
}

void TestAnnotationLayer::selectTap_togglesTheTopmostHit()
{
    QFETCH(QString, space);
    const Space sp = spaceNamed(space);
    AnnotationLayer layer;
    DrawnPathPtr first = makeDrawnPath(AnnotationTool::line, 0xFFFFFFFF, 3);
    first->points = {sp.a, sp.b};
    DrawnPathPtr second = makeDrawnPath(AnnotationTool::line, 0xFFFFFFFF, 3);
    second->points = {sp.c, sp.c + (sp.c - sp.b)};
    layer.setMarks({first, second});
    // Radii of the tolerance: the handles are tested first, so tap the middles.
    const AnnotationGeometry::Radii radii{sp.tolerance / 4, sp.tolerance, 1};
    const QPointF middleOfFirst = (sp.a + sp.b) / 2;
    const QPointF middleOfSecond = sp.c + (sp.c - sp.b) / 2;

    layer.selectTap(middleOfFirst, radii);
    QCOMPARE(layer.selection(), IndexSet{0});
    layer.selectTap(middleOfSecond, radii);
    QCOMPARE(layer.selection(), (IndexSet{0, 1}));
    layer.selectTap(middleOfFirst, radii);
    QCOMPARE(layer.selection(), IndexSet{1});
    // Far from every mark the selection clears.
    layer.selectTap(sp.a + QPointF(-10 * sp.tolerance, 10 * sp.tolerance), radii);
    QVERIFY(layer.selection().isEmpty());
    QVERIFY(!layer.isDirty());  // selecting changes no mark
}

void TestAnnotationLayer::selectDrag_handleMoveAndMarquee()
{
    QFETCH(QString, space);
    const Space sp = spaceNamed(space);
    AnnotationLayer layer;
    DrawnPathPtr box = makeDrawnPath(AnnotationTool::rectangle, 0xFFFFFFFF, 3);
    box->points = {sp.a, sp.b};
    layer.setMarks({box});
    layer.setSelection({0});
    const AnnotationGeometry::Radii radii{sp.tolerance, sp.tolerance, 1};
    const QPointF d = (sp.c - sp.b) / 4;

    // Handle 1 is (x of point 1, y of point 0): it moves those two coordinates.
    layer.selectDragStart(QPointF(sp.b.x(), sp.a.y()), radii);
    QCOMPARE(layer.gesture().activeDrag(), 0);
    QCOMPARE(layer.gesture().activeHandle(), 1);
    QVERIFY(layer.selectDragUpdate(QPointF(sp.b.x(), sp.a.y()) + d));
    QVERIFY(near(box->points[0], QPointF(sp.a.x(), sp.a.y() + d.y())));
    QVERIFY(near(box->points[1], QPointF(sp.b.x() + d.x(), sp.b.y())));
    QVERIFY(layer.gesture().endDrag());
    QCOMPARE(layer.gesture().activeDrag(), -1);

    // Inside the selected box, away from the corners: the selection moves.
    const QPointF inside = (box->points[0] + box->points[1]) / 2;
    const QList<QPointF> before = box->points;
    layer.selectDragStart(inside, radii);
    QCOMPARE(layer.gesture().activeHandle(), -1);
    QVERIFY(layer.selectDragUpdate(inside + d));
    QVERIFY(near(box->points[0], before[0] + d) && near(box->points[1], before[1] + d));
    QVERIFY(layer.gesture().endDrag());

    // From empty space a marquee: the selection follows its band once it has a size.
    layer.clearSelection();
    const QPointF corner = sp.a - (sp.c - sp.a);
    layer.selectDragStart(corner, radii);
    QVERIFY(layer.gesture().marqueeStart());
    QVERIFY(!layer.selectDragUpdate(corner));
    QVERIFY(layer.selection().isEmpty());
    QVERIFY(!layer.selectDragUpdate(sp.c + (sp.c - sp.a)));
    QCOMPARE(layer.selection(), IndexSet{0});
    QVERIFY(layer.gesture().marqueeRect());
    QVERIFY(!layer.gesture().endDrag());  // nothing was grabbed
    QVERIFY(!layer.gesture().marqueeStart());
}

void TestAnnotationLayer::save_twoSecondsAfterTheLastChange()
{
    AnnotationLayer layer;
    int stores = 0;
    layer.setStore([&] {
        ++stores;
        layer.setDirty(false);
    });
    QSignalSpy dirty(&layer, &AnnotationLayer::dirtyChanged);
    QCOMPARE(layer.saveTimer()->interval(), 2000);

    layer.commit(makeDrawnPath(AnnotationTool::line, 0xFFFFFFFF, 3));
    QTest::qWait(1200);
    layer.undo();  // restarts the wait: 2.2 s after the first change, 1 s after the last
    QTest::qWait(1000);
    QCOMPARE(stores, 0);
    QTRY_COMPARE_WITH_TIMEOUT(stores, 1, 5000);
    QVERIFY(!layer.isDirty());
    QCOMPARE(dirty.size(), 2);
    QCOMPARE(dirty.at(0).at(0).toBool(), true);
    QCOMPARE(dirty.at(1).at(0).toBool(), false);

    // saveNow runs the store at once and the pending one goes.
    layer.redo();
    layer.saveNow();
    QCOMPARE(stores, 2);
    QVERIFY(!layer.saveTimer()->isActive());
    // A stopped save stores nothing.
    layer.redo();
    layer.stopSave();
    QTest::qWait(2200);
    QCOMPARE(stores, 2);
    QVERIFY(layer.isDirty());
}

QTEST_GUILESS_MAIN(TestAnnotationLayer)
#include "tst_annotation_layer.moc"
