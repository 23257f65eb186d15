// The upload page's picture work on 12-megapixel camera photos marked
// orientation 6: the upright copy of one photo for an upload, the ten frames
// of a multi-frame, and the strip's reduced copies of twenty photos beside
// holding twenty full decodes. Each phase runs in a process of its own so
// that its peak memory is its own.
//
//   cmake --build build --target benchmarks && build/bin/bench_upload_images [repeats]

#include "bench_timing.h"
#include "pages/upload/upload_images.h"
#include "support/annotation_jpeg_fixtures.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QList>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

namespace {

// A camera-like picture: gradients and noise, so the codec has real work.
QByteArray cameraJpeg(int width, int height)
{
    // A fixed seed and a linear congruential generator make the same picture on every run.
    QImage image(width, height, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The top four bits of the seed give noise from 0 to 15. Red follows x and green
            // follows y: at x = width/2, red is 127 + noise. Blue is noise × 16, from 0 to 240.
            const int noise = int(seed >> 28);
            line[x] = qRgb((x * 255 / width + noise) & 0xFF, (y * 255 / height + noise) & 0xFF, (noise * 16) & 0xFF);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.write(image);
    using namespace annotation_fixtures;
    // Attaches an EXIF segment with orientation 6, so the upload code sees a photo that must be
    // turned upright.
    return withSegments(bytes, {exifSegment(tiffWithOrientation(6, false))});
}

// ru_maxrss is the highest resident size the process has reached, which Linux gives in KiB. The
// report divides it by 1024 to print MiB.
long peakKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// This runs inside a child process and returns 1 as soon as an operation reports an error. The
// twenty photos are identical copies.
int runPhase(const QString &phase, const QString &folder, int repeats)
{
    QStringList photos;
    for (int i = 0; i < 20; ++i) photos << folder + QStringLiteral("/photo_%1.jpg").arg(i);
    // This is the process's peak before the phase, printed next to the peak after it.
    const long before = peakKib();
    QElapsedTimer timer;
    timer.start();
    int done = 0;
    for (int r = 0; r < repeats; ++r) {
        if (phase == QLatin1String("ensure")) {
            const UploadImages::Prepared p = UploadImages::ensureJpeg(photos[0], folder, r);
            if (!p.error.isEmpty()) return 1;
            // Each output file is removed so that repeats do not pile up files in the folder.
            QFile::remove(p.path);
            ++done;
        } else if (phase == QLatin1String("frames")) {
            std::optional<QSize> size;
            QStringList written;
            for (int i = 0; i < 10; ++i) {
                // The first frame starts with no size. Each frame's returned size is passed on to
                // the next call.
                const UploadImages::Frame f = UploadImages::writeFrame(photos[i], i, size, folder, r);
                if (!f.error.isEmpty()) return 1;
                size = f.size;
                written << f.path;
            }
            for (const QString &p : written) QFile::remove(p);
            done += 10;
        } else if (phase == QLatin1String("strip")) {
            QList<QImage> tiles;
            for (const QString &p : photos) tiles << UploadImages::thumbnail(p, 200);
            done += int(tiles.size());
        } else if (phase == QLatin1String("full")) {
            QList<QImage> held;
            for (const QString &p : photos) held << *UploadImages::decodeUpright(p);
            done += int(held.size());
        }
    }
    // Time per picture: `done` counts one per ensured copy, ten per frame set and twenty per strip
    // or full pass.
    const double ms = timer.nsecsElapsed() / 1e6;
    std::printf("%-8s %8.1f ms per picture   peak %7ld MiB (start %ld MiB)\n", qPrintable(phase), ms / done,
                peakKib() / 1024, before / 1024);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // When started as `--phase <name> <folder> [repeats]`, the program runs just that phase. This
    // is how the parent launches its children.
    if (args.size() >= 4 && args[1] == QLatin1String("--phase"))
        return runPhase(args[2], args[3], args.size() > 4 ? args[4].toInt() : 1);

    const int repeats = args.size() > 1 ? qMax(1, args[1].toInt()) : bench::sized(3, 1);
    // Smoke mode shrinks the photo to 400 × 300.
    const QSize size = bench::smoke() ? QSize(400, 300) : QSize(4000, 3000);
    QTemporaryDir dir;
    const QByteArray photo = cameraJpeg(size.width(), size.height());
    // The same encoded bytes are written to twenty files.
    for (int i = 0; i < 20; ++i) annotation_fixtures::writeFile(dir.filePath(QStringLiteral("photo_%1.jpg").arg(i)), photo);
    std::printf("%.1f-MP orientation-6 JPEG (%lld KiB), %d repeat(s)\n", double(size.width()) * size.height() / 1e6,
                qint64(photo.size() / 1024), repeats);
    // Flushing before any child starts keeps this header above the children's lines, since their
    // output goes to the same terminal.
    std::fflush(stdout);
    int failed = 0;
    for (const char *phase : {"ensure", "frames", "strip", "full"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // args[0] is this program itself, so each phase runs in a fresh process with its own peak
        // memory.
        child.start(args[0], {QStringLiteral("--phase"), QString::fromLatin1(phase), dir.path(), QString::number(repeats)});
        child.waitForFinished(-1);
        // A crash or a non-zero exit marks the phase as failed, and the remaining phases still
        // run.
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            std::printf("%s failed\n", phase);
            ++failed;
        }
    }
    std::printf("ensure: the upright copy for one upload; frames: one of ten multi-frame frames;\n"
                "strip: a reduced tile of twenty; full: twenty full decodes held, for comparison.\n");
    return failed ? 1 : 0;
}
