// The MPR view with the real plug-in, offscreen, on the 512x512x300 phantom:
// (a) per plane, from _setMprSlice to the panel painted with that slice,
// idle and while the thumbnails load; (b) a drag over 100 slices at 120
// events a second, the lag of its last slice. Median and p95 in ms; goal
// under 16 ms. Measured, never asserted.
//
//   cmake --build build --target bench_mpr_view && QT_QPA_PLATFORM=offscreen build/bin/bench_mpr_view [slices]

#include "bench_timing.h"
#include "mpr_phantom.h"
#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/mpr/mpr_controller.h"
#include "pages/dicom_viewer/mpr/mpr_geometry.h"
#include "pages/dicom_viewer/mpr/mpr_view.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "services/annotation_storage_service.h"
#include "services/recent_files_manager.h"
#include "services/standard_folders.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {
using bench::report;
using bench::spinUntil;

std::optional<QImage> &imageOf(DicomViewerModel &m, int plane)
{
    return plane == 0 ? m.axialImage : plane == 1 ? m.sagittalImage : m.coronalImage;
}

qint64 keyOf(const std::optional<QImage> &image)
{
    return image ? image->cacheKey() : 0;
}

const char *const planeNames[3] = {"axial", "sagittal", "coronal"};

// From _setMprSlice to the panel painted with the slice's picture.
std::vector<double> sliceSteps(DicomViewerWidgetState *state, MprView *view, int plane, int count)
{
    DicomViewerModel &m = *state->_model;
    std::vector<double> ms;
    const qint64 top = state->mpr()._mprMaxSlice(plane);
    for (int i = 0; i < count; ++i) {
        qint64 slice = (i * 7 + 3) % (top + 1);
        // A step to the slice shown paints nothing new: the next one instead.
        if (slice == MprGeometry::Slices{m.axialSlice, m.sagittalSlice, m.coronalSlice}.at(plane))
            slice = (slice + 1) % (top + 1);
        const qint64 before = keyOf(imageOf(m, plane));
        QElapsedTimer t;
        t.start();
        state->mpr()._setMprSlice(plane, slice);
        if (!spinUntil([&] { return keyOf(imageOf(m, plane)) != before; }, 5000)) continue;
        view->panel(plane)->repaint();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return ms;
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // A drag's slices, each event one; the axial plane has more slices than that.
    const int events = bench::sized(100, 10);
    const int slices = argc > 1 ? std::max(3, std::atoi(argv[1])) : bench::sized(300, events + 2);
    QTemporaryDir dir;
    StandardFolders::redirectTo(dir.path());
    RecentFilesManager::resetInstance(std::make_shared<MemoryRecentFilesStorage>());
    AnnotationStorageService::setDatabaseDirectoryForTesting(dir.path());
    dcmtk_plugin::registerPlugin();
    std::printf("writing %d slices of 512x512 ... (%d cores)\n", slices, QThread::idealThreadCount());
    const QStringList files = bench_phantom::writeSeries(dir.path(), slices);

    auto *page = new DicomViewerWidget(std::nullopt, files, std::nullopt);
    page->resize(1000, 900);
    page->show();
    DicomViewerWidgetState *state = page->state();
    DicomViewerModel &m = *state->_model;
    QElapsedTimer built;
    built.start();
    if (!spinUntil([&] { return m.axialImage && m.sagittalImage && m.coronalImage; }, 300000)) {
        std::printf("the volume was not built\n");
        return 1;
    }
    std::printf("%-62s %.0f ms\n", "open to three planes shown", double(built.nsecsElapsed()) / 1e6);
    MprView *view = page->findChild<MprView *>();
    const auto thumbnailsDone = [&] {
        const auto all = [&](int plane) { return MprGeometry::thumbnailIndices(state->mpr()._mprMaxSlice(plane)).size(); };
        return state->mpr()._axialThumbnails.size() == all(0) && state->mpr()._sagittalThumbnails.size() == all(1) &&
               state->mpr()._coronalThumbnails.size() == all(2);
    };

    // (a) while the thumbnails of the build load, then idle.
    for (int plane = 0; plane < 3; ++plane) {
        state->mpr()._loadMprThumbnails(0);
        state->mpr()._loadMprThumbnails(1);
        state->mpr()._loadMprThumbnails(2);
        char label[96];
        std::snprintf(label, sizeof label, "(a) %s slice, thumbnails loading", planeNames[plane]);
        report(label, sliceSteps(state, view, plane, bench::sized(20, 1)));
        spinUntil(thumbnailsDone);
    }
    for (int plane = 0; plane < 3; ++plane) {
        char label[96];
        std::snprintf(label, sizeof label, "(a) %s slice, idle", planeNames[plane]);
        report(label, sliceSteps(state, view, plane, bench::sized(60, 1)));
    }

    // (b) a drag of 100 slices at 120 events a second, upwards from slice 0.
    for (int plane = 0; plane < 3; ++plane) {
        std::vector<double> lags;
        for (int run = 0; run < bench::sized(5, 1); ++run) {
            state->mpr()._setMprSlice(plane, 0);
            spinUntil([&] { return MprGeometry::Slices{m.axialSlice, m.sagittalSlice, m.coronalSlice}.at(plane) == 0; });
            spinUntil([] { return false; }, 100);
            state->mpr()._mprScrollAccumulator = 0;
            QElapsedTimer clock;
            clock.start();
            qint64 before = 0;
            QElapsedTimer lag;
            for (int event = 1; event <= events; ++event) {
                const qint64 due = qint64(double(event) * 1e9 / 120.0);
                spinUntil([&] { return clock.nsecsElapsed() >= due; });
                // Any picture after the last event is the last slice's: older ones are dropped.
                if (event == events) {
                    before = keyOf(imageOf(m, plane));
                    lag.start();
                }
                state->mpr()._onMprPanelScroll(plane, -8);
            }
            if (!spinUntil([&] { return keyOf(imageOf(m, plane)) != before; }, 10000)) continue;
            view->panel(plane)->repaint();
            lags.push_back(double(lag.nsecsElapsed()) / 1e6);
        }
        char label[96];
        std::snprintf(label, sizeof label, "(b) %s drag of %d slices at 120/s, lag of the last", planeNames[plane], events);
        report(label, lags);
    }
    delete page;
    return 0;
}
