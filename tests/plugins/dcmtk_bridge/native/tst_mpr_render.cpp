/*
 * Checks the native plugin's rendering calls end to end by writing synthetic 33-slice series to a
 * temporary folder, building volumes through the plugin host, rendering them and finding where the
 * bright part lands in the returned picture. initTestCase must build the spot and rod volumes
 * first, because most other tests render them by id. spotOf turns pixel positions into millimetres
 * from the picture centre, so expected positions can be written straight from the phantom
 * geometry. The turning test builds and frees its own volume, so calls made by the other tests
 * don't count toward its motion history.
 */
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/volume_renderer.h"
#include "support/volume_fixtures.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace dcmtk_plugin;
using namespace volume_fixtures;

namespace {

constexpr int N = 33;  // voxels a side, 1 mm apart; the centre voxel is 16

// Every request goes through the single PluginHost instance, and its reply is read as a map.
QVariantMap call(const QString &method, const ChannelArgs &args)
{
    return PluginHost::instance().call(method, args).toMap();
}

// Returns -1 when the reply carries an error; a reply with no volumeId reads as 0, so callers test
// for a value above zero.
qint64 buildCube(const QString &folder, const Phantom &phantom)
{
    SeriesSpec spec;
    spec.columns = N;
    spec.rows = N;
    spec.positions = slicePositions({-16, -16, -16}, {0, 0, 1}, N);
    spec.phantom = phantom;
    QVariantList files;
    for (const QString &f : writeSeries(folder, spec)) files << f;
    ChannelArgs args;
    args.append(QStringLiteral("filePaths"), files);
    const QVariantMap v = call(QStringLiteral("buildMprVolume"), args);
    return v.contains("error") ? -1 : v.value("volumeId").toLongLong();
}

// Window centre 0 and width 2000 span -1000 to 1000, so phantom air (-1000) maps to 0 and the
// bright voxels (1000) map to 255.
ChannelArgs renderArgs(qint64 id, double elevation, double azimuth)
{
    ChannelArgs args;
    args.append(QStringLiteral("volumeId"), id);
    args.append(QStringLiteral("rotationX"), elevation);
    args.append(QStringLiteral("rotationY"), azimuth);
    args.append(QStringLiteral("windowCenter"), 0.0);
    args.append(QStringLiteral("windowWidth"), 2000.0);
    return args;
}

QVariantMap volumeRender(qint64 id, double elevation, double azimuth, const QString &preset, bool preview)
{
    ChannelArgs args = renderArgs(id, elevation, azimuth);
    args.append(QStringLiteral("preset"), preset);
    args.append(QStringLiteral("preview"), preview);
    return call(QStringLiteral("renderVolume"), args);
}

// Where the bright part of a picture lies, in millimetres from its centre
// (right and up positive), and how far it reaches up and down.
struct Spot {
    double right = NAN;
    double up = NAN;
    double height = 0;
};

// Bytes per pixel come from the data size over the pixel count: 1 for a MIP, 4 for a volume
// render. Only each pixel's first byte is tested, and it must be strictly above the threshold.
Spot spotOf(const QVariantMap &image, int threshold = 128)
{
    const QByteArray data = image.value("data").toByteArray();
    const int w = int(image.value("width").toLongLong());
    const int h = int(image.value("height").toLongLong());
    const int bytes = int(data.size() / (qsizetype(w) * h));
    // The picture is taken to span the volume's diagonal, sqrt(3) × 33 ≈ 57.2 mm, so the whole
    // cube fits at any angle.
    const double mmPerPixel = std::sqrt(3.0) * N / w;
    double sx = 0, sy = 0, n = 0, top = h, bottom = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (quint8(data[(qsizetype(y) * w + x) * bytes]) > threshold) {
                sx += x;
                sy += y;
                ++n;
                top = std::min<double>(top, y);
                bottom = std::max<double>(bottom, y);
            }
    Spot s;
    // With no lit pixel the position stays NaN, and any tolerance comparison against NaN fails.
    if (n == 0) return s;
    // The 0.5 moves from a pixel's index to its centre. With a width of 100, a centroid at x =
    // 49.5 gives 49.5 + 0.5 - 50 = 0, the exact middle.
    s.right = (sx / n + 0.5 - w / 2.0) * mmPerPixel;
    s.up = (h / 2.0 - (sy / n + 0.5)) * mmPerPixel;
    // Rows are counted inclusively, so a single lit row still has one pixel's height.
    s.height = (bottom - top + 1) * mmPerPixel;
    return s;
}

}  // namespace

class TestMprRender : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Both ids stay -1 until initTestCase builds the volumes.
    qint64 _spot = -1;
    qint64 _rod = -1;

private Q_SLOTS:
    void initTestCase()
    {
        // A bright 3 mm cube 10 mm to the patient's left, 5 mm anterior and 8 mm up
        // from the centre; and a rod from head to feet 8 mm to the left.
        _spot = buildCube(_dir.filePath("spot"), [](const Vec3 &p) {
            // On a 1 mm grid, |d| <= 1 selects three voxels per axis, which gives the 3 mm cube.
            return std::abs(p[0] - 10) <= 1 && std::abs(p[1] + 5) <= 1 && std::abs(p[2] - 8) <= 1 ? 1000.0 : -1000.0;
        });
        _rod = buildCube(_dir.filePath("rod"), [](const Vec3 &p) {
            // There is no condition on p[2], so the rod fills every slice.
            return std::abs(p[0] - 8) <= 1 && std::abs(p[1]) <= 1 ? 1000.0 : -1000.0;
        });
        // A failure here means every test that renders _spot or _rod would be using an id that was
        // never built.
        QVERIFY(_spot > 0 && _rod > 0);
    }

    void anglesPutTheVolumeWhereTheViewLooksFrom_data()
    {
        QTest::addColumn<bool>("rod");
        QTest::addColumn<double>("elevation");
        QTest::addColumn<double>("azimuth");
        QTest::addColumn<double>("right");
        QTest::addColumn<double>("up");
        // From behind: the patient's left on the left, head up.
        QTest::newRow("posterior") << false << 0.0 << 0.0 << -10.0 << 8.0;
        QTest::newRow("anterior, azimuth 180") << false << 0.0 << 180.0 << 10.0 << 8.0;
        QTest::newRow("from the right, azimuth 90") << false << 0.0 << 90.0 << 5.0 << 8.0;
        QTest::newRow("from the left, azimuth -90") << false << 0.0 << -90.0 << -5.0 << 8.0;
        // Seen from above, the 5 mm anterior offset appears as 5 mm up.
        QTest::newRow("from above, elevation 90") << false << 90.0 << 0.0 << -10.0 << 5.0;
        QTest::newRow("from below, elevation -90") << false << -90.0 << 0.0 << -10.0 << -5.0;
        // -270 is expected to land where azimuth 90 does.
        QTest::newRow("azimuth beyond -180 wraps") << false << 0.0 << -270.0 << 5.0 << 8.0;
        QTest::newRow("rod from behind") << true << 0.0 << 0.0 << -8.0 << 0.0;
        // The rod at 8 mm projects to -8 × cos 45° ≈ -5.66 mm.
        QTest::newRow("rod at azimuth 45") << true << 0.0 << 45.0 << -8.0 * std::sqrt(0.5) << 0.0;
        QTest::newRow("rod from above is a dot") << true << 90.0 << 0.0 << -8.0 << 0.0;
    }

    void anglesPutTheVolumeWhereTheViewLooksFrom()
    {
        QFETCH(bool, rod);
        QFETCH(double, elevation);
        QFETCH(double, azimuth);
        QFETCH(double, right);
        QFETCH(double, up);
        const QVariantMap mip = call(QStringLiteral("renderMip"), renderArgs(rod ? _rod : _spot, elevation, azimuth));
        QVERIFY2(!mip.contains("error"), qPrintable(mip.value("error").toString()));
        // A MIP is one byte per pixel at FinalRenderSize, in both width and height.
        QCOMPARE(mip.value("width").toLongLong(), qint64(FinalRenderSize));
        QCOMPARE(mip.value("height").toLongLong(), qint64(FinalRenderSize));
        QCOMPARE(mip.value("data").toByteArray().size(), qsizetype(FinalRenderSize) * FinalRenderSize);
        const Spot s = spotOf(mip);
        // The 0.7 mm tolerance is below one voxel, so an off-by-one camera offset would fail.
        QVERIFY2(std::abs(s.right - right) < 0.7 && std::abs(s.up - up) < 0.7,
                 qPrintable(QStringLiteral("spot at %1 right, %2 up").arg(s.right).arg(s.up)));
        // The rod stands over the whole height unless seen end-on.
        if (rod) QVERIFY2(elevation == 90.0 ? s.height < 4 : s.height > 30, qPrintable(QString::number(s.height)));
        else QVERIFY(s.height < 4);

        // Volume rendering uses the same camera, final and preview.
        for (bool preview : {false, true}) {
            const QVariantMap vr = volumeRender(rod ? _rod : _spot, elevation, azimuth, QStringLiteral("Bone"), preview);
            // Only the preview uses the smaller size; both sizes carry four bytes per pixel.
            const int size = preview ? PreviewRenderSize : FinalRenderSize;
            QCOMPARE(vr.value("width").toLongLong(), qint64(size));
            QCOMPARE(vr.value("data").toByteArray().size(), qsizetype(size) * size * 4);
            // Shaded edges are dim: any lit pixel counts.
            const Spot v = spotOf(vr, 20);
            // The tolerance is looser than for the MIP because shading and the lower threshold
            // widen the lit area.
            QVERIFY2(std::abs(v.right - right) < 1.2 && std::abs(v.up - up) < 1.2,
                     qPrintable(QStringLiteral("preview %1: spot at %2 right, %3 up").arg(preview).arg(v.right).arg(v.up)));
        }
    }

    void mipWindowAndEmptyRays()
    {
        ChannelArgs args = renderArgs(_spot, 0.0, 0.0);
        const QVariantMap mip = call(QStringLiteral("renderMip"), args);
        const QByteArray data = mip.value("data").toByteArray();
        // Window 0/2000: air at 0, the cube's 1000 at 255; the corners see no voxel at all.
        QCOMPARE(quint8(data.at(0)), quint8(0));
        // The brightest byte must reach 255, which shows the cube's 1000 sits at the top of the
        // 0/2000 window.
        QCOMPARE(*std::max_element(reinterpret_cast<const quint8 *>(data.begin()), reinterpret_cast<const quint8 *>(data.end())), quint8(255));
        // 0/0 asks for the volume's own window, 40/400.
        ChannelArgs own{{QStringLiteral("volumeId"), _spot}, {QStringLiteral("rotationX"), 0.0},
                        {QStringLiteral("rotationY"), 0.0}, {QStringLiteral("windowCenter"), 0.0},
                        {QStringLiteral("windowWidth"), 0.0}};
        ChannelArgs fixed{{QStringLiteral("volumeId"), _spot}, {QStringLiteral("rotationX"), 0.0},
                          {QStringLiteral("rotationY"), 0.0}, {QStringLiteral("windowCenter"), 40.0},
                          {QStringLiteral("windowWidth"), 400.0}};
        // A 0/0 window must give the same bytes as an explicit 40/400.
        const QByteArray ownData = call(QStringLiteral("renderMip"), own).value("data").toByteArray();
        QCOMPARE(ownData, call(QStringLiteral("renderMip"), fixed).value("data").toByteArray());
        // The volume's own window must also differ from 0/2000, so the 0/0 request is not simply
        // being ignored.
        QVERIFY(ownData != data);
    }

    // Angles that change from call to call get the quick MIP, which says so,
    // at the final's size and in the same place; the same angles again, the
    // final picture. Its own volume: no earlier call counts.
    void aTurningViewGetsTheQuickMipAndTheSameAnglesTheFinal()
    {
        // This is the same phantom as _spot, but as a new volume id it has no earlier motion
        // history.
        const qint64 id = buildCube(_dir.filePath("turning"), [](const Vec3 &p) {
            return std::abs(p[0] - 10) <= 1 && std::abs(p[1] + 5) <= 1 && std::abs(p[2] - 8) <= 1 ? 1000.0 : -1000.0;
        });
        QVERIFY(id > 0);
        const auto mip = [&](double azimuth) { return call(QStringLiteral("renderMip"), renderArgs(id, 20, azimuth)); };
        // The first call for an id is always final.
        QVERIFY(!mip(30).contains("preview"));
        QVERIFY(!mip(35).contains("preview"));  // a first change
        // The third call with changed angles gets the quick picture.
        const QVariantMap quick = mip(40);
        QCOMPARE(quick.value("preview"), QVariant(true));
        QCOMPARE(quick.value("width").toLongLong(), qint64(FinalRenderSize));
        QCOMPARE(quick.value("data").toByteArray().size(), qsizetype(FinalRenderSize) * FinalRenderSize);
        // Repeating angle 40 asks for the final picture.
        const QVariantMap final = mip(40);
        QVERIFY(!final.contains("preview"));
        // The pictures must differ, so the quick path really ran.
        QVERIFY(quick.value("data") != final.value("data"));
        const Spot q = spotOf(quick), f = spotOf(final);
        QVERIFY2(std::abs(q.right - f.right) < 0.7 && std::abs(q.up - f.up) < 0.7,
                 qPrintable(QStringLiteral("quick at %1, %2; final at %3, %4").arg(q.right).arg(q.up).arg(f.right).arg(f.up)));
        ChannelArgs free;
        free.append(QStringLiteral("volumeId"), id);
        // Freeing releases the volume and its motion record.
        call(QStringLiteral("freeMprVolume"), free);
    }

    void presetsChangeTheLookAndUnknownFallsBack()
    {
        const QByteArray muscle = volumeRender(_spot, 20, 30, QStringLiteral("Muscle"), false).value("data").toByteArray();
        // An unknown preset name must render exactly as Muscle does.
        const QByteArray unknown = volumeRender(_spot, 20, 30, QStringLiteral("No Such Preset"), false).value("data").toByteArray();
        QCOMPARE(unknown, muscle);
        QSet<QByteArray> looks;
        for (const QString &preset : volumePresets()) {
            const QVariantMap vr = volumeRender(_spot, 20, 30, preset, false);
            QVERIFY2(!vr.contains("error"), qPrintable(preset));
            looks << vr.value("data").toByteArray();
        }
        // The preset list and its order are fixed; both the loop above and the five-distinct-looks
        // check rely on it.
        QCOMPARE(volumePresets(), (QStringList{"MR Brain", "Soft Tissue", "Muscle", "Bone", "Lung", "Vessel"}));
        // Lung shows nothing of a cube at the top of the window, so two may be black; the others differ.
        QVERIFY(looks.size() >= 5);
    }
};

// A core application without a GUI is created for the plugin host.
QTEST_GUILESS_MAIN(TestMprRender)
#include "tst_mpr_render.moc"
