// Frames per second of extractImage on a 512 x 512 16-bit CT slice and on a
// multi-frame file, beside DCMTK's dcm2pnm rendering the same frames in the
// same run. Goal: at least 200 frames/s for 512 x 512 16-bit frames on one core.
//
//   cmake --build build --target benchmarks && build/bin/bench_extract_image [repeats]

#include "bench_timing.h"
#include "plugins/dcmtk_bridge/native/frame_renderer.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// Builds one CT file in memory: Enhanced CT with a NumberOfFrames tag when frames > 1, plain CT
// otherwise. Pixels are signed 16-bit with a rescale intercept of -1024. It returns an empty
// string if the save fails.
QString writeSeries(const QString &path, int size, int frames)
{
    DcmFileFormat file;
    DcmDataset *d = file.getDataset();
    char uid[100];
    d->putAndInsertString(DCM_SOPClassUID, frames > 1 ? UID_EnhancedCTImageStorage : UID_CTImageStorage);
    d->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid));
    d->putAndInsertString(DCM_Modality, "CT");
    d->putAndInsertUint16(DCM_Rows, Uint16(size));
    d->putAndInsertUint16(DCM_Columns, Uint16(size));
    d->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    d->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    d->putAndInsertUint16(DCM_BitsAllocated, 16);
    d->putAndInsertUint16(DCM_BitsStored, 16);
    d->putAndInsertUint16(DCM_HighBit, 15);
    d->putAndInsertUint16(DCM_PixelRepresentation, 1);
    d->putAndInsertString(DCM_RescaleIntercept, "-1024");
    d->putAndInsertString(DCM_RescaleSlope, "1");
    d->putAndInsertString(DCM_WindowCenter, "40");
    d->putAndInsertString(DCM_WindowWidth, "400");
    if (frames > 1) d->putAndInsertString(DCM_NumberOfFrames, QByteArray::number(frames).constData());
    // side * side * frames values: 512 * 512 * 50 is 13,107,200 values, about 25 MiB.
    std::vector<Uint16> pixels(size_t(size) * size * frames);
    // i / size counts rows across all frames, so the pattern shifts from row to row. The % 3000
    // keeps every value between 0 and 2999, all positive even read as signed.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = Uint16((i * 7 + i / size * 13) % 3000);
    d->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
    return file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good() ? path : QString();
}

// CLOCK_THREAD_CPUTIME_ID counts only this thread's CPU time. Work on other threads, or waiting
// for the CPU, is not included.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Frames per second by the wall clock, and the CPU time of one frame, which
// stays put when other work shares the machine.
double ourFramesPerSecond(const QString &path, int frames, int repeats, double &cpuMsPerFrame)
{
    QElapsedTimer t;
    t.start();
    const double cpu0 = threadCpuSeconds();
    qint64 bytes = 0;
    for (int r = 0; r < repeats; ++r)
        for (int f = 0; f < frames; ++f) bytes += dcmtk_plugin::renderFrame(path, f, 0.0, 0.0).data.size();
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    // CPU milliseconds per frame: 0.8 s of thread CPU over 200 renders gives 4 ms.
    cpuMsPerFrame = (threadCpuSeconds() - cpu0) * 1000 / (double(repeats) * frames);
    // If no render produced any bytes, the rate is reported as 0 and not as a speed.
    if (bytes == 0) return 0;
    return double(repeats) * frames / seconds;
}

// dcm2pnm renders every frame of the file in one process per repeat.
double dcm2pnmFramesPerSecond(const QString &path, int frames, int repeats, const QString &outDir)
{
    QElapsedTimer t;
    t.start();
    for (int r = 0; r < repeats; ++r) {
        QProcess p;
        QStringList args{QStringLiteral("+Ww"), QStringLiteral("40"), QStringLiteral("400")};
        if (frames > 1) args << QStringLiteral("+Fa");
        args << path << outDir + QStringLiteral("/out.pgm");
        p.start(QStringLiteral("dcm2pnm"), args);
        // A run that fails or exceeds 60 s makes the whole figure 0, and main then prints a ratio
        // of 0.
        if (!p.waitForFinished(60000) || p.exitCode() != 0) return 0;
    }
    // The wall time includes starting a dcm2pnm process for each repeat.
    return double(repeats) * frames / (double(t.nsecsElapsed()) / 1e9);
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int repeats = argc > 1 ? qMax(1, atoi(argv[1])) : bench::sized(200, 1);
    const int side = bench::sized(512, 64);
    const int frames = bench::sized(50, 2);
    QTemporaryDir dir;
    const QString ct = writeSeries(dir.filePath("ct.dcm"), side, 1);
    const QString multi = writeSeries(dir.filePath("multi.dcm"), side, frames);
    if (ct.isEmpty() || multi.isEmpty()) {
        std::fprintf(stderr, "could not write the benchmark files\n");
        return 1;
    }
    // Its time falls outside every measurement.
    dcmtk_plugin::renderFrame(ct, 0, 0, 0);  // set-up of DCMTK and the file cache

    double ctCpu = 0, mfCpu = 0;
    const double ctOurs = ourFramesPerSecond(ct, 1, repeats, ctCpu);
    // The repeat counts are scaled down per case. With 200 repeats, dcm2pnm runs 10 times on the
    // slice, and the multi-frame file is rendered 4 times (200 frames) by extractImage and 2 times
    // by dcm2pnm.
    const double ctTool = dcm2pnmFramesPerSecond(ct, 1, qMax(1, repeats / 20), dir.path());
    const double mfOurs = ourFramesPerSecond(multi, frames, qMax(1, repeats / 50), mfCpu);
    const double mfTool = dcm2pnmFramesPerSecond(multi, frames, qMax(1, repeats / 100), dir.path());

    const QByteArray ctLabel = QStringLiteral("%1x%1 16-bit CT, single frame").arg(side).toLatin1();
    const QByteArray mfLabel = QStringLiteral("%1x%1 16-bit, %2 frames").arg(side).arg(frames).toLatin1();
    std::printf("%-34s %12s %12s %8s %14s\n", "file", "extractImage", "dcm2pnm", "ratio", "CPU a frame");
    // The ratio prints as 0 when dcm2pnm gave no rate.
    std::printf("%-34s %9.1f f/s %9.1f f/s %7.1fx %11.3f ms\n", ctLabel.constData(), ctOurs, ctTool,
                ctTool > 0 ? ctOurs / ctTool : 0.0, ctCpu);
    std::printf("%-34s %9.1f f/s %9.1f f/s %7.1fx %11.3f ms\n", mfLabel.constData(), mfOurs, mfTool,
                mfTool > 0 ? mfOurs / mfTool : 0.0, mfCpu);
    // Met only when both the single-frame and the multi-frame rates reach 200 f/s.
    std::printf("goal: 200 f/s for 512x512 16-bit frames on one core: %s\n",
                ctOurs >= 200 && mfOurs >= 200 ? "met" : "NOT met");
    return 0;
}
