// The viewer page with the real plug-in, offscreen: (a) opening a 512 x 512
// 16-bit CT until the canvas has painted it (goal under 150 ms); (b) next-frame
// steps in a 100-frame file of that size, and cine steps from the frame cache;
// (c) series cine over 300 such files at 15, 30 and 60 fps, from the step's
// start to the painted frame (goal p95 under 8 ms), with the effective rate
// (goal at 60 fps: 59.5 frames/s, 58 beside the busy threads) and the UI
// thread's work per step (its CPU time from one painted frame to the next,
// painting included; goal p95 at most 4 ms), and at 60 fps again beside two
// busy threads the benchmark starts;
// (d) the first frame of a 300-file series while its thumbnails load, beside
// the first frame of one file on a new page.
// Median and p95 in milliseconds. With VELMORA_SHOTS_DIR set, (c) at 30 fps
// also saves the window as the screen shows it at a few files while cine
// plays (cine-file-NNN.png), to compare one build's pictures with another's.
//
//   cmake --build build --target bench_viewer_open && QT_QPA_PLATFORM=offscreen build/bin/bench_viewer_open

#include "bench_timing.h"
#include "bench_viewer_env.h"
#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/viewer_layout.h"
#include "pages/dicom_viewer/image/image_controller.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/image/cine_controller.h"
#include "pages/dicom_viewer/image/image_canvas.h"
#include "pages/dicom_viewer/image/viewer_area.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "services/annotation_storage_service.h"
#include "services/recent_files_manager.h"
#include "services/standard_folders.h"
#include "support/dicom_fixtures.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
#include <QTemporaryDir>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {
using bench::report;
using bench::spinUntil;

QString writeCt(const QString &folder, const QString &name, int frames, int seed)
{
    dicom_fixtures::ImageSpec spec = dicom_fixtures::ctSlice();
    spec.rows = spec.columns = 512;
    spec.frames = frames;
    spec.pixel = [seed](int x, int y, int frame, int) { return (x * 7 + y * 13 + frame * 31 + seed * 17) % 3000; };
    return dicom_fixtures::writeImage(folder, name, spec);
}

ImageCanvas *canvasOf(DicomViewerWidgetState *state)
{
    return state->viewerLayout().views().area->image->canvas;
}

// The calling thread's CPU time: what the UI thread worked, not what it waited.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char **argv)
{
    useOffscreenUnlessSet();
    QApplication app(argc, argv);
    const ViewerBenchFolders dir;
    dcmtk_plugin::registerPlugin();

    const int frames = bench::sized(100, 3);
    const int files = bench::sized(300, 3);
    const QString single = writeCt(dir.path(), QStringLiteral("single.dcm"), 1, 0);
    const QString multi = writeCt(dir.path(), QStringLiteral("multi.dcm"), frames, 0);
    QStringList series;
    for (int i = 0; i < files; ++i) series << writeCt(dir.path(), QStringLiteral("s%1.dcm").arg(i, 3, 10, QLatin1Char('0')), 1, i);

    // (a) open until painted.
    {
        auto *page = new DicomViewerWidget(std::nullopt, std::nullopt, std::nullopt);
        page->resize(1000, 800);
        page->show();
        DicomViewerWidgetState *state = page->state();
        std::vector<double> ms;
        for (int i = 0; i < bench::sized(30, 1); ++i) {
            QElapsedTimer t;
            t.start();
            state->_loadDicomFile(single);
            if (!spinUntil([&] { return !state->_model->isLoading && state->_model->currentImage; })) break;
            canvasOf(state)->repaint();
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        report("(a) _loadDicomFile 512x512 16-bit CT until painted", ms);
        delete page;
    }

    // (b) next-frame steps, and cine steps from the cache.
    {
        auto *page = new DicomViewerWidget(multi, std::nullopt, std::nullopt);
        page->resize(1000, 800);
        page->show();
        DicomViewerWidgetState *state = page->state();
        spinUntil([&] { return !state->_model->isLoading && state->_model->currentImage; });
        std::vector<double> steps;
        for (qint64 f = 1; f < frames; ++f) {
            QElapsedTimer t;
            t.start();
            state->imageArea()._loadFrame(multi, f);
            if (!spinUntil([&] { return state->_model->currentFrame == f; })) break;
            canvasOf(state)->repaint();
            steps.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        report(qPrintable(QStringLiteral("(b) next-frame step, %1-frame 512x512 file").arg(frames)), steps);
        // Fill the cache the way cine does, then time cached steps.
        for (qint64 f = 0; f < frames; ++f) {
            state->imageArea()._loadFrameCached(multi, f);
            spinUntil([&] { return state->imageArea()._frameCache.contains(f); });
        }
        std::vector<double> cached;
        for (qint64 f = 0; f < frames; ++f) {
            QElapsedTimer t;
            t.start();
            state->imageArea()._loadFrameCached(multi, f);
            canvasOf(state)->repaint();
            cached.push_back(double(t.nsecsElapsed()) / 1e6);
            spinUntil([&] { return true; });
        }
        report("(b) cine step from the frame cache", cached);
        delete page;
    }

    // (c) series cine at 15, 30 and 60 fps, then at 60 beside two threads
    // that keep two cores busy, as other programs of a desktop do.
    struct Row {
        double fps;
        int busyThreads;
    };
    const QString shots = qEnvironmentVariable("VELMORA_SHOTS_DIR");
    for (const Row row : {Row{15, 0}, Row{30, 0}, Row{60, 0}, Row{60, 2}}) {
        const double fps = row.fps;
        std::atomic<bool> busy{true};
        std::vector<std::thread> spinners;
        for (int i = 0; i < row.busyThreads; ++i)
            spinners.emplace_back([&busy] {
                volatile quint64 sink = 0;
                while (busy.load(std::memory_order_relaxed)) sink = sink + 1;
            });
        auto *page = new DicomViewerWidget(std::nullopt, series, std::nullopt);
        page->resize(1000, 800);
        page->show();
        DicomViewerWidgetState *state = page->state();
        spinUntil([&] { return !state->_model->isLoading && state->_model->currentImage; });
        state->cine()._setCineFps(fps);
        state->cine()._startCine();
        std::vector<double> ms;
        std::vector<double> work;
        QElapsedTimer all;
        all.start();
        qint64 lastIndex = state->_model->seriesIndex;
        QElapsedTimer step;
        bool waiting = false;
        double lastPainted = threadCpuMs();
        while (ms.size() < size_t(bench::sized(120, 2)) && all.elapsed() < 60000) {
            // Blocks while nothing is due, so the thread's CPU time is its work.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (state->_model->seriesIndex != lastIndex) {
                lastIndex = state->_model->seriesIndex;
                step.start();
                waiting = true;
            }
            if (waiting && !state->_model->isLoading && state->_model->currentImage) {
                canvasOf(state)->repaint();
                ms.push_back(double(step.nsecsElapsed()) / 1e6);
                const double now = threadCpuMs();
                work.push_back(now - lastPainted);
                lastPainted = now;
                waiting = false;
                if (!shots.isEmpty() && fps == 30 && row.busyThreads == 0 && QList<qint64>{7, 42, 99}.contains(lastIndex)) {
                    QDir().mkpath(shots);
                    const QPixmap shown = page->screen()->grabWindow(page->window()->winId());
                    shown.save(QStringLiteral("%1/cine-file-%2.png").arg(shots).arg(lastIndex, 3, 10, QLatin1Char('0')));
                    lastPainted = threadCpuMs();  // the grab is not the page's work
                }
            }
        }
        const double seconds = double(all.nsecsElapsed()) / 1e9;
        state->cine()._stopCine();
        busy = false;
        for (std::thread &spinner : spinners) spinner.join();
        char label[96];
        if (row.busyThreads > 0)
            std::snprintf(label, sizeof label, "(c) series cine at %2.0f fps, %d busy threads beside", fps,
                          row.busyThreads);
        else
            std::snprintf(label, sizeof label, "(c) series cine at %2.0f fps, step to painted frame", fps);
        report(label, ms);
        std::printf("%-58s %.1f frames/s\n", "    effective rate", seconds > 0 ? double(ms.size()) / seconds : 0.0);
        // The first step's work includes what the page did since it opened.
        if (work.size() > 1) work.erase(work.begin());
        report("    UI thread work per step", work);
        delete page;
    }

    // (d) first frame of a 300-file series while its thumbnails load, and of
    // one file on a new page the same way: a new page costs its build, which
    // (a) does not count.
    const auto firstFrames = [](std::optional<QString> file, std::optional<QStringList> files) {
        std::vector<double> ms;
        for (int i = 0; i < bench::sized(5, 1); ++i) {
            QElapsedTimer t;
            t.start();
            auto *page = new DicomViewerWidget(file, files, std::nullopt);
            page->resize(1000, 800);
            page->show();
            DicomViewerWidgetState *state = page->state();
            spinUntil([&] { return !state->_model->isLoading && state->_model->currentImage; });
            canvasOf(state)->repaint();
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
            delete page;
            spinUntil([&] { return true; });
        }
        return ms;
    };
    report("(d) first frame of one file on a new page", firstFrames(single, std::nullopt));
    report(qPrintable(QStringLiteral("(d) first frame of a %1-file series, thumbnails loading").arg(files)),
           firstFrames(std::nullopt, series));

    AnnotationStorageService::setDatabaseDirectoryForTesting(QString());
    StandardFolders::redirectTo(QString());
    return 0;
}
