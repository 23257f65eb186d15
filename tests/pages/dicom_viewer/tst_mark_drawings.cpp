// Every tool drawn on every surface (the image, the magnifier's lens, an MPR
// panel, the video box), selected and not, against recorded 96 x 96 images.
// Any change in how a mark looks shows here pixel for pixel.
//
// To record the images again after an intended change of looks, run with
// VELMORA_RECORD_MARKS=1: the rows write their images into the source tree
// and skip.

#include "pages/dicom_viewer/image/dicom_image_painter.h"
#include "pages/dicom_viewer/image/magnifier_painter.h"
#include "pages/dicom_viewer/mpr/mpr_painters.h"
#include "pages/dicom_viewer/video/video_annotation_painter.h"

#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// Registers AnnotationTool with the meta-type system, so it can be a QTest data column and be read
// back by QFETCH in everyToolOnEverySurface.
Q_DECLARE_METATYPE(AnnotationTool)

namespace {

// Width and height of every drawn canvas, and so of every recorded image. matchFixture compares
// sizes before pixels, so a new value makes every fixture fail until they are recorded again.
constexpr int side = 96;
// Opaque dark grey that each canvas is filled with before a surface paints on it. A drawing of the
// select tool, which has no points, leaves whatever the surface draws on this ground and serves as
// the "nothing drawn" baseline.
constexpr QRgb background = 0xFF202020;
// Opaque ARGB colour given to each known mark. All marks share it, so fixtures differ only by
// shape, surface and selection.
constexpr quint32 markColour = 0xFF4CAF50;
// VELMORA_SOURCE_DIR is joined to the literal at compile time, so recording writes into the source
// tree rather than the build folder.
const QString fixtureFolder = QStringLiteral(VELMORA_SOURCE_DIR "/tests/pages/dicom_viewer/mark_drawings");

// The known mark of each tool, in fractions of the drawing's box.
DrawnPathPtr knownMark(AnnotationTool tool)
{
    // Starts from a path of the tool with the shared colour and a width of 2. The switch below
    // then sets points as fractions in [0, 1] of the box.
    DrawnPathPtr path = makeDrawnPath(tool, markColour, 2);
    // The image and magnifier surfaces multiply these fractions by 48 to get frame pixels. The MPR
    // and video painters take the fractions as they are.
    switch (tool) {
    case AnnotationTool::freehand:
        path->points = {{0.2, 0.3}, {0.35, 0.2}, {0.5, 0.4}, {0.7, 0.35}, {0.8, 0.6}};
        break;
    case AnnotationTool::line: path->points = {{0.15, 0.2}, {0.8, 0.75}}; break;
    case AnnotationTool::arrow: path->points = {{0.2, 0.8}, {0.75, 0.25}}; break;
    case AnnotationTool::rectangle: path->points = {{0.25, 0.3}, {0.7, 0.65}}; break;
    case AnnotationTool::circle: path->points = {{0.3, 0.35}, {0.6, 0.55}}; break;
    // A text mark has a single anchor point plus its string and font size. The lens is the only
    // surface that leaves it out, which everyToolOnEverySurface expects.
    case AnnotationTool::text:
        path->points = {{0.15, 0.4}};
        path->text = QStringLiteral("Ab");
        path->fontSize = 14;
        break;
    case AnnotationTool::ruler: path->points = {{0.15, 0.7}, {0.8, 0.5}}; break;
    case AnnotationTool::angle: path->points = {{0.2, 0.3}, {0.5, 0.7}, {0.8, 0.35}}; break;
    case AnnotationTool::measureCircle: path->points = {{0.5, 0.5}, {0.7, 0.6}}; break;
    // Select gets no points. This empty mark is the baseline that every other tool's drawing must
    // differ from.
    case AnnotationTool::select: break;
    }
    return path;
}

// Copies the DrawnPath before scaling, so the mark that knownMark returned keeps its fractions.
// For example, the rectangle's (0.25, 0.3) times 48 becomes frame pixel (12, 14.4).
DrawnPathPtr scaled(const DrawnPathPtr &fractions, double by)
{
    DrawnPathPtr copy = std::make_shared<DrawnPath>(*fractions);
    for (QPointF &point : copy->points) point *= by;
    return copy;
}

// The canvas is premultiplied ARGB for QPainter, and drawn converts it to plain ARGB32 afterwards
// for comparison.
QImage canvas()
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromRgba(background));
    return image;
}

// A 48 x 48 mid-grey picture that the image and magnifier surfaces show under the marks. Fitting
// 48 pixels into the 96-pixel box gives the fit scale of 2.
QImage frame()
{
    QImage image(48, 48, QImage::Format_RGBA8888);
    image.fill(QColor(0x40, 0x40, 0x40));
    return image;
}

using Draw = std::function<void(QPainter &, const DrawnPathPtr &, bool selected)>;

// Image pixels on a 48 x 48 frame fitted into the box (fit scale 2).
void onImage(QPainter &p, const DrawnPathPtr &fractions, bool selected)
{
    DicomImagePainter painter;
    painter.image = frame();
    painter.paths = {scaled(fractions, 48)};
    // Both pixel spacings are set, so any measurement text the painter derives from them goes into
    // the fixtures.
    painter.pixelSpacingRow = 0.5;
    painter.pixelSpacingCol = 0.5;
    // Index 0 is the only path, so selecting it selects the mark under test.
    if (selected) painter.selectedIndices = {0};
    painter.paint(p, QSizeF(side, side));
}

// The lens over the same frame, focused on its centre.
void onMagnifier(QPainter &p, const DrawnPathPtr &fractions, bool)
{
    // The third parameter is unnamed and never read, so selected rows would match unselected ones.
    // surfaces() marks this surface as not showing selection, which leaves those rows out.
    MagnifierPainter painter;
    painter.image = frame();
    painter.paths = {scaled(fractions, 48)};
    // (24, 24) is the centre of the 48 x 48 frame, given in frame pixels.
    painter.focus = QPointF(24, 24);
    painter.viewerSize = QSizeF(side, side);
    painter.paint(p, QSizeF(side, side));
}

// The MPR panel draws marks as fractions, with no frame behind them.
void onMprPanel(QPainter &p, const DrawnPathPtr &fractions, bool selected)
{
    MprAnnotationPainter painter;
    painter.paths = {fractions};
    // The spacings and voxel counts differ per axis: 100 x 0.5 = 50 mm across and 60 x 0.8 = 48 mm
    // down. Measurement labels therefore depend on the direction of the mark.
    painter.spacingX = 0.5;
    painter.spacingY = 0.8;
    painter.voxelsX = 100;
    painter.voxelsY = 60;
    if (selected) painter.selectedIndices = {0};
    painter.paint(p, QSizeF(side, side));
}

void onVideo(QPainter &p, const DrawnPathPtr &fractions, bool selected)
{
    // Video marks are drawn as fractions over the bare canvas, with no picture.
    VideoAnnotationPainter painter;
    painter.paths = {fractions};
    if (selected) painter.selectedIndices = {0};
    painter.paint(p, QSizeF(side, side));
}

// A surface's name starts its row names and fixture file names. When showsSelection is false,
// everyToolOnEverySurface_data makes no selected rows for it.
struct Surface {
    QString name;
    Draw draw;
    bool showsSelection;
};

// A function-local static list, built on first use. Rows store an index into it, so reordering the
// list changes which surface each row index means, while fixture names follow the name field.
const QList<Surface> &surfaces()
{
    static const QList<Surface> all{{QStringLiteral("image"), onImage, true},
                                    {QStringLiteral("magnifier"), onMagnifier, false},
                                    {QStringLiteral("mpr"), onMprPanel, true},
                                    {QStringLiteral("video"), onVideo, true}};
    return all;
}

QImage drawn(const Surface &surface, AnnotationTool tool, bool selected)
{
    // Each call starts from a fresh canvas, so the baseline and unselected drawings made in the
    // test cannot carry pixels over from the image under test.
    QImage image = canvas();
    QPainter p(&image);
    surface.draw(p, knownMark(tool), selected);
    // Ends painting before the image is converted, so every stroke is in the pixels that get
    // compared.
    p.end();
    // Plain ARGB32 matches the format matchFixture converts the loaded PNG to. pixel() values on
    // both sides then mean the same thing.
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Counts exact pixel inequalities with no tolerance, walking a's size. Callers pass equal sizes:
// drawn images are all 96 x 96, and matchFixture checks the size first.
int differingPixels(const QImage &a, const QImage &b)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) ++count;
    return count;
}

// What a gesture in progress shows beside the marks: the shape being drawn,
// two angle taps, the marquee, a grabbed handle.
QImage gestureDrawn(const QString &surface)
{
    QImage image = canvas();
    QPainter p(&image);
    const DrawnPathPtr line = knownMark(AnnotationTool::line);
    const DrawnPathPtr rectangle = knownMark(AnnotationTool::rectangle);
    // Two angle taps as fractions, which stop short of the third tap that would complete an angle.
    const QList<QPointF> taps{{0.2, 0.6}, {0.6, 0.8}};
    // QRectF takes (x, y, width, height), so the marquee runs from (0.1, 0.5) to (0.6, 0.8) of the
    // box.
    const QRectF band(0.1, 0.5, 0.5, 0.3);
    // Each surface gets only the gesture state its painter is given here. The final else handles
    // "video" and any other name.
    if (surface == QLatin1String("image")) {
        DicomImagePainter painter;
        painter.image = frame();
        painter.paths = {scaled(rectangle, 48)};
        painter.selectedIndices = {0};
        // Annotation 0 (the selected rectangle) is being dragged by its handle 2, which is the
        // grabbed handle of the header comment.
        painter.activeDragAnnotation = 0;
        painter.activeHandleIndex = 2;
        painter.currentPath = scaled(line, 48);
        // Taps are scaled into frame pixels like the paths, e.g. (0.2, 0.6) becomes (9.6, 28.8).
        for (const QPointF &tap : taps) painter.angleTapPoints << tap * 48;
        // Scales corner and size separately: the marquee becomes (4.8, 24) with size 24 x 14.4 in
        // frame pixels.
        painter.marqueeRect = QRectF(band.topLeft() * 48, band.size() * 48);
        painter.paint(p, QSizeF(side, side));
    } else if (surface == QLatin1String("magnifier")) {
        MagnifierPainter painter;
        painter.image = frame();
        painter.paths = {scaled(rectangle, 48)};
        painter.currentPath = scaled(line, 48);
        // An off-centre focus of (30, 20), unlike onMagnifier's (24, 24), so the lens shows a
        // shifted part of the marks.
        painter.focus = QPointF(30, 20);
        painter.viewerSize = QSizeF(side, side);
        painter.paint(p, QSizeF(side, side));
    } else if (surface == QLatin1String("mpr")) {
        MprAnnotationPainter painter;
        painter.paths = {rectangle};
        painter.currentPath = line;
        painter.angleTapPoints = taps;
        painter.paint(p, QSizeF(side, side));
    } else {
        VideoAnnotationPainter painter;
        painter.paths = {rectangle};
        painter.currentPath = line;
        painter.marqueeRect = band;
        painter.paint(p, QSizeF(side, side));
    }
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Compares with the recorded image of the name, or records it.
void matchFixture(const QImage &image, const QString &name)
{
    // The fixture path is the folder plus the row's name, e.g.
    // ".../mark_drawings/gesture_mpr.png".
    const QString fixture = fixtureFolder + QLatin1Char('/') + name + QStringLiteral(".png");
    // Only the variable's presence is checked, so any value, even 0, records. QSKIP then ends the
    // row without comparing.
    if (qEnvironmentVariableIsSet("VELMORA_RECORD_MARKS")) {
        QVERIFY(QDir().mkpath(fixtureFolder));
        QVERIFY(image.save(fixture));
        QSKIP("recorded");
    }
    QImage expected(fixture);
    // A missing or unreadable fixture fails the row and names the path it looked for.
    QVERIFY2(!expected.isNull(), qPrintable(QStringLiteral("no fixture ") + fixture));
    // Converted the same way as drawn's output, so pixel values compare one for one.
    expected = expected.convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(expected.size(), image.size());
    const int differing = differingPixels(expected, image);
    if (differing > 0) {
        QTemporaryDir keep;
        // With auto-removal off, the folder outlives the test, so the image drawn now stays on
        // disk. Its path is printed next to the fixture's for a side-by-side look.
        keep.setAutoRemove(false);
        const QString shown = keep.filePath(name + QStringLiteral(".png"));
        image.save(shown);
        QFAIL(qPrintable(QStringLiteral("%1 pixels differ from %2; drawn now: %3").arg(differing).arg(fixture, shown)));
    }
}

}  // namespace

class TestMarkDrawings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyToolOnEverySurface_data();
    void everyToolOnEverySurface();
    void gestureInProgress_data();
    void gestureInProgress();
};

void TestMarkDrawings::everyToolOnEverySurface_data()
{
    QTest::addColumn<int>("surface");
    QTest::addColumn<AnnotationTool>("tool");
    QTest::addColumn<bool>("selected");
    // Rows cover each surface times each tool except select, once unselected and once selected
    // where the surface shows selection. The magnifier therefore gets only unselected rows.
    for (int s = 0; s < surfaces().size(); ++s)
        for (int t = 0; t < annotationToolCount; ++t) {
            // Casting the loop index assumes the enumerators run from 0 to annotationToolCount - 1
            // with no gaps.
            const AnnotationTool tool = AnnotationTool(t);
            if (tool == AnnotationTool::select) continue;
            for (const bool selected : {false, true}) {
                if (selected && !surfaces()[s].showsSelection) continue;
                // The row name, such as "video_<tool name>_selected", also becomes the fixture's
                // file name through currentDataTag.
                const QString name = surfaces()[s].name + QLatin1Char('_') + annotationToolName(tool) +
                                     (selected ? QStringLiteral("_selected") : QString());
                QTest::newRow(qPrintable(name)) << s << tool << selected;
            }
        }
}

void TestMarkDrawings::everyToolOnEverySurface()
{
    QFETCH(int, surface);
    QFETCH(AnnotationTool, tool);
    QFETCH(bool, selected);
    const Surface &on = surfaces()[surface];
    // knownMark and drawn rebuild the mark on each call, so the comparisons below start from
    // identical input.
    const QImage image = drawn(on, tool, selected);
    // A mark that draws nothing would record an empty fixture and pass
    // forever; only the lens leaves texts out.
    const bool shown = !(on.name == QLatin1String("magnifier") && tool == AnnotationTool::text);
    // Compares the drawing with the select baseline on the same surface. Every mark must change
    // some pixel, except text on the magnifier, which must change none.
    QCOMPARE(differingPixels(image, drawn(on, AnnotationTool::select, false)) > 0, shown);
    // A selected row must differ from the same mark drawn unselected, or the selection would look
    // like nothing.
    if (selected) QVERIFY2(differingPixels(image, drawn(on, tool, false)) > 0, "the selection shows nothing");
    matchFixture(image, QString::fromLatin1(QTest::currentDataTag()));
}

void TestMarkDrawings::gestureInProgress_data()
{
    QTest::addColumn<QString>("surface");
    // One row per surface, named after it. gestureDrawn picks its painter by that same name.
    for (const Surface &surface : surfaces()) QTest::newRow(qPrintable(surface.name)) << surface.name;
}

void TestMarkDrawings::gestureInProgress()
{
    QFETCH(QString, surface);
    // Fixtures get a "gesture_" prefix, so they cannot clash with tool rows, whose names start
    // with the surface name.
    matchFixture(gestureDrawn(surface), QStringLiteral("gesture_") + surface);
}

// Generates main for this test class. The .moc include is needed because the Q_OBJECT class is
// declared in this .cpp.
QTEST_MAIN(TestMarkDrawings)
#include "tst_mark_drawings.moc"
