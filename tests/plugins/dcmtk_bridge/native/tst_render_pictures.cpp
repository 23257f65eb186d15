// The final pictures of the renderer against pictures kept from an earlier,
// plainer form of it: a faster inner loop may move a grey level here and
// there, not more. The pictures are in render_fixtures/; with
// VELMORA_WRITE_RENDER_FIXTURES=<folder> the test writes them there instead.

#include "plugins/dcmtk_bridge/native/volume_renderer.h"

#include <QDir>
#include <QImage>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace dcmtk_plugin;

namespace {

// A small CT trunk: soft tissue with a texture, a spine, ribs that come and
// go, a winding vessel and lung with holes, in air; bricks cut at the edges.
std::int16_t trunk(int x, int y, int z)
{
    const double cx = (x - 30) / 24.0, cy = (y - 32) / 19.0;
    if (cx * cx + cy * cy > 1.0) return -1000;
    const double sx = x - 30, sy = y - 44;
    if (sx * sx + sy * sy < 4.2 * 4.2) return 700;
    const double ring = std::sqrt(cx * cx + cy * cy);
    if (ring > 0.8 && ring < 0.9 && (z / 5) % 2 == 0) return 600;
    const double vx = x - 26 - 3 * std::sin(z / 6.0), vy = y - 30;
    if (vx * vx + vy * vy < 2.5 * 2.5) return 300;
    if (cx * cx * 4 + cy * cy * 9 < 1.0 && (x + y) % 4 == 0) return -600;
    return std::int16_t(40 + (x * 7 + y * 13 + z * 3) % 20);
}

std::shared_ptr<MprVolume> trunkVolume(bool asFloat)
{
    auto v = std::make_shared<MprVolume>();
    v->grid.allocate(61, 64, 45, VoxelKind::Int16);
    v->grid.spacingX = v->grid.spacingY = 0.78;
    v->grid.spacingZ = 1.25;
    for (int z = 0; z < v->grid.depth; ++z)
        for (int y = 0; y < v->grid.height; ++y)
            for (int x = 0; x < v->grid.width; ++x) v->grid.int16Voxels[v->grid.index(x, y, z)] = trunk(x, y, z);
    if (asFloat) v->grid.convertToFloat();
    v->windowCenter = 40;
    v->windowWidth = 400;
    v->finish();
    return v;
}

struct Angle {
    double elevation, azimuth;
};
// The benchmark's view first, then from the cardinal directions and between.
const Angle Views[] = {{20, 30}, {0, 0}, {-35, 135}, {60, -100}};

QImage pictureOf(const RenderedImage &r)
{
    if (r.samplesPerPixel == 1)
        return QImage(reinterpret_cast<const uchar *>(r.data.constData()), r.width, r.height, r.width,
                      QImage::Format_Grayscale8)
            .copy();
    return QImage(reinterpret_cast<const uchar *>(r.data.constData()), r.width, r.height, r.width * 4,
                  QImage::Format_RGBA8888)
        .convertToFormat(QImage::Format_RGB888);
}

// Mean absolute difference of the channels, in grey levels.
double meanDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.format() != b.format()) return 255.0;
    double sum = 0;
    const int bytes = a.format() == QImage::Format_Grayscale8 ? 1 : 3;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *pa = a.constScanLine(y), *pb = b.constScanLine(y);
        for (int i = 0; i < a.width() * bytes; ++i) sum += std::abs(int(pa[i]) - int(pb[i]));
    }
    return sum / (double(a.width()) * a.height() * bytes);
}

}  // namespace

class TestRenderPictures : public QObject {
    Q_OBJECT

    std::shared_ptr<MprVolume> _int16 = trunkVolume(false);
    std::shared_ptr<MprVolume> _float = trunkVolume(true);

private Q_SLOTS:
    void finalPicturesStayTheSame_data()
    {
        QTest::addColumn<QString>("kind");  // "mip" or a preset
        QTest::addColumn<double>("center");
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("asFloat");
        QTest::newRow("mip") << "mip" << 40.0 << 400.0 << false;
        QTest::newRow("mip, wide window") << "mip" << 0.0 << 2000.0 << false;
        QTest::newRow("mip, float voxels") << "mip" << 40.0 << 400.0 << true;
        QTest::newRow("bone") << "Bone" << 40.0 << 400.0 << false;
        QTest::newRow("bone, float voxels") << "Bone" << 40.0 << 400.0 << true;
        QTest::newRow("muscle") << "Muscle" << 40.0 << 400.0 << false;
        QTest::newRow("soft tissue, wide window") << "Soft Tissue" << 100.0 << 1200.0 << false;
    }

    void finalPicturesStayTheSame()
    {
        QFETCH(QString, kind);
        QFETCH(double, center);
        QFETCH(double, width);
        QFETCH(bool, asFloat);
        const QString out = qEnvironmentVariable("VELMORA_WRITE_RENDER_FIXTURES");
        const QDir fixtures(QStringLiteral(VELMORA_SOURCE_DIR "/tests/plugins/dcmtk_bridge/native/render_fixtures"));
        const MprVolume &volume = asFloat ? *_float : *_int16;
        double total = 0;
        for (const Angle &a : Views) {
            RenderView view;
            view.rotationX = a.elevation;
            view.rotationY = a.azimuth;
            view.windowCenter = center;
            view.windowWidth = width;
            const QImage picture =
                pictureOf(kind == "mip" ? renderMip(volume, view) : renderVolume(volume, kind, view));
            // Float voxels of the same values draw the int16 pictures.
            const QString name = QStringLiteral("%1_%2_%3_%4.png")
                                     .arg(kind.toLower().replace(' ', '_'))
                                     .arg(width)
                                     .arg(a.elevation)
                                     .arg(a.azimuth);
            if (!out.isEmpty()) {
                if (!asFloat) QVERIFY(picture.save(QDir(out).filePath(name)));
                continue;
            }
            const QImage kept(fixtures.filePath(name));
            QVERIFY2(!kept.isNull(), qPrintable(name));
            const double d = meanDifference(picture, kept.convertToFormat(picture.format()));
            qInfo("%s: %.4f grey levels", qPrintable(name), d);
            total += d;
        }
        if (!out.isEmpty()) QSKIP("fixtures written");
        const double mean = total / std::size(Views);
        QVERIFY2(mean <= 1.0, qPrintable(QStringLiteral("the pictures differ by %1 grey levels on average").arg(mean)));
    }
};

QTEST_GUILESS_MAIN(TestRenderPictures)
#include "tst_render_pictures.moc"
