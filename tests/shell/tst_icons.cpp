/*
 * Renders every Icon value into transparent premultiplied ARGB images and checks the pixels. Ink
 * must stay inside the target box and be in the requested colour. No two icons may give identical
 * bytes, and chosen grid points must be inked or empty. The pixmap and QIcon helpers must match a
 * direct paint at twice the logical size. Every helper below paints through Icons::paint, so alpha
 * and colour can be compared directly. The pixmap tests depend on main setting QT_SCALE_FACTOR to
 * 2 before the application exists; at any other ratio the first check of
 * pixmap_isDrawnAtTheDeviceRatio fails.
 */
#include "shell/icons.h"

#include <QApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QtTest>

namespace {
// Casts each integer from 0 to Icons::count - 1 to an Icon, so the loops cover exactly the values
// in that range and rely on the icons being numbered contiguously from zero.
QList<Icon> allIcons()
{
    QList<Icon> all;
    for (int i = 0; i < Icons::count; ++i) all.append(Icon(i));
    return all;
}

// The icon painted into a box of side pixels in the middle of a canvas three
// times as wide, so anything drawn outside the box shows.
QImage onCanvas(Icon icon, const QColor &color, int side)
{
    // For side 16 the canvas is 48 by 48 and the box covers pixels 16 to 31 in each direction,
    // leaving a 16-pixel margin on every side.
    QImage canvas(3 * side, 3 * side, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    Icons::paint(p, QRectF(side, side, side, side), icon, color);
    return canvas;
}

// The box is the whole image here, for tests that compare complete images or sample grid points.
QImage painted(Icon icon, const QColor &color, int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so the fill gives every untouched pixel alpha 0; the
    // byte comparison and the alpha checks rely on that.
    image.fill(Qt::transparent);
    QPainter p(&image);
    Icons::paint(p, QRectF(0, 0, side, side), icon, color);
    return image;
}

// In device pixels, whatever ratio the pixmap says it has.
QImage devicePixels(const QPixmap &pixmap)
{
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Resetting the ratio to 1 lines the result up with images from painted, which keep the
    // default ratio of 1.
    image.setDevicePixelRatio(1);
    return image;
}

// Maps a point on the 24-unit grid to a pixel by scaling with width / 24 and truncating, so in a
// 48-pixel image the point (12, 5.5) samples pixel (24, 11). Only alpha above 128 counts as ink,
// so faint antialiased edges read as empty.
bool inked(const QImage &image, QPointF gridPoint)
{
    const qreal scale = image.width() / 24.0;
    return qAlpha(image.pixel(int(gridPoint.x() * scale), int(gridPoint.y() * scale))) > 128;
}
}  // namespace

class TestIcons : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyIcon_drawsInsideItsBox_inTheColourAsked();
    void noTwoIcons_lookTheSame();
    void icons_haveTheirShape_data();
    void icons_haveTheirShape();
    void pixmap_isDrawnAtTheDeviceRatio();
    void icon_modes();
};

void TestIcons::everyIcon_drawsInsideItsBox_inTheColourAsked()
{
    for (const QColor &color : {QColor(200, 40, 120), QColor(10, 180, 60)}) {
        // Two colours times two sizes, run for every icon.
        for (const int side : {16, 24}) {
            for (const Icon icon : allIcons()) {
                const QImage canvas = onCanvas(icon, color, side);
                int inside = 0;
                for (int y = 0; y < canvas.height(); ++y) {
                    for (int x = 0; x < canvas.width(); ++x) {
                        const QRgb px = canvas.pixel(x, y);
                        const int a = qAlpha(px);
                        if (a == 0) continue;
                        // The box is the middle third of the canvas: x and y from side inclusive
                        // to 2 * side exclusive.
                        const bool inBox = x >= side && x < 2 * side && y >= side && y < 2 * side;
                        QVERIFY2(inBox, qPrintable(QStringLiteral("icon %1 at %2 px draws outside its box at %3,%4")
                                                       .arg(int(icon)).arg(side).arg(x).arg(y)));
                        ++inside;
                        // Premultiplied: antialiasing scales every channel with the alpha, and no
                        // pixel carries another colour (overlapping strokes round twice).
                        const auto off = [a](int channel, int wanted) { return qAbs(channel - wanted * a / 255.0) > 2; };
                        // For red 200 at alpha 128 the expected stored value is 200 * 128 / 255,
                        // about 100.4, so only values 99 to 102 pass.
                        QVERIFY2(!off(qRed(px), color.red()) && !off(qGreen(px), color.green())
                                     && !off(qBlue(px), color.blue()),
                                 qPrintable(QStringLiteral("icon %1 at %2 px has a pixel of another colour at %3,%4: %5")
                                                .arg(int(icon)).arg(side).arg(x).arg(y).arg(px, 8, 16)));
                    }
                }
                // Even the thinnest icon covers a few pixels' worth at 16 px.
                QVERIFY2(inside >= side / 2, qPrintable(QStringLiteral("icon %1 at %2 px draws next to nothing")
                                                            .arg(int(icon)).arg(side)));
            }
        }
    }
}

void TestIcons::noTwoIcons_lookTheSame()
{
    // Maps the raw bytes of each 48-pixel black rendering to the icon that produced them, so a
    // duplicate can name both icons.
    QHash<QByteArray, int> seen;
    for (const Icon icon : allIcons()) {
        const QImage image = painted(icon, Qt::black, 48);
        // sizeInBytes covers every row, and all images here share one size and format, so two keys
        // are equal exactly when the pixels are.
        const QByteArray bytes(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
        QVERIFY2(!seen.contains(bytes),
                 qPrintable(QStringLiteral("icons %1 and %2 are the same picture").arg(seen.value(bytes)).arg(int(icon))));
        seen.insert(bytes, int(icon));
    }
}

// A few points on the grid that each icon inks or leaves empty, so a drawing
// filed under the wrong name shows.
void TestIcons::icons_haveTheirShape_data()
{
    // Points are in 24-unit grid coordinates and are sampled by inked on a 48-pixel rendering.
    QTest::addColumn<Icon>("icon");
    QTest::addColumn<QList<QPointF>>("ink");
    QTest::addColumn<QList<QPointF>>("empty");
    QTest::newRow("add") << Icon::Add << QList<QPointF>{{12, 6}, {6, 12}, {12, 12}} << QList<QPointF>{{6, 6}};
    QTest::newRow("remove") << Icon::Remove << QList<QPointF>{{6, 12}, {18, 12}} << QList<QPointF>{{12, 6}};
    QTest::newRow("close") << Icon::Close << QList<QPointF>{{7, 7}, {17, 17}, {12, 12}} << QList<QPointF>{{12, 6}};
    QTest::newRow("more") << Icon::MoreVert << QList<QPointF>{{12, 5.5}, {12, 12}, {12, 18.5}}
                          << QList<QPointF>{{12, 9}, {6, 12}};
    QTest::newRow("play") << Icon::PlayArrow << QList<QPointF>{{11, 12}} << QList<QPointF>{{19, 6}};
    QTest::newRow("pause") << Icon::Pause << QList<QPointF>{{8.5, 12}, {15.5, 12}} << QList<QPointF>{{12, 12}};
    QTest::newRow("open folder, filled") << Icon::FolderOpen << QList<QPointF>{{4, 8}} << QList<QPointF>{{12, 2}};
    QTest::newRow("person") << Icon::Person << QList<QPointF>{{12, 4}} << QList<QPointF>{{3, 4}, {21, 4}};
    QTest::newRow("error, its mark cut out") << Icon::Error << QList<QPointF>{{4, 12}} << QList<QPointF>{{12, 9}};
    QTest::newRow("settings, its hole") << Icon::Settings << QList<QPointF>{{12, 6}} << QList<QPointF>{{12, 12}};
    QTest::newRow("reset") << Icon::Reset << QList<QPointF>{{12, 12}} << QList<QPointF>{{12, 8.5}};
    QTest::newRow("info") << Icon::Info << QList<QPointF>{{12, 3}, {12, 14}} << QList<QPointF>{{12, 9.5}, {7, 12}};
}

void TestIcons::icons_haveTheirShape()
{
    QFETCH(Icon, icon);
    QFETCH(QList<QPointF>, ink);
    QFETCH(QList<QPointF>, empty);
    // At 48 pixels each grid unit is two pixels, so half-unit points such as 5.5 fall on whole
    // pixels.
    const QImage image = painted(icon, Qt::black, 48);
    for (const QPointF &p : ink) QVERIFY2(inked(image, p), qPrintable(QStringLiteral("no ink at %1,%2").arg(p.x()).arg(p.y())));
    for (const QPointF &p : empty) QVERIFY2(!inked(image, p), qPrintable(QStringLiteral("ink at %1,%2").arg(p.x()).arg(p.y())));
}

void TestIcons::pixmap_isDrawnAtTheDeviceRatio()
{
    // Confirms the ratio set in main took effect; at ratio 1 the comparisons below would not test
    // drawing at the device ratio.
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
    for (const Icon icon : allIcons()) {
        // Drawn at 48 device pixels, not a 24-pixel drawing scaled up.
        const QPixmap pixmap = Icons::pixmap(icon, Qt::black, 24);
        // A request for 24 logical pixels at ratio 2 must report 24 by 24 while holding 48 by 48
        // device pixels.
        QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(24, 24));
        const QImage sharp = painted(icon, Qt::black, 48);
        // Exact pixel equality with a direct paint at 48 pixels.
        QCOMPARE(devicePixels(pixmap), sharp);
        // The scalable QIcon, asked for 24 logical pixels, must give the same device pixels as the
        // fixed pixmap.
        const QPixmap scaled = Icons::scalable(icon, Qt::black).pixmap(QSize(24, 24));
        QCOMPARE(scaled.deviceIndependentSize(), QSizeF(24, 24));
        QCOMPARE(devicePixels(scaled), sharp);
    }
}

void TestIcons::icon_modes()
{
    const QColor red(200, 0, 0);
    const QColor grey(90, 90, 90);
    // Converts each mode's pixmap to device pixels so it can be compared with normal, which is
    // taken from Icons::pixmap at the same size.
    const auto image = [](const QIcon &icon, QIcon::Mode mode) { return devicePixels(icon.pixmap(QSize(24, 24), mode)); };
    const QImage normal = devicePixels(Icons::pixmap(Icon::Search, red, 24));

    // Built with a colour and size but no disabled colour.
    const QIcon fixed = Icons::icon(Icon::Search, red, 24);
    QCOMPARE(image(fixed, QIcon::Normal), normal);
    QCOMPARE(image(fixed, QIcon::Active), normal);
    // Without a disabled colour the style greys the drawing out.
    QVERIFY(image(fixed, QIcon::Disabled) != normal);

    // With a disabled colour given, the disabled mode must be exactly the pixmap painted in grey.
    const QIcon withDisabled = Icons::icon(Icon::Search, red, 24, grey);
    QCOMPARE(image(withDisabled, QIcon::Disabled), devicePixels(Icons::pixmap(Icon::Search, grey, 24)));

    // A scalable icon draws at any size and fades when disabled (one layer, so no overlap is darker).
    QCOMPARE(image(Icons::scalable(Icon::Search, red), QIcon::Normal), normal);
    // Only the strongest alpha in the disabled rendering is read. At 0.38 opacity the expected
    // value is qRound(255 * 0.38) = 97, so 96 to 98 pass.
    const QImage faded = image(Icons::scalable(Icon::Error, red), QIcon::Disabled);
    int strongest = 0;
    for (int y = 0; y < faded.height(); ++y)
        for (int x = 0; x < faded.width(); ++x) strongest = qMax(strongest, qAlpha(faded.pixel(x, y)));
    QVERIFY2(qAbs(strongest - qRound(255 * 0.38)) <= 1, qPrintable(QString::number(strongest)));
}

int main(int argc, char **argv)
{
    // The pixmaps follow the application's ratio: run at 2 to see them sharp there.
    qputenv("QT_SCALE_FACTOR", "2");
    // The variable is set before QApplication is constructed because the scale factor is read when
    // the application starts.
    QApplication app(argc, argv);
    TestIcons test;
    // Runs every slot of TestIcons; the return value is non-zero when any test fails.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_icons.moc"
