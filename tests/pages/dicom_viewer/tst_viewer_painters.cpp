/*
 * Paints DicomImagePainter and MagnifierPainter into off-screen images and checks single pixels
 * against layouts worked out by hand. Most cases fit a small synthetic image, such as the 40 x 20
 * quadrants, into a 200 x 200 canvas filled with a background colour that none of the test colours
 * match, so letterbox, image and overlay can be told apart. Annotations come from mark, which
 * builds a path with given points, width and colour. near compares only R, G and B within a small
 * tolerance to allow for antialiasing, and EXPECT_PIXEL prints both colours in hex when a check
 * fails.
 */
#include "pages/dicom_viewer/image/dicom_image_painter.h"
#include "pages/dicom_viewer/image/frame_pixmaps.h"
#include "pages/dicom_viewer/image/magnifier_painter.h"

#include <QPainter>
#include <QtTest>

namespace {
// An opaque colour that differs from every image and overlay colour below, so any pixel that still
// has it was left unpainted.
const QRgb background = 0xFF102030;
const QRgb red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF, white = 0xFFFFFFFF;
const QRgb marked = 0xFFFFFF00;
const QRgb magenta = 0xFFFF00FF;
const QRgb amber = 0xFFFFC107;

// 40 x 20: red, green / blue, white quadrants, the top-left pixel yellow.
QImage quadrants()
{
    QImage image(40, 20, QImage::Format_RGBA8888);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) image.setPixel(x, y, y < 10 ? (x < 20 ? red : green) : (x < 20 ? blue : white));
    // The single yellow pixel makes the top-left corner unique, which lets the rotation and flip
    // tests see where that corner went.
    image.setPixel(0, 0, marked);
    return image;
}

QImage uniform(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(QColor::fromRgba(colour));
    return image;
}

QImage render(const DicomImagePainter &painter, QSize size = QSize(200, 200))
{
    // The canvas is premultiplied ARGB with the background filled first, so whatever the painter
    // leaves untouched reads back as background.
    QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(QColor::fromRgba(background));
    QPainter p(&canvas);
    painter.paint(p, QSizeF(size));
    p.end();
    return canvas;
}

bool near(QRgb actual, QRgb expected, int tolerance = 3)
{
    // Alpha is not compared, and each colour channel may differ by the tolerance: with the default
    // of 3, 0xFF0000 matches 0xFC0302 but not 0xFB0000.
    return std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
           std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

QString hex(QRgb value)
{
    // Prints the colour as bare lower-case hex, for example 0xFFFF0000 as "ffff0000", for the
    // failure messages.
    return QString::number(value, 16);
}

// The image argument is expanded twice and the colour once per use, so both should be plain
// expressions without side effects.
#define EXPECT_PIXEL(image, x, y, colour)                                                                     \
    QVERIFY2(near((image).pixel(x, y), colour),                                                              \
             qPrintable(QStringLiteral("pixel (%1, %2) is %3, not %4").arg(x).arg(y).arg(hex((image).pixel(x, y)), \
                                                                                       hex(colour))))

DrawnPathPtr mark(AnnotationTool tool, QList<QPointF> points, double width = 2, QRgb colour = magenta)
{
    // The default width is 2 and the default colour magenta, which keeps strokes easy to tell from
    // the grey and quadrant images.
    DrawnPathPtr path = makeDrawnPath(tool, colour, width);
    path->points = std::move(points);
    return path;
}
}  // namespace

class TestViewerPainters : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fitAndLetterbox();
    void invertIsExact();
    void markedCornerFollowsRotationAndFlips_data();
    void markedCornerFollowsRotationAndFlips();
    void overlayStaysOnARotatedImage();
    void exportScaleWidensStrokes();
    void handlesAndActiveHandle();
    void marqueeTint();
    void angleTaps();
    void tooFewPointsDrawNothing();
    void zeroLengthRulerHasNoTicks();
    void labelBoxSitsAboveTheRuler();
    void nothingWithoutAFit();
    void lensShowsTheFocusMagnified();
    void lensDrawsShapesOnly();
    void lensRepaintRule();
};

void TestViewerPainters::fitAndLetterbox()
{
    DicomImagePainter painter;
    painter.image = quadrants();
    const QImage out = render(painter);
    // s = 5: the image fills x 0..200, y 50..150.
    EXPECT_PIXEL(out, 100, 10, background);
    EXPECT_PIXEL(out, 100, 49, background);
    EXPECT_PIXEL(out, 100, 150, background);
    EXPECT_PIXEL(out, 100, 195, background);
    // Canvas (2, 52) maps back to image (0.4, 0.4), the yellow pixel, while (7, 52) maps to (1.4,
    // 0.4), which is already red.
    EXPECT_PIXEL(out, 2, 52, marked);
    EXPECT_PIXEL(out, 7, 52, red);
    EXPECT_PIXEL(out, 150, 60, green);
    EXPECT_PIXEL(out, 50, 140, blue);
    EXPECT_PIXEL(out, 197, 147, white);
}

void TestViewerPainters::invertIsExact()
{
    DicomImagePainter painter;
    painter.image = uniform(10, 10, 0xFF404040);
    painter.invert = true;
    const QImage out = render(painter, QSize(50, 50));
    // Inverting flips each channel, 0x40 to 0xFF - 0x40 = 0xBF; the second render takes the
    // inverted image from FramePixmaps instead of inverting the image directly.
    QCOMPARE(out.pixel(25, 25), QRgb(0xFFBFBFBF));

    // Through the page's converted copy: the same.
    FramePixmaps frames;
    frames.setImage(painter.image);
    painter.frames = &frames;
    QCOMPARE(render(painter, QSize(50, 50)).pixel(25, 25), QRgb(0xFFBFBFBF));

    // Alpha is kept, only R, G and B flip.
    QImage translucent(1, 1, QImage::Format_ARGB32);
    translucent.setPixel(0, 0, qRgba(0x40, 0x10, 0xF0, 0x80));
    // 0x40, 0x10 and 0xF0 become 0xBF, 0xEF and 0x0F while the alpha of 0x80 is kept.
    QCOMPARE(FramePixmaps::inverted(translucent).pixel(0, 0), qRgba(0xBF, 0xEF, 0x0F, 0x80));
}

void TestViewerPainters::markedCornerFollowsRotationAndFlips_data()
{
    QTest::addColumn<int>("turns");
    QTest::addColumn<bool>("flipH");
    QTest::addColumn<bool>("flipV");
    // Sixteen rows: bit 0 of flips sets flipH and bit 1 sets flipV, so flips 3 flips the image
    // both ways.
    for (int turns = 0; turns < 4; ++turns)
        for (int flips = 0; flips < 4; ++flips)
            QTest::addRow("turns %d flipH %d flipV %d", turns, flips & 1, (flips >> 1) & 1)
                << turns << bool(flips & 1) << bool(flips & 2);
}

void TestViewerPainters::markedCornerFollowsRotationAndFlips()
{
    QFETCH(int, turns);
    QFETCH(bool, flipH);
    QFETCH(bool, flipV);
    // Corners of the shown picture clockwise: 0 top-left, 1 top-right,
    // 2 bottom-right, 3 bottom-left. The flips mirror the image, then the
    // turns go clockwise.
    int corner = 0;
    if (flipH) corner = 1 - corner;  // TL <-> TR
    if (flipV) corner = 3 - corner;  // TL <-> BL, TR <-> BR
    // Worked case: with flipH, flipV and one turn, corner 0 goes to 1, then to 2, then (2 + 1) % 4
    // = 3, the bottom-left.
    corner = (corner + turns) % 4;
    // After an odd number of turns the 20 x 40 picture is scaled by 5 to 100 x 200 and centred at
    // x 50, so the probes move with it.
    const QRectF shown = turns % 2 == 0 ? QRectF(0, 50, 200, 100) : QRectF(50, 0, 100, 200);
    // Each probe sits 2.5 pixels in from a corner, inside the 5 x 5 block that the marked pixel
    // covers at scale 5.
    const QPointF probes[] = {shown.topLeft() + QPointF(2.5, 2.5), shown.topRight() + QPointF(-2.5, 2.5),
                              shown.bottomRight() + QPointF(-2.5, -2.5), shown.bottomLeft() + QPointF(2.5, -2.5)};

    DicomImagePainter painter;
    painter.image = quadrants();
    painter.rotationTurns = turns;
    painter.flipHorizontal = flipH;
    painter.flipVertical = flipV;
    const QImage out = render(painter);
    for (int c = 0; c < 4; ++c) {
        const QPoint at = probes[c].toPoint();
        const bool isMarked = near(out.pixel(at), marked);
        QVERIFY2(isMarked == (c == corner),
                 qPrintable(QStringLiteral("corner %1: %2").arg(c).arg(hex(out.pixel(at)))));
    }
}

void TestViewerPainters::overlayStaysOnARotatedImage()
{
    DicomImagePainter painter;
    painter.image = quadrants();
    // Image row 10 from x 2 to 38: canvas y 100, x 10..190.
    painter.paths = {mark(AnnotationTool::line, {QPointF(2, 10), QPointF(38, 10)}, 4)};
    // The line is checked at the same canvas points for every orientation; at one or three turns
    // the image spans only x 50..150, so (30, 100) and (170, 100) lie in the letterbox.
    for (int turns : {0, 1, 3}) {
        painter.rotationTurns = turns;
        painter.flipHorizontal = turns == 3;
        const QImage out = render(painter);
        EXPECT_PIXEL(out, 30, 100, magenta);   // letterbox when turned: still the line
        EXPECT_PIXEL(out, 170, 100, magenta);
        EXPECT_PIXEL(out, 100, 100, magenta);
        if (turns == 1) EXPECT_PIXEL(out, 75, 60, blue);  // the turned image under it: bottom-left now top-left
    }
}

void TestViewerPainters::exportScaleWidensStrokes()
{
    DicomImagePainter painter;
    painter.image = uniform(400, 400, 0xFF808080);
    painter.exportScale = 2;
    // Fit 0.5, u = 4: width 3 becomes 12 image pixels, 6 on the canvas.
    painter.paths = {mark(AnnotationTool::line, {QPointF(200, 100), QPointF(200, 300)}, 3)};
    const QImage out = render(painter);
    // The line is at canvas x 100 and 6 wide, covering about 97..103, so 97 and 102 are inside and
    // 95 and 104 are outside.
    EXPECT_PIXEL(out, 97, 100, magenta);
    EXPECT_PIXEL(out, 102, 100, magenta);
    EXPECT_PIXEL(out, 95, 100, 0xFF808080);
    EXPECT_PIXEL(out, 104, 100, 0xFF808080);
}

void TestViewerPainters::handlesAndActiveHandle()
{
    DicomImagePainter painter;
    painter.image = uniform(200, 200, 0xFF808080);
    painter.paths = {mark(AnnotationTool::rectangle, {QPointF(50, 50), QPointF(150, 150)})};
    painter.selectedIndices = {0};
    QImage out = render(painter);
    // Squares of 14 centred on the corners, amber with a white outline.
    EXPECT_PIXEL(out, 54, 46, amber);
    EXPECT_PIXEL(out, 146, 46, amber);
    EXPECT_PIXEL(out, 146, 154, amber);
    QVERIFY(qBlue(out.pixel(43, 46)) > 0x60);  // the white outline, half a pixel wide here
    EXPECT_PIXEL(out, 54, 38, 0xFF808080);

    // The dragged handle of the dragged mark: 18, white, amber outline of 2.
    painter.activeDragAnnotation = 0;
    painter.activeHandleIndex = 2;
    out = render(painter);
    // Judging by the probes, handle 2 is the corner at (150, 150): 154 and 156 fall inside its
    // white fill, 140 and 158 on its amber outline.
    EXPECT_PIXEL(out, 154, 146, white);
    EXPECT_PIXEL(out, 156, 146, white);
    EXPECT_PIXEL(out, 158, 146, amber);
    EXPECT_PIXEL(out, 140, 146, amber);
    EXPECT_PIXEL(out, 54, 46, amber);  // the others stay

    // Unselected: no handles.
    painter.selectedIndices.clear();
    EXPECT_PIXEL(render(painter), 54, 46, 0xFF808080);
}

void TestViewerPainters::marqueeTint()
{
    DicomImagePainter painter;
    painter.image = uniform(200, 200, 0xFF808080);
    painter.marqueeRect = QRectF(20, 20, 60, 60);
    const QImage out = render(painter);
    // Blends 85 % grey with 15 % accent and rounds: for red, 128 * 0.85 + 64 * 0.15 + 0.5 = 118.9,
    // which truncates to 118.
    const auto tint = [](int grey, int accent) { return int(grey * 0.85 + accent * 0.15 + 0.5); };
    EXPECT_PIXEL(out, 50, 50, qRgb(tint(0x80, 0x40), tint(0x80, 0xC4), tint(0x80, 0xFF)));
    // x 20 is the left edge of the marquee, where the outline is bluer and less red than the
    // tinted inside.
    QVERIFY(qBlue(out.pixel(20, 50)) > 0xB0 && qRed(out.pixel(20, 50)) < 0x70);  // the outline
    EXPECT_PIXEL(out, 90, 50, 0xFF808080);
}

void TestViewerPainters::angleTaps()
{
    DicomImagePainter painter;
    painter.image = uniform(200, 200, 0xFF808080);
    painter.angleTapPoints = {QPointF(30, 30)};
    // One tap shows a dot of at least 3 pixels radius; a second tap joins both with a line along y
    // 30 that does not reach y 35.
    QImage out = render(painter);
    EXPECT_PIXEL(out, 30, 30, amber);
    EXPECT_PIXEL(out, 33, 30, amber);
    EXPECT_PIXEL(out, 100, 30, 0xFF808080);
    painter.angleTapPoints << QPointF(170, 30);
    out = render(painter);
    EXPECT_PIXEL(out, 100, 30, amber);
    EXPECT_PIXEL(out, 170, 30, amber);
    EXPECT_PIXEL(out, 100, 35, 0xFF808080);
}

void TestViewerPainters::tooFewPointsDrawNothing()
{
    DicomImagePainter plain;
    plain.image = uniform(200, 200, 0xFF808080);
    const QImage reference = render(plain);

    DicomImagePainter painter = plain;
    // Every tool with fewer points than it needs, including an angle with two points and a line
    // with none, must leave the image exactly as plain renders it.
    painter.paths = {mark(AnnotationTool::line, {QPointF(100, 100)}), mark(AnnotationTool::arrow, {QPointF(10, 10)}),
                     mark(AnnotationTool::rectangle, {QPointF(20, 20)}), mark(AnnotationTool::circle, {QPointF(30, 30)}),
                     mark(AnnotationTool::freehand, {QPointF(40, 40)}), mark(AnnotationTool::ruler, {QPointF(50, 50)}),
                     mark(AnnotationTool::angle, {QPointF(60, 60), QPointF(70, 70)}),
                     mark(AnnotationTool::measureCircle, {QPointF(80, 80)}), mark(AnnotationTool::text, {QPointF(90, 90)}),
                     mark(AnnotationTool::line, {})};
    QCOMPARE(render(painter), reference);
    painter.currentPath = mark(AnnotationTool::freehand, {QPointF(5, 5)});
    QCOMPARE(render(painter), reference);

    // Selected, a one-point mark still gets its box and handle.
    painter.selectedIndices = {0};
    const QImage selected = render(painter);
    // The handle of the one-point line is centred on (100, 100), so at 14 pixels it covers (104,
    // 96).
    EXPECT_PIXEL(selected, 104, 96, amber);
    QVERIFY(selected != reference);
}

void TestViewerPainters::zeroLengthRulerHasNoTicks()
{
    DicomImagePainter painter;
    painter.image = uniform(200, 200, 0xFF808080);
    painter.paths = {mark(AnnotationTool::ruler, {QPointF(100, 100), QPointF(100, 100)})};
    const QImage out = render(painter);
    // Ticks would reach 6 to either side; the label starts at x 98.
    for (QPoint probe : {QPoint(94, 100), QPoint(95, 96), QPoint(95, 104), QPoint(100, 108)})
        EXPECT_PIXEL(out, probe.x(), probe.y(), 0xFF808080);
    // A ruler of length has them.
    painter.paths = {mark(AnnotationTool::ruler, {QPointF(40, 100), QPointF(160, 100)})};
    EXPECT_PIXEL(render(painter), 40, 95, magenta);
}

void TestViewerPainters::labelBoxSitsAboveTheRuler()
{
    DicomImagePainter painter;
    painter.image = uniform(200, 200, 0xFF808080);
    painter.paths = {mark(AnnotationTool::ruler, {QPointF(40, 150), QPointF(160, 150)})};
    const QImage out = render(painter);
    // Label at the midpoint 12 up (100, 138); its box reaches 2 beyond: from (98, 136).
    const QRgb inBox = out.pixel(99, 137);
    QVERIFY2(qRed(inBox) < 0x60, qPrintable(hex(inBox)));
    EXPECT_PIXEL(out, 99, 128, 0xFF808080);
    EXPECT_PIXEL(out, 85, 140, 0xFF808080);
}

void TestViewerPainters::nothingWithoutAFit()
{
    DicomImagePainter painter;
    // A null image gives the painter nothing to fit, so neither the paths nor the tap points may
    // be drawn.
    painter.image = QImage();
    painter.paths = {mark(AnnotationTool::line, {QPointF(0, 0), QPointF(10, 10)})};
    painter.angleTapPoints = {QPointF(1, 1)};
    QImage empty(50, 50, QImage::Format_ARGB32_Premultiplied);
    empty.fill(QColor::fromRgba(background));
    QCOMPARE(render(painter, QSize(50, 50)), empty);
    painter.image = uniform(10, 10, white);
    QImage none(QSize(0, 0), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&empty);
    painter.paint(p, QSizeF(0, 50));  // no size: nothing, and no division by zero
    p.end();
    QCOMPARE(empty.pixel(25, 25), background);

    MagnifierPainter lens;
    lens.image = uniform(10, 10, white);
    // A lens with a zero viewer size has no scale to work from and must leave the canvas as it
    // was.
    lens.viewerSize = QSizeF(0, 0);
    QImage out(100, 100, QImage::Format_ARGB32_Premultiplied);
    out.fill(QColor::fromRgba(background));
    QPainter lp(&out);
    lens.paint(lp, QSizeF(100, 100));
    lp.end();
    QCOMPARE(out.pixel(50, 50), background);
}

void TestViewerPainters::lensShowsTheFocusMagnified()
{
    QImage image = quadrants();
    image.setPixel(22, 10, magenta);
    image.setPixel(23, 10, magenta);
    MagnifierPainter lens;
    lens.image = image;
    // In the lens each image pixel takes 5 * 2.5 = 12.5 lens pixels around the centre (50, 50). At
    // x 66, image x is 20 + 16 / 12.5, about 21.3, in row 10, which lies in the white quadrant.
    lens.viewerSize = QSizeF(200, 200);  // s = 5, top 50
    lens.focus = QPointF(20, 10);        // where the quadrants meet
    QImage out(100, 100, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::black);
    QPainter p(&out);
    lens.paint(p, QSizeF(100, 100));
    p.end();
    EXPECT_PIXEL(out, 40, 40, red);
    EXPECT_PIXEL(out, 60, 40, green);
    EXPECT_PIXEL(out, 40, 60, blue);
    // Image pixels 22..24 of row 10: 2.5 x 5 lens pixels a pixel, 25 to 50 right of the centre.
    QVERIFY(near(out.pixel(85, 56), magenta, 8));  // smoothed in the lens
    EXPECT_PIXEL(out, 66, 56, white);
    EXPECT_PIXEL(out, 60, 60, white);
    // The amber crosshair, 30 long.
    const QRgb cross = out.pixel(50, 40);
    QVERIFY2(qGreen(cross) > 0x40 && qGreen(cross) < 0xF0 && qRed(cross) > 0xC0, qPrintable(hex(cross)));
    QVERIFY(!near(out.pixel(50, 30), amber, 40));
}

void TestViewerPainters::lensDrawsShapesOnly()
{
    // An image of 200 fits the 200 viewer at scale 1, so in the lens each image pixel takes 2.5
    // lens pixels and the focus (100, 100) lands on the lens centre.
    auto lensWith = [](DrawnPathList paths) {
        MagnifierPainter lens;
        lens.image = uniform(200, 200, 0xFF808080);
        lens.viewerSize = QSizeF(200, 200);
        lens.focus = QPointF(100, 100);
        lens.paths = std::move(paths);
        QImage out(100, 100, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::black);
        QPainter p(&out);
        lens.paint(p, QSizeF(100, 100));
        return out;
    };
    const QList<QPointF> points = {QPointF(90, 110), QPointF(110, 110)};
    const QImage line = lensWith({mark(AnnotationTool::line, points)});
    // No arrow head, no ticks, no label: the same picture as a plain line.
    QCOMPARE(lensWith({mark(AnnotationTool::arrow, points)}), line);
    QCOMPARE(lensWith({mark(AnnotationTool::ruler, points)}), line);
    QVERIFY(line != lensWith({}));
    // Strokes at 2.5 times their width: 2 becomes 5 lens pixels.
    EXPECT_PIXEL(line, 50, 75, magenta);
    EXPECT_PIXEL(line, 50, 73, magenta);
    EXPECT_PIXEL(line, 50, 70, 0xFF808080);
    // Text has no shape in the lens.
    DrawnPathPtr text = mark(AnnotationTool::text, {QPointF(95, 95)});
    text->text = QStringLiteral("label");
    QCOMPARE(lensWith({text}), lensWith({}));
}

void TestViewerPainters::lensRepaintRule()
{
    MagnifierPainter a;
    a.focus = QPointF(3, 4);
    // Paths are compared as objects: an empty path that is a different object counts as a change,
    // while a copy sharing the same pointers does not.
    a.currentPath = mark(AnnotationTool::line, {});
    a.paths = {mark(AnnotationTool::line, {})};
    MagnifierPainter b = a;
    QVERIFY(!b.shouldRepaint(a));
    b.focus = QPointF(3, 5);
    QVERIFY(b.shouldRepaint(a));
    b = a;
    b.currentPath = mark(AnnotationTool::line, {});  // another object
    QVERIFY(b.shouldRepaint(a));
    b = a;
    b.paths << mark(AnnotationTool::line, {});
    QVERIFY(b.shouldRepaint(a));
    DicomImagePainter image;
    // DicomImagePainter asks for a repaint even against itself, unlike the lens.
    QVERIFY(image.shouldRepaint(image));
}

QTEST_MAIN(TestViewerPainters)
#include "tst_viewer_painters.moc"
