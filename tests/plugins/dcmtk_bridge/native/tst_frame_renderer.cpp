// extractImage on DCMTK-built fixtures and on pydicom's real files, checked
// against DCMTK's own dcm2pnm where DCMTK can decode the file itself.

#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/native/frame_renderer.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "support/dicom_fixtures.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <vector>

using namespace dcmtk_plugin;
using dicom_fixtures::ImageSpec;
using dicom_fixtures::writeImage;

namespace {

// PYDICOM_TEST_FILES must be a string literal, as it is joined to "/" at compile time.
QString pydicomFile(const QString &name) { return QStringLiteral(PYDICOM_TEST_FILES "/") + name; }

// The value DICOM's linear window gives for x (8-bit output).
int windowed(double x, double center, double width)
{
    // For centre 40 and width 400: low = 39.5 - 199.5 = -160 and high = 39.5 + 199.5 = 239. Values
    // at or below low give 0, values above high give 255.
    const double low = center - 0.5 - (width - 1) / 2, high = center - 0.5 + (width - 1) / 2;
    if (x <= low) return 0;
    if (x > high) return 255;
    // Inside the window, for x = 100: ((100 - 39.5) / 399 + 0.5) * 255 ≈ 166.2, which rounds to
    // 166. Callers allow one grey level either way.
    return int(std::lround(((x - (center - 0.5)) / (width - 1) + 0.5) * 255));
}

uchar at(const RenderedFrame &f, int x, int y, int channel = 0)
{
    // Grey frames hold one byte a pixel and colour frames four (RGBA), row after row with width as
    // the stride and no padding; qsizetype keeps the offset from overflowing int on large frames.
    const int bpp = f.samplesPerPixel == 1 ? 1 : 4;
    return uchar(f.data.at((qsizetype(y) * f.width + x) * bpp + channel));
}

QString codeOf(const std::function<void()> &call)
{
    // Returns the PluginError code, or "no error" when the call returns normally.
    try {
        call();
    } catch (const PluginError &e) {
        return e.code();
    }
    return QStringLiteral("no error");
}

// dcm2pnm's 8-bit PGM/PPM of one frame; empty when it failed.
QByteArray dcm2pnmPixels(const QString &file, int frame, const QStringList &window, int &width, int &height)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.pnm"));
    // The tool's frame option gets frame + 1, since renderFrame counts frames from zero.
    QStringList args{QStringLiteral("+op"), QStringLiteral("+F"), QString::number(frame + 1)};
    args << window << file << out;
    // dcm2pnm has no JPEG decoders; its siblings have.
    QString tool = QStringLiteral("dcm2pnm");
    // dcmdump prints the file's transfer syntax so a decoding sibling tool can be chosen. "JPEGLS"
    // is tested first because that name also contains "JPEG"; if the probe prints nothing, dcm2pnm
    // is kept.
    QProcess probe;
    probe.start(QStringLiteral("dcmdump"), {QStringLiteral("-q"), QStringLiteral("+P"), QStringLiteral("TransferSyntaxUID"), file});
    probe.waitForFinished(20000);
    const QByteArray xfer = probe.readAllStandardOutput();
    if (xfer.contains("JPEGLS")) tool = QStringLiteral("dcml2pnm");
    else if (xfer.contains("JPEG")) tool = QStringLiteral("dcmj2pnm");
    QProcess p;
    p.start(tool, args);
    // A timeout, a failed start or a nonzero exit gives an empty result, which callers reject.
    if (!p.waitForFinished(20000) || p.exitCode() != 0) return {};
    QFile f(out);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray all = f.readAll();
    // "P5|P6 <w> <h> 255" and one white-space character before the samples.
    QList<QByteArray> fields;
    qsizetype i = 0;
    // Reads the first four whitespace-separated fields: magic, width, height and maximum. It stops
    // on the whitespace after the maximum.
    while (fields.size() < 4 && i < all.size()) {
        while (i < all.size() && QChar(all[i]).isSpace()) ++i;
        const qsizetype start = i;
        while (i < all.size() && !QChar(all[i]).isSpace()) ++i;
        fields << all.mid(start, i - start);
    }
    width = fields.value(1).toInt();
    height = fields.value(2).toInt();
    // Skips exactly one byte after the maximum; skipping all whitespace would also eat leading
    // samples whose values happen to be whitespace bytes.
    return all.mid(i + 1);
}

QByteArray rgbOf(const RenderedFrame &f)
{
    QByteArray rgb;
    // Drops the fourth (alpha) byte of each pixel to match the PPM's three bytes a pixel.
    for (qsizetype i = 0; i < f.data.size(); i += 4) rgb.append(f.data.mid(i, 3));
    return rgb;
}

}  // namespace

class TestFrameRenderer : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;

private Q_SLOTS:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    void ctUsesFileWindowAfterRescale()
    {
        const QString path = writeImage(_dir.path(), QStringLiteral("ct.dcm"), dicom_fixtures::ctSlice());
        QVERIFY(!path.isEmpty());
        // A centre and width of 0 leave the choice of window to the file. The fixture's row values
        // are 10x - 200 after rescale, shown through its 40/400 window: x = 24 gives 40, which
        // maps to about 127.8, i.e. 128.
        const RenderedFrame f = renderFrame(path, 0, 0.0, 0.0);
        QCOMPARE(f.width, 64);
        QCOMPARE(f.height, 64);
        QCOMPARE(f.samplesPerPixel, 1);
        QCOMPARE(f.data.size(), 64 * 64);
        QCOMPARE(f.totalFrames, 1);
        for (int x : {0, 4, 24, 30, 44, 63}) {
            const double hu = 10.0 * x - 200;
            QVERIFY2(std::abs(int(at(f, x, 7)) - windowed(hu, 40, 400)) <= 1, qPrintable(QString::number(x)));
        }
        // An explicit window wins over the file's.
        const RenderedFrame g = renderFrame(path, 0, 0.0, 100.0);
        for (int x : {10, 18, 20, 22, 30})
            QVERIFY(std::abs(int(at(g, x, 0)) - windowed(10.0 * x - 200, 0, 100)) <= 1);
    }

    void mrWithoutWindowSpansItsValues()
    {
        const QString path = writeImage(_dir.path(), QStringLiteral("mr.dcm"), dicom_fixtures::mrSlice());
        // With no window in the file, the frame's own minimum maps to 0 and its maximum to 255;
        // bitsStored is reported as the file declares it.
        const RenderedFrame f = renderFrame(path, 0, 0.0, 0.0);
        QCOMPARE(f.data.size(), 64 * 64);
        QCOMPARE(f.bitsStored, 12);
        QCOMPARE(int(at(f, 0, 0)), 0);
        QCOMPARE(int(at(f, 63, 63)), 255);
        QVERIFY(at(f, 32, 0) > 100 && at(f, 32, 0) < 160);
    }

    void multiFrameRendersTheAskedFrame()
    {
        const QString path = writeImage(_dir.path(), QStringLiteral("mf.dcm"), dicom_fixtures::multiFrame());
        for (int frame = 0; frame < 3; ++frame) {
            // Centre 127.5 and width 256 are close to identity: a value v maps to about v + 0.5.
            // Each frame's values are x + 50 * frame, so a wrong frame would be 50 levels off.
            const RenderedFrame f = renderFrame(path, frame, 127.5, 256.0);
            QCOMPARE(f.totalFrames, 3);
            for (int x : {0, 15, 31})
                QVERIFY(std::abs(int(at(f, x, 3)) - windowed(x + 50 * frame, 127.5, 256)) <= 1);
        }
        // With three frames, index 3 and negative indices are both rejected with the same code.
        QCOMPARE(codeOf([&] { renderFrame(path, 3, 0, 0); }), QStringLiteral("frame-out-of-range"));
        QCOMPARE(codeOf([&] { renderFrame(path, -1, 0, 0); }), QStringLiteral("frame-out-of-range"));
    }

    // A multi-frame file is parsed once for all its frames; a file written
    // again under the same name is read again, whether its size or only its
    // time changed, and a file that went is not rendered from memory.
    void aMultiFrameFileChangedIsReadAgain_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("more frames") << QStringLiteral("frames");
        QTest::newRow("same size, later time") << QStringLiteral("time");
        QTest::newRow("removed") << QStringLiteral("removed");
    }
    void aMultiFrameFileChangedIsReadAgain()
    {
        QFETCH(QString, change);
        // Each row uses its own file name, so no row's cached parse can answer for another's.
        const QString path = writeImage(_dir.path(), QStringLiteral("mf_%1.dcm").arg(change), dicom_fixtures::multiFrame());
        // Within a grey level of the window's arithmetic, as above.
        const auto near = [](int shown, double value) { return std::abs(shown - windowed(value, 127.5, 256)) <= 1; };
        // Frames are read out of order to prime any cache with the first file, whose value at (3,
        // 3) is 3 + 50 * frame.
        for (int frame : {0, 2, 1}) QVERIFY(near(at(renderFrame(path, frame, 127.5, 256.0), 3, 3), 3 + 50 * frame));
        // The old modification time is kept so the "time" row can set a later one on the new file.
        const QDateTime before = QFileInfo(path).lastModified();
        QVERIFY(QFile::remove(path));
        if (change == QLatin1String("removed")) {
            QCOMPARE(codeOf([&] { renderFrame(path, 1, 127.5, 256.0); }), QStringLiteral("not-found"));
            return;
        }
        ImageSpec again = dicom_fixtures::multiFrame();
        // The new file adds 7 to every value, so a frame served from the old parse would show 53
        // instead of 60 at (3, 3).
        again.pixel = [](int x, int, int frame, int) { return x + 50 * frame + 7; };
        if (change == QLatin1String("frames")) again.frames = 4;
        writeImage(_dir.path(), QStringLiteral("mf_%1.dcm").arg(change), again);
        if (change == QLatin1String("time")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Sets the time 5 s past the first file's, so it surely differs from what was cached
            // even when the rewrite lands within the file system's time resolution.
            QVERIFY(file.setFileTime(before.addSecs(5), QFileDevice::FileModificationTime));
        }
        const RenderedFrame f = renderFrame(path, 1, 127.5, 256.0);
        // For the "frames" row the count changes to 4; for "time" the file keeps 3 frames and its
        // size, so only the time can reveal the change.
        QCOMPARE(f.totalFrames, qint64(again.frames));
        QVERIFY(near(at(f, 3, 3), 3 + 50 + 7));
    }

    void colourBecomesOpaqueRgba()
    {
        const QString path = writeImage(_dir.path(), QStringLiteral("rgb.dcm"), dicom_fixtures::colourImage());
        // Colour ignores the window; the fixture's pixels are R = 10x, G = 10y and B = 200, and
        // alpha is always 255.
        const RenderedFrame f = renderFrame(path, 0, 40.0, 80.0);  // a window does not touch colour
        QCOMPARE(f.samplesPerPixel, 4);
        QCOMPARE(f.width, 24);
        QCOMPARE(f.height, 16);
        QCOMPARE(f.data.size(), 24 * 16 * 4);
        for (const QPoint p : {QPoint(0, 0), QPoint(23, 15), QPoint(7, 9)}) {
            QCOMPARE(int(at(f, p.x(), p.y(), 0)), 10 * p.x());
            QCOMPARE(int(at(f, p.x(), p.y(), 1)), 10 * p.y());
            QCOMPARE(int(at(f, p.x(), p.y(), 2)), 200);
            QCOMPARE(int(at(f, p.x(), p.y(), 3)), 255);
        }
    }

    void monochrome1ShowsLowValuesWhite()
    {
        const QString path = writeImage(_dir.path(), QStringLiteral("m1.dcm"), dicom_fixtures::monochrome1());
        const RenderedFrame f = renderFrame(path, 0, 0.0, 0.0);
        // MONOCHROME1 inverts, so the lowest value at x = 0 shows white and the highest at x = 31
        // shows black.
        QCOMPARE(int(at(f, 0, 0)), 255);
        QCOMPARE(int(at(f, 31, 0)), 0);
        QVERIFY(at(f, 8, 0) > at(f, 24, 0));
    }

    void badInputIsAClearError_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("frame");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("messagePart");

        const QString dir = _dir.path();
        ImageSpec noPixels = dicom_fixtures::mrSlice();
        // A valid header with no pixel element at all.
        noPixels.writePixelData = false;
        ImageSpec bits24 = dicom_fixtures::mrSlice();
        bits24.bitsAllocated = 24;
        bits24.bitsStored = 24;
        // Only 64 bytes of data; the expected error names the Bits Allocated value.
        bits24.rawPixelData = QByteArray(64, '\1');
        ImageSpec huge = dicom_fixtures::mrSlice();
        // One frame alone would be 65535 * 65535 * 2 ≈ 8.6e9 bytes, and there are 1000 of them,
        // while only 64 bytes are stored.
        huge.rows = huge.columns = 65535;
        huge.frames = 1000;
        huge.bitsAllocated = 16;
        huge.rawPixelData = QByteArray(64, '\1');

        ImageSpec short3 = dicom_fixtures::multiFrame();
        short3.rawPixelData = QByteArray(32 * 32, '\7');  // one frame of three

        const QString truncated = writeImage(dir, QStringLiteral("cut.dcm"), dicom_fixtures::ctSlice());
        QFile cut(truncated);
        QVERIFY(cut.open(QIODevice::ReadWrite));
        // Halving the file cuts it off mid-data.
        QVERIFY(cut.resize(cut.size() / 2));
        cut.close();
        const QString text = QDir(dir).filePath(QStringLiteral("notes.txt"));
        QFile notes(text);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write(QByteArray("this is not a DICOM file at all, only some words that are long enough\n").repeated(4));
        notes.close();

        QTest::newRow("missing file") << QDir(dir).filePath(QStringLiteral("absent.dcm")) << qint64(0)
                                      << "not-found" << "File not found";
        QTest::newRow("not DICOM") << text << qint64(0) << "not-dicom" << "Not a DICOM file";
        QTest::newRow("truncated fixture") << truncated << qint64(0) << "unreadable" << "truncated";
        QTest::newRow("no pixel data") << writeImage(dir, QStringLiteral("nopix.dcm"), noPixels) << qint64(0)
                                       << "no-pixel-data" << "no pixel data";
        QTest::newRow("24 bits allocated") << writeImage(dir, QStringLiteral("b24.dcm"), bits24) << qint64(0)
                                           << "unsupported" << "Bits Allocated 24";
        QTest::newRow("frame too large to allocate") << writeImage(dir, QStringLiteral("huge.dcm"), huge)
                                                     << qint64(0) << "too-large" << "too large";
        QTest::newRow("frame past the end") << writeImage(dir, QStringLiteral("mr1.dcm"), dicom_fixtures::mrSlice())
                                            << qint64(1) << "frame-out-of-range" << "Frame 1 is out of range";
        QTest::newRow("frame beyond the pixel data") << writeImage(dir, QStringLiteral("short.dcm"), short3)
                                                     << qint64(2) << "bad-image" << "pixel data ends before frame 2";
        QTest::newRow("pydicom truncated") << pydicomFile(QStringLiteral("MR_truncated.dcm")) << qint64(0)
                                           << "unreadable" << "truncated";
        QTest::newRow("pydicom truncated plan") << pydicomFile(QStringLiteral("rtplan_truncated.dcm")) << qint64(0)
                                                << "unreadable" << "truncated";
        QTest::newRow("pydicom plan") << pydicomFile(QStringLiteral("rtplan.dcm")) << qint64(0) << "no-pixel-data"
                                      << "no pixel data";
        QTest::newRow("pydicom report") << pydicomFile(QStringLiteral("reportsi.dcm")) << qint64(0)
                                        << "no-pixel-data" << "no pixel data";
        // DCMTK's parser ends the pixel data at a delimiter inside the JPEG 2000
        // stream; the decoder's reason must reach the message.
        QTest::newRow("pydicom damaged JPEG 2000")
            << pydicomFile(QStringLiteral("JPEG2000-embedded-sequence-delimiter.dcm")) << qint64(0) << "render-failed"
            << "JPEG 2000 header unreadable";
    }

    void badInputIsAClearError()
    {
        QFETCH(QString, file);
        QFETCH(qint64, frame);
        QFETCH(QString, code);
        QFETCH(QString, messagePart);
        QVERIFY(!file.isEmpty());
        try {
            renderFrame(file, frame, 0.0, 0.0);
            // Reached only if renderFrame returned, which counts as a failure; otherwise both the
            // code and a part of the message are checked.
            QFAIL("no error");
        } catch (const PluginError &e) {
            QCOMPARE(e.code(), code);
            QVERIFY2(e.message().contains(messagePart), qPrintable(e.message()));
        }
    }

    // Every image among pydicom's files, in every transfer syntax they use.
    void realFilesDecode_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("samples");
        QTest::addColumn<int>("frames");
        // w, h and spp are the expected output: spp is 4 for every colour file because output is
        // RGBA, and frames is the file's total.
        const struct {
            const char *name;
            int w, h, spp, frames;
        } files[] = {
            {"CT_small.dcm", 128, 128, 1, 1},          {"MR_small.dcm", 64, 64, 1, 1},
            {"MR_small_implicit.dcm", 64, 64, 1, 1},   {"MR_small_bigendian.dcm", 64, 64, 1, 1},
            {"MR_small_expb.dcm", 64, 64, 1, 1},       {"MR_small_padded.dcm", 64, 64, 1, 1},
            {"MR_small_RLE.dcm", 64, 64, 1, 1},        {"MR_small_jpeg_ls_lossless.dcm", 64, 64, 1, 1},
            {"MR_small_jp2klossless.dcm", 64, 64, 1, 1}, {"JPEG2000.dcm", 256, 1024, 1, 1},
            {"693_J2KI.dcm", 512, 512, 1, 1},          {"J2K_pixelrep_mismatch.dcm", 512, 512, 1, 1},
            {"GDCMJ2K_TextGBR.dcm", 400, 400, 4, 1},   {"SC_rgb_gdcm_KY.dcm", 100, 100, 4, 1},
            {"JPEG-lossy.dcm", 256, 1024, 1, 1},       {"JPGExtended.dcm", 256, 1024, 1, 1},
            {"SC_rgb_jpeg_dcmtk.dcm", 100, 100, 4, 1}, {"SC_rgb_jpeg_gdcm.dcm", 100, 100, 4, 1},
            {"SC_rgb_jpeg_lossy_gdcm.dcm", 100, 100, 4, 1}, {"SC_rgb_dcmtk_+eb+cy+np.dcm", 100, 100, 4, 1},
            {"SC_jpeg_no_color_transform.dcm", 256, 256, 4, 1}, {"SC_rgb_jpeg_app14_dcmd.dcm", 256, 256, 4, 1},
            {"SC_rgb_small_odd.dcm", 3, 3, 4, 1},      {"SC_rgb_small_odd_jpeg.dcm", 3, 3, 4, 1},
            {"SC_rgb_rle.dcm", 100, 100, 4, 1},        {"SC_rgb_rle_16bit_2frame.dcm", 100, 100, 4, 2},
            {"SC_rgb_rle_32bit_2frame.dcm", 100, 100, 4, 2}, {"SC_ybr_full_422_uncompressed.dcm", 100, 100, 4, 1},
            {"ExplVR_BigEnd.dcm", 80, 60, 4, 1},       {"image_dfl.dcm", 512, 512, 1, 1},
            {"liver_1frame.dcm", 512, 512, 1, 1},      {"liver_expb_1frame.dcm", 512, 512, 1, 1},
            {"rtdose.dcm", 10, 10, 1, 15},             {"rtdose_rle.dcm", 10, 10, 1, 15},
            {"rtdose_expb.dcm", 10, 10, 1, 15},       {"rtdose_1frame.dcm", 10, 10, 1, 1},
            {"rtdose_expb_1frame.dcm", 10, 10, 1, 1},  {"rtdose_rle_1frame.dcm", 10, 10, 1, 1},
            {"badVR.dcm", 10, 10, 1, 1},               {"SC_rgb_dcmtk_+eb+cr.dcm", 100, 100, 4, 1},
            {"SC_rgb_dcmtk_+eb+cy+n1.dcm", 100, 100, 4, 1}, {"SC_rgb_dcmtk_+eb+cy+n2.dcm", 100, 100, 4, 1},
            {"SC_rgb_dcmtk_+eb+cy+s2.dcm", 100, 100, 4, 1}, {"SC_rgb_dcmtk_+eb+cy+s4.dcm", 100, 100, 4, 1},
            {"SC_jpeg_no_color_transform_2.dcm", 256, 256, 4, 1}, {"SC_rgb_jpeg_dcmd.dcm", 256, 256, 4, 1},
            {"SC_rgb_rle_16bit.dcm", 100, 100, 4, 1},  {"SC_rgb_rle_2frame.dcm", 100, 100, 4, 2},
            {"SC_rgb_rle_32bit.dcm", 100, 100, 4, 1},
        };
        for (const auto &f : files)
            QTest::newRow(f.name) << QString::fromLatin1(f.name) << f.w << f.h << f.spp << f.frames;
    }

    void realFilesDecode()
    {
        QFETCH(QString, name);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, samples);
        QFETCH(int, frames);
        // The last frame is rendered, so multi-frame files must find a frame past the first.
        const RenderedFrame f = renderFrame(pydicomFile(name), frames - 1, 0.0, 0.0);
        QCOMPARE(f.width, width);
        QCOMPARE(f.height, height);
        QCOMPARE(f.samplesPerPixel, samples);
        QCOMPARE(f.totalFrames, frames);
        QCOMPARE(f.data.size(), qsizetype(width) * height * samples);
        // Not one flat colour: the pixels really were decoded.
        QVERIFY(f.data.count(f.data.at(0)) < f.data.size());
    }

    // Files without an image, or whose image is damaged beyond reading, are
    // platform errors (never a crash or an empty frame).
    void nonImagesAreErrors_data()
    {
        QTest::addColumn<QString>("name");
        // Files with no image and files whose image cannot be read; each must throw a PluginError
        // with a message and some code other than internal-error.
        for (const char *name : {"ExplVR_BigEndNoMeta.dcm", "ExplVR_LitEndNoMeta.dcm", "UN_sequence.dcm",
                                 "empty_charset_LEI.dcm", "meta_missing_tsyntax.dcm", "nested_priv_SQ.dcm",
                                 "no_meta_group_length.dcm", "priv_SQ.dcm", "reportsi_with_empty_number_tags.dcm",
                                 "rtstruct.dcm", "test-SR.dcm", "waveform_ecg.dcm", "SC_rgb_jpeg.dcm",
                                 "no_meta.dcm", "README.txt"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void nonImagesAreErrors()
    {
        QFETCH(QString, name);
        try {
            renderFrame(pydicomFile(name), 0, 0.0, 0.0);
            QFAIL("no error");
        } catch (const PluginError &e) {
            QVERIFY(!e.message().isEmpty());
            QVERIFY(e.code() != QLatin1String("internal-error"));
        }
    }

    // Byte for byte the same as DCMTK's dcm2pnm with the same window.
    void sameAsDcm2pnm_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("frame");
        QTest::addColumn<double>("center");
        QTest::addColumn<double>("width");
        QTest::newRow("CT explicit VR") << "CT_small.dcm" << 0 << 100.0 << 600.0;
        QTest::newRow("MR big endian") << "MR_small_bigendian.dcm" << 0 << 1200.0 << 2000.0;
        QTest::newRow("MR RLE") << "MR_small_RLE.dcm" << 0 << 800.0 << 1000.0;
        QTest::newRow("MR JPEG-LS") << "MR_small_jpeg_ls_lossless.dcm" << 0 << 800.0 << 1000.0;
        QTest::newRow("12-bit JPEG") << "JPEG-lossy.dcm" << 0 << 500.0 << 1000.0;
        QTest::newRow("deflated") << "image_dfl.dcm" << 0 << 128.0 << 256.0;
        // Width 0 means the frame's own range, which is +Wm for the tool.
        QTest::newRow("dose frame 9") << "rtdose.dcm" << 8 << 0.0 << 0.0;
        QTest::newRow("YBR JPEG colour") << "SC_rgb_jpeg_dcmtk.dcm" << 0 << 0.0 << 0.0;
        QTest::newRow("RLE colour frame 2") << "SC_rgb_rle_2frame.dcm" << 1 << 0.0 << 0.0;
    }

    void sameAsDcm2pnm()
    {
        QFETCH(QString, name);
        QFETCH(int, frame);
        QFETCH(double, center);
        QFETCH(double, width);
        const RenderedFrame f = renderFrame(pydicomFile(name), frame, center, width);
        // An explicit window is passed as +Ww centre width; with width 0 the tool's min-max window
        // (+Wm) stands in for the frame's own range.
        const QStringList window = width > 0 ? QStringList{QStringLiteral("+Ww"), QString::number(center),
                                                           QString::number(width)}
                                             : QStringList{QStringLiteral("+Wm")};
        int w = 0, h = 0;
        // Colour frames get no window options and are compared without their alpha bytes.
        const QByteArray expected = dcm2pnmPixels(pydicomFile(name), frame, f.samplesPerPixel == 1 ? window : QStringList(), w, h);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(qint64(w), f.width);
        QCOMPARE(qint64(h), f.height);
        QCOMPARE(f.samplesPerPixel == 1 ? f.data : rgbOf(f), expected);
    }

    // Plain monochrome frames take a path of their own (one table for the
    // rescale and the window); byte for byte what dcm2pnm gives, at the
    // window's ends, for each window in turn on the same file, and for
    // every frame's own value range.
    void plainGreySameAsDcm2pnm_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("frame");
        QTest::addColumn<double>("center");
        QTest::addColumn<double>("width");
        const QString dir = _dir.path();

        ImageSpec ends = dicom_fixtures::mrSlice();
        ends.rows = ends.columns = 16;
        ends.pixelRepresentation = 1;
        ends.pixel = [](int x, int y, int, int) { return x + 16 * y - 20; };  // -20 .. 235
        const QString endsFile = writeImage(dir, QStringLiteral("ends.dcm"), ends);
        // Window 100.5 / 11 spans exactly 95 .. 105; 1 and 2 wide ones switch on one value.
        QTest::newRow("ends on stored values") << endsFile << 0 << 100.5 << 11.0;
        QTest::newRow("next window, same file") << endsFile << 0 << 40.0 << 30.0;
        // By the linear window above, low and high are both 49.5, so 49 shows 0 and 50 shows 255.
        QTest::newRow("width 1") << endsFile << 0 << 50.0 << 1.0;
        // Here low = 49 and high = 50: 49 shows 0, and 50 already maps to 255.
        QTest::newRow("width 2") << endsFile << 0 << 50.0 << 2.0;
        QTest::newRow("fractional centre and width") << endsFile << 0 << 33.3 << 17.9;
        // Every stored value lies below the window, so the whole frame is 0.
        QTest::newRow("window past every value") << endsFile << 0 << 5000.0 << 10.0;
        QTest::newRow("own range") << endsFile << 0 << 0.0 << 0.0;

        QTest::newRow("CT, file window after rescale")
            << writeImage(dir, QStringLiteral("g_ct.dcm"), dicom_fixtures::ctSlice()) << 0 << 0.0 << 0.0;
        ImageSpec slope = dicom_fixtures::ctSlice();
        // A fractional slope and intercept with no file window, so each row's range comes from
        // rescaled values that are not whole numbers.
        slope.rescaleSlope = 0.37;
        slope.rescaleIntercept = -10.5;
        slope.windowCenter.reset();
        slope.windowWidth.reset();
        const QString slopeFile = writeImage(dir, QStringLiteral("g_slope.dcm"), slope);
        QTest::newRow("fractional rescale, own range") << slopeFile << 0 << 0.0 << 0.0;
        QTest::newRow("fractional rescale, window") << slopeFile << 0 << 20.0 << 101.0;
        ImageSpec negative = slope;
        // A negative slope reverses the order of values, so the stored minimum becomes the
        // rescaled maximum.
        negative.rescaleSlope = -2.0;
        negative.rescaleIntercept = 30.0;
        QTest::newRow("negative slope") << writeImage(dir, QStringLiteral("g_neg.dcm"), negative) << 0 << 0.0 << 0.0;

        ImageSpec masked = dicom_fixtures::mrSlice();
        masked.pixelRepresentation = 1;
        // x * 64 + y is at most 4095 and fits the 12 stored bits; 0xA000 sets bits 13 and 15, both
        // outside them.
        masked.pixel = [](int x, int y, int, int) { return (x * 64 + y) | 0xA000; };  // bits above High Bit set
        const QString maskedFile = writeImage(dir, QStringLiteral("g_masked.dcm"), masked);
        QTest::newRow("12 of 16 bits signed, high bits set") << maskedFile << 0 << 0.0 << 0.0;
        QTest::newRow("12 of 16 bits signed, window") << maskedFile << 0 << -100.0 << 900.0;

        ImageSpec u8 = dicom_fixtures::mrSlice();
        u8.bitsAllocated = u8.bitsStored = 8;
        u8.pixel = [](int x, int y, int, int) { return (x * 4 + y) % 256; };
        QTest::newRow("8-bit") << writeImage(dir, QStringLiteral("g_u8.dcm"), u8) << 0 << 120.0 << 60.0;
        ImageSpec s8 = u8;
        s8.pixelRepresentation = 1;
        // The same bytes read as signed, so values from 128 on become negative.
        QTest::newRow("8-bit signed") << writeImage(dir, QStringLiteral("g_s8.dcm"), s8) << 0 << 0.0 << 0.0;

        ImageSpec m1 = dicom_fixtures::mrSlice();
        m1.photometric = QStringLiteral("MONOCHROME1");
        m1.rescaleSlope = 2.5;
        m1.rescaleIntercept = -300.0;
        const QString m1File = writeImage(dir, QStringLiteral("g_m1.dcm"), m1);
        QTest::newRow("MONOCHROME1 16-bit, own range") << m1File << 0 << 0.0 << 0.0;
        // A rescale plus the inversion of MONOCHROME1 with an explicit window.
        QTest::newRow("MONOCHROME1 16-bit, window") << m1File << 0 << 4000.0 << 2001.0;
        ImageSpec m1w = dicom_fixtures::monochrome1();
        m1w.windowCenter = 100.0;
        m1w.windowWidth = 80.0;
        QTest::newRow("MONOCHROME1 8-bit, file window") << writeImage(dir, QStringLiteral("g_m1w.dcm"), m1w) << 0 << 0.0 << 0.0;

        ImageSpec frames = dicom_fixtures::mrSlice();
        frames.frames = 3;
        // Frame 1 spans 0 to 504, frame 0 spans 0 to 4095 and frame 2 spans 1800 to 5895. Rows run
        // 2, 1, 0, so a range left over from another frame would show.
        frames.pixel = [](int x, int y, int f, int) { return f == 1 ? 7 * x + y : x * 64 + y + 900 * f; };
        const QString framesFile = writeImage(dir, QStringLiteral("g_frames.dcm"), frames);
        for (int f : {2, 1, 0}) QTest::addRow("frame %d, its own range", f) << framesFile << f << 0.0 << 0.0;

        QTest::newRow("pydicom CT with padding value, own range") << pydicomFile("CT_small.dcm") << 0 << 0.0 << 0.0;
        QTest::newRow("pydicom MR, file window") << pydicomFile("MR_small_padded.dcm") << 0 << 0.0 << 0.0;
    }

    void plainGreySameAsDcm2pnm()
    {
        QFETCH(QString, file);
        QFETCH(int, frame);
        QFETCH(double, center);
        QFETCH(double, width);
        QVERIFY(!file.isEmpty());
        const RenderedFrame f = renderFrame(file, frame, center, width);
        QCOMPARE(f.samplesPerPixel, 1);
        // DCMTK reads the header only to learn whether the file carries its own window.
        DcmFileFormat header;
        QVERIFY(header.loadFile(file.toLocal8Bit().constData()).good());
        const bool fileWindow = header.getDataset()->tagExists(DCM_WindowWidth);
        // Seventeen significant digits pass values such as 33.3 and 17.9 to the tool exactly as
        // the double holds them. Without an explicit width, a file window is asked for by +Wi 1,
        // else the min-max window.
        const QStringList window = width > 0 ? QStringList{QStringLiteral("+Ww"), QString::number(center, 'g', 17),
                                                           QString::number(width, 'g', 17)}
                                   : fileWindow ? QStringList{QStringLiteral("+Wi"), QStringLiteral("1")}
                                                : QStringList{QStringLiteral("+Wm")};
        int w = 0, h = 0;
        const QByteArray expected = dcm2pnmPixels(file, frame, window, w, h);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(qint64(w), f.width);
        QCOMPARE(qint64(h), f.height);
        QCOMPARE(f.data, expected);
    }

    // DCMTK has no JPEG 2000 decoder of its own: our lossless decode must give
    // the uncompressed original exactly.
    void jpeg2000LosslessMatchesTheOriginal()
    {
        const RenderedFrame j2k = renderFrame(pydicomFile(QStringLiteral("MR_small_jp2klossless.dcm")), 0, 0, 0);
        const RenderedFrame raw = renderFrame(pydicomFile(QStringLiteral("MR_small.dcm")), 0, 0, 0);
        // A lossless JPEG 2000 copy must equal the uncompressed file byte for byte; the colour
        // pair compares JPEG 2000 with RLE.
        QCOMPARE(j2k.data, raw.data);
        const RenderedFrame rgbJ2k = renderFrame(pydicomFile(QStringLiteral("SC_rgb_gdcm_KY.dcm")), 0, 0, 0);
        const RenderedFrame rgbRle = renderFrame(pydicomFile(QStringLiteral("SC_rgb_rle.dcm")), 0, 0, 0);
        QCOMPARE(rgbJ2k.data, rgbRle.data);
    }

    // Multi-frame JPEG 2000 with frames cut into several fragments and no
    // offset table: each frame is found and decoded to the original values.
    void jpeg2000FramesInFragments_data()
    {
        QTest::addColumn<int>("fragmentsPerFrame");
        QTest::addColumn<int>("bits");
        QTest::newRow("one fragment a frame, 16 bits") << 1 << 16;
        QTest::newRow("three fragments a frame, 16 bits") << 3 << 16;
        QTest::newRow("two fragments a frame, 8 bits") << 2 << 8;
    }

    void jpeg2000FramesInFragments()
    {
        QFETCH(int, fragmentsPerFrame);
        QFETCH(int, bits);
        ImageSpec spec = dicom_fixtures::mrSlice();
        spec.frames = 3;
        spec.bitsAllocated = bits;
        spec.bitsStored = bits == 8 ? 8 : 12;
        // 8-bit values wrap at 256 and 12-bit ones at 4096; the per-frame offsets of 40 and 300
        // make every frame differ.
        spec.pixel = [bits](int x, int y, int frame, int) { return bits == 8 ? (x * 3 + y + frame * 40) % 256 : (x * 64 + y + 300 * frame) % 4096; };
        const QString name = QStringLiteral("j2k_%1_%2").arg(fragmentsPerFrame).arg(bits);
        const QString j2k = dicom_fixtures::writeJpeg2000Image(_dir.path(), name + ".dcm", spec, fragmentsPerFrame);
        const QString raw = writeImage(_dir.path(), name + "_raw.dcm", spec);
        QVERIFY(!j2k.isEmpty() && !raw.isEmpty());
        for (int frame : {2, 0, 1}) {  // out of order: no frame relies on the one before
            // Both files use the same explicit window, so equal bytes mean equal decoded values.
            const RenderedFrame a = renderFrame(j2k, frame, 1000.0, 4000.0);
            const RenderedFrame b = renderFrame(raw, frame, 1000.0, 4000.0);
            QCOMPARE(a.totalFrames, 3);
            QCOMPARE(a.data, b.data);
        }
    }

    // A header that disagrees with its JPEG 2000 stream (signedness, precision):
    // the stream's own values are shown, as in the uncompressed original.
    void jpeg2000HeaderMismatch_data()
    {
        QTest::addColumn<int>("declaredRepresentation");
        QTest::addColumn<int>("declaredBitsStored");
        QTest::newRow("unsigned stream declared signed") << 1 << 13;
        QTest::newRow("16-bit stream declared 12 bits") << 0 << 12;
    }

    void jpeg2000HeaderMismatch()
    {
        QFETCH(int, declaredRepresentation);
        QFETCH(int, declaredBitsStored);
        ImageSpec spec = dicom_fixtures::mrSlice();
        // The stream is written with 13 stored bits for the signed row and 16 for the other, then
        // the header is rewritten to the declared values.
        spec.bitsStored = declaredBitsStored == 13 ? 13 : 16;
        spec.pixel = [](int x, int y, int, int) { return x * 120 + y; };  // up to 7623: past 12 bits and 13-bit signed
        const QString name = QStringLiteral("mismatch_%1_%2").arg(declaredRepresentation).arg(declaredBitsStored);
        const QString j2k = dicom_fixtures::writeJpeg2000Image(_dir.path(), name + ".dcm", spec);
        const QString raw = writeImage(_dir.path(), name + "_raw.dcm", spec);
        QVERIFY(!j2k.isEmpty() && !raw.isEmpty());
        DcmFileFormat file;
        QVERIFY(file.loadFile(j2k.toLocal8Bit().constData()).good());
        file.getDataset()->putAndInsertUint16(DCM_PixelRepresentation, Uint16(declaredRepresentation));
        file.getDataset()->putAndInsertUint16(DCM_BitsStored, Uint16(declaredBitsStored));
        // High Bit follows the declared Bits Stored, so the header agrees with itself and
        // disagrees only with the stream.
        file.getDataset()->putAndInsertUint16(DCM_HighBit, Uint16(declaredBitsStored - 1));
        QVERIFY(file.saveFile(j2k.toLocal8Bit().constData(), EXS_JPEG2000LosslessOnly).good());
        // The rewritten file must render as the uncompressed original written from the same spec.
        QCOMPARE(renderFrame(j2k, 0, 4000.0, 8000.0).data, renderFrame(raw, 0, 4000.0, 8000.0).data);
    }

    // The whole road: bridge, channel, host pool, operation, reply shape.
    void throughTheChannel()
    {
        registerPlugin();
        const QString path = writeImage(_dir.path(), QStringLiteral("chan.dcm"), dicom_fixtures::multiFrame());
        const QVariantMap reply = syncWait(DcmtkBridge::instance().extractImage(path, 2, 127.5, 256.0));
        // QVariantMap keys come back sorted; data holds the frame's bytes, 32 * 32 for one grey
        // frame.
        QCOMPARE(reply.keys(), (QStringList{"bitsStored", "data", "height", "samplesPerPixel", "totalFrames", "width"}));
        QCOMPARE(reply.value("width").toLongLong(), 32);
        QCOMPARE(reply.value("totalFrames").toLongLong(), 3);
        QCOMPARE(reply.value("data").toByteArray().size(), 32 * 32);
        // Many calls outstanding at once, across decoders, each answered with its own frame.
        const QStringList files{pydicomFile("MR_small_jp2klossless.dcm"), pydicomFile("MR_small_RLE.dcm"),
                                pydicomFile("MR_small_jpeg_ls_lossless.dcm"), pydicomFile("JPEG-lossy.dcm"),
                                pydicomFile("SC_rgb_jpeg_dcmtk.dcm"), path};
        std::vector<QCoro::Task<QVariantMap>> calls;
        // All 24 calls (4 rounds of 6 files) are started before any is awaited, so they run at the
        // same time.
        for (int round = 0; round < 4; ++round)
            for (const QString &file : files) calls.push_back(DcmtkBridge::instance().extractImage(file, 0, 0.0, 0.0));
        for (size_t i = 0; i < calls.size(); ++i) {
            const QVariantMap r = syncWait(std::move(calls[i]));
            // Call i asked for files[i % 6], so its answer must match that file rendered directly;
            // an answer crossed with another call's would differ.
            const RenderedFrame alone = renderFrame(files[qsizetype(i) % files.size()], 0, 0.0, 0.0);
            QCOMPARE(r.value("data").toByteArray(), alone.data);
        }
        // Through the channel a bad frame comes back as a map with only an error key, not as an
        // exception.
        const QVariantMap failed = syncWait(DcmtkBridge::instance().extractImage(path, 9, 0.0, 0.0));
        QCOMPARE(failed.keys(), QStringList{"error"});
        QVERIFY(failed.value("error").toString().contains("out of range"));
    }
};

QTEST_GUILESS_MAIN(TestFrameRenderer)
#include "tst_frame_renderer.moc"
