// Timing of the volume operations on a 512x512x300 16-bit CT volume written
// to a temporary folder: build, one slice per plane, MIP, volume rendering
// (preview and final), and the memory a volume takes against its voxel bytes.
// Run: build/bin/bench_mpr [slices]

#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/volume_store.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace dcmtk_plugin;

namespace {

constexpr int Size = 512;

// A body: an elliptic trunk of soft tissue with a spine, ribs and vessels in air.
std::int16_t phantom(int x, int y, int z)
{
    const double cx = (x - 256) / 200.0, cy = (y - 256) / 150.0;
    if (cx * cx + cy * cy > 1.0) return -1000;
    const double sx = x - 256, sy = y - 350;
    if (sx * sx + sy * sy < 30 * 30) return 700;
    const double ring = std::sqrt(cx * cx + cy * cy);
    if (ring > 0.85 && ring < 0.9 && (z / 12) % 2 == 0) return 600;
    const double vx = x - 230 - 10 * std::sin(z / 40.0), vy = y - 250;
    if (vx * vx + vy * vy < 12 * 12) return 300;
    if (cx * cx * 4 + cy * cy * 9 < 1.0 && (x + y) % 7 == 0) return -600;
    return std::int16_t(40 + (x * 7 + y * 13 + z * 3) % 20);
}

QStringList writeSeries(const QString &folder, int slices)
{
    QStringList files;
    std::vector<Uint16> pixels(std::size_t(Size) * Size);
    for (int z = 0; z < slices; ++z) {
        for (int y = 0; y < Size; ++y)
            for (int x = 0; x < Size; ++x) pixels[std::size_t(y) * Size + x] = Uint16(Sint16(phantom(x, y, z) + 1024));
        DcmFileFormat file;
        DcmDataset &ds = *file.getDataset();
        char uid[100];
        ds.putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
        ds.putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
        ds.putAndInsertString(DCM_Modality, "CT");
        ds.putAndInsertString(DCM_FrameOfReferenceUID, "1.2.826.0.1.3680043.9.7133.9.1");
        ds.putAndInsertString(DCM_ImagePositionPatient, QByteArray("-200\\-200\\" + QByteArray::number(z * 1.25)).constData());
        ds.putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
        ds.putAndInsertString(DCM_PixelSpacing, "0.78\\0.78");
        ds.putAndInsertString(DCM_RescaleSlope, "1");
        ds.putAndInsertString(DCM_RescaleIntercept, "-1024");
        ds.putAndInsertString(DCM_WindowCenter, "40");
        ds.putAndInsertString(DCM_WindowWidth, "400");
        ds.putAndInsertUint16(DCM_SamplesPerPixel, 1);
        ds.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        ds.putAndInsertUint16(DCM_Rows, Size);
        ds.putAndInsertUint16(DCM_Columns, Size);
        ds.putAndInsertUint16(DCM_BitsAllocated, 16);
        ds.putAndInsertUint16(DCM_BitsStored, 16);
        ds.putAndInsertUint16(DCM_HighBit, 15);
        ds.putAndInsertUint16(DCM_PixelRepresentation, 1);
        ds.putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
        const QString path = QDir(folder).filePath(QStringLiteral("%1.dcm").arg(z, 4, 10, QLatin1Char('0')));
        file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit);
        files << path;
    }
    return files;
}

// Median of runs in milliseconds.
template <typename F>
double timeMs(int runs, F f)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

ChannelArgs renderArgs(qint64 id, double el, double az)
{
    ChannelArgs a;
    a.append(QStringLiteral("volumeId"), id);
    a.append(QStringLiteral("rotationX"), el);
    a.append(QStringLiteral("rotationY"), az);
    a.append(QStringLiteral("windowCenter"), 40.0);
    a.append(QStringLiteral("windowWidth"), 400.0);
    return a;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int slices = argc > 1 ? std::max(2, atoi(argv[1])) : 300;
    PluginHost &host = PluginHost::instance();
    QTemporaryDir dir;
    std::printf("cores: %d\n", QThread::idealThreadCount());
    QElapsedTimer writing;
    writing.start();
    const QStringList files = writeSeries(dir.path(), slices);
    std::printf("write %d slices: %.0f ms\n", slices, double(writing.elapsed()));

    QVariantList paths;
    for (const QString &f : files) paths << f;
    ChannelArgs buildArgs;
    buildArgs.append(QStringLiteral("filePaths"), paths);
    QVariantMap volume;
    const double buildMs = timeMs(1, [&] { volume = host.call(QStringLiteral("buildMprVolume"), buildArgs).toMap(); });
    if (volume.contains(QStringLiteral("error"))) {
        std::printf("build failed: %s\n", qPrintable(volume.value(QStringLiteral("error")).toString()));
        return 1;
    }
    const qint64 id = volume.value(QStringLiteral("volumeId")).toLongLong();
    std::printf("buildMprVolume: %.0f ms\n", buildMs);
    const auto held = VolumeStore::instance().find(id);
    const double voxelBytes = double(held->grid.voxelCount()) * 2.0;
    std::printf("memory: %.1f MB for %.1f MB of voxels (x%.3f)\n", double(held->memoryBytes()) / 1048576.0,
                voxelBytes / 1048576.0, double(held->memoryBytes()) / voxelBytes);

    const char *planes[] = {"axial", "sagittal", "coronal"};
    const int counts[] = {held->depth(), held->width(), held->height()};
    for (int plane = 0; plane < 3; ++plane) {
        int index = 0;
        const double ms = timeMs(21, [&] {
            ChannelArgs a;
            a.append(QStringLiteral("volumeId"), id);
            a.append(QStringLiteral("plane"), qint64(plane));
            a.append(QStringLiteral("sliceIndex"), qint64(index++ % counts[plane]));
            a.append(QStringLiteral("windowCenter"), 0.0);
            a.append(QStringLiteral("windowWidth"), 0.0);
            host.call(QStringLiteral("getMprSlice"), a);
        });
        std::printf("getMprSlice %s: %.2f ms\n", planes[plane], ms);
    }
    std::printf("renderMip: %.0f ms\n", timeMs(5, [&] { host.call(QStringLiteral("renderMip"), renderArgs(id, 20, 30)); }));
    for (const char *preset : {"Muscle", "Bone"}) {
        for (bool preview : {true, false}) {
            ChannelArgs a = renderArgs(id, 20, 30);
            a.append(QStringLiteral("preset"), QString::fromLatin1(preset));
            a.append(QStringLiteral("preview"), preview);
            std::printf("renderVolume %s %s: %.0f ms\n", preset, preview ? "preview" : "final",
                        timeMs(5, [&] { host.call(QStringLiteral("renderVolume"), a); }));
        }
    }
    ChannelArgs freeArgs;
    freeArgs.append(QStringLiteral("volumeId"), id);
    host.call(QStringLiteral("freeMprVolume"), freeArgs);
    return 0;
}
