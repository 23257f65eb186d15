// New objects stored on a real Orthanc: a patient record, a picture and a
// multi-frame of pictures, checked through Orthanc's REST API; and the
// failures that must store nothing and return no UIDs.

#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/native/frame_renderer.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "support/iod_check.h"
#include "support/log_capture.h"
#include "support/net_fixtures.h"
#include "support/orthanc_harness.h"
#include "support/uploads_fixtures.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

using namespace dcmtk_plugin;
using namespace net_fixtures;
using namespace uploads_fixtures;

namespace {

ChannelArgs peerArgs(quint16 port, const QString &called = QStringLiteral("ORTHANC"))
{
    // Builds the connection entries every call in this file starts from: a loopback host, the
    // given port, the calling AE title VELMORA and the called title, which is ORTHANC unless a
    // test passes another to get the association refused.
    return ChannelArgs{{QStringLiteral("serverHost"), QStringLiteral("127.0.0.1")},
                       {QStringLiteral("serverPort"), qint64(port)},
                       {QStringLiteral("aeTitle"), QStringLiteral("VELMORA")},
                       {QStringLiteral("calledAeTitle"), called}};
}

// Sends one named method with its arguments through the plugin host and reads the reply as a map,
// so every test checks the same reply shape the channel would return.
QVariantMap call(const QString &method, const ChannelArgs &args)
{
    return PluginHost::instance().call(method, args).toMap();
}

// A patient name with characters outside ASCII, used to check that the stored objects carry them
// intact and declare the UTF-8 character set.
const QString utf8Name = QString::fromUtf8("Šimić^Zoë");

// Arguments for uploadImage; the study and series UIDs default to empty, and the upload test
// expects the reply to carry UIDs that match the stored tags whether these were given or left
// empty.
ChannelArgs imageArgs(quint16 port, const QString &imagePath, const QString &study = {}, const QString &series = {},
                      const QString &called = QStringLiteral("ORTHANC"))
{
    ChannelArgs args = peerArgs(port, called);
    args.append(QStringLiteral("patientId"), QStringLiteral("UP-IMG"));
    args.append(QStringLiteral("imagePath"), imagePath);
    args.append(QStringLiteral("patientName"), utf8Name);
    args.append(QStringLiteral("patientBirthDate"), QStringLiteral("19800214"));
    args.append(QStringLiteral("studyDescription"), QStringLiteral("Wound check"));
    args.append(QStringLiteral("seriesDescription"), QStringLiteral("Left hand"));
    // An empty comment is still sent, so the key is present with no value rather than missing.
    args.append(QStringLiteral("imageComments"), QString());
    args.append(QStringLiteral("modality"), QStringLiteral("SC"));
    args.append(QStringLiteral("studyInstanceUID"), study);
    args.append(QStringLiteral("seriesInstanceUID"), series);
    // The upload test reads this back from Orthanc as InstanceNumber "3".
    args.append(QStringLiteral("instanceNumber"), qint64(3));
    return args;
}

// Arguments for uploadMultiframe, with the picture paths passed as one list in frame order; study
// and series UIDs are always empty here.
ChannelArgs multiframeArgs(quint16 port, const QStringList &paths, const QString &called = QStringLiteral("ORTHANC"))
{
    ChannelArgs args = peerArgs(port, called);
    args.append(QStringLiteral("patientId"), QStringLiteral("UP-MF"));
    // Converted to a QVariantList so the channel sees a list of strings, not a QStringList.
    args.append(QStringLiteral("imagePaths"), QVariant(QVariantList(paths.begin(), paths.end())));
    args.append(QStringLiteral("patientName"), QStringLiteral("Frames^Three"));
    // An empty birth date still goes through as a key with no value.
    args.append(QStringLiteral("patientBirthDate"), QString());
    args.append(QStringLiteral("studyDescription"), QStringLiteral("Mobile Upload"));
    args.append(QStringLiteral("seriesDescription"), QStringLiteral("Sequence"));
    args.append(QStringLiteral("imageComments"), QStringLiteral("sequence"));
    args.append(QStringLiteral("modality"), QStringLiteral("SC"));
    args.append(QStringLiteral("studyInstanceUID"), QString());
    args.append(QStringLiteral("seriesInstanceUID"), QString());
    return args;
}

// Writes a picture filled with one colour as a JPEG at quality 95 and returns the path, or an
// empty string when saving fails; callers check for the empty string.
QString writeJpeg(const QString &path, QSize size, QColor colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, format);
    image.fill(colour);
    // Quality 95 keeps a flat colour close enough to its source for the colour checks, which allow
    // a difference of up to 19 per channel.
    return image.save(path, "JPEG", 95) ? path : QString();
}

// A progressive JPEG, which DICOM's JPEG Baseline cannot carry as it is.
QString writeProgressiveJpeg(const QString &path, QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QImageWriter writer(path, "jpeg");
    // Asks the writer for progressive scans; whether it honours this is checked on the written
    // bytes below.
    writer.setProgressiveScanWrite(true);
    writer.setQuality(95);
    if (!writer.write(image)) return {};
    QFile f(path);
    // The file must hold the expected marker byte sequence, so a writer that quietly wrote
    // baseline data gives an empty path and the caller's check fails instead of testing the wrong
    // case.
    if (!f.open(QIODevice::ReadOnly) || !f.readAll().contains("\xFF\xC2")) return {};
    return path;
}

// Checks a failed reply: success is false, the error contains the given part regardless of case,
// and none of the three UIDs is present. A failed QTest check here returns from this helper only,
// but QTest still records it as a failure.
void checkFailure(const QVariantMap &reply, const QString &errorPart)
{
    QCOMPARE(reply.value(QStringLiteral("success")), QVariant(false));
    const QString error = reply.value(QStringLiteral("error")).toString();
    QVERIFY2(error.contains(errorPart, Qt::CaseInsensitive), qPrintable(error));
    // A failed upload must not report UIDs for an object that was never stored.
    for (const char *key : {"sopInstanceUID", "studyInstanceUID", "seriesInstanceUID"})
        QVERIFY2(!reply.contains(QLatin1String(key)), key);
}

}  // namespace

// Runs each upload method of the plugin against one Orthanc started for the whole test case,
// reading what was stored back through Orthanc's REST API.
class TestUploads : public QObject {
    Q_OBJECT

private:
    // Holds every file the tests write; the directory and its contents are removed when the test
    // object is destroyed.
    QTemporaryDir _dir;
    // Started once in initTestCase and stopped in cleanupTestCase, so every test shares the same
    // Orthanc and its growing store.
    OrthancHarness _orthanc;

    // Joins a name onto the temporary directory; reusing a name across data rows overwrites the
    // earlier file.
    QString file(const QString &name) const { return _dir.filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // Points TMPDIR at the test directory, so temporary files made through it during the calls
        // land there and go away with it.
        qputenv("TMPDIR", _dir.path().toLocal8Bit());
        // The harness log is printed when Orthanc fails to start, since every later test needs it.
        QVERIFY2(_orthanc.start(OrthancSettings::forPluginTests()), qPrintable(_orthanc.log()));
        registerPlugin();
    }

    // createPatient with a UTF-8 name: the reply must report success as a bool and status code 0,
    // and Orthanc must then hold exactly one patient with that ID and those tags.
    void createPatientStoresThePatient()
    {
        ChannelArgs args = peerArgs(_orthanc.dicomPort());
        args.append(QStringLiteral("patientId"), QStringLiteral("VL-1700000000000"));
        args.append(QStringLiteral("patientName"), utf8Name);
        args.append(QStringLiteral("birthDate"), QStringLiteral("19750521"));
        args.append(QStringLiteral("sex"), QStringLiteral("F"));
        args.append(QStringLiteral("comments"), QString());
        const QVariantMap reply = call(QStringLiteral("createPatient"), args);
        QCOMPARE(reply.value(QStringLiteral("success")), QVariant(true));
        // Status code 0 is the success status; a stored patient with a warning status would still
        // fail this test.
        QCOMPARE(reply.value(QStringLiteral("rspStatusCode")), QVariant(qint64(0)));
        QVERIFY(!reply.contains(QStringLiteral("warning")));
        QVERIFY(!reply.contains(QStringLiteral("error")));

        // Orthanc's find query at patient level with Expand set, so each match comes back with its
        // MainDicomTags instead of just an ID.
        const QJsonObject query{{QStringLiteral("Level"), QStringLiteral("Patient")},
                                {QStringLiteral("Expand"), true},
                                {QStringLiteral("Query"), QJsonObject{{QStringLiteral("PatientID"), QStringLiteral("VL-1700000000000")}}}};
        bool ok = false;
        const QJsonArray found = QJsonDocument::fromJson(_orthanc.post(QStringLiteral("/tools/find"),
                                                                       QJsonDocument(query).toJson(), &ok))
                                     .array();
        QVERIFY(ok);
        // Exactly one match: the patient ID is unique within this test case, so a second match
        // would mean a duplicate store.
        QCOMPARE(found.size(), 1);
        const QJsonObject tags = found.first().toObject().value(QStringLiteral("MainDicomTags")).toObject();
        QCOMPARE(tags.value(QStringLiteral("PatientName")).toString(), utf8Name);
        QCOMPARE(tags.value(QStringLiteral("PatientBirthDate")).toString(), QStringLiteral("19750521"));
        QCOMPARE(tags.value(QStringLiteral("PatientSex")).toString(), QStringLiteral("F"));
    }

    // A called AE title Orthanc does not accept makes the association fail, and the reply must say
    // so.
    void createPatientFailsWithoutPeer()
    {
        ChannelArgs args = peerArgs(_orthanc.dicomPort(), QStringLiteral("NOT_ORTHANC"));
        args.append(QStringLiteral("patientId"), QStringLiteral("VL-REFUSED"));
        args.append(QStringLiteral("patientName"), QStringLiteral("Refused^Patient"));
        args.append(QStringLiteral("birthDate"), QString());
        args.append(QStringLiteral("sex"), QStringLiteral("O"));
        args.append(QStringLiteral("comments"), QString());
        const QVariantMap reply = call(QStringLiteral("createPatient"), args);
        checkFailure(reply, QStringLiteral("Association"));
    }

    // Two rows: one leaves study and series UIDs empty, the other passes fresh UIDs that must come
    // back unchanged.
    void uploadImageReturnsTheStoredUids_data()
    {
        QTest::addColumn<bool>("givenUids");
        QTest::newRow("new UIDs") << false;
        QTest::newRow("given study and series") << true;
    }

    void uploadImageReturnsTheStoredUids()
    {
        QFETCH(bool, givenUids);
        // newUid is called only for the row with given UIDs; the other row sends empty strings.
        const QString study = givenUids ? newUid() : QString();
        const QString series = givenUids ? newUid() : QString();
        // Each data row writes its own file name, so the rows do not share a picture.
        const QString jpeg = writeJpeg(file(QStringLiteral("photo-%1.jpg").arg(givenUids)), {40, 30}, Qt::darkCyan);
        QVERIFY(!jpeg.isEmpty());
        const QVariantMap reply = call(QStringLiteral("uploadImage"), imageArgs(_orthanc.dicomPort(), jpeg, study, series));
        // Unlike createPatient, uploadImage reports success as the integer 1, and QCOMPARE also
        // checks the variant's type.
        QCOMPARE(reply.value(QStringLiteral("success")), QVariant(qint64(1)));
        const QString sop = reply.value(QStringLiteral("sopInstanceUID")).toString();
        // Checks only the 2.25. prefix of the SOP Instance UID, not the digits that follow.
        QVERIFY(sop.startsWith(QStringLiteral("2.25.")));
        if (givenUids) {
            QCOMPARE(reply.value(QStringLiteral("studyInstanceUID")).toString(), study);
            QCOMPARE(reply.value(QStringLiteral("seriesInstanceUID")).toString(), series);
        }

        // Reads the stored instance's tags from Orthanc by SOP Instance UID; an empty object means
        // Orthanc holds no such instance.
        const QJsonObject tags = simplifiedTags(_orthanc, sop);
        QVERIFY2(!tags.isEmpty(), qPrintable(sop));
        QCOMPARE(tags.value(QStringLiteral("StudyInstanceUID")).toString(),
                 reply.value(QStringLiteral("studyInstanceUID")).toString());
        QCOMPARE(tags.value(QStringLiteral("SeriesInstanceUID")).toString(),
                 reply.value(QStringLiteral("seriesInstanceUID")).toString());
        // The UTF-8 name is only readable if the object declares this character set.
        QCOMPARE(tags.value(QStringLiteral("SpecificCharacterSet")).toString(), QStringLiteral("ISO_IR 192"));
        QCOMPARE(tags.value(QStringLiteral("PatientName")).toString(), utf8Name);
        QCOMPARE(tags.value(QStringLiteral("PatientID")).toString(), QStringLiteral("UP-IMG"));
        QCOMPARE(tags.value(QStringLiteral("PatientBirthDate")).toString(), QStringLiteral("19800214"));
        QCOMPARE(tags.value(QStringLiteral("StudyDescription")).toString(), QStringLiteral("Wound check"));
        QCOMPARE(tags.value(QStringLiteral("SeriesDescription")).toString(), QStringLiteral("Left hand"));
        QCOMPARE(tags.value(QStringLiteral("Modality")).toString(), QStringLiteral("SC"));
        QCOMPARE(tags.value(QStringLiteral("InstanceNumber")).toString(), QStringLiteral("3"));
        // 40 is the width of the picture written above, so the stored pixel data comes from that
        // file.
        QCOMPARE(tags.value(QStringLiteral("Columns")).toString(), QStringLiteral("40"));
    }

    // Three flat-colour pictures of 48 x 32 become one object with three frames; the stored file
    // is then fetched and its second frame decoded to check the colour.
    void uploadMultiframeHasOneFramePerPicture()
    {
        const QList<QColor> colours{QColor(220, 30, 30), QColor(30, 200, 40), QColor(30, 40, 210)};
        QStringList paths;
        // Paths are not checked for emptiness here; a failed write would show up as a failed
        // upload.
        for (int i = 0; i < colours.size(); ++i)
            paths << writeJpeg(file(QStringLiteral("mf_%1.jpg").arg(i)), {48, 32}, colours[i]);
        const QVariantMap reply = call(QStringLiteral("uploadMultiframe"), multiframeArgs(_orthanc.dicomPort(), paths));
        QCOMPARE(reply.value(QStringLiteral("success")), QVariant(qint64(1)));
        const QString sop = reply.value(QStringLiteral("sopInstanceUID")).toString();
        const QJsonObject tags = simplifiedTags(_orthanc, sop);
        QVERIFY2(!tags.isEmpty(), qPrintable(sop));
        QCOMPARE(tags.value(QStringLiteral("NumberOfFrames")).toString(), QStringLiteral("3"));
        // The stored SOP class must be this exact UID.
        QCOMPARE(tags.value(QStringLiteral("SOPClassUID")).toString(), QStringLiteral("1.2.840.10008.5.1.4.1.1.7.4"));
        QCOMPARE(tags.value(QStringLiteral("ImageComments")).toString(), QStringLiteral("sequence"));
        QCOMPARE(tags.value(QStringLiteral("PatientID")).toString(), QStringLiteral("UP-MF"));

        // What Orthanc holds decodes again, frame by frame.
        bool ok = false;
        // Orthanc addresses instances by its own ID, so the SOP Instance UID is first turned into
        // that ID before the file download.
        const QByteArray stored =
            _orthanc.get(QStringLiteral("/instances/%1/file").arg(orthancInstanceId(_orthanc, sop)), &ok);
        QVERIFY(ok);
        QFile out(file(QStringLiteral("stored-mf.dcm")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(stored);
        out.close();
        // Frame index 1 is the second picture, the green one; index 0 would be the red one.
        const RenderedFrame frame = renderFrame(out.fileName(), 1, 0.0, 0.0);
        QCOMPARE(frame.width, 48);
        QCOMPARE(frame.height, 32);
        QCOMPARE(frame.totalFrames, 3);
        // Four samples per pixel: the rendered frame has four bytes per pixel, with red, green and
        // blue in the first three.
        QCOMPARE(frame.samplesPerPixel, 4);
        // Offset of the middle pixel: row 16, column 24 in a 48-wide frame, so (16 * 48 + 24) * 4
        // = 3168 bytes.
        const auto *px = reinterpret_cast<const uchar *>(frame.data.constData()) + (16 * 48 + 24) * 4;
        const QColor seen(px[0], px[1], px[2]);
        // JPEG is lossy, so each channel may differ by up to 19 from the source colour (30, 200,
        // 40).
        QVERIFY2(qAbs(seen.red() - 30) < 20 && qAbs(seen.green() - 200) < 20 && qAbs(seen.blue() - 40) < 20,
                 qPrintable(seen.name()));
    }

    // Each row names the method, the pictures to make, the called AE title and a part of the
    // expected error.
    void failedUploadsStoreNothing_data()
    {
        QTest::addColumn<QString>("method");
        // A spec like "b.jpg:40" writes a 40 x 32 grey JPEG, "c.jpg:0" writes a text file with
        // that name, and "missing.jpg:missing" writes nothing but still passes the path.
        QTest::addColumn<QStringList>("pictures");  // name:width (0: not a picture; missing: no file)
        QTest::addColumn<QString>("called");
        QTest::addColumn<QString>("errorPart");
        const QString orthanc = QStringLiteral("ORTHANC");
        QTest::newRow("image: not an image") << "uploadImage" << QStringList{"text.jpg:0"} << orthanc << "not a JPEG";
        QTest::newRow("image: missing file") << "uploadImage" << QStringList{"missing.jpg:missing"} << orthanc << "not found";
        QTest::newRow("image: refused association")
            << "uploadImage" << QStringList{"ok.jpg:32"} << "WRONG_AET" << "Association";
        // The first picture is 32 x 32 and the second 40 x 32, so the error must name picture 2
        // and its size.
        QTest::newRow("multi-frame: other size")
            << "uploadMultiframe" << QStringList{"a.jpg:32", "b.jpg:40"} << orthanc << "Picture 2 is 40 x 32";
        QTest::newRow("multi-frame: not an image")
            << "uploadMultiframe" << QStringList{"a.jpg:32", "c.jpg:0"} << orthanc << "Picture 2 is not a JPEG";
        // Both pictures are filled with the same grey; only the pixel format differs, grayscale
        // against RGB, so the refusal can only come from the kind of picture.
        QTest::newRow("multi-frame: grey after colour")
            << "uploadMultiframe" << QStringList{"a.jpg:32", "grey.jpg:32"} << orthanc << "same kind";
        QTest::newRow("multi-frame: missing file")
            << "uploadMultiframe" << QStringList{"a.jpg:32", "missing.jpg:missing"} << orthanc << "Picture 2 not found";
        QTest::newRow("multi-frame: refused association")
            << "uploadMultiframe" << QStringList{"a.jpg:32"} << "WRONG_AET" << "Association";
    }

    // Builds the row's pictures, makes the call, checks the failed reply and then that Orthanc's
    // instance count did not change.
    void failedUploadsStoreNothing()
    {
        QFETCH(QString, method);
        QFETCH(QStringList, pictures);
        QFETCH(QString, called);
        QFETCH(QString, errorPart);
        QStringList paths;
        // Files keep a "fail-" prefix, so they do not clash with files written by other tests.
        for (const QString &spec : pictures) {
            const QString name = spec.section(QLatin1Char(':'), 0, 0);
            // Everything after the first colon: a width, "0" or "missing".
            const QString kind = spec.section(QLatin1Char(':'), 1);
            const QString path = file(QStringLiteral("fail-") + name);
            if (kind == QLatin1String("0")) {
                QFile f(path);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write("not a picture at all\n");
            } else if (kind != QLatin1String("missing")) {
                // The grey test looks at the name without the "fail-" prefix, so "grey.jpg" gets a
                // grayscale picture.
                const bool grey = name.startsWith(QLatin1String("grey"));
                QVERIFY(!writeJpeg(path, {kind.toInt(), 32}, Qt::gray,
                                   grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32)
                             .isEmpty());
            }
            // Missing files are added too, so the method sees a path with no file behind it.
            paths << path;
        }
        // Counting before and after shows the failed call stored nothing.
        const qint64 before = _orthanc.instanceCount();
        // uploadImage gets only the first path, with empty study and series UIDs.
        const ChannelArgs args = method == QLatin1String("uploadImage")
                                     ? imageArgs(_orthanc.dicomPort(), paths.first(), {}, {}, called)
                                     : multiframeArgs(_orthanc.dicomPort(), paths, called);
        checkFailure(call(method, args), errorPart);
        QCOMPARE(_orthanc.instanceCount(), before);
    }

    // What each upload stores passes the IOD validator: Laterality is there
    // (empty) in the series, and the caller's modality is kept. A progressive
    // picture among the frames is written again as baseline, as uploadImage does.
    void createdObjectsAreValidObjects_data()
    {
        QTest::addColumn<QString>("method");
        QTest::newRow("patient record") << "createPatient";
        QTest::newRow("picture") << "uploadImage";
        QTest::newRow("progressive picture") << "uploadImage progressive";
        QTest::newRow("multi-frame with a progressive picture") << "uploadMultiframe";
    }

    // Stores one object per row, downloads it from Orthanc, then checks Laterality, Modality and
    // the IOD validator's errors; for the multi-frame it also decodes the progressive frame.
    void createdObjectsAreValidObjects()
    {
        QFETCH(QString, method);
        // Both pictures are written on every row, though each row uses one or both of them.
        const QString baseline = writeJpeg(file(QStringLiteral("valid-base.jpg")), {48, 32}, QColor(30, 200, 40));
        const QString progressive =
            writeProgressiveJpeg(file(QStringLiteral("valid-prog.jpg")), {48, 32}, QColor(30, 40, 210));
        QVERIFY(!baseline.isEmpty() && !progressive.isEmpty());
        QString sop;
        // createPatient returns no UIDs, so the stored instance is found through Orthanc's find
        // query by patient ID.
        if (method == QLatin1String("createPatient")) {
            ChannelArgs args = peerArgs(_orthanc.dicomPort());
            args.append(QStringLiteral("patientId"), QStringLiteral("VL-IOD"));
            args.append(QStringLiteral("patientName"), QStringLiteral("Valid^Object"));
            args.append(QStringLiteral("birthDate"), QString());
            args.append(QStringLiteral("sex"), QStringLiteral("O"));
            args.append(QStringLiteral("comments"), QString());
            QCOMPARE(call(method, args).value(QStringLiteral("success")), QVariant(true));
            // Instance level, so MainDicomTags holds the SOPInstanceUID needed for the download.
            const QJsonObject query{{QStringLiteral("Level"), QStringLiteral("Instance")},
                                    {QStringLiteral("Expand"), true},
                                    {QStringLiteral("Query"), QJsonObject{{QStringLiteral("PatientID"), QStringLiteral("VL-IOD")}}}};
            const QJsonArray found =
                QJsonDocument::fromJson(_orthanc.post(QStringLiteral("/tools/find"), QJsonDocument(query).toJson())).array();
            // One instance only: VL-IOD is used by this row alone.
            QCOMPARE(found.size(), 1);
            sop = found.first().toObject().value(QStringLiteral("MainDicomTags")).toObject().value(QStringLiteral("SOPInstanceUID")).toString();
        } else {
            const bool multi = method == QLatin1String("uploadMultiframe");
            // "uploadImage progressive" is a row name, not a method; it only picks the progressive
            // picture and still calls uploadImage.
            const QString picture = method.endsWith(QLatin1String("progressive")) ? progressive : baseline;
            const QVariantMap reply =
                multi ? call(method, multiframeArgs(_orthanc.dicomPort(), {baseline, progressive}))
                      : call(QStringLiteral("uploadImage"), imageArgs(_orthanc.dicomPort(), picture));
            // The reply's error text is printed when the upload fails, since the later steps need
            // the UID.
            QVERIFY2(reply.value(QStringLiteral("success")) == QVariant(qint64(1)),
                     qPrintable(reply.value(QStringLiteral("error")).toString()));
            sop = reply.value(QStringLiteral("sopInstanceUID")).toString();
        }
        bool ok = false;
        const QByteArray stored =
            _orthanc.get(QStringLiteral("/instances/%1/file").arg(orthancInstanceId(_orthanc, sop)), &ok);
        QVERIFY(ok);
        // Spaces in the row's method become dashes in the file name, for example
        // "valid-uploadImage-progressive.dcm".
        const QString path = file(QStringLiteral("valid-%1.dcm").arg(QString(method).replace(QLatin1Char(' '), QLatin1Char('-'))));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(stored);
        out.close();

        DcmFileFormat dicom;
        QVERIFY(dicom.loadFile(QFile::encodeName(path).constData()).good());
        OFString laterality, modality;
        // Laterality must be present in the dataset; a missing element fails the find.
        QVERIFY(dicom.getDataset()->findAndGetOFString(DCM_Laterality, laterality).good());
        QVERIFY(laterality.empty());
        dicom.getDataset()->findAndGetOFString(DCM_Modality, modality);
        // The patient record is expected to carry OT; both uploads keep the caller's SC.
        QCOMPARE(QString::fromLatin1(modality.c_str()), method == QLatin1String("createPatient") ? QStringLiteral("OT") : QStringLiteral("SC"));
        // When iodErrors returns no list the validation is skipped; when it returns one, it must
        // be empty.
        if (const auto errors = iod_check::iodErrors(path)) QVERIFY2(errors->isEmpty(), qPrintable(errors->join('\n')));

        if (method == QLatin1String("uploadMultiframe")) {
            // Frame 1 is the progressive picture, the second path passed, so this checks it
            // decoded to its blue.
            const RenderedFrame frame = renderFrame(path, 1, 0.0, 0.0);
            QCOMPARE(frame.totalFrames, 2);
            // Same middle-pixel offset as before: (16 * 48 + 24) * 4 = 3168 for the 48 x 32
            // pictures.
            const auto *px = reinterpret_cast<const uchar *>(frame.data.constData()) + (16 * 48 + 24) * 4;
            const QColor seen(px[0], px[1], px[2]);
            QVERIFY2(qAbs(seen.red() - 30) < 20 && qAbs(seen.green() - 40) < 20 && qAbs(seen.blue() - 210) < 20,
                     qPrintable(seen.name()));
        }
    }

    // Sends an upload to a port from freePort, where the test expects nothing to listen, and
    // expects an error containing "failed".
    void uploadToClosedPortFails()
    {
        const QString jpeg = writeJpeg(file(QStringLiteral("closed.jpg")), {16, 16}, Qt::red);
        checkFailure(call(QStringLiteral("uploadImage"), imageArgs(freePort(), jpeg)), QStringLiteral("failed"));
    }

    // The replies pass the bridge's strict readers, through the channel.
    void bridgeReadsTheReplies()
    {
        // Created before the bridge calls, so it captures the log line they write.
        LogCapture log;
        // Calls the bridge's own methods instead of the channel, so its reply readers parse each
        // answer; syncWait blocks until each one arrives.
        DcmtkBridge &bridge = DcmtkBridge::instance();
        const qint64 port = _orthanc.dicomPort();
        const QString host = QStringLiteral("127.0.0.1"), us = QStringLiteral("VELMORA"), them = QStringLiteral("ORTHANC");
        // The bridge takes positional arguments here: birth date, patient ID, name, then sex.
        const QVariantMap patient =
            syncWait(bridge.createPatient(DicomPeer{host, port, us, them}, QStringLiteral("19600101"),
                                          QStringLiteral("VL-BRIDGE"), QStringLiteral("Bridge^Patient"), QStringLiteral("M")));
        QCOMPARE(patient.value(QStringLiteral("success")), QVariant(true));
        // The bridge logs the status code in hex; its presence shows the reply was read.
        QVERIFY2(log.contains(QStringLiteral("createPatient rspStatusCode: 0x0000")), qPrintable(log.lines().join('\n')));

        const QString jpeg = writeJpeg(file(QStringLiteral("bridge.jpg")), {20, 20}, Qt::yellow);
        const QVariantMap image =
            syncWait(bridge.uploadImage(DicomPeer{host, port, us, them}, jpeg, QString(), QStringLiteral("VL-BRIDGE"),
                                        QStringLiteral("Bridge^Patient"), QStringLiteral("Series"),
                                        QStringLiteral("Study"), QString()));
        QCOMPARE(image.value(QStringLiteral("success")), QVariant(qint64(1)));
        // The returned UID must name an instance Orthanc holds.
        QVERIFY(!simplifiedTags(_orthanc, image.value(QStringLiteral("sopInstanceUID")).toString()).isEmpty());

        // The second path is never written, so the bridge must pass on the failure naming picture
        // 2.
        const QVariantMap frames = syncWait(bridge.uploadMultiframe(
            DicomPeer{host, port, us, them}, QString(), {jpeg, file(QStringLiteral("gone.jpg"))}, QString(),
            QStringLiteral("VL-BRIDGE"), QStringLiteral("Bridge^Patient"), QString(), QString(), QString(), QString()));
        checkFailure(frames, QStringLiteral("Picture 2 not found"));
    }

    // Stops the shared Orthanc once every test has run.
    void cleanupTestCase() { _orthanc.stop(); }
};

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestUploads)
#include "tst_uploads.moc"
