// The viewer page's memory with the real plug-in, offscreen, as the growth
// of the process's peak resident size over its size at the start of each
// run: (a) one cine loop through a 1,000-frame 640 x 480 colour file (goal
// under 600 MB); (b) a series of 21 mammograms of 3328 x 4096 until its
// strip holds every thumbnail. Each run is a process of its own, so that
// memory freed by one is not counted in the next. Linux only (/proc/self).
//
//   cmake --build build --target bench_viewer_memory && QT_QPA_PLATFORM=offscreen build/bin/bench_viewer_memory

#include "bench_timing.h"
#include "bench_viewer_env.h"
#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/image/image_controller.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/image/cine_controller.h"
#include "pages/dicom_viewer/image/open_rules.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "services/annotation_storage_service.h"
#include "services/recent_files_manager.h"
#include "services/standard_folders.h"
#include "support/dicom_fixtures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
using bench::spinUntil;

// A field of /proc/self/status in kB (VmRSS, VmHWM).
qint64 statusKb(const char *field)
{
    // Returns -1 when the file cannot be opened or no line carries the field; callers take the
    // value as kB.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    // The colon makes the key match only this field's exact name, not a longer field name that
    // begins with it.
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Sets the peak back to the present size, so that each run starts afresh.
bool resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    // Counts as success only when the file opens for writing and exactly one byte is written.
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// start() must run just before the page is built and print() right after the run, since print
// reads the peak reached since the reset in start().
struct Growth {
    qint64 startKb = 0;
    void start()
    {
        spinUntil([] { return true; });
        // A failed reset is reported but the run still goes on, so its figure then carries the
        // peak of everything earlier in the process.
        if (!resetPeak()) std::printf("    (the peak could not be reset: figures include earlier runs)\n");
        // The baseline is the present resident size, not the peak, so growth is the later peak
        // minus this: start 120 MB and peak 700 MB print "grew 580 MB".
        startKb = statusKb("VmRSS");
    }
    void print(const char *what) const
    {
        const qint64 peakKb = statusKb("VmHWM");
        // Integer division truncates to whole MB: 614399 kB prints as 599 MB.
        std::printf("%-58s grew %lld MB (peak %lld MB, start %lld MB)\n", what, (peakKb - startKb) / 1024,
                    peakKb / 1024, startKb / 1024);
    }
};

QString writeColourLoop(const QString &folder, int frames)
{
    dicom_fixtures::ImageSpec spec = dicom_fixtures::colourImage();
    spec.sopClassUid = QStringLiteral("1.2.840.10008.5.1.4.1.1.7.3");  // multi-frame true colour
    spec.modality = QStringLiteral("XC");
    spec.columns = 640;
    spec.rows = 480;
    spec.frames = frames;
    // Each sample and frame is offset so no two frames are alike: x 10, y 2, frame 1, sample 2
    // gives 10 + 6 + 5 + 160 = 181, masked to 0..255.
    spec.pixel = [](int x, int y, int frame, int sample) { return (x + y * 3 + frame * 5 + sample * 80) & 0xff; };
    return dicom_fixtures::writeImage(folder, QStringLiteral("loop.dcm"), spec);
}

QStringList writeMammograms(const QString &folder, int count, QSize size)
{
    dicom_fixtures::ImageSpec spec;
    spec.sopClassUid = QStringLiteral("1.2.840.10008.5.1.4.1.1.1.2");  // digital mammography
    spec.modality = QStringLiteral("MG");
    spec.columns = size.width();
    spec.rows = size.height();
    spec.bitsStored = 12;
    // A centre of 2048 and width of 4096 span the full 12-bit range 0..4095, which the 0xfff mask
    // in the pixel function keeps to.
    spec.windowCenter = 2048;
    spec.windowWidth = 4096;
    QStringList files;
    for (int i = 0; i < count; ++i) {
        // The lambda captures i by value, so every file written gets its own shift of i * 50.
        spec.pixel = [i](int x, int y, int, int) { return (x + y + i * 50) & 0xfff; };
        // Two-digit names (mg00 to mg20) make name order match index order.
        files << dicom_fixtures::writeImage(folder, QStringLiteral("mg%1.dcm").arg(i, 2, 10, QLatin1Char('0')), spec);
    }
    return files;
}

}  // namespace

int main(int argc, char **argv)
{
    // With no argument, the program runs itself once per measure as a separate process; the exit
    // code is 1 if either child returned nonzero.
    if (argc < 2) {
        int failed = 0;
        for (const char *run : {"cine", "strip"}) {
            // Flushing first keeps this process's buffered output from landing after the child's.
            std::fflush(stdout);
            // The path is single-quoted so a path with spaces reaches the shell as one word.
            failed |= std::system((QByteArray("'") + argv[0] + "' " + run).constData());
        }
        return failed ? 1 : 0;
    }
    // Any argument other than "cine" runs the strip measure.
    const bool cine = std::strcmp(argv[1], "cine") == 0;
    useOffscreenUnlessSet();
    QApplication app(argc, argv);
    const ViewerBenchFolders dir;
    dcmtk_plugin::registerPlugin();

    // (a) one cine loop through the colour file.
    if (cine) {
        const int frames = bench::sized(1000, 10);
        const QString loop = writeColourLoop(dir.path(), frames);
        // The baseline is taken after the fixture is written, so writing it is not counted as
        // growth.
        Growth growth;
        growth.start();
        auto *page = new DicomViewerWidget(loop, std::nullopt, std::nullopt);
        page->resize(1000, 800);
        page->show();
        DicomViewerWidgetState *state = page->state();
        // Cine starts only once the first image has loaded.
        spinUntil([&] { return !state->_model->isLoading && state->_model->currentImage; });
        state->cine()._setCineFps(60);
        state->cine()._startCine();
        QElapsedTimer t;
        t.start();
        qint64 last = state->_model->currentFrame;
        qint64 steps = 0;
        spinUntil(
            [&] {
                // One step is counted per observed change of frame; a change missed between checks
                // is not counted, so the loop then runs longer than one pass.
                if (state->_model->currentFrame != last) {
                    last = state->_model->currentFrame;
                    ++steps;
                }
                return steps >= frames;
            },
            300000);
        state->cine()._stopCine();
        growth.print(qPrintable(QStringLiteral("(a) one cine loop, %1 frames of 640x480 colour").arg(frames)));
        std::printf("%-58s %lld steps in %.1f s, %lld frames cached\n", "    cine", steps, double(t.elapsed()) / 1000,
                    qint64(state->imageArea()._frameCache.keys().size()));
        delete page;
    }

    // (b) the strip of 21 mammograms.
    if (!cine) {
        const QSize size = bench::smoke() ? QSize(208, 256) : QSize(3328, 4096);
        const QStringList files = writeMammograms(dir.path(), bench::sized(21, 3), size);
        Growth growth;
        growth.start();
        auto *page = new DicomViewerWidget(std::nullopt, files, std::nullopt);
        page->resize(1000, 800);
        page->show();
        DicomViewerWidgetState *state = page->state();
        QElapsedTimer t;
        t.start();
        // The strip is complete when it holds as many thumbnails as OpenRules::sampleIndices picks
        // for this file count, which need not be one per file.
        const qint64 sampled = OpenRules::sampleIndices(files.size()).size();
        spinUntil([&] { return state->imageArea()._seriesThumbnails.size() == sampled && !state->_model->isLoading; }, 600000);
        spinUntil([] { return true; });
        growth.print(qPrintable(QStringLiteral("(b) strip of %1 mammograms of %2x%3")
                                    .arg(files.size())
                                    .arg(size.width())
                                    .arg(size.height())));
        qint64 kept = 0;
        // Sums the bytes of the strip's thumbnail images, reported in kB.
        for (const QImage &image : std::as_const(state->imageArea()._seriesThumbnails)) kept += image.sizeInBytes();
        std::printf("%-58s %lld thumbnails in %.1f s, %lld kB kept\n", "    strip",
                    qint64(state->imageArea()._seriesThumbnails.size()), double(t.elapsed()) / 1000, kept / 1024);
        delete page;
    }

    // Empty paths undo the redirects ViewerBenchFolders made, before its temporary folder is
    // removed at the end of main.
    AnnotationStorageService::setDatabaseDirectoryForTesting(QString());
    StandardFolders::redirectTo(QString());
    return 0;
}
