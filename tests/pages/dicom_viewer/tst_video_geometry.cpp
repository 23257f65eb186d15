// The video box's rules and painter without a page: aspect ratio and fit,
// fractions, grabs and hit tests in box pixels, labels, and what the
// painter puts on the box.

#include "pages/dicom_viewer/annotations/annotation_geometry.h"
#include "pages/dicom_viewer/video/video_annotation_painter.h"
#include "pages/dicom_viewer/video/video_geometry.h"

#include <QPainter>
#include <QtTest>

#include <cmath>

using namespace VideoGeometry;

namespace {
// Builds a test annotation with a red stroke of width 3, which the red-pixel checks below look
// for. The given points replace whatever points makeDrawnPath set, and every caller passes them as
// fractions of the box.
DrawnPathPtr mark(AnnotationTool tool, QList<QPointF> points, std::optional<QString> text = std::nullopt)
{
    DrawnPathPtr path = makeDrawnPath(tool, 0xFFFF0000, 3, std::move(text), 18);
    path->points = std::move(points);
    return path;
}

// Fills the image with the background before painting, so any pixel the painter leaves alone still
// has that colour. The QPainter is ended before the image is returned, so all drawing is finished
// before anyone reads a pixel.
QImage paint(const VideoAnnotationPainter &painter, QSize size, QColor background = Qt::black)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter p(&image);
    painter.paint(p, QSizeF(size));
    p.end();
    return image;
}

// Rows of the column x whose pixel is mostly red.
int redRowsAt(const QImage &image, int x)
{
    // A pixel counts only if it is strongly red and low in green. An antialiased 3 px horizontal
    // stroke therefore gives about 2 to 4 rows.
    int rows = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() > 128 && c.green() < 100) ++rows;
    }
    return rows;
}
}  // namespace

// Lets the QTest data columns below hold a DrawnPathList.
Q_DECLARE_METATYPE(DrawnPathList)

class TestVideoGeometry : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aspectAndBox_data();
    void aspectAndBox();
    void normalized_data();
    void normalized();
    void grab_data();
    void grab();
    void hitTest_inBoxPixels_data();
    void hitTest_inBoxPixels();
    void labelsAndBarbs();
    void painter_strokesUnscaledLabelsPlainSelectionAndMarquee();
};

// Worked case: a 64×48 video has ratio 4/3. An 800×300 area limits the height, so the box is
// 400×300, centred at x = (800 − 400) / 2 = 200. A 400×900 area limits the width, so the box is
// 400×300 at y = 300. An unknown size or a zero side falls back to a square, as in 300×300 at x =
// 250. An area with no width gives a null rect.
void TestVideoGeometry::aspectAndBox_data()
{
    QTest::addColumn<QSize>("video");
    QTest::addColumn<QSizeF>("area");
    QTest::addColumn<QRectF>("box");
    QTest::newRow("4:3 in a wide area") << QSize(64, 48) << QSizeF(800, 300) << QRectF(200, 0, 400, 300);
    QTest::newRow("4:3 in a tall area") << QSize(64, 48) << QSizeF(400, 900) << QRectF(0, 300, 400, 300);
    QTest::newRow("size unknown: square") << QSize() << QSizeF(800, 300) << QRectF(250, 0, 300, 300);
    QTest::newRow("zero height: square") << QSize(64, 0) << QSizeF(300, 800) << QRectF(0, 250, 300, 300);
    QTest::newRow("zero width: square") << QSize(0, 48) << QSizeF(300, 300) << QRectF(0, 0, 300, 300);
    QTest::newRow("area without size") << QSize(64, 48) << QSizeF(0, 300) << QRectF();
}

void TestVideoGeometry::aspectAndBox()
{
    QFETCH(QSize, video);
    QFETCH(QSizeF, area);
    QFETCH(QRectF, box);
    QCOMPARE(boxRect(area, aspectRatioOf(video)), box);
}

// Each side is divided by the box and clamped to [0, 1], so (100, 75) in 400×300 gives (0.25,
// 0.25). An empty box returns the point unchanged.
void TestVideoGeometry::normalized_data()
{
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<QSizeF>("box");
    QTest::addColumn<QPointF>("fraction");
    QTest::newRow("inside") << QPointF(100, 75) << QSizeF(400, 300) << QPointF(0.25, 0.25);
    QTest::newRow("right and below clamp to 1") << QPointF(500, 301) << QSizeF(400, 300) << QPointF(1, 1);
    QTest::newRow("left and above clamp to 0") << QPointF(-3, -40) << QSizeF(400, 300) << QPointF(0, 0);
    QTest::newRow("no box yet: as it is") << QPointF(30, 40) << QSizeF() << QPointF(30, 40);
}

void TestVideoGeometry::normalized()
{
    QFETCH(QPointF, point);
    QFETCH(QSizeF, box);
    QFETCH(QPointF, fraction);
    QCOMPARE(VideoGeometry::normalized(point, box), fraction);
}

// In these rows a point 0.02 away is grabbed and one 0.03 away is not. A selected path's bounds
// are grown by 0.02 with the edge included: path 0 spans y = 0.2, so 0.22 grabs and 0.2201 misses.
// Unselected paths are never grabbed. When a point is near enough it is reported in place of the
// box. Indices past the list, such as 7, are skipped.
void TestVideoGeometry::grab_data()
{
    QTest::addColumn<DrawnPathList>("paths");
    QTest::addColumn<IndexSet>("selection");
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<qint64>("annotation");
    QTest::addColumn<qint64>("point");
    const DrawnPathList lines{mark(AnnotationTool::line, {{0.2, 0.2}, {0.4, 0.2}}),
                              mark(AnnotationTool::line, {{0.6, 0.6}, {0.8, 0.8}})};
    QTest::newRow("a selected point") << lines << IndexSet{0, 1} << QPointF(0.62, 0.6) << qint64(1) << qint64(0);
    QTest::newRow("0.03 away is not the point") << lines << IndexSet{1} << QPointF(0.6, 0.63) << qint64(1) << qint64(-1);
    QTest::newRow("on the grown box's edge") << lines << IndexSet{0} << QPointF(0.3, 0.22) << qint64(0) << qint64(-1);
    QTest::newRow("past the grown box") << lines << IndexSet{0} << QPointF(0.3, 0.2201) << qint64(-1) << qint64(-1);
    QTest::newRow("unselected: marquee") << lines << IndexSet{1} << QPointF(0.3, 0.2) << qint64(-1) << qint64(-1);
    QTest::newRow("points before boxes") << lines << IndexSet{0, 1} << QPointF(0.41, 0.21) << qint64(0) << qint64(1);
    QTest::newRow("indices past the list") << lines << IndexSet{7, 1} << QPointF(0.7, 0.7) << qint64(1) << qint64(-1);
}

// Annotation −1 means nothing was grabbed, so the drag starts a marquee. Point −1 with an
// annotation means the path's box was grabbed rather than one of its points.
void TestVideoGeometry::grab()
{
    QFETCH(DrawnPathList, paths);
    QFETCH(IndexSet, selection);
    QFETCH(QPointF, at);
    QFETCH(qint64, annotation);
    QFETCH(qint64, point);
    const Grab grabbed = selectDragStart(paths, selection, at);
    QCOMPARE(grabbed.annotation, annotation);
    QCOMPARE(grabbed.point, point);
}

// The circle's radius point lies 0.1 of the 400 px width from the centre, so the radius is 40 px.
// The tap 51/400 to the right is 11 px outside the edge and hits; 54/400 is 14 px out and misses.
void TestVideoGeometry::hitTest_inBoxPixels_data()
{
    QTest::addColumn<DrawnPathPtr>("path");
    QTest::addColumn<QSizeF>("box");
    QTest::addColumn<QPointF>("tap");
    QTest::addColumn<bool>("hit");
    const DrawnPathPtr circle = mark(AnnotationTool::circle, {{0.5, 0.5}, {0.6, 0.5}});
    // 40 px radius in a 400 x 300 box; 12 px tolerance.
    QTest::newRow("circle edge below") << circle << QSizeF(400, 300) << QPointF(0.5, 0.5 + 40.0 / 300) << true;
    QTest::newRow("circle inside") << circle << QSizeF(400, 300) << QPointF(0.52, 0.52) << true;
    QTest::newRow("circle 11 px out") << circle << QSizeF(400, 300) << QPointF(0.5 + 51.0 / 400, 0.5) << true;
    QTest::newRow("circle 14 px out") << circle << QSizeF(400, 300) << QPointF(0.5 + 54.0 / 400, 0.5) << false;
    const DrawnPathPtr text = mark(AnnotationTool::text, {{0.1, 0.1}}, QStringLiteral("Note"));
    QTest::newRow("text on its glyphs") << text << QSizeF(400, 300) << QPointF(0.15, 0.13) << true;
    QTest::newRow("text far away") << text << QSizeF(400, 300) << QPointF(0.6, 0.6) << false;
    const DrawnPathPtr line = mark(AnnotationTool::line, {{0.1, 0.5}, {0.9, 0.5}});
    // The tolerance follows the shorter side: 12 px of 300, 4 px of 100.
    QTest::newRow("line 10 px off, tall box") << line << QSizeF(400, 300) << QPointF(0.5, 0.5 + 10.0 / 300) << true;
    // The same 10 px offset misses here because this box's shorter side gives only a 4 px
    // tolerance.
    QTest::newRow("line 10 px off, flat box") << line << QSizeF(400, 100) << QPointF(0.5, 0.5 + 10.0 / 100) << false;
}

// The tap is given in fractions, but the box size lets hitTest measure distances in pixels.
void TestVideoGeometry::hitTest_inBoxPixels()
{
    QFETCH(DrawnPathPtr, path);
    QFETCH(QSizeF, box);
    QFETCH(QPointF, tap);
    QFETCH(bool, hit);
    QCOMPARE(hitTest(*path, tap, box), hit);
}

void TestVideoGeometry::labelsAndBarbs()
{
    // A radius of 0.25 reads as 250. The area matches π·250² ≈ 196349.5 with the fraction dropped.
    QCOMPARE(measureCircleLabel(0.25), QStringLiteral("r=250  A=196349"));
    QCOMPARE(measureCircleLabel(0), QStringLiteral("r=0  A=0"));
    // A length of 120.4 px shows as 120. The next row is a 3-4-5 triangle, giving 50.
    QCOMPARE(rulerLabel({10, 10}, {130.4, 10}), QStringLiteral("120px"));
    QCOMPARE(rulerLabel({0, 0}, {30, 40}), QStringLiteral("50px"));
    // Each barb is 12 px long and leaves the tip (100, 0) at 0.4 rad to either side of the
    // reversed direction. The left barb has the negative y.
    const auto [left, right] = arrowBarbs({0, 0}, {100, 0});
    QVERIFY(std::abs(left.x() - (100 - 12 * std::cos(0.4))) < 1e-9);
    QVERIFY(std::abs(left.y() + 12 * std::sin(0.4)) < 1e-9);
    QVERIFY(std::abs(right.y() - 12 * std::sin(0.4)) < 1e-9);
}

void TestVideoGeometry::painter_strokesUnscaledLabelsPlainSelectionAndMarquee()
{
    // A stroke of 3 stays about 3 px whatever the box's size.
    VideoAnnotationPainter painter;
    // A horizontal line through the middle is painted at two box sizes. The middle column is
    // checked at both, so a stroke scaled with the box would fail the big one.
    painter.paths = {mark(AnnotationTool::line, {{0.1, 0.5}, {0.9, 0.5}})};
    for (const QSize size : {QSize(200, 150), QSize(1600, 1200)}) {
        const int rows = redRowsAt(paint(painter, size), size.width() / 2);
        QVERIFY2(rows >= 2 && rows <= 4, qPrintable(QString::number(rows)));
    }

    // Labels have no background: around a text on white the white stays.
    VideoAnnotationPainter text;
    // In a 200 px box the text starts at (50, 50). So (48, 48) lies just above and left of it, and
    // the 70×18 region from (50, 50) covers the glyphs.
    text.paths = {mark(AnnotationTool::text, {{0.25, 0.25}}, QStringLiteral("WWWW"))};
    const QImage onWhite = paint(text, QSize(200, 200), Qt::white);
    QCOMPARE(onWhite.pixelColor(48, 48), QColor(Qt::white));
    QCOMPARE(onWhite.pixelColor(50, 70), QColor(Qt::white));  // below the glyphs' line
    int red = 0;
    for (int x = 50; x < 120; ++x)
        for (int y = 50; y < 68; ++y)
            if (onWhite.pixelColor(x, y).green() < 128) ++red;
    QVERIFY(red > 20);

    // Selected: an amber dot of radius 4 on every point; unselected none.
    VideoAnnotationPainter selected;
    // The points fall at (50, 50) and (150, 50). Both (50, 52) and (150, 48) lie within a radius-4
    // dot, and before selection (50, 52) is not amber.
    selected.paths = {mark(AnnotationTool::line, {{0.25, 0.25}, {0.75, 0.25}})};
    const QColor amber = QColor::fromRgba(0xFFFFC107);
    QVERIFY(paint(selected, QSize(200, 200)).pixelColor(50, 52) != amber);
    selected.selectedIndices = {0};
    const QImage dots = paint(selected, QSize(200, 200));
    QCOMPARE(dots.pixelColor(50, 52), amber);
    QCOMPARE(dots.pixelColor(150, 48), amber);
    // The box grown by 6 in amber 40 %, left of the first point: its 1 px
    // line at x = 44 falls half on each pixel beside it.
    const int outlineRed = dots.pixelColor(43, 50).red() + dots.pixelColor(44, 50).red();
    QVERIFY2(outlineRed > 80 && outlineRed < 125, qPrintable(QString::number(outlineRed)));
    // Six pixels beyond the grown outline only the black background remains.
    QCOMPARE(dots.pixelColor(40, 50), QColor(Qt::black));

    // The marquee: amber at 30 % over the box, outlined in amber.
    VideoAnnotationPainter marquee;
    // The marquee is given in fractions, so it covers pixels 50 to 150. The inside is amber at 30
    // % over black, about (76, 57). (20, 20) lies outside and stays black, and (50, 100) sits on
    // the left outline.
    marquee.marqueeRect = QRectF(0.25, 0.25, 0.5, 0.5);
    const QImage band = paint(marquee, QSize(200, 200));
    const QColor inside = band.pixelColor(100, 100);
    QVERIFY(std::abs(inside.red() - int(255 * 0.3)) <= 3 && std::abs(inside.green() - int(193 * 0.3)) <= 3);
    QCOMPARE(band.pixelColor(20, 20), QColor(Qt::black));
    const QColor edge = band.pixelColor(50, 100);
    QVERIFY(edge.red() > 150);
}

// QTEST_MAIN creates an application object before the tests run, which the text painting above
// needs.
QTEST_MAIN(TestVideoGeometry)
#include "tst_video_geometry.moc"
