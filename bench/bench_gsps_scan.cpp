// The viewer page with the real plug-in, offscreen: opening one CT image
// whose folder holds 500 files, three of them "_gsps_" copies of
// presentation states (two of this image, one of another), until the marks
// are shown. The first open reads every file; later opens take the plug-in's
// answers from the cache. Beside them, the same image alone in its folder.
// Median and p95 in milliseconds; nothing is asserted.
//
//   cmake --build build --target bench_gsps_scan && QT_QPA_PLATFORM=offscreen build/bin/bench_gsps_scan

#include "bench_timing.h"
#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/persistence/annotation_persistence.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/persistence/gsps_logic.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/presentation_states.h"
#include "services/annotation_storage_service.h"
#include "services/recent_files_manager.h"
#include "services/standard_folders.h"
#include "support/dicom_fixtures.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {
using bench::report;
using bench::spinUntil;

QString writeCt(const QString &folder, const QString &name, int seed)
{
    dicom_fixtures::ImageSpec spec = dicom_fixtures::ctSlice();
    spec.sopClassUid = QStringLiteral("1.2.840.10008.5.1.4.1.1.2");
    spec.modality = QStringLiteral("CT");
    spec.rows = spec.columns = 256;
    spec.pixel = [seed](int x, int y, int, int) { return (x * 7 + y * 13 + seed * 17) % 3000; };
    return dicom_fixtures::writeImage(folder, name, spec);
}

// One open of the image until its marks are decided; milliseconds.
double openOnce(DicomViewerWidgetState *state, const QString &path)
{
    QElapsedTimer t;
    t.start();
    state->_loadDicomFile(path);
    if (!spinUntil([&] { return !state->_model->isLoading && state->_model->currentImage; })) return -1;
    return double(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTemporaryDir dir;
    StandardFolders::redirectTo(dir.path());
    RecentFilesManager::resetInstance(std::make_shared<MemoryRecentFilesStorage>());
    AnnotationStorageService::setDatabaseDirectoryForTesting(dir.path() + QStringLiteral("/db"));
    dcmtk_plugin::registerPlugin();

    const QString full = dir.path() + QStringLiteral("/full");
    const QString alone = dir.path() + QStringLiteral("/alone");
    QDir().mkpath(full);
    QDir().mkpath(alone);
    const QString image = writeCt(full, QStringLiteral("image.dcm"), 0);
    const QString lonely = writeCt(alone, QStringLiteral("image.dcm"), 0);
    const QString neighbour = writeCt(full, QStringLiteral("img0001.dcm"), 1);
    // The folder's entries: these two, the rest, and the three states.
    const int entries = bench::sized(500, 6);
    for (int i = 2; i < entries - 3; ++i) writeCt(full, QStringLiteral("img%1.dcm").arg(i, 4, 10, QLatin1Char('0')), i);
    const QString marks =
        QStringLiteral("[{\"tool\":1,\"color\":\"#fff44336\",\"strokeWidth\":3,\"fontSize\":16,\"points\":[[10,10],[90,90]]},"
                       "{\"tool\":5,\"color\":\"#ffffeb3b\",\"strokeWidth\":2,\"fontSize\":18,\"points\":[[20,200]],\"text\":\"note\"}]");
    dcmtk_plugin::createGsps(image, marks, full + QStringLiteral("/_gsps_a.dcm"));
    dcmtk_plugin::createGsps(image, marks, full + QStringLiteral("/_gsps_b.dcm"));
    dcmtk_plugin::createGsps(neighbour, marks, full + QStringLiteral("/_gsps_c.dcm"));
    const int listed = int(QDir(full).entryList(QDir::Files).size());
    std::printf("folder: %d entries\n", listed);

    auto *page = new DicomViewerWidget(std::nullopt, std::nullopt, std::nullopt);
    page->resize(1000, 800);
    page->show();
    DicomViewerWidgetState *state = page->state();

    std::vector<double> first, repeated, single;
    for (int round = 0; round < bench::sized(5, 1); ++round) {
        GspsLogic::GspsAnswerCache::instance().clear();
        first.push_back(openOnce(state, image));
        const qsizetype marks = state->persistence()._gspsPaths.size();
        if (marks != 2) std::printf("unexpected: %d marks\n", int(marks));
        for (int i = 0; i < bench::sized(10, 1); ++i) repeated.push_back(openOnce(state, image));
    }
    for (int i = 0; i < bench::sized(20, 1); ++i) single.push_back(openOnce(state, lonely));
    const QByteArray folder = QByteArray::number(listed);
    report(("open, " + folder + "-file folder, first (every file read)").constData(), first);
    report(("open, " + folder + "-file folder, repeated (answers cached)").constData(), repeated);
    report("open, image alone in its folder", single);
    delete page;
    return 0;
}
