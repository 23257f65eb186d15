// The export of one 2048 x 2048 frame with 20 marks, per format: the
// off-screen render, then the encode and write (JPEG 95, PNG, the PDF
// report, the DICOM secondary capture through the plug-in, the ZIP bundle).
// Median and p95 in ms. Measured, never asserted.
//
//   cmake --build build --target bench_export && QT_QPA_PLATFORM=offscreen build/bin/bench_export [runs]

#include "pages/dicom_viewer/export_logic.h"
#include "plugins/dcmtk_bridge/native/secondary_capture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

using namespace ExportLogic;

namespace {

void report(const char *what, std::vector<double> ms, qint64 bytes)
{
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const double p95 = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))];
    std::printf("%-34s n=%3zu  median %8.2f ms  p95 %8.2f ms  %9lld bytes\n", what, ms.size(), median, p95,
                static_cast<long long>(bytes));
}

Snapshot snapshot()
{
    Snapshot s;
    QImage image(2048, 2048, QImage::Format_ARGB32);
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
    for (int i = 0; i < 20; ++i) {
        const AnnotationTool tool = tools[i % 9];
        auto path = makeDrawnPath(tool, 0xFFF44336, 3,
                                  tool == AnnotationTool::text ? std::optional<QString>(QStringLiteral("note %1").arg(i))
                                                               : std::nullopt);
        const double o = 80.0 * i;
        if (tool == AnnotationTool::freehand)
            for (int k = 0; k < 200; ++k) path->points << QPointF(100 + o + k * 3, 300 + 40 * std::sin(k / 9.0));
        else if (tool == AnnotationTool::angle)
            path->points = {QPointF(200 + o, 900), QPointF(300 + o, 700), QPointF(420 + o, 950)};
        else if (tool == AnnotationTool::text)
            path->points = {QPointF(150 + o, 1500)};
        else
            path->points = {QPointF(120 + o, 1100), QPointF(260 + o, 1300)};
        s.paths << path;
    }
    return s;
}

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

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    QTemporaryDir dir;
    const Snapshot s = snapshot();
    QImage rendered;
    {
        const std::vector<double> ms = timed(runs, [&](int) { rendered = render(s); });
        report("render (2048^2, 20 marks)", ms, 0);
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
    return 0;
}
