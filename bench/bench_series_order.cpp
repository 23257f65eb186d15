// Slice order of a 300-slice 512x512 CT series written in a scrambled order,
// with the real plug-in: the time from the fetched files to the sorted list
// (one attribute listing per file, read side by side), and the longest time
// the event loop went unserved meanwhile.
//
//   bench_series_order [slices=300] [runs=5]

#include "bench_timing.h"
#include "pages/gallery/series_download.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "support/volume_fixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <optional>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int slices = argc > 1 ? std::atoi(argv[1]) : bench::sized(300, 3);
    const int runs = argc > 2 ? std::atoi(argv[2]) : bench::sized(5, 1);
    QTemporaryDir dir;
    dcmtk_plugin::registerPlugin();

    volume_fixtures::SeriesSpec spec;
    spec.columns = 512;
    spec.rows = 512;
    spec.positions = volume_fixtures::slicePositions({-128, -128, 0}, {0, 0, 1.25}, slices);
    spec.phantom = [](const volume_fixtures::Vec3 &p) { return p[0] + p[1] + p[2]; };
    const QStringList files = volume_fixtures::writeSeries(dir.path(), spec);
    std::printf("series: %d files\n", int(files.size()));

    std::vector<double> total;
    std::vector<double> stalls;
    for (int run = 0; run < runs; ++run) {
        // A 1 ms timer: the longest gap between its ticks is the stall.
        QElapsedTimer sinceTick;
        double longest = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        std::optional<QStringList> ordered;
        auto sort = [&]() -> QCoro::Task<> {
            ordered = co_await SeriesDownload::inSliceOrder(DcmtkBridge::instance(), files);
        };
        QElapsedTimer t;
        t.start();
        sinceTick.start();
        ticker.start();
        QCoro::Task<> task = sort();
        if (!bench::spinUntil([&] { return ordered.has_value(); }, 120000)) {
            std::printf("timed out\n");
            return 1;
        }
        total.push_back(double(t.nsecsElapsed()) / 1e6);
        ticker.stop();
        stalls.push_back(longest);
        if (ordered->size() != files.size()) {
            std::printf("lost files\n");
            return 1;
        }
    }
    bench::report("slice order of the series (all listings, then the sort)", total);
    bench::report("longest event-loop stall during it", stalls);
    return 0;
}
