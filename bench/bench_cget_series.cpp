// C-GET of a 300-instance series from Orthanc on loopback, timed beside
// DCMTK's getscu fetching the same series in the same run. Goal: no slower
// than getscu. Prints one line per tool with the median of the runs.
//
//   bench_cget_series [instances=300] [runs=5]

#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "support/net_fixtures.h"
#include "support/orthanc_harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace net_fixtures;

namespace {
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 300;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    QTemporaryDir dir;
    OrthancHarness orthanc;
    if (!orthanc.start(OrthancSettings::forPluginTests())) {
        std::fprintf(stderr, "Orthanc did not start\n%s\n", qPrintable(orthanc.log()));
        return 1;
    }
    Instance in;
    in.patientName = "Bench^Series";
    in.patientId = QStringLiteral("BENCH");
    in.studyInstanceUID = newUid();
    in.seriesInstanceUID = newUid();
    for (int i = 0; i < count; ++i) {
        in.instanceNumber = QString::number(i + 1);
        const QString path = writeInstance(dir.path() + QStringLiteral("/fixtures"), in);
        if (orthanc.upload(path).isEmpty()) {
            std::fprintf(stderr, "upload failed\n");
            return 1;
        }
    }
    dcmtk_plugin::registerPlugin();
    std::vector<double> ours, theirs;
    for (int run = 0; run < runs; ++run) {
        const QString a = dir.path() + QStringLiteral("/ours-%1").arg(run);
        ChannelArgs args{{QStringLiteral("serverHost"), QStringLiteral("127.0.0.1")},
                         {QStringLiteral("serverPort"), qint64(orthanc.dicomPort())},
                         {QStringLiteral("aeTitle"), QStringLiteral("VELMORA")},
                         {QStringLiteral("calledAeTitle"), orthanc.dicomAet()}};
        args.append(QStringLiteral("seriesInstanceUID"), in.seriesInstanceUID);
        args.append(QStringLiteral("localStoragePath"), a);
        QElapsedTimer timer;
        timer.start();
        const int got = int(dcmtk_plugin::PluginHost::instance()
                                .call(QStringLiteral("downloadInstancesViaCMove"), args)
                                .toList()
                                .size());
        ours.push_back(timer.nsecsElapsed() / 1e6);
        if (got != count) std::fprintf(stderr, "plug-in received %d of %d\n", got, count);

        const QString b = dir.path() + QStringLiteral("/getscu-%1").arg(run);
        QDir().mkpath(b);
        timer.restart();
        const bool ok = runTool(QStringLiteral("getscu"),
                                {QStringLiteral("-aet"), QStringLiteral("VELMORA"), QStringLiteral("-aec"),
                                 orthanc.dicomAet(), QStringLiteral("-S"), QStringLiteral("-k"),
                                 QStringLiteral("QueryRetrieveLevel=SERIES"), QStringLiteral("-k"),
                                 QStringLiteral("StudyInstanceUID=") + in.studyInstanceUID, QStringLiteral("-k"),
                                 QStringLiteral("SeriesInstanceUID=") + in.seriesInstanceUID, QStringLiteral("-od"),
                                 b, QStringLiteral("127.0.0.1"), QString::number(orthanc.dicomPort())},
                                120000);
        theirs.push_back(timer.nsecsElapsed() / 1e6);
        if (!ok || QDir(b).entryList(QDir::Files).size() != count)
            std::fprintf(stderr, "getscu received %lld of %d\n", qlonglong(QDir(b).entryList(QDir::Files).size()), count);
    }
    std::printf("plug-in C-GET  %d instances: median %.1f ms over %d runs\n", count, median(ours), runs);
    std::printf("getscu         %d instances: median %.1f ms over %d runs\n", count, median(theirs), runs);
    std::printf("ratio plug-in/getscu: %.2f\n", median(ours) / std::max(1.0, median(theirs)));
    return 0;
}
