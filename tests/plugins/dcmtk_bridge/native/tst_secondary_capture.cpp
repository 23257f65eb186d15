// convertImageToDicom: photos wrapped as JPEG Baseline secondary captures.

#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/native/dicom_files.h"
#include "plugins/dcmtk_bridge/native/frame_renderer.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/secondary_capture.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "support/iod_check.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace dcmtk_plugin;

namespace {

// Builds an RGB picture where red rises with x, green rises with y and blue stays at 90, so any
// pixel can be predicted. For example, (40, 20) in a 64×48 picture gives red 40*255/64 = 159 and
// green 20*255/48 = 106.
QImage photo(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 90));
    return image;
}

// Writes a quality-95 JPEG, baseline or progressive. It returns the path, or an empty string when
// the write fails, so callers can check the result before using it.
QString writeJpeg(const QString &path, const QImage &image, bool progressive)
{
    QImageWriter writer(path, "jpeg");
    writer.setQuality(95);
    writer.setProgressiveScanWrite(progressive);
    return writer.write(image) ? path : QString();
}

// Gives every request field a distinct value so each one can be found in the output.
// seriesInstanceUID is not set here.
SecondaryCaptureRequest request(const QString &image, const QString &output)
{
    SecondaryCaptureRequest r;
    r.imagePath = image;
    r.outputPath = output;
    r.patientId = QStringLiteral("VL-1700000000000");
    // The non-ASCII letters check that the name survives being written and read back unchanged.
    r.patientName = QStringLiteral("Ødegård^Åse");
    r.patientBirthDate = QStringLiteral("19791231");
    r.studyDescription = QStringLiteral("Wound photos");
    r.seriesDescription = QStringLiteral("Left knee");
    r.imageComments = QStringLiteral("taken at the bedside");
    r.modality = QStringLiteral("XC");
    r.studyInstanceUID = QStringLiteral("1.2.826.0.1.3680043.2.1143.99");
    r.instanceNumber = 7;
    return r;
}

// Returns the bytes of the first pixel fragment of an encapsulated file, or empty bytes on any
// failure. Item 1 is read because item 0 of a pixel sequence is the basic offset table.
QByteArray firstFragment(const QString &path)
{
    DcmFileFormat file;
    if (file.loadFile(path.toLocal8Bit().constData()).bad()) return {};
    DcmElement *element = nullptr;
    if (file.getDataset()->findAndGetElement(DCM_PixelData, element).bad()) return {};
    DcmPixelSequence *sequence = nullptr;
    // Asks for the representation in the syntax the file was read in, which is the encapsulated
    // one the converter wrote.
    E_TransferSyntax xfer = file.getDataset()->getOriginalXfer();
    if (static_cast<DcmPixelData *>(element)->getEncapsulatedRepresentation(xfer, nullptr, sequence).bad() || !sequence)
        return {};
    DcmPixelItem *item = nullptr;
    Uint8 *bytes = nullptr;
    if (sequence->getItem(item, 1).bad() || item->getUint8Array(bytes).bad()) return {};
    return QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(item->getLength()));
}

}  // namespace

class TestSecondaryCapture : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;

private Q_SLOTS:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    void baselinePhotoIsWrappedAsItIs()
    {
        const QString jpeg = writeJpeg(_dir.filePath("photo.jpg"), photo(64, 48), false);
        QVERIFY(!jpeg.isEmpty());
        const QString out = _dir.filePath("photo.dcm");
        // The returned map carries the UIDs the converter generated, and these are compared with
        // the file below.
        const QVariantMap uids = convertImageToDicom(request(jpeg, out));

        QCOMPARE(getDicomTag(out, "TransferSyntaxUID"), QStringLiteral("1.2.840.10008.1.2.4.50"));
        QCOMPARE(getDicomTag(out, "SOPClassUID"), QStringLiteral("1.2.840.10008.5.1.4.1.1.7"));
        QCOMPARE(getDicomTag(out, "PatientID"), QStringLiteral("VL-1700000000000"));
        QCOMPARE(getDicomTag(out, "PatientName"), QStringLiteral("Ødegård^Åse"));
        QCOMPARE(getDicomTag(out, "PatientBirthDate"), QStringLiteral("19791231"));
        QCOMPARE(getDicomTag(out, "StudyDescription"), QStringLiteral("Wound photos"));
        QCOMPARE(getDicomTag(out, "SeriesDescription"), QStringLiteral("Left knee"));
        QCOMPARE(getDicomTag(out, "ImageComments"), QStringLiteral("taken at the bedside"));
        QCOMPARE(getDicomTag(out, "Modality"), QStringLiteral("XC"));
        QCOMPARE(getDicomTag(out, "InstanceNumber"), QStringLiteral("7"));
        QCOMPARE(getDicomTag(out, "StudyInstanceUID"), QStringLiteral("1.2.826.0.1.3680043.2.1143.99"));
        // An empty series UID asks for a new one; the reply names them.
        const QString series = getDicomTag(out, "SeriesInstanceUID");
        QVERIFY(QRegularExpression("^[0-9]+(\\.[0-9]+)+$").match(series).hasMatch());
        QCOMPARE(uids.value("seriesInstanceUID").toString(), series);
        QCOMPARE(uids.value("sopInstanceUID").toString(), getDicomTag(out, "SOPInstanceUID"));

        // Not re-encoded: the fragment holds the picture's own scan, byte for
        // byte (libi2d drops only the APPn segments).
        QFile source(jpeg);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray original = source.readAll();
        // Takes everything from the first start-of-scan marker to the end of the file, that is,
        // the coded picture data.
        const QByteArray scan = original.mid(original.indexOf("\xFF\xDA"));
        // A scan over 100 bytes keeps the contains check from passing on a trivially short match.
        QVERIFY(scan.size() > 100);
        QVERIFY(firstFragment(out).contains(scan));

        // Decoding proves the wrapped JPEG is usable. The byte offset (20*64 + 40)*4 = 5280 is
        // pixel (40, 20) at 4 bytes per pixel, and the tolerance of 12 allows for lossy
        // compression.
        const RenderedFrame frame = renderFrame(out, 0, 0, 0);
        QCOMPARE(frame.width, 64);
        QCOMPARE(frame.height, 48);
        QCOMPARE(frame.samplesPerPixel, 4);
        const uchar *px = reinterpret_cast<const uchar *>(frame.data.constData()) + (20 * 64 + 40) * 4;
        const QRgb expected = photo(64, 48).pixel(40, 20);
        QVERIFY(qAbs(px[0] - qRed(expected)) < 12 && qAbs(px[1] - qGreen(expected)) < 12 &&
                qAbs(px[2] - qBlue(expected)) < 12);
    }

    // Baseline colour is not a row here because baselinePhotoIsWrappedAsItIs covers it.
    void progressiveAndGreyPhotosBecomeBaseline_data()
    {
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<bool>("grey");
        QTest::newRow("progressive colour") << true << false;
        QTest::newRow("progressive grey") << true << true;
        QTest::newRow("baseline grey") << false << true;
    }

    void progressiveAndGreyPhotosBecomeBaseline()
    {
        QFETCH(bool, progressive);
        QFETCH(bool, grey);
        QImage image = photo(50, 30);
        // Converting to 8-bit grey before encoding makes the JPEG hold a single component.
        if (grey) image = image.convertToFormat(QImage::Format_Grayscale8);
        // The booleans render as 0 or 1, so progressive colour writes p1g0.jpg and p1g0.dcm.
        const QString name = QStringLiteral("p%1g%2").arg(progressive).arg(grey);
        const QString jpeg = writeJpeg(_dir.filePath(name + ".jpg"), image, progressive);
        QFile source(jpeg);
        QVERIFY(source.open(QIODevice::ReadOnly));
        // Confirms the writer honoured the progressive setting, so each row really tests the input
        // it names.
        QCOMPARE(source.readAll().contains("\xFF\xC2"), progressive);  // SOF2: progressive
        const QString out = _dir.filePath(name + ".dcm");
        convertImageToDicom(request(jpeg, out));
        QCOMPARE(getDicomTag(out, "TransferSyntaxUID"), QStringLiteral("1.2.840.10008.1.2.4.50"));
        const RenderedFrame frame = renderFrame(out, 0, 0, 0);
        QCOMPARE(frame.width, 50);
        QCOMPARE(frame.height, 30);
        // Grey output renders with one sample per pixel and colour with four.
        QCOMPARE(frame.samplesPerPixel, grey ? 1 : 4);
        // Kept or re-encoded, the object passes the IOD validator.
        if (const auto errors = iod_check::iodErrors(out)) QVERIFY2(errors->isEmpty(), qPrintable(errors->join('\n')));
        // The request sets no laterality, so the tag must come back empty.
        QCOMPARE(getDicomTag(out, "Laterality"), QString());
    }

    void badInputWritesNothing_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("studyUid");
        QTest::addColumn<QString>("errorPart");
        // The "bad" folder is created empty, so the test can assert that a failed conversion
        // leaves nothing in it, not even a partial file.
        QDir().mkpath(_dir.filePath("bad"));
        const QString png = _dir.filePath("picture.png");
        QVERIFY(photo(10, 10).save(png, "png"));
        const QString jpeg = writeJpeg(_dir.filePath("ok.jpg"), photo(10, 10), false);
        const QString cut = _dir.filePath("cut.jpg");
        // cut.jpg keeps only the first 40 bytes of a valid JPEG.
        QFile::copy(jpeg, cut);
        QFile c(cut);
        QVERIFY(c.open(QIODevice::ReadWrite) && c.resize(40));
        c.close();
        const QString out = _dir.filePath("bad/out.dcm");
        QTest::newRow("PNG") << png << out << "" << "not a JPEG";
        QTest::newRow("missing picture") << _dir.filePath("none.jpg") << out << "" << "Picture not found";
        QTest::newRow("truncated JPEG") << cut << out << "" << "JPEG";
        // This is the only row whose output is outside "bad". Its folder is never created.
        QTest::newRow("output folder missing") << jpeg << _dir.filePath("nowhere/out.dcm") << "" << "output folder does not exist";
        QTest::newRow("bad study UID") << jpeg << out << "1.2.abc" << "not a valid UID";
        QTest::newRow("study UID path") << jpeg << out << "../../x" << "not a valid UID";
    }

    void badInputWritesNothing()
    {
        QFETCH(QString, image);
        QFETCH(QString, output);
        QFETCH(QString, studyUid);
        QFETCH(QString, errorPart);
        registerPlugin();
        // The positional arguments are image, output, patient ID, name, study and series
        // descriptions, comments, modality, study UID, instance number and birth date. The ninth
        // one carries each row's study UID.
        const QVariantMap reply = syncWait(DcmtkBridge::instance().convertImageToDicom(
            image, output, "P1", "Name", "Study", "Series", "", "OT", studyUid, 1, ""));
        QCOMPARE(reply.value("success"), QVariant(false));
        QVERIFY2(reply.value("error").toString().contains(errorPart), qPrintable(reply.value("error").toString()));
        // Neither the output nor any other file, hidden ones included, may remain after a failure.
        QVERIFY(!QFile::exists(output));
        QCOMPARE(QDir(_dir.filePath("bad")).entryList(QDir::Files | QDir::Hidden).size(), 0);
    }

    void throughTheChannel()
    {
        registerPlugin();
        const QString jpeg = writeJpeg(_dir.filePath("chan.jpg"), photo(20, 10), false);
        const QString out = _dir.filePath("chan.dcm");
        const QVariantMap reply = syncWait(DcmtkBridge::instance().convertImageToDicom(
            jpeg, out, "P2", "Doe^Jane", "S", "T", "c", "XC", "", 2, "20000101"));
        QCOMPARE(reply.value("success"), QVariant(true));
        QCOMPARE(getDicomTag(out, "StudyInstanceUID"), reply.value("studyInstanceUID").toString());
        QCOMPARE(getDicomTag(out, "PatientBirthDate"), QStringLiteral("20000101"));
    }
};

QTEST_GUILESS_MAIN(TestSecondaryCapture)
#include "tst_secondary_capture.moc"
