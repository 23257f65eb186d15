// C-STORE both ways on loopback, 300 files of 512x512x16 bit, in one run:
//  - storescu (TCP_NODELAY=1) into the plug-in's receiver (startStoreSCP),
//    beside the same storescu into DCMTK's storescp (TCP_NODELAY=1);
//  - the plug-in's storeFiles into Orthanc, beside storescu (TCP_NODELAY=1)
//    into the same Orthanc (Orthanc's own ingest may bound both).
// Prints the median of the runs and the ratios.
//
//   bench_store [files=300] [runs=3]

#include "bench_timing.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "support/net_fixtures.h"
#include "support/orthanc_harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace net_fixtures;

namespace {
// Takes the samples by value, so sorting leaves the caller's vector alone. For an even count it
// picks the upper middle: {4, 1, 3, 2} sorts to {1, 2, 3, 4} and gives index 2, which is 3. With
// no samples it gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

QProcessEnvironment tuned()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both storescu and storescp are started with this environment, so the DCMTK tools on either
    // end of a transfer run with the same TCP_NODELAY setting.
    env.insert(QStringLiteral("TCP_NODELAY"), QStringLiteral("1"));
    return env;
}

// Milliseconds storescu took to send the folder's files; negative on failure.
double storescu(quint16 port, const QString &called, const QString &folder)
{
    QProcess p;
    p.setProcessEnvironment(tuned());
    QElapsedTimer timer;
    timer.start();
    // With +sd, storescu sends the files it finds in the folder. The measured time also includes
    // starting the storescu process.
    p.start(QStringLiteral("storescu"), {QStringLiteral("-aet"), QStringLiteral("BENCH"), QStringLiteral("-aec"), called,
                                         QStringLiteral("+sd"), QStringLiteral("127.0.0.1"), QString::number(port), folder});
    // Allows up to ten minutes. A timeout or a non-zero exit gives -1, and that -1 still goes into
    // the samples and pulls the median down.
    if (!p.waitForFinished(600000) || p.exitCode() != 0) return -1;
    return timer.nsecsElapsed() / 1e6;
}
}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : bench::sized(300, 2);
    const int runs = argc > 2 ? std::atoi(argv[2]) : bench::sized(3, 1);
    QTemporaryDir dir;
    const QString fixtures = dir.path() + QStringLiteral("/fixtures");
    Instance in;
    in.patientName = "Bench^Store";
    in.patientId = QStringLiteral("BENCH-STORE");
    in.studyInstanceUID = newUid();
    in.seriesInstanceUID = newUid();
    in.side = 512;
    QStringList files;
    // Every file shares one study and one series. Only the instance number changes between files,
    // and the SOP instance UID is cleared before each write.
    for (int i = 0; i < count; ++i) {
        in.instanceNumber = QString::number(i + 1);
        in.sopInstanceUID.clear();
        files << writeInstance(fixtures, in);
    }
    dcmtk_plugin::registerPlugin();
    auto &host = dcmtk_plugin::PluginHost::instance();

    std::vector<double> intoPlugin, intoStorescp, storeFiles, storescuOrthanc;
    for (int run = 0; run < runs; ++run) {
        // Each run gets a fresh port and its own output folder, so the count check below only sees
        // the files from this run.
        const quint16 port = freePort();
        const QString out = dir.path() + QStringLiteral("/plugin-%1").arg(run);
        host.call(QStringLiteral("startStoreSCP"), ChannelArgs{{QStringLiteral("port"), qint64(port)},
                                                              {QStringLiteral("aeTitle"), QStringLiteral("RECEIVER")},
                                                              {QStringLiteral("storageDir"), out}});
        intoPlugin.push_back(storescu(port, QStringLiteral("RECEIVER"), fixtures));
        host.call(QStringLiteral("stopStoreSCP"), {});
        // A short count only prints a warning; the timing sample is kept.
        if (QDir(out).entryList(QDir::Files).size() != count) std::fprintf(stderr, "plug-in receiver got too few files\n");

        const quint16 scpPort = freePort();
        const QString scpOut = dir.path() + QStringLiteral("/storescp-%1").arg(run);
        QDir().mkpath(scpOut);
        QProcess scp;
        scp.setProcessEnvironment(tuned());
        // storescp keeps serving until it is killed. Its output folder is created beforehand.
        scp.start(QStringLiteral("storescp"), {QStringLiteral("-aet"), QStringLiteral("RECEIVER"), QStringLiteral("-od"),
                                              scpOut, QString::number(scpPort)});
        // Waits until storescp is listening before storescu connects. The result of the wait is
        // not checked.
        waitForPort(scpPort, 5000);
        intoStorescp.push_back(storescu(scpPort, QStringLiteral("RECEIVER"), fixtures));
        scp.kill();
        scp.waitForFinished(2000);

        // The harness lives only for one loop pass, so every run starts its own Orthanc.
        OrthancHarness orthanc;
        if (!orthanc.start(OrthancSettings::forPluginTests())) {
            std::fprintf(stderr, "Orthanc did not start\n");
            return 1;
        }
        ChannelArgs args{{QStringLiteral("serverHost"), QStringLiteral("127.0.0.1")},
                         {QStringLiteral("serverPort"), qint64(orthanc.dicomPort())},
                         {QStringLiteral("aeTitle"), QStringLiteral("VELMORA")},
                         {QStringLiteral("calledAeTitle"), orthanc.dicomAet()}};
        QVariantList paths;
        for (const QString &f : files) paths << f;
        args.append(QStringLiteral("filePaths"), paths);
        QElapsedTimer timer;
        timer.start();
        // The sample covers the whole blocking call, reply included.
        const QVariantMap reply = host.call(QStringLiteral("storeFiles"), args).toMap();
        storeFiles.push_back(timer.nsecsElapsed() / 1e6);
        if (reply.value(QStringLiteral("successCount")).toLongLong() != count)
            std::fprintf(stderr, "storeFiles stored %lld\n", reply.value(QStringLiteral("successCount")).toLongLong());
        // storescu sends to a second, separately started Orthanc rather than the one storeFiles
        // just filled. If it fails to start, the program exits with 1 and prints nothing.
        OrthancHarness second;
        if (!second.start(OrthancSettings::forPluginTests())) return 1;
        storescuOrthanc.push_back(storescu(second.dicomPort(), second.dicomAet(), fixtures));
    }
    std::printf("%d files of 512x512x16 bit, median of %d runs\n", count, runs);
    std::printf("storescu -> plug-in receiver     %8.1f ms\n", median(intoPlugin));
    std::printf("storescu -> storescp             %8.1f ms\n", median(intoStorescp));
    // std::max(1.0, …) keeps the divisor at 1 or more, so a zero or -1 median cannot cause a
    // division by zero.
    std::printf("ratio plug-in / storescp           %.2f\n", median(intoPlugin) / std::max(1.0, median(intoStorescp)));
    std::printf("storeFiles -> Orthanc            %8.1f ms\n", median(storeFiles));
    std::printf("storescu -> Orthanc              %8.1f ms\n", median(storescuOrthanc));
    std::printf("ratio storeFiles / storescu        %.2f\n", median(storeFiles) / std::max(1.0, median(storescuOrthanc)));
    return 0;
}
