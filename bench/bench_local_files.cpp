// The local-files page on a full "DICOM Downloads": the time until the list
// of 2,000 images (100 folders of 20) and 50 presentation states stands, and
// the time of the badge scan that follows (two plug-in calls a file through
// the real plug-in, the 50 states parsed, 200 images annotated in the store).
//
//   cmake --build build --target benchmarks && build/bin/bench_local_files [files]

#include "models/annotation_data.h"
#include "pages/gallery/local_files_logic.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/annotation_storage_service.h"
#include "support/net_fixtures.h"
#include "support/services_test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? qMax(20, atoi(argv[1])) : 2000;
    dcmtk_plugin::registerPlugin();
    ServicesTestEnv env;
    const QString folder = LocalFilesLogic::downloadsFolder();

        QElapsedTimer setup;
    setup.start();
    QDir().mkpath(folder);
    const QString study = net_fixtures::newUid();
    QString series;
    QList<QString> sops;
    for (int i = 0; i < count; ++i) {
        const QString dir = folder + QStringLiteral("/series_%1").arg(i / 20, 3, 10, QLatin1Char('0'));
        QDir().mkpath(dir);
        if (i % 20 == 0) series = net_fixtures::newUid();
        net_fixtures::Instance one;
        one.studyInstanceUID = study;
        one.seriesInstanceUID = series;
        one.sopInstanceUID = net_fixtures::newUid();
        sops << one.sopInstanceUID;
        const QString written = net_fixtures::writeInstance(dir, one);
        if (written.isEmpty()) {
            std::fprintf(stderr, "could not write file %d\n", i);
            return 1;
        }
    }
    const QStringList written = LocalFilesLogic::listFiles(folder).files;
    for (int i = 0; i < 50 && i < written.size(); ++i) {
        const QString out = QFileInfo(written.at(i)).absolutePath() + QStringLiteral("/_gsps_%1.dcm").arg(i);
        const QVariantMap made = syncWait(DcmtkBridge::instance().createGsps(
            written.at(i), QStringLiteral("[{\"tool\":1,\"color\":\"#fff44336\",\"strokeWidth\":2,\"fontSize\":16,"
                                          "\"points\":[[1,1],[9,9]]}]"),
            out));
        if (!QFile::exists(out)) {
            std::fprintf(stderr, "createGsps failed: %s\n", qPrintable(made.value(QStringLiteral("error")).toString()));
            return 1;
        }
    }
    for (int i = 0; i < 200 && i < sops.size(); ++i) {
        AnnotationData mark;
        mark.sopInstanceUid = sops.at(i);
        mark.points = {QPointF(1, 1), QPointF(2, 2)};
        syncWait(AnnotationStorageService::instance().saveAnnotations(sops.at(i), {mark}));
    }
    std::printf("setup: %d files in %.1f s\n", count, double(setup.elapsed()) / 1000.0);

    QElapsedTimer t;
    t.start();
    const LocalFilesLogic::Listing listing = syncWait(LocalFilesLogic::listFilesInBackground(folder));
    const double toList = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    const LocalFilesLogic::BadgeScan scan = syncWait(LocalFilesLogic::scanBadges(listing.files));
    const double toBadges = double(t.nsecsElapsed()) / 1e6;

    std::printf("listed %lld files in %.1f ms\n", qlonglong(listing.files.size()), toList);
    std::printf("badges: %lld presentation states, %lld with GSPS, %lld locally annotated in %.1f ms"
                " (%.2f ms a file)\n",
                qlonglong(scan.gspsFiles().size()), qlonglong(scan.gspsAnnotatedFiles().size()),
                qlonglong(scan.locallyAnnotatedFiles().size()), toBadges, toBadges / qMax<qsizetype>(1, listing.files.size()));
    return 0;
}
