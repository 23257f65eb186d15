/*
 * Tests the plug-in's multiplanar volume methods: building a volume from DICOM files, cutting
 * slices in three planes, windowing them to grey levels, freeing volumes, enforcing the memory
 * bound, stopping builds, and reading replies on the program's side. Most tests reach the plug-in
 * through `PluginHost::instance().call` with `ChannelArgs`, via the `build`, `slice` and
 * `freeVolume` helpers. Some call `loadMprVolume` directly, and one starts the plug-in binary as a
 * separate process. A synthetic phantom, a ball and a rod with known voxel spacing, is written in
 * several acquisition planes, and every resulting volume must come out in the same axial layout,
 * checked by centroids and single pixels. Tests that count live volumes or held memory read those
 * values first and compare against them afterwards, so leftovers from earlier tests do not matter.
 */
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "plugins/dcmtk_bridge/native/volume_loader.h"
#include "plugins/dcmtk_bridge/native/volume_renderer.h"
#include "plugins/dcmtk_bridge/native/volume_store.h"
#include "support/dicom_fixtures.h"
#include "support/volume_fixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThreadPool>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cmath>

using namespace dcmtk_plugin;
using namespace volume_fixtures;

namespace {

QVariantMap call(const QString &method, const ChannelArgs &args)
{
    // `toMap` turns a reply that is not a map into an empty map, so a missing key then reads as
    // absent rather than failing here.
    const QVariant reply = PluginHost::instance().call(method, args);
    return reply.toMap();
}

QVariantList texts(const QStringList &list)
{
    // Builds a list of separate strings, which `buildMprVolume` requires for "filePaths";
    // `badArgumentsAreErrors` shows that a single string there is rejected.
    QVariantList out;
    for (const QString &s : list) out << s;
    return out;
}

QVariantMap build(const QStringList &files)
{
    ChannelArgs args;
    args.append(QStringLiteral("filePaths"), texts(files));
    return call(QStringLiteral("buildMprVolume"), args);
}

QVariantMap slice(qint64 id, qint64 plane, qint64 index, double centre = 0.0, double width = 0.0)
{
    // Planes are 0 axial, 1 sagittal and 2 coronal, as the `Expect` table shows. A centre and
    // width of 0/0 asks for the volume's own window, which is why they are the defaults.
    ChannelArgs args;
    args.append(QStringLiteral("volumeId"), id);
    args.append(QStringLiteral("plane"), plane);
    args.append(QStringLiteral("sliceIndex"), index);
    args.append(QStringLiteral("windowCenter"), centre);
    args.append(QStringLiteral("windowWidth"), width);
    return call(QStringLiteral("getMprSlice"), args);
}

void freeVolume(qint64 id)
{
    // The reply is ignored. Freeing an id twice, or an id that was never given, leaves the store
    // unchanged, as `freeingReleasesAndIdsAreNotReused` checks.
    ChannelArgs args;
    args.append(QStringLiteral("volumeId"), id);
    PluginHost::instance().call(QStringLiteral("freeMprVolume"), args);
}

// Centroid (column, row) of the pixels at or above a grey level.
QPointF centroid(const QVariantMap &image, int threshold)
{
    const QByteArray data = image.value(QStringLiteral("data")).toByteArray();
    const int w = int(image.value(QStringLiteral("width")).toLongLong());
    double sx = 0, sy = 0, n = 0;
    // Data is row-major with `w` bytes per row, so byte `i` sits at column `i % w`, row `i / w`.
    // Pixels below the threshold are skipped.
    for (int i = 0; i < data.size(); ++i)
        if (quint8(data[i]) >= threshold) {
            sx += i % w;
            sy += i / w;
            ++n;
        }
    // With no pixel at or above the threshold, the result is (-1, -1), far enough from any
    // expected ball position to fail the 0.3 tolerance.
    return n > 0 ? QPointF(sx / n, sy / n) : QPointF(-1, -1);
}

quint8 pixel(const QVariantMap &image, int column, int row)
{
    const int w = int(image.value(QStringLiteral("width")).toLongLong());
    // Uses the same row-major indexing as `centroid`.
    return quint8(image.value(QStringLiteral("data")).toByteArray().at(row * w + column));
}

// Voxel spacing of the phantom along the patient axes, and where its ball is.
constexpr double Sx = 0.8, Sy = 1.0, Sz = 2.0;
// The volume is Nx columns along x, Ny rows along y and Nz slices along z, giving 24 × 20 × 16 =
// 7680 voxels.
constexpr int Nx = 24, Ny = 20, Nz = 16;
// Given in voxel indices. `ballPhantom` multiplies by the spacings, so the ball's centre is at
// 4.8, 5, 22 mm.
const Vec3 BallVoxel{6, 5, 11};

double ballPhantom(const Vec3 &p)
{
    // `p` is a patient position in millimetres. Any point within 2.3 mm of the ball's centre reads
    // 1000.
    const double dx = p[0] - BallVoxel[0] * Sx, dy = p[1] - BallVoxel[1] * Sy, dz = p[2] - BallVoxel[2] * Sz;
    if (std::sqrt(dx * dx + dy * dy + dz * dz) <= 2.3) return 1000.0;
    // A rod along z at voxel x 18, y 15.
    if (std::abs(p[0] - 18 * Sx) < 0.5 && std::abs(p[1] - 15 * Sy) < 0.5) return 200.0;
    // The rod lies within 0.5 mm of x 14.4 mm and y 15 mm at every z. Everything else is air at
    // -1000.
    return -1000.0;
}

// The phantom acquired in one plane: columns, rows and slices along the given patient axes.
SeriesSpec acquisition(const QString &plane)
{
    // Every branch samples the same phantom, so each acquisition holds the same anatomy and the
    // built volumes must agree voxel for voxel.
    SeriesSpec s;
    s.phantom = ballPhantom;
    // Row direction is the way a row runs (along its columns), and column direction the way a
    // column runs (down its rows). Slices here start at the origin and step Sz along z, Nz of
    // them.
    if (plane == QLatin1String("axial")) {
        s.columns = Nx; s.rows = Ny; s.columnSpacing = Sx; s.rowSpacing = Sy;
        s.rowDirection = {1, 0, 0}; s.columnDirection = {0, 1, 0};
        s.positions = slicePositions({0, 0, 0}, {0, 0, Sz}, Nz);
    } else if (plane == QLatin1String("axial mirrored")) {
        // Columns run towards the patient's right and slices from head to feet.
        s.columns = Nx; s.rows = Ny; s.columnSpacing = Sx; s.rowSpacing = Sy;
        // Both the column direction and the slice order are reversed, so the loader must flip x
        // and z to meet the same expectations as the plain axial series.
        s.rowDirection = {-1, 0, 0}; s.columnDirection = {0, 1, 0};
        // Starts at the far x corner and the top slice, then steps down by Sz.
        s.positions = slicePositions({(Nx - 1) * Sx, 0, (Nz - 1) * Sz}, {0, 0, -Sz}, Nz);
    } else if (plane == QLatin1String("sagittal")) {
        // Columns run along y and rows run down z from the top, with one slice per x, Nx of them.
        s.columns = Ny; s.rows = Nz; s.columnSpacing = Sy; s.rowSpacing = Sz;
        s.rowDirection = {0, 1, 0}; s.columnDirection = {0, 0, -1};
        s.positions = slicePositions({0, 0, (Nz - 1) * Sz}, {Sx, 0, 0}, Nx);
    } else {
        // Any other name, including "coronal", gives columns along x and rows down z, with one
        // slice per y.
        s.columns = Nx; s.rows = Nz; s.columnSpacing = Sx; s.rowSpacing = Sz;
        s.rowDirection = {1, 0, 0}; s.columnDirection = {0, 0, -1};
        s.positions = slicePositions({0, 0, (Nz - 1) * Sz}, {0, Sy, 0}, Ny);
    }
    return s;
}

}  // namespace

// `_dir` is a temporary directory removed with the test object. `folder()` returns a new numbered
// path under it on each call but does not create it; two tests create it themselves with `mkpath`.
class TestMprVolume : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    int _folder = 0;
    QString folder() { return _dir.filePath(QString::number(++_folder)); }

private Q_SLOTS:
    // All six rows must build the same Nx × Ny × Nz axial volume, whatever the plane they were
    // acquired in or whether they are single-frame or multi-frame.
    void buildsAVolumeTurnedToAxial_data()
    {
        QTest::addColumn<QString>("plane");
        QTest::addColumn<bool>("multiFrame");
        QTest::newRow("axial series") << QStringLiteral("axial") << false;
        QTest::newRow("mirrored axial series") << QStringLiteral("axial mirrored") << false;
        QTest::newRow("sagittal series") << QStringLiteral("sagittal") << false;
        QTest::newRow("coronal series") << QStringLiteral("coronal") << false;
        QTest::newRow("axial multi-frame") << QStringLiteral("axial") << true;
        QTest::newRow("sagittal multi-frame") << QStringLiteral("sagittal") << true;
    }

    void buildsAVolumeTurnedToAxial()
    {
        QFETCH(QString, plane);
        QFETCH(bool, multiFrame);
        const SeriesSpec spec = acquisition(plane);
        const QString where = folder();
        QDir().mkpath(where);
        // A multi-frame acquisition is one file. `writeMultiFrame` yields an empty path on
        // failure, and the check below catches that.
        const QStringList files = multiFrame ? QStringList{writeMultiFrame(where + "/mf.dcm", spec)}
                                             : writeSeries(where, spec);
        QVERIFY(!files.isEmpty() && !files.first().isEmpty());

        const QVariantMap v = build(files);
        QVERIFY2(!v.contains("error"), qPrintable(v.value("error").toString()));
        const qint64 id = v.value("volumeId").toLongLong();
        // Checks the stored types, not just whether the values convert: ids must be LongLong and
        // spacings Double.
        QCOMPARE(v.value("volumeId").metaType().id(), QMetaType::LongLong);
        QCOMPARE(v.value("width").toLongLong(), qint64(Nx));
        QCOMPARE(v.value("height").toLongLong(), qint64(Ny));
        QCOMPARE(v.value("depth").toLongLong(), qint64(Nz));
        QCOMPARE(v.value("pixelSpacingX").metaType().id(), QMetaType::Double);
        QVERIFY(qFuzzyCompare(v.value("pixelSpacingX").toDouble(), Sx));
        QVERIFY(qFuzzyCompare(v.value("pixelSpacingY").toDouble(), Sy));
        QVERIFY(qFuzzyCompare(v.value("sliceSpacing").toDouble(), Sz));
        // This is the window that a 0/0 slice request uses in `slicesPerPlaneAndWindow`.
        QCOMPARE(v.value("windowCenter").toDouble(), 40.0);
        QCOMPARE(v.value("windowWidth").toDouble(), 400.0);

        // The ball in each plane; sagittal and coronal have the last axial slice on top.
        struct Expect {
            int plane, index, width, height;
            QPointF ball;
        };
        // Sagittal cuts at x 6 with columns along y and rows from the top z down, so the ball sits
        // at column 5, row 16 − 1 − 11 = 4. Coronal cuts at y 5 and puts the ball at column 6, row
        // 4.
        const Expect expects[] = {
            {0, int(BallVoxel[2]), Nx, Ny, {BallVoxel[0], BallVoxel[1]}},
            {1, int(BallVoxel[0]), Ny, Nz, {BallVoxel[1], Nz - 1 - BallVoxel[2]}},
            {2, int(BallVoxel[1]), Nx, Nz, {BallVoxel[0], Nz - 1 - BallVoxel[2]}},
        };
        for (const Expect &e : expects) {
            const QVariantMap s = slice(id, e.plane, e.index);
            QVERIFY2(!s.contains("error"), qPrintable(s.value("error").toString()));
            QCOMPARE(s.value("width").toLongLong(), qint64(e.width));
            QCOMPARE(s.value("height").toLongLong(), qint64(e.height));
            QCOMPARE(s.value("data").toByteArray().size(), qsizetype(e.width) * e.height);
            // Under the 40/400 window the ball maps to 255, the rod to 230 and air to 0, so a
            // threshold of 250 picks out only the ball.
            const QPointF c = centroid(s, 250);
            QVERIFY2(std::abs(c.x() - e.ball.x()) < 0.3 && std::abs(c.y() - e.ball.y()) < 0.3,
                     qPrintable(QStringLiteral("plane %1: ball at %2,%3").arg(e.plane).arg(c.x()).arg(c.y())));
        }
        // The rod runs along z: one column of every sagittal row at x 18.
        const QVariantMap sagittal = slice(id, 1, 18);
        // The sagittal slice at x 18 has the rod in column 15 (y 15) on every row. The value 200
        // under 40/400 maps to (200 + 160) / 400 × 255 = 229.5, which rounds to 230.
        for (int row = 0; row < Nz; ++row) QCOMPARE(pixel(sagittal, 15, row), quint8(230));
        freeVolume(id);
    }

    void slicesPerPlaneAndWindow()
    {
        // Counts are Nz, Nx and Ny, because planes 0, 1 and 2 are indexed along z, x and y.
        const QVariantMap v = build(writeSeries(folder(), acquisition(QStringLiteral("axial"))));
        const qint64 id = v.value("volumeId").toLongLong();
        // The last slice of each plane exists, the next is an error.
        const int counts[] = {Nz, Nx, Ny};
        for (int plane = 0; plane < 3; ++plane) {
            QVERIFY(!slice(id, plane, counts[plane] - 1).contains("error"));
            // This requires a non-empty message, not just the presence of an "error" key.
            QVERIFY(slice(id, plane, counts[plane]).value("error").toString().size() > 0);
            QVERIFY(slice(id, plane, -1).contains("error"));
        }
        // Only planes 0 to 2 exist.
        QVERIFY(slice(id, 3, 0).contains("error"));

        const int bx = int(BallVoxel[0]), by = int(BallVoxel[1]), bz = int(BallVoxel[2]);
        // 0/0 is the volume's own window (40/400): air black, the ball white, the rod at 230.
        const QVariantMap own = slice(id, 0, bz);
        QCOMPARE(pixel(own, bx, by), quint8(255));
        QCOMPARE(pixel(own, 0, 0), quint8(0));
        QCOMPARE(pixel(own, 18, 15), quint8(230));
        // A window of the caller's: 0/4000 puts air at 64 and the ball at 191.
        const QVariantMap wide = slice(id, 0, bz, 0.0, 4000.0);
        QCOMPARE(pixel(wide, bx, by), quint8(191));
        QCOMPARE(pixel(wide, 0, 0), quint8(64));
        freeVolume(id);
    }

    void valuesBeyondSixteenBitsOrFractional_data()
    {
        // The first row needs fractional precision after rescale (slope 0.5). The second stores
        // unsigned values whose ball value, 60000, lies outside the signed 16-bit range.
        QTest::addColumn<double>("slope");
        QTest::addColumn<double>("intercept");
        QTest::addColumn<bool>("unsignedPixels");
        QTest::addColumn<double>("ballValue");
        QTest::addColumn<double>("airValue");
        QTest::newRow("fractional slope") << 0.5 << -1024.0 << false << 1000.5 << -1000.0;
        QTest::newRow("beyond 16 bits after rescale") << 1.0 << 0.0 << true << 60000.0 << 1000.0;
    }

    void valuesBeyondSixteenBitsOrFractional()
    {
        QFETCH(double, slope);
        QFETCH(double, intercept);
        QFETCH(bool, unsignedPixels);
        QFETCH(double, ballValue);
        QFETCH(double, airValue);
        SeriesSpec spec = acquisition(QStringLiteral("axial"));
        spec.slope = slope;
        spec.intercept = intercept;
        spec.unsignedPixels = unsignedPixels;
        // The ball-or-air test is the only use of the original phantom values; the written values
        // are the row's own. The lambda captures by reference, and is only used while the locals
        // are alive.
        spec.phantom = [&](const Vec3 &p) { return ballPhantom(p) > 500 ? ballValue : airValue; };
        const QVariantMap v = build(writeSeries(folder(), spec));
        QVERIFY2(!v.contains("error"), qPrintable(v.value("error").toString()));
        const qint64 id = v.value("volumeId").toLongLong();
        // A window one unit wide just under the ball's value: only the ball is white.
        const QVariantMap s = slice(id, 0, qint64(BallVoxel[2]), ballValue - 0.5, 1.0);
        QCOMPARE(pixel(s, int(BallVoxel[0]), int(BallVoxel[1])), quint8(255));
        QCOMPARE(pixel(s, 0, 0), quint8(0));
        // Here the window starts exactly at the ball's value, so the ball maps to 0.
        const QVariantMap below = slice(id, 0, qint64(BallVoxel[2]), ballValue + 0.5, 1.0);
        QCOMPARE(pixel(below, int(BallVoxel[0]), int(BallVoxel[1])), quint8(0));
        freeVolume(id);
    }

    void keepsTheLargestGroup()
    {
        const QString where = folder();
        // The main group has Nx columns and Nz slices. The small group has 10 columns and 4
        // slices, and the other has 5 slices in a different frame of reference. A presentation
        // state is added as well.
        QStringList files = writeSeries(where + "/main", acquisition(QStringLiteral("axial")));
        SeriesSpec small = acquisition(QStringLiteral("axial"));
        small.columns = 10;
        small.positions.resize(4);
        files << writeSeries(where + "/small", small);
        SeriesSpec other = acquisition(QStringLiteral("axial"));
        other.frameOfReference = QStringLiteral("1.2.3.4");
        other.positions.resize(5);
        files << writeSeries(where + "/other", other);
        files << writePresentationState(where + "/_gsps_a.dcm");
        // Reversing the list puts the largest group last, so the first file cannot decide which
        // group wins.
        std::reverse(files.begin(), files.end());
        const QVariantMap v = build(files);
        QVERIFY2(!v.contains("error"), qPrintable(v.value("error").toString()));
        QCOMPARE(v.value("width").toLongLong(), qint64(Nx));
        QCOMPARE(v.value("depth").toLongLong(), qint64(Nz));
        freeVolume(v.value("volumeId").toLongLong());
    }

    // Without position tags, slices must be ordered by instance number and spaced by
    // `spacingBetweenSlices` (3.0), even though the phantom was sampled every Sz.
    void ordersByInstanceNumberWithoutPositions()
    {
        SeriesSpec spec = acquisition(QStringLiteral("axial"));
        spec.writePositions = false;
        spec.spacingBetweenSlices = 3.0;
        // Slice k holds 100 × k. Under the 1275/2550 window (range 0 to 2550), that maps to 100k /
        // 2550 × 255 = 10k, so slice 15 reads 150.
        spec.phantom = [](const Vec3 &p) { return p[2] / Sz * 100.0; };  // 100 a slice
        const QVariantMap v = build(writeSeries(folder(), spec));
        QVERIFY2(!v.contains("error"), qPrintable(v.value("error").toString()));
        QCOMPARE(v.value("sliceSpacing").toDouble(), 3.0);
        const qint64 id = v.value("volumeId").toLongLong();
        for (int k = 0; k < Nz; ++k) QCOMPARE(pixel(slice(id, 0, k, 1275.0, 2550.0), 3, 3), quint8(k * 10));
        freeVolume(id);
    }

    void refusesWhatIsNotAVolume_data()
    {
        QTest::addColumn<QString>("kind");
        // "none" matches no branch below, so `files` stays empty.
        QTest::newRow("no files") << "none";
        QTest::newRow("one slice") << "one";
        QTest::newRow("cine loop") << "cine";
        QTest::newRow("colour") << "colour";
        QTest::newRow("presentation state") << "gsps";
        QTest::newRow("projection without positions") << "projection";
        QTest::newRow("missing and non-DICOM files") << "missing";
    }

    void refusesWhatIsNotAVolume()
    {
        QFETCH(QString, kind);
        const QString where = folder();
        QDir().mkpath(where);
        QStringList files;
        SeriesSpec spec = acquisition(QStringLiteral("axial"));
        if (kind == "one") {
            spec.positions.resize(1);
            files = writeSeries(where, spec);
        } else if (kind == "cine") {
            files << writeCine(where + "/cine.dcm", 10);
        } else if (kind == "colour") {
            files << writeColour(where + "/a.dcm") << writeColour(where + "/b.dcm") << writeColour(where + "/c.dcm");
        } else if (kind == "gsps") {
            files << writePresentationState(where + "/a.dcm") << writePresentationState(where + "/b.dcm");
        } else if (kind == "projection") {
            spec.modality = QStringLiteral("CR");
            spec.writePositions = false;
            spec.positions.resize(3);
            files = writeSeries(where, spec);
        } else if (kind == "missing") {
            QFile text(where + "/notes.txt");
            QVERIFY(text.open(QIODevice::WriteOnly));
            text.write("not dicom");
            text.close();
            files << where + "/nothing.dcm" << text.fileName() << where + "/nothing2.dcm";
        }
        // A refused build must register nothing in the store.
        const int before = VolumeStore::instance().count();
        const QVariantMap v = build(files);
        QVERIFY(v.value("error").toString().size() > 0);
        QVERIFY(!v.contains("volumeId"));
        QCOMPARE(VolumeStore::instance().count(), before);
    }

    void refusesAVolumeBeyondTheMemoryBound()
    {
        const QStringList files = writeSeries(folder(), acquisition(QStringLiteral("axial")));
        const int live = MprVolume::liveCount();
        try {
            // A 4096-byte bound is below the 7680 voxels even at one byte each. The unchanged live
            // count shows no partial volume outlives the refusal.
            loadMprVolume(files, 4096);
            QFAIL("a volume over the bound was built");
        } catch (const VolumeError &e) {
            QVERIFY(e.message().contains(QStringLiteral("too large")));
        }
        QCOMPARE(MprVolume::liveCount(), live);
        // The default bound is above 64 MiB.
        QVERIFY(volumeMemoryLimit() > std::size_t(64) << 20);
    }

    // The bound holds for all volumes of the process together: one that fits
    // alone is refused beside another still alive, and fits once that is gone.
    void theMemoryBoundHoldsForAllVolumesTogether()
    {
        const QStringList files = writeSeries(folder(), acquisition(QStringLiteral("axial")));
        // The shared pointer returned here is a temporary released at the end of the statement, so
        // `held()` below no longer counts it.
        const std::size_t one = loadMprVolume(files)->memoryBytes();
        const std::size_t before = VolumeMemory::held();
        // One and a half volumes above what is already held: the first fits, but a second would
        // make two.
        const std::size_t limit = before + one + one / 2;
        auto first = loadMprVolume(files, limit);
        try {
            loadMprVolume(files, limit);
            QFAIL("a second volume was built beyond the bound of both");
        } catch (const VolumeError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("beside the volumes already open")), qPrintable(e.message()));
        }
        first.reset();
        // This temporary is released too, so held memory goes back to its starting value.
        QVERIFY(loadMprVolume(files, limit));
        QCOMPARE(VolumeMemory::held(), before);
    }

    // A build asks its token before each file's header and each slice's
    // pixels: told to stop in the middle of the slices, it ends there,
    // holding no volume and no memory; a token that never stops builds.
    void aStoppedBuildEndsAtItsNextSlice_data()
    {
        // A full build asks 2 × Nz = 32 times, headers first. Ask 5 falls among the headers and
        // ask Nz + 4 = 20 among the slices (asks 17 to 32).
        QTest::addColumn<int>("stopAt");  // the ask that first answers true; 0 never
        QTest::newRow("during the headers") << 5;
        QTest::newRow("during the slices") << Nz + 4;
        QTest::newRow("never") << 0;
    }
    void aStoppedBuildEndsAtItsNextSlice()
    {
        QFETCH(int, stopAt);
        const QStringList files = writeSeries(folder(), acquisition(QStringLiteral("axial")));
        const int live = MprVolume::liveCount();
        const std::size_t held = VolumeMemory::held();
        std::atomic<int> asks{0};
        // The counter is atomic because several workers may ask at once. The token answers true
        // from ask number `stopAt` onward, and never when `stopAt` is 0.
        const StopToken token([&asks, stopAt] { return ++asks >= stopAt && stopAt > 0; });
        std::shared_ptr<MprVolume> volume;
        bool stopped = false;
        try {
            volume = loadMprVolume(files, 0, token);
        } catch (const VolumeBuildStopped &) {
            stopped = true;
        }
        if (stopAt == 0) {
            QVERIFY(volume);
            QCOMPARE(volume->depth(), Nz);
            QCOMPARE(asks.load(), 2 * Nz);  // each header, then each slice
            return;
        }
        QVERIFY(stopped);
        QCOMPARE(MprVolume::liveCount(), live);
        QCOMPARE(VolumeMemory::held(), held);
        // Only the workers that were asking at that moment ask again.
        QVERIFY2(asks.load() < stopAt + QThreadPool::globalInstance()->maxThreadCount(),
                 qPrintable(QString::number(asks.load())));
    }

    // The channel's form: a build named by an id stops when a later call
    // names it, even when the stop comes while the build still waits for a
    // thread; another id, or none, is not touched.
    void cancelMprVolumeBuildStopsTheBuildItNames()
    {
        const QStringList files = writeSeries(folder(), acquisition(QStringLiteral("axial")));
        ChannelArgs named;
        named.append(QStringLiteral("filePaths"), texts(files));
        named.append(QStringLiteral("buildId"), qint64(9001));
        // `other` is a copy of `named` with a second "buildId" of 9002 appended.
        ChannelArgs other = named;
        other.append(QStringLiteral("buildId"), qint64(9002));
        ChannelArgs stop;
        stop.append(QStringLiteral("buildId"), qint64(9001));
        // `prepare` only creates the operations. The stop below arrives before either one runs, so
        // it has to be held for a build that has not started yet.
        const Operation first = PluginHost::instance().prepare(QStringLiteral("buildMprVolume"), named);
        const Operation second = PluginHost::instance().prepare(QStringLiteral("buildMprVolume"), other);
        PluginHost::instance().call(QStringLiteral("cancelMprVolumeBuild"), stop);
        // Running the operation with its arguments performs the build, and this one meets the
        // stop.
        const QVariantMap refused = first(named).toMap();
        QCOMPARE(refused.value(QStringLiteral("error")).toString(), QStringLiteral("The build was stopped"));
        const QVariantMap built = second(other).toMap();
        QVERIFY2(!built.contains(QStringLiteral("error")), qPrintable(built.value(QStringLiteral("error")).toString()));
        freeVolume(built.value(QStringLiteral("volumeId")).toLongLong());
        // A stop for a build that has ended is dropped: the same id builds again.
        PluginHost::instance().call(QStringLiteral("cancelMprVolumeBuild"), stop);
        const QVariantMap again = call(QStringLiteral("buildMprVolume"), named);
        QVERIFY(!again.contains(QStringLiteral("error")));
        freeVolume(again.value(QStringLiteral("volumeId")).toLongLong());
    }

    // A volume turned to floats keeps no 16-bit buffer beside them.
    void aFloatVolumeHoldsOnlyItsFloats()
    {
        // These are the unsigned values beyond 16 bits from `valuesBeyondSixteenBitsOrFractional`,
        // which must produce a float volume.
        SeriesSpec spec = acquisition(QStringLiteral("axial"));
        spec.slope = 1.0;
        spec.intercept = 0.0;
        spec.unsignedPixels = true;
        spec.phantom = [](const Vec3 &p) { return ballPhantom(p) > 500 ? 60000.0 : 1000.0; };
        const auto volume = loadMprVolume(writeSeries(folder(), spec));
        QCOMPARE(volume->grid.kind, VoxelKind::Float);
        // Capacity, not size, is checked, so no 16-bit storage stays reserved, and the float
        // buffer holds exactly one value per voxel.
        QCOMPARE(volume->grid.int16Voxels.capacity(), std::size_t(0));
        QCOMPARE(volume->grid.floatVoxels.capacity(), volume->grid.voxelCount());
    }

    // RT Dose places its frames by the Grid Frame Offset Vector, 5 mm apart.
    void rtDoseFramesArePlacedByTheirOffsets()
    {
        const QString file = QStringLiteral(PYDICOM_TEST_FILES "/rtdose.dcm");
        // The sample file comes from pydicom's test data; the test is skipped when that data is
        // not installed.
        if (!QFile::exists(file)) QSKIP("pydicom's test files are not installed");
        const QVariantMap v = build({file});
        QVERIFY2(!v.contains("error"), qPrintable(v.value("error").toString()));
        // The expected results are 15 frames, 5 mm apart, with a 10 mm pixel spacing.
        QCOMPARE(v.value("depth").toLongLong(), qint64(15));
        QCOMPARE(v.value("sliceSpacing").toDouble(), 5.0);
        QCOMPARE(v.value("pixelSpacingX").toDouble(), 10.0);
        freeVolume(v.value("volumeId").toLongLong());
    }

    void freeingReleasesAndIdsAreNotReused()
    {
        const QStringList files = writeSeries(folder(), acquisition(QStringLiteral("axial")));
        const int live = MprVolume::liveCount();
        const qint64 first = build(files).value("volumeId").toLongLong();
        const qint64 second = build(files).value("volumeId").toLongLong();
        QCOMPARE(MprVolume::liveCount(), live + 2);
        // Each build gets a larger id than the one before.
        QVERIFY(second > first);

        freeVolume(first);
        QCOMPARE(MprVolume::liveCount(), live + 1);
        // Freeing again, or an id never given, does nothing.
        freeVolume(first);
        freeVolume(987654321);
        QCOMPARE(MprVolume::liveCount(), live + 1);
        // The error for a freed id names that id.
        QVERIFY(slice(first, 0, 0).value("error").toString().contains(QString::number(first)));
        // The MIP and volume renderers also refuse a freed id.
        for (const QString &method : {QStringLiteral("renderMip"), QStringLiteral("renderVolume")}) {
            ChannelArgs args;
            args.append(QStringLiteral("volumeId"), first);
            args.append(QStringLiteral("rotationX"), 0.0);
            args.append(QStringLiteral("rotationY"), 0.0);
            args.append(QStringLiteral("windowCenter"), 0.0);
            args.append(QStringLiteral("windowWidth"), 0.0);
            args.append(QStringLiteral("preset"), QStringLiteral("Bone"));
            args.append(QStringLiteral("preview"), true);
            QVERIFY(call(method, args).contains("error"));
        }

        const qint64 third = build(files).value("volumeId").toLongLong();
        QVERIFY(third > second);

        // A render that holds the volume keeps it alive past its free.
        auto held = VolumeStore::instance().find(second);
        QVERIFY(held);
        freeVolume(second);
        QCOMPARE(MprVolume::liveCount(), live + 2);
        QVERIFY(slice(second, 0, 0).contains("error"));
        held.reset();
        QCOMPARE(MprVolume::liveCount(), live + 1);
        freeVolume(third);
        QCOMPARE(MprVolume::liveCount(), live);
    }

    // The program's side reads every reply through its strict readers.
    void theBridgeReadsTheReplies()
    {
        // Goes through `DcmtkBridge`, whose calls are awaited with `syncWait`.
        registerPlugin();
        DcmtkBridge &bridge = DcmtkBridge::instance();
        const QStringList files = writeSeries(folder(), acquisition(QStringLiteral("coronal")));
        const QVariantMap v = syncWait(bridge.buildMprVolume(files));
        QVERIFY2(!v.contains("error"), qPrintable(v.value("error").toString()));
        const qint64 id = v.value("volumeId").toLongLong();
        // In the coronal acquisition, the sagittal plane is Ny wide and Nz high.
        const QVariantMap s = syncWait(bridge.getMprSlice(id, 1, 3, 0.0, 0.0));
        QCOMPARE(s.value("data").toByteArray().size(), qsizetype(Ny) * Nz);
        const auto mip = syncWait(bridge.renderMip(id, 20.0, -30.0, 0.0, 0.0));
        // The MIP is one byte per pixel at `FinalRenderSize`. The volume render with preview on is
        // four bytes per pixel at `PreviewRenderSize`.
        QVERIFY(mip && mip->value("data").toByteArray().size() == qsizetype(FinalRenderSize) * FinalRenderSize);
        const auto vr = syncWait(bridge.renderVolume(id, QStringLiteral("Vessel"), true, 20.0, -30.0, 0.0, 0.0));
        QVERIFY(vr && vr->value("data").toByteArray().size() == qsizetype(PreviewRenderSize) * PreviewRenderSize * 4);
        syncWait(bridge.freeMprVolume(id));
        QVERIFY(syncWait(bridge.getMprSlice(id, 0, 0, 0.0, 0.0)).contains("error"));
        // A single file is one slice, which is not a volume.
        const QVariantMap refused = syncWait(bridge.buildMprVolume({files.first()}));
        QVERIFY(refused.value("error").toString().size() > 0);
    }

    // The first call of a fresh process builds a volume of JPEG 2000 slices:
    // every decoder is there from the plug-in's start, whichever area runs first.
    void jpeg2000VolumeAsTheFirstCallOfAProcess()
    {
        const QString where = folder();
        QJsonArray paths;
        for (int k = 0; k < 3; ++k) {
            // Three CT slices with an axial orientation at z 0, 2.5 and 5 mm, each written with
            // JPEG 2000 compression.
            dicom_fixtures::ImageSpec spec = dicom_fixtures::ctSlice();
            spec.modality = QStringLiteral("CT");
            spec.attributes << qMakePair(QStringLiteral("ImageOrientationPatient"), QStringLiteral("1\\0\\0\\0\\1\\0"))
                            << qMakePair(QStringLiteral("ImagePositionPatient"), QStringLiteral("0\\0\\%1").arg(k * 2.5));
            const QString path = dicom_fixtures::writeJpeg2000Image(where, QStringLiteral("j2k%1.dcm").arg(k), spec);
            QVERIFY(!path.isEmpty());
            paths.append(path);
        }
        const QByteArray args = QJsonDocument(QJsonObject{{QStringLiteral("filePaths"), paths}}).toJson(QJsonDocument::Compact);
        QProcess plugin;
        // Runs the plug-in binary with the method name and compact JSON arguments, so this build
        // is the first call of that process.
        plugin.start(QStringLiteral(VELMORA_BIN_DIR "/velmora-plugin"), {QStringLiteral("buildMprVolume"), QString::fromUtf8(args)});
        // Waits up to 60 seconds. The reply is read from the "result" object of the JSON on
        // standard output.
        QVERIFY(plugin.waitForFinished(60000));
        const QByteArray out = plugin.readAllStandardOutput();
        const QJsonObject reply = QJsonDocument::fromJson(out.trimmed()).object().value(QStringLiteral("result")).toObject();
        QVERIFY2(!reply.contains(QStringLiteral("error")) && reply.contains(QStringLiteral("volumeId")), out.constData());
        QCOMPARE(reply.value(QStringLiteral("depth")).toInt(), 3);
        QCOMPARE(reply.value(QStringLiteral("sliceSpacing")).toDouble(), 2.5);
    }

    // Arguments of the wrong type throw `PluginError` instead of returning an error reply:
    // "volumeId" given as a string here, and "filePaths" as one string below.
    void badArgumentsAreErrors()
    {
        ChannelArgs args;
        args.append(QStringLiteral("volumeId"), QStringLiteral("1"));
        QVERIFY_THROWS_EXCEPTION(PluginError, PluginHost::instance().call(QStringLiteral("freeMprVolume"), args));
        ChannelArgs list;
        list.append(QStringLiteral("filePaths"), QStringLiteral("/tmp/a.dcm"));
        QVERIFY_THROWS_EXCEPTION(PluginError, PluginHost::instance().call(QStringLiteral("buildMprVolume"), list));
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestMprVolume)
#include "tst_mpr_volume.moc"
