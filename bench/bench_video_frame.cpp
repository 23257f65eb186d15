// The viewer's cost per shown video frame at 1920 x 1080: the sink's frame
// (YUV 4:2:0 planar, as GStreamer's H.264 decoder hands it, and NV12)
// converted to an image, then the video box painted with it, bare and with
// six annotations over it, at a 960 x 540 and a 1920 x 1080 box. Median
// and p95 in ms; at 30 frames a second one frame has 33 ms. Measured,
// never asserted.
//
//   cmake --build build --target bench_video_frame && QT_QPA_PLATFORM=offscreen build/bin/bench_video_frame [frames]

#include "bench_timing.h"
#include "pages/dicom_viewer/video/video_surface.h"
#include "support/video_fixtures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QVideoFrameFormat>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
using bench::report;

// A gradient in the frame's planes, different for every seed. Each frame
// is new: a frame keeps its converted image, as a decoded one never repeats.
QVideoFrame makeFrame(QVideoFrameFormat::PixelFormat format, int seed)
{
    const QSize size(1920, 1080);
    QVideoFrame frame(QVideoFrameFormat(size, format));
    frame.map(QVideoFrame::WriteOnly);
    for (int plane = 0; plane < frame.planeCount(); ++plane) {
        const int rows = plane == 0 ? size.height() : size.height() / 2;
        uchar *bits = frame.bits(plane);
        const int stride = frame.bytesPerLine(plane);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < stride; ++x) bits[y * stride + x] = uchar((x + y + seed * 7 + plane * 50) & 0xFF);
    }
    frame.unmap();
    return frame;
}

DrawnPathPtr mark(AnnotationTool tool, QList<QPointF> points, std::optional<QString> text = std::nullopt)
{
    DrawnPathPtr path = makeDrawnPath(tool, 0xFFF44336, 3, std::move(text), 18);
    path->points = std::move(points);
    return path;
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : bench::sized(120, 1);

    VideoAnnotationPainter annotations;
    annotations.paths = {mark(AnnotationTool::rectangle, {{0.1, 0.1}, {0.45, 0.4}}),
                         mark(AnnotationTool::arrow, {{0.9, 0.15}, {0.6, 0.35}}),
                         mark(AnnotationTool::measureCircle, {{0.3, 0.7}, {0.45, 0.7}}),
                         mark(AnnotationTool::ruler, {{0.55, 0.85}, {0.9, 0.65}}),
                         mark(AnnotationTool::angle, {{0.55, 0.55}, {0.7, 0.45}, {0.85, 0.55}}),
                         mark(AnnotationTool::text, {{0.12, 0.45}}, QStringLiteral("Polyp"))};
    annotations.selectedIndices = {0};

    const struct {
        const char *name;
        QVideoFrameFormat::PixelFormat format;
    } formats[] = {{"YUV420P", QVideoFrameFormat::Format_YUV420P}, {"NV12", QVideoFrameFormat::Format_NV12}};

    for (const auto &format : formats) {
        std::vector<double> convert;
        for (int i = 0; i < frames; ++i) {
            QVideoFrame frame = makeFrame(format.format, i);
            QElapsedTimer t;
            t.start();
            const QImage image = frame.toImage();
            convert.push_back(double(t.nsecsElapsed()) / 1e6);
            if (image.isNull()) {
                std::printf("%s: the frame does not convert\n", format.name);
                return 1;
            }
        }
        report(qPrintable(QStringLiteral("%1 1920x1080 to image").arg(QLatin1String(format.name))), convert);

        for (const QSize boxSize : {QSize(960, 540), QSize(1920, 1080)}) {
            for (const bool withAnnotations : {false, true}) {
                ScriptedVideoController player;
                VideoBox box;
                box.resize(boxSize);
                box.setController(&player);
                box.setPainter(withAnnotations ? annotations : VideoAnnotationPainter(), withAnnotations);
                QImage target(boxSize, QImage::Format_ARGB32_Premultiplied);
                std::vector<double> shown;
                for (int i = 0; i < frames; ++i) {
                    player.showFrame(makeFrame(format.format, i));
                    QElapsedTimer t;
                    t.start();
                    box.render(&target);
                    shown.push_back(double(t.nsecsElapsed()) / 1e6);
                }
                const QString what = QStringLiteral("%1 to image + paint, box %2x%3%4")
                                         .arg(QLatin1String(format.name))
                                         .arg(boxSize.width())
                                         .arg(boxSize.height())
                                         .arg(withAnnotations ? QStringLiteral(" + 6 marks") : QString());
                report(qPrintable(what), shown);
            }
        }
    }
    return 0;
}
