// C-GET of a 300-instance 512x512 16-bit series from Orthanc on loopback,
// timed in one run beside DCMTK's getscu (its default, and with the
// TCP_NODELAY=1 environment variable) and beside Orthanc's REST archive of
// the series. Goal: no slower than the tuned getscu. Prints the median of the
// runs for each and the ratios.
//
//   bench_cget_series [instances=300] [runs=3]

#include "bench_timing.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "support/net_fixtures.h"
#include "support/orthanc_harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace net_fixtures;

namespace {
// Takes the vector by value and sorts the copy, so the caller's order is untouched. For an even
// count it returns the upper of the two middle values: {5, 1, 3, 2} sorts to {1, 2, 3, 5}, and
// index 4 / 2 = 2 gives 3.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // With no samples (runs of 0) this yields 0 instead of reading past the end.
    return v.empty() ? 0 : v[v.size() / 2];
}

// getscu with or without TCP_NODELAY in its environment; the count of files it wrote.
int getscu(const OrthancHarness &orthanc, const Instance &in, const QString &folder, bool noDelay)
{
    // The folder must exist before getscu writes into it. Its file count is the result, so each
    // call needs a folder of its own.
    QDir().mkpath(folder);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removing any inherited value first keeps the default run free of a TCP_NODELAY set in the
    // caller's shell. Only the tuned run gets it.
    env.remove(QStringLiteral("TCP_NODELAY"));
    if (noDelay) env.insert(QStringLiteral("TCP_NODELAY"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    // Retrieves at SERIES level, keyed by this run's study and series UIDs. It writes into the
    // folder and connects to Orthanc's DICOM port on loopback under the same calling AE title the
    // plug-in uses.
    p.start(QStringLiteral("getscu"),
            {QStringLiteral("-aet"), QStringLiteral("VELMORA"), QStringLiteral("-aec"), orthanc.dicomAet(),
             QStringLiteral("-S"), QStringLiteral("-k"), QStringLiteral("QueryRetrieveLevel=SERIES"), QStringLiteral("-k"),
             QStringLiteral("StudyInstanceUID=") + in.studyInstanceUID, QStringLiteral("-k"),
             QStringLiteral("SeriesInstanceUID=") + in.seriesInstanceUID, QStringLiteral("-od"), folder,
             QStringLiteral("127.0.0.1"), QString::number(orthanc.dicomPort())});
    // Waits up to 300000 ms (5 minutes), and the exit status is not read. A timeout or failure
    // shows only as a file count short of the instance count.
    p.waitForFinished(300000);
    // Only plain files are counted, so the "." and ".." entries and any subfolders are excluded.
    return int(QDir(folder).entryList(QDir::Files).size());
}
}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // atoi turns a non-numeric argument into 0. That gives an empty series.
    const int count = argc > 1 ? std::atoi(argv[1]) : bench::sized(300, 2);
    const int runs = argc > 2 ? std::atoi(argv[2]) : bench::sized(3, 1);
    QTemporaryDir dir;
    OrthancHarness orthanc;
    // Nothing can be measured without the server, so the run stops and prints Orthanc's log.
    if (!orthanc.start(OrthancSettings::forPluginTests())) {
        std::fprintf(stderr, "Orthanc did not start\n%s\n", qPrintable(orthanc.log()));
        return 1;
    }
    Instance in;
    in.patientName = "Bench^Series";
    in.patientId = QStringLiteral("BENCH");
    // Fresh study and series UIDs make the later find and the retrievals match only the instances
    // uploaded in this run.
    in.studyInstanceUID = newUid();
    in.seriesInstanceUID = newUid();
    in.side = 512;
    for (int i = 0; i < count; ++i) {
        in.instanceNumber = QString::number(i + 1);
        in.sopInstanceUID.clear();
        const QString path = writeInstance(dir.path() + QStringLiteral("/fixtures"), in);
        // An empty reply from the upload counts as failure. The fixture file is deleted either
        // way, so at most one is on disk at a time.
        const bool uploaded = !orthanc.upload(path).isEmpty();
        QFile::remove(path);
        if (!uploaded) {
            std::fprintf(stderr, "upload failed\n");
            return 1;
        }
    }
    // The series' Orthanc id, for the REST archive.
    bool ok = false;
    // Asks Orthanc for its own id of the series by matching SeriesInstanceUID at Series level. The
    // answer is a JSON array of ids. The archive URL needs that id, not the DICOM UID.
    const QByteArray found = orthanc.post(
        QStringLiteral("/tools/find"),
        QJsonDocument(QJsonObject{{QStringLiteral("Level"), QStringLiteral("Series")},
                                  {QStringLiteral("Query"), QJsonObject{{QStringLiteral("SeriesInstanceUID"), in.seriesInstanceUID}}}})
            .toJson(),
        &ok);
    // The first id of the array is used, since the query names one series UID.
    const QString seriesId = QJsonDocument::fromJson(found).array().first().toString();

    // Registration comes before PluginHost::instance().call, which is what finds the plug-in's
    // methods.
    dcmtk_plugin::registerPlugin();
    std::vector<double> ours, plain, tuned, rest;
    for (int run = 0; run < runs; ++run) {
        // Built afresh each run. Its localStoragePath differs per run, so files from an earlier
        // run are never counted again.
        ChannelArgs args{{QStringLiteral("serverHost"), QStringLiteral("127.0.0.1")},
                         {QStringLiteral("serverPort"), qint64(orthanc.dicomPort())},
                         {QStringLiteral("aeTitle"), QStringLiteral("VELMORA")},
                         {QStringLiteral("calledAeTitle"), orthanc.dicomAet()}};
        args.append(QStringLiteral("seriesInstanceUID"), in.seriesInstanceUID);
        args.append(QStringLiteral("localStoragePath"), dir.path() + QStringLiteral("/ours-%1").arg(run));
        QElapsedTimer timer;
        timer.start();
        // The call's result is turned into a list, and its length is taken as the number of
        // instances received.
        const int got = int(dcmtk_plugin::PluginHost::instance()
                                .call(QStringLiteral("downloadInstancesViaCMove"), args)
                                .toList()
                                .size());
        // nsecsElapsed is in nanoseconds, and dividing by 1e6 gives milliseconds with a fraction.
        ours.push_back(timer.nsecsElapsed() / 1e6);
        if (got != count) std::fprintf(stderr, "plug-in received %d of %d\n", got, count);

        // The default getscu runs before the tuned one in every run. The folder name holds both
        // the run and the mode, so the two counts never mix.
        for (const bool noDelay : {false, true}) {
            timer.restart();
            const int n = getscu(orthanc, in, dir.path() + QStringLiteral("/getscu-%1-%2").arg(run).arg(noDelay), noDelay);
            (noDelay ? tuned : plain).push_back(timer.nsecsElapsed() / 1e6);
            if (n != count) std::fprintf(stderr, "getscu received %d of %d\n", n, count);
        }

        timer.restart();
        bool restOk = false;
        // The whole ZIP comes over HTTP inside the timing and is then thrown away. Only its time
        // and success matter.
        const QByteArray zip = orthanc.get(QStringLiteral("/series/%1/archive").arg(seriesId), &restOk);
        rest.push_back(timer.nsecsElapsed() / 1e6);
        if (!restOk) std::fprintf(stderr, "REST archive failed\n");
        (void)zip;
    }
    // Each figure is the upper-middle run of its sorted samples, so one slow run out of three does
    // not move it.
    std::printf("%d instances of 512x512x16 bit, median of %d runs\n", count, runs);
    std::printf("plug-in C-GET                  %8.1f ms\n", median(ours));
    std::printf("getscu (default)               %8.1f ms\n", median(plain));
    std::printf("getscu (TCP_NODELAY=1)         %8.1f ms\n", median(tuned));
    std::printf("Orthanc REST archive           %8.1f ms\n", median(rest));
    // Dividing by at least 1.0 ms keeps an empty or zero median from dividing by zero. Below 1
    // means the plug-in was faster: 800 ms against 1000 ms prints 0.80.
    std::printf("ratio plug-in / getscu default   %.2f\n", median(ours) / std::max(1.0, median(plain)));
    std::printf("ratio plug-in / getscu tuned     %.2f\n", median(ours) / std::max(1.0, median(tuned)));
    std::printf("ratio plug-in / REST archive     %.2f\n", median(ours) / std::max(1.0, median(rest)));
    return 0;
}
