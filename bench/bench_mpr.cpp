// Timing of the volume operations on a 512x512x300 16-bit CT volume written
// to a temporary folder: build, one slice per plane, MIP (final, and quick
// while the view turns), volume rendering (preview and final), and the
// memory a volume takes against its voxel bytes.
// Run: build/bin/bench_mpr [slices]

#include "bench_timing.h"
#include "mpr_phantom.h"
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
#include <ctime>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace dcmtk_plugin;

namespace {

using bench_phantom::Size;
using bench_phantom::writeSeries;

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

double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// "<label>: <median wall> ms (cpu <median of all threads' CPU> ms)": on a
// loaded machine the CPU time moves far less than the wall time.
template <typename F>
void printRender(const char *label, int runs, F f)
{
    std::vector<double> cpu;
    const double wall = timeMs(runs, [&] {
        const double before = processCpuMs();
        f();
        cpu.push_back(processCpuMs() - before);
    });
    std::sort(cpu.begin(), cpu.end());
    std::printf("%s: %.1f ms (cpu %.0f ms)\n", label, wall, cpu[cpu.size() / 2]);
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
    const int slices = argc > 1 ? std::max(2, atoi(argv[1])) : bench::sized(300, 3);
    const int runs = bench::sized(5, 1);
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
        const double ms = timeMs(bench::sized(21, 1), [&] {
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
    printRender("renderMip", runs, [&] { host.call(QStringLiteral("renderMip"), renderArgs(id, 20, 30)); });
    // Angles that change from call to call are a turning view: the quick
    // form from the second change on (the first, final, falls outside the median).
    int turn = 0;
    printRender("renderMip quick", runs * 3, [&] {
        host.call(QStringLiteral("renderMip"), renderArgs(id, 20, 30 + (++turn % 2)));
    });
    for (const char *preset : {"Muscle", "Bone"}) {
        for (bool preview : {true, false}) {
            ChannelArgs a = renderArgs(id, 20, 30);
            a.append(QStringLiteral("preset"), QString::fromLatin1(preset));
            a.append(QStringLiteral("preview"), preview);
            const QByteArray label = QByteArray("renderVolume ") + preset + (preview ? " preview" : " final");
            printRender(label.constData(), runs, [&] { host.call(QStringLiteral("renderVolume"), a); });
        }
    }
    ChannelArgs freeArgs;
    freeArgs.append(QStringLiteral("volumeId"), id);
    host.call(QStringLiteral("freeMprVolume"), freeArgs);
    return 0;
}
