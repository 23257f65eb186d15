/*
 * Feeds the plugin DICOM files whose headers claim far more pixels than the files hold, through
 * buildMprVolume and renderFrame. Each case must give a specific error code and message, store no
 * volume and leave VolumeMemory holding nothing. restartPeakKb resets the kernel's peak resident
 * size just before the call, and peakResidentKb reads it afterwards, so the growth that one call
 * causes is bounded. claim builds the tiny DICOM files from an ImageSpec. jpegClaiming makes a
 * real 16 x 16 JPEG whose frame header is patched to claim any size.
 */
#include "plugins/dcmtk_bridge/native/frame_renderer.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/volume_store.h"
#include "support/dicom_fixtures.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

// Headers that claim far more pixels than their files hold: each is a clear
// error, the process lives, and its peak memory stays near where it was.

using namespace dcmtk_plugin;
using dicom_fixtures::ImageSpec;

namespace {

// The process's peak resident size so far (VmHWM), in kB.
qint64 peakResidentKb()
{
    // Returns -1 when the file cannot be read or has no VmHWM line.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Starts the peak afresh at the present resident size (Linux's clear_refs),
// so an earlier test's peak cannot hide this one's; returns it.
qint64 restartPeakKb()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing "5" to clear_refs resets the peak resident size to the present resident size.
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
    clear.close();
    return peakResidentKb();
}

// This is 262,144 kB, or 256 MB. One real 16000 x 16000 16-bit frame is 512,000,000 bytes, about
// 500,000 kB, so filling even one such buffer breaks the bound.
constexpr qint64 allowedGrowthKb = 256 * 1024;

// A small real JPEG whose frame header claims width x height.
QByteArray jpegClaiming(int width, int height)
{
    // Gives the encoder varied content; x * 16 runs from 0 to 240.
    QImage image(16, 16, QImage::Format_Grayscale8);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) image.setPixel(x, y, qRgb(x * 16, y * 16, 0));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    QByteArray jpeg = buffer.data();
    // FF C0 opens the baseline frame header. After the marker come a 2-byte length, 1 byte of
    // precision, then height and width, each big-endian. For 16000 (0x3E80), the bytes written are
    // 0x3E and 0x80.
    const qsizetype sof = jpeg.indexOf("\xFF\xC0");
    if (sof < 0) return {};
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width & 0xFF);
    return jpeg;
}

// Only 600 bytes of pixel data back the claim. For 64 x 64 x 5,000,000 frames at 16 bits, the
// header claims 40,960,000,000 bytes.
ImageSpec claim(int rows, int columns, int frames, int bits)
{
    ImageSpec spec = dicom_fixtures::mrSlice();
    spec.modality = QStringLiteral("MR");
    spec.rows = rows;
    spec.columns = columns;
    spec.frames = frames;
    spec.bitsAllocated = spec.bitsStored = bits;
    spec.rawPixelData = QByteArray(600, '\x11');
    return spec;
}

}  // namespace

class TestPixelLimits : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

    // JPEG files get 8 bits allocated and stored, to match the 8-bit baseline stream. The size the
    // stream claims comes from jpegWidth and jpegHeight, independent of rows and columns.
    QString write(const QString &name, const ImageSpec &spec, bool jpeg, int jpegWidth = 0, int jpegHeight = 0)
    {
        if (!jpeg) return dicom_fixtures::writeImage(_dir.path(), name, spec);
        ImageSpec header = spec;
        header.bitsAllocated = header.bitsStored = 8;
        return dicom_fixtures::writeJpegBaselineImage(_dir.path(), name, header, jpegClaiming(jpegWidth, jpegHeight));
    }

private Q_SLOTS:
    void volumesClaimingMoreThanTheyHold_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("messagePart");
        // The file stays under 2 KB, so any large memory use can only come from trusting the
        // header.
        const QString one = write(QStringLiteral("frames.dcm"), claim(64, 64, 5000000, 16), false);
        QVERIFY(QFileInfo(one).size() < 2048);
        QTest::newRow("5,000,000 frames in a small file") << QStringList{one} << "cannot hold 5000000 frames";
        QTest::newRow("30000 x 30000 in two small files")
            << QStringList{write(QStringLiteral("wide1.dcm"), claim(30000, 30000, 1, 16), false),
                           write(QStringLiteral("wide2.dcm"), claim(30000, 30000, 1, 16), false)}
            << "too large";
        QTest::newRow("16000 x 16000 in two small files")
            << QStringList{write(QStringLiteral("big1.dcm"), claim(16000, 16000, 1, 16), false),
                           write(QStringLiteral("big2.dcm"), claim(16000, 16000, 1, 16), false)}
            << "cannot hold 1 frame of 16000 x 16000";
        QTest::newRow("16000 x 16000 JPEG in two small files")
            << QStringList{write(QStringLiteral("jbig1.dcm"), claim(16000, 16000, 1, 8), true, 16000, 16000),
                           write(QStringLiteral("jbig2.dcm"), claim(16000, 16000, 1, 8), true, 16000, 16000)}
            << "compressed pixel data";
    }

    // buildMprVolume reports these failures in an "error" field of its reply rather than by
    // throwing.
    void volumesClaimingMoreThanTheyHold()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, messagePart);
        for (const QString &f : files) QVERIFY(!f.isEmpty());
        // Files are written in the data function, so writing them does not count toward the peak.
        const qint64 before = restartPeakKb();
        const int stored = VolumeStore::instance().count();
        QVariantList paths;
        for (const QString &f : files) paths << f;
        ChannelArgs args;
        args.append(QStringLiteral("filePaths"), paths);
        const QVariantMap reply = PluginHost::instance().call(QStringLiteral("buildMprVolume"), args).toMap();
        const QString error = reply.value(QStringLiteral("error")).toString();
        QVERIFY2(error.contains(messagePart), qPrintable(error));
        QVERIFY(!reply.contains(QStringLiteral("volumeId")));
        QCOMPARE(VolumeStore::instance().count(), stored);
        QCOMPARE(VolumeMemory::held(), std::size_t(0));
        QVERIFY2(peakResidentKb() - before < allowedGrowthKb,
                 qPrintable(QStringLiteral("peak grew by %1 kB").arg(peakResidentKb() - before)));
    }

    // Each size takes a different path: 32768 x 32768 (1,073,741,824 pixels) is "too-large", while
    // 16384 x 16384 is "bad-image" because the file is too short for it. The last row checks that
    // the limits leave a real frame alone.
    void framesClaimingMoreThanTheyHold_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("messagePart");
        const QString huge = write(QStringLiteral("j32k.dcm"), claim(32768, 32768, 1, 8), true, 32768, 32768);
        QVERIFY(QFileInfo(huge).size() < 2048);
        QTest::newRow("JPEG of 32768 x 32768 in a small file") << huge << "too-large" << "too large";
        QTest::newRow("JPEG of 16384 x 16384 in a small file")
            << write(QStringLiteral("j16k.dcm"), claim(16384, 16384, 1, 8), true, 16384, 16384) << "bad-image"
            << "cannot hold 1 frame of 16384 x 16384";
        QTest::newRow("16-bit 16384 x 16384 in a small file")
            << write(QStringLiteral("u16k.dcm"), claim(16384, 16384, 1, 16), false) << "bad-image"
            << "pixel data ends before frame 0";
        QTest::newRow("a small JPEG that holds its frame renders")
            << write(QStringLiteral("jframes.dcm"), claim(16, 16, 1, 8), true, 16, 16) << "" << "";
    }

    void framesClaimingMoreThanTheyHold()
    {
        QFETCH(QString, file);
        QFETCH(QString, code);
        QFETCH(QString, messagePart);
        QVERIFY(!file.isEmpty());
        const qint64 before = restartPeakKb();
        // An empty code marks the row that must render.
        if (code.isEmpty()) {
            // The well-formed small JPEG still renders.
            const RenderedFrame frame = renderFrame(file, 0, 0.0, 0.0);
            QCOMPARE(frame.width, qint64(16));
            return;
        }
        try {
            renderFrame(file, 0, 0.0, 0.0);
            QFAIL("the frame was rendered");
        } catch (const PluginError &e) {
            QCOMPARE(e.code(), code);
            QVERIFY2(e.message().contains(messagePart), qPrintable(e.message()));
        }
        QVERIFY2(peakResidentKb() - before < allowedGrowthKb,
                 qPrintable(QStringLiteral("peak grew by %1 kB").arg(peakResidentKb() - before)));
    }

    // A frame that fails to decode (a 12-bit stream under 8 bits allocated)
    // is decoded once: the decoder's reason is taken from DCMTK's log, and no
    // second buffer of the frame's 64 MB is filled to find it.
    void aFailingFrameIsDecodedOnce()
    {
        QByteArray jpeg = jpegClaiming(8192, 8192);
        // sof + 4 is the sample precision. Setting it to 12 gives a 12-bit stream under 8 bits
        // allocated.
        jpeg[jpeg.indexOf("\xFF\xC0") + 4] = char(12);
        jpeg.append(QByteArray(160 * 1024, '\0'));  // more than the least such a frame needs
        const QString file =
            dicom_fixtures::writeJpegBaselineImage(_dir.path(), QStringLiteral("fails.dcm"), claim(8192, 8192, 1, 8), jpeg);
        QVERIFY(!file.isEmpty());
        const qint64 before = restartPeakKb();
        try {
            renderFrame(file, 0, 0.0, 0.0);
            QFAIL("the frame was rendered");
        } catch (const PluginError &e) {
            QCOMPARE(e.code(), QStringLiteral("render-failed"));
            QVERIFY2(e.message().contains(QStringLiteral("can't decompress")), qPrintable(e.message()));
        }
        // The bound is 32 MB, half of one 8192 x 8192 x 1-byte frame (67,108,864 bytes). Filling a
        // whole second buffer of that size would break it.
        QVERIFY2(peakResidentKb() - before < 32 * 1024,
                 qPrintable(QStringLiteral("peak grew by %1 kB").arg(peakResidentKb() - before)));
    }

    // Eight calls at once of a frame that claims 16384 x 16384 in a small file.
    void manyHostileFramesAtOnce()
    {
        // If each of the eight calls filled a frame of 268,435,456 bytes, together they would need
        // 2 GB. A single filled frame already equals the allowance.
        const QString file = write(QStringLiteral("many.dcm"), claim(16384, 16384, 1, 8), true, 16384, 16384);
        const qint64 before = restartPeakKb();
        QList<QFuture<QString>> calls;
        for (int i = 0; i < 8; ++i)
            calls << QtConcurrent::run([file] {
                try {
                    renderFrame(file, 0, 0.0, 0.0);
                    return QString();
                } catch (const PluginError &e) {
                    return e.code();
                }
            });
        // result() blocks until each call ends. Every call must end in "bad-image".
        for (QFuture<QString> &call : calls) QCOMPARE(call.result(), QStringLiteral("bad-image"));
        QVERIFY2(peakResidentKb() - before < allowedGrowthKb,
                 qPrintable(QStringLiteral("peak grew by %1 kB").arg(peakResidentKb() - before)));
    }
};

QTEST_GUILESS_MAIN(TestPixelLimits)
#include "tst_pixel_limits.moc"
