// The export of one 2048 x 2048 frame with 20 marks, per format: the
// off-screen render, then the encode and write (JPEG 95, PNG, the PDF
// report, the DICOM secondary capture through the plug-in, the ZIP bundle).
// Median and p95 in ms. Then PNG's time and size per deflate level; PNG and
// the PDF report at 2048 and 4096 squared: the encode and write alone, and
// through the page with the longest time the event loop went unserved while
// it ran; last the page's ZIP bundle of a 200 MB multi-frame original with the
// real plug-in, with its longest stall (goal: no stall over 50 ms). Measured,
// never asserted.
//
//   cmake --build build --target bench_export && QT_QPA_PLATFORM=offscreen build/bin/bench_export [runs]

#include "bench_timing.h"
#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/export/viewer_export.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/export/export_logic.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/secondary_capture.h"
#include "services/annotation_storage_service.h"
#include "services/recent_files_manager.h"
#include "services/standard_folders.h"
#include "shell/bottom_sheet.h"
#include "support/dicom_fixtures.h"
#include "support/recording_share_sheet.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string_view>
#include <vector>

using namespace ExportLogic;

namespace {

// Sorts a copy and takes the upper-middle value as the median. The p95 index is floor(n * 0.95),
// capped at n - 1: for n = 10 that is index 9, the slowest run, and for n = 100 it is index 95. ms
// must not be empty, because with no samples the indexing reads out of range.
void report(const char *what, std::vector<double> ms, qint64 bytes)
{
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const double p95 = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))];
    std::printf("%-34s n=%3zu  median %8.2f ms  p95 %8.2f ms  %9lld bytes\n", what, ms.size(), median, p95,
                static_cast<long long>(bytes));
}

Snapshot snapshot(int side)
{
    Snapshot s;
    // A smooth synthetic frame: each grey level is 127 + 120 * sin(x / 37) * cos(y / 53), so it
    // stays within 7 to 247 and never clips. At x = y = 0 it is 127.
    QImage image(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int v = int(127 + 120 * std::sin(x / 37.0) * std::cos(y / 53.0));
            row[x] = qRgb(v, v, v);
        }
    }
    s.image = image.convertToFormat(QImage::Format_RGBA8888);  // as the frame reader gives it
    s.windowWidth = 1280;
    s.pixelSpacingRow = s.pixelSpacingCol = 0.2;
    s.rotationTurns = 1;
    s.tags.patientName = QStringLiteral("Bench^Patient");
    s.tags.modality = QStringLiteral("CT");
    const AnnotationTool tools[] = {AnnotationTool::line, AnnotationTool::arrow, AnnotationTool::rectangle,
                                    AnnotationTool::circle, AnnotationTool::ruler, AnnotationTool::angle,
                                    AnnotationTool::measureCircle, AnnotationTool::freehand, AnnotationTool::text};
    // Twenty marks cycle through the nine tools by i % 9. Line and arrow come three times, each of
    // the others twice.
    for (int i = 0; i < 20; ++i) {
        const AnnotationTool tool = tools[i % 9];
        auto path = makeDrawnPath(tool, 0xFFF44336, 3,
                                  tool == AnnotationTool::text ? std::optional<QString>(QStringLiteral("note %1").arg(i))
                                                               : std::nullopt);
        // Each mark is shifted 80 px right of the one before, up to 1520 px for i = 19. The
        // freehand mark at i = 16 starts at x = 1380 and its 200 points end at 1977, still inside
        // 2048.
        const double o = 80.0 * i;
        if (tool == AnnotationTool::freehand)
            for (int k = 0; k < 200; ++k) path->points << QPointF(100 + o + k * 3, 300 + 40 * std::sin(k / 9.0));
        else if (tool == AnnotationTool::angle)
            path->points = {QPointF(200 + o, 900), QPointF(300 + o, 700), QPointF(420 + o, 950)};
        else if (tool == AnnotationTool::text)
            path->points = {QPointF(150 + o, 1500)};
        else
            path->points = {QPointF(120 + o, 1100), QPointF(260 + o, 1300)};
        // Placed on 2048 squared; a smaller frame (the smoke mode's) gets them in proportion.
        for (QPointF &point : path->points) point *= std::min(1.0, side / 2048.0);
        s.paths << path;
    }
    return s;
}

// Each step gets its run index, so steps can write distinct files. Each entry is that step's wall
// time in ms. With runs of 0 or less the vector is empty, and report cannot take that.
std::vector<double> timed(int runs, const std::function<void(int)> &step)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        step(i);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return ms;
}

// About 200 MB: 400 frames of 512 x 512 at 16 bits, a CT-like pattern
// with noise in its low bits, so that the archive has real work to do.
QString writeLargeOriginal(const QString &folder)
{
    dicom_fixtures::ImageSpec spec = dicom_fixtures::ctSlice();
    // 512 x 512 x 2 bytes is 512 KiB per frame; times 400 frames that is 200 MiB.
    spec.rows = spec.columns = bench::sized(512, 64);
    spec.frames = bench::sized(400, 2);
    spec.pixel = [](int x, int y, int frame, int) {
        // The three multiplied coordinates are mixed by XOR into a hash. Its top five bits (h >>
        // 27, 0 to 31) are the noise on a 0 to 2999 ramp, so a value never exceeds 3030.
        const quint32 h = quint32(x) * 73856093u ^ quint32(y) * 19349663u ^ quint32(frame) * 83492791u;
        return int((x * 7 + y * 13 + frame * 31) % 3000 + (h >> 27));
    };
    return dicom_fixtures::writeImage(folder, QStringLiteral("large_original.dcm"), spec);
}

// One export as the page makes it: the format sheet answered with value,
// then the event loop run until the export ends, with a 1 ms timer noting the
// longest gap between its ticks. The page's original is originalPath (may be
// empty); the longest gap is -1 when nothing was shared.
struct PageRun {
    // Time from answering the format sheet until the exporter reports it is no longer running.
    double totalMs = 0;
    // Stays -1 unless the export ended and the share sheet received a file. Callers treat a
    // negative value as "not shared".
    double longestStallMs = -1;
    // Size of the first shared file, read before that file is deleted.
    qint64 bytes = 0;
    std::vector<std::pair<double, double>> stalls;  // (at, length) of those over 30 ms
};

// The page is built and filled, the export started, and the sheet answered. The loop then spins
// while a 1 ms ticker measures gaps. The page is deleted on every return path.
PageRun pageExport(const QString &value, const Snapshot &s, const QString &originalPath)
{
    PageRun result;
    auto *page = new DicomViewerWidget(std::nullopt, std::nullopt, std::nullopt);
    page->resize(1280, 900);
    page->show();
    DicomViewerWidgetState *state = page->state();
    state->setState([&] {
        DicomViewerModel &m = *state->_model;
        m.currentImage = s.image;
        // The original is set only when a path is given, so PNG and PDF runs keep the page's
        // default file path.
        if (!originalPath.isEmpty()) m.currentFilePath = originalPath;
        m.dicomInfo = QStringLiteral("PatientName: Bench^Patient\nModality: CT\n");
        state->annotations().layer().replaceMarks(s.paths);
    });
    RecordingShareSheet share;
    // Starting the export opens the format sheet. The loop below spins until an open BottomSheet
    // appears among the page's children.
    state->exporter()._exportImage();
    BottomSheet *sheet = nullptr;
    bench::spinUntil([&] {
        for (BottomSheet *open : page->findChildren<BottomSheet *>())
            if (open->isOpen()) sheet = open;
        return sheet != nullptr;
    });
    // Without a sheet the result is returned with longestStallMs at -1, and the caller skips it.
    if (!sheet) {
        delete page;
        return result;
    }

    QElapsedTimer sinceTick;
    double longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QElapsedTimer total;
    // Each tick measures the time since the previous one. A gap over 30 ms is kept with its start:
    // a 45 ms gap seen at 500 ms total is stored as (455, 45).
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double gap = double(sinceTick.nsecsElapsed()) / 1e6;
        if (gap > 30) result.stalls.emplace_back(double(total.nsecsElapsed()) / 1e6 - gap, gap);
        longest = std::max(longest, gap);
        sinceTick.restart();
    });
    // Both clocks start before the sheet is closed, so work done inside close() counts toward the
    // total and the first gap.
    total.start();
    sinceTick.start();
    ticker.start();
    sheet->close(value);
    // Waits up to 300000 ms. If the export is still running then, ended is false.
    const bool ended = bench::spinUntil([&] { return !state->exporter().exportRunning(); }, 300000);
    ticker.stop();
    // The gap up to the end counts too.
    longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6);
    result.totalMs = double(total.nsecsElapsed()) / 1e6;
    // Bytes and the stall are filled in only when the export ended and produced a share request.
    // Otherwise longestStallMs stays -1.
    if (ended && !share.requests().isEmpty()) {
        const QString shared = share.requests().first().files.first().path;
        result.bytes = QFileInfo(shared).size();
        // Each shared file is deleted once measured, so repeated page runs do not pile files up in
        // the temporary folder.
        QFile::remove(shared);
        result.longestStallMs = longest;
    }
    delete page;
    return result;
}

// Must run before any page is built. Standard folders, the recent-files store and the annotation
// database are then all kept under the given folder, and the plug-in is registered for the DICOM
// and ZIP exports.
void setUpPage(const QString &folder)
{
    QDir().mkpath(folder);
    StandardFolders::redirectTo(folder);
    RecentFilesManager::resetInstance(std::make_shared<MemoryRecentFilesStorage>());
    AnnotationStorageService::setDatabaseDirectoryForTesting(folder);
    dcmtk_plugin::registerPlugin();
}

// zlib's level against time and size, at Qt's PNG writer on the rendered
// frame. Qt takes a ratio of 0 to 100 and hands zlib ratio * 9 / 91.
void pngLevels(const QImage &rendered, int runs)
{
    std::printf("PNG deflate level at %dx%d (encode only):\n", rendered.width(), rendered.height());
    for (const int level : {-1, 0, 1, 2, 3, 4, 5, 6, 9}) {
        qint64 bytes = 0;
        const std::vector<double> ms = timed(runs, [&](int) {
            QByteArray out;
            QBuffer buffer(&out);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "png");
            // Maps the zlib level to Qt's 0 to 100 scale, rounding up so Qt's ratio * 9 / 91 gives
            // the level back. Level 6 becomes (600 + 8) / 9 = 67, and 67 * 9 / 91 = 6. Level 9
            // becomes 100, and 900 / 91 = 9.
            if (level >= 0) writer.setCompression((level * 100 + 8) / 9);
            writer.write(rendered);
            bytes = out.size();
        });
        char what[64];
        std::snprintf(what, sizeof what, level < 0 ? "  Qt's default" : "  level %d", level);
        report(what, ms, bytes);
    }
}

// PNG and the PDF report: the encode and write alone, then through the page.
void encodeAndStall(int side, int runs, const QTemporaryDir &dir)
{
    const Snapshot s = snapshot(side);
    const QImage rendered = render(s);
    for (const char *value : {"png", "pdf"}) {
        // value is a const char pointer. Comparing through string_view compares the characters,
        // not the pointers.
        const bool png = value == std::string_view("png");
        qint64 bytes = 0;
        const std::vector<double> ms = timed(runs, [&](int i) {
            const QByteArray out = png ? encode(rendered, Format::png)
                                       : pdfReport(rendered, s, QDateTime::currentDateTime());
            bytes = out.size();
            // Named by format, side and run index, so no run overwrites another's file.
            writeOwnerOnly(dir.filePath(QStringLiteral("%1_%2_%3").arg(QLatin1String(value)).arg(side).arg(i)), out);
        });
        std::vector<double> stalls, totals;
        // The page runs are fewer than the encode runs, half of them but at least one. Runs where
        // nothing was shared are left out of both lists.
        for (int i = 0; i < std::max(1, runs / 2); ++i) {
            const PageRun run = pageExport(QString::fromLatin1(value), s, QString());
            if (run.longestStallMs < 0) continue;
            stalls.push_back(run.longestStallMs);
            totals.push_back(run.totalMs);
        }
        const bench::Figures e = bench::figures(ms), st = bench::figures(stalls), t = bench::figures(totals);
        std::printf("%s %dx%d: encode %.0f ms (median of %zu, %lld bytes); through the page %.0f ms, "
                    "longest stall %.0f ms (median of %zu, worst %.0f)\n",
                    png ? "PNG" : "PDF", side, side, e.median, ms.size(), static_cast<long long>(bytes), t.median,
                    st.median, stalls.size(), stalls.empty() ? 0.0 : *std::max_element(stalls.begin(), stalls.end()));
    }
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // At least one run even when the argument is 0 or not a number, so report always gets a
    // sample.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : bench::sized(10, 1);
    const int side = bench::sized(2048, 256);
    QTemporaryDir dir;
    const Snapshot s = snapshot(side);
    QImage rendered;
    {
        // The last render is kept in rendered. All the encoders below time only their encode and
        // write on that image.
        const std::vector<double> ms = timed(runs, [&](int) { rendered = render(s); });
        report(qPrintable(QStringLiteral("render (%1^2, 20 marks)").arg(side)), ms, 0);
    }

    qint64 size = 0;
    const auto out = [&](const char *name, int i) { return dir.filePath(QStringLiteral("%1_%2").arg(name).arg(i)); };
    {
        const std::vector<double> ms = timed(runs, [&](int i) {
               const QByteArray bytes = encode(rendered, Format::jpeg);
               size = bytes.size();
               writeOwnerOnly(out("jpg", i), bytes);
           });
        report("JPEG 95 encode + write", ms, size);
    }
    {
        const std::vector<double> ms = timed(runs, [&](int i) {
               const QByteArray bytes = encode(rendered, Format::png);
               size = bytes.size();
               writeOwnerOnly(out("png", i), bytes);
           });
        report("PNG encode + write", ms, size);
    }
    {
        const std::vector<double> ms = timed(runs, [&](int i) {
               const QByteArray bytes = pdfReport(rendered, s, QDateTime::currentDateTime());
               size = bytes.size();
               writeOwnerOnly(out("pdf", i), bytes);
           });
        report("PDF report + write", ms, size);
    }
    // The conversion's return value is ignored. Callers judge it only by the size of the file it
    // leaves at dcm.
    const auto convert = [&](const QString &jpeg, const QString &dcm) {
        dcmtk_plugin::SecondaryCaptureRequest r;
        r.imagePath = jpeg;
        r.outputPath = dcm;
        r.patientName = QStringLiteral("Bench^Patient");
        r.modality = QStringLiteral("CT");
        r.seriesDescription = QStringLiteral("Velmora Export");
        dcmtk_plugin::convertImageToDicom(r);
    };
    {
        // The intermediate JPEG is deleted inside the timing, and the DICOM file is kept. Run 0's
        // file is needed by the ZIP bundle below.
        const std::vector<double> ms = timed(runs, [&](int i) {
               const QString jpeg = out("sc.jpg", i);
               writeOwnerOnly(jpeg, encode(rendered, Format::jpeg));
               convert(jpeg, out("dcm", i));
               QFile::remove(jpeg);
               size = QFileInfo(out("dcm", i)).size();
           });
        report("DICOM: JPEG + secondary capture", ms, size);
    }
    {
        // The bundle's original.dcm is copied from the secondary capture of run 0, so this block
        // must follow the DICOM one. The work folder is removed each run and only the ZIP stays.
        const std::vector<double> ms = timed(runs, [&](int i) {
               const QString work = out("bundle", i);
               makeOwnerFolder(work);
               const QDir w(work);
               copyOwnerOnly(out("dcm", 0), w.filePath(QStringLiteral("original.dcm")));
               writeOwnerOnly(w.filePath(QStringLiteral("burnin.jpg")), encode(rendered, Format::jpeg));
               convert(w.filePath(QStringLiteral("burnin.jpg")), w.filePath(QStringLiteral("annotated.dcm")));
               writeZip(out("zip", i),
                        {{QStringLiteral("original.dcm"), w.filePath(QStringLiteral("original.dcm"))},
                         {QStringLiteral("burnin.jpg"), w.filePath(QStringLiteral("burnin.jpg"))},
                         {QStringLiteral("annotated.dcm"), w.filePath(QStringLiteral("annotated.dcm"))}},
                        work);
               QDir(work).removeRecursively();
               size = QFileInfo(out("zip", i)).size();
           });
        report("ZIP bundle (3 entries)", ms, size);
    }
    pngLevels(rendered, runs);

    // The page is set up once, here, before the first page export.
    setUpPage(dir.filePath(QStringLiteral("page")));
    encodeAndStall(side, runs, dir);
    // The 4096 squared pass runs a third as often, at least once, since each run costs about four
    // times the pixels.
    encodeAndStall(2 * side, std::max(1, runs / 3), dir);

    // Written into the page's folder, so the page's original lies where the page keeps its files.
    const QString original = writeLargeOriginal(dir.filePath(QStringLiteral("page")));
    const PageRun bundle = pageExport(QStringLiteral("zip"), s, original);
    // Shifting right by 20 gives whole MiB, rounded down.
    std::printf("ZIP bundle of a %lld MB original through the page: %s in %.0f ms, %lld bytes; longest stall %.0f ms\n",
                static_cast<long long>(QFileInfo(original).size() >> 20),
                bundle.longestStallMs >= 0 ? "shared" : "NOT shared", bundle.totalMs,
                static_cast<long long>(bundle.bytes), bundle.longestStallMs);
    for (const auto &[at, length] : bundle.stalls) std::printf("  stall of %.0f ms at %.0f ms\n", length, at);
    return 0;
}
