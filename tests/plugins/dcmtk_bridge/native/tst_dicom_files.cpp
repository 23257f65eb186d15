// loadDicomFile's description and getDicomTag's single values.

#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/native/dicom_files.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "support/dicom_fixtures.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace dcmtk_plugin;

namespace {

// PYDICOM_TEST_FILES must be a string literal, as it is joined to "/" at compile time.
QString pydicomFile(const QString &name) { return QStringLiteral(PYDICOM_TEST_FILES "/") + name; }

// How the callers read a key: line-anchored, first match, trimmed.
QString readKey(const QString &text, const QString &key)
{
    // MultilineOption makes ^ and $ match at every line, so "Key:" is found only at a line start.
    // match returns the first hit, and the key is inserted unescaped, so it must be a plain word.
    const QRegularExpression re(QStringLiteral("^%1:[ \\t]*(.*)$").arg(key), QRegularExpression::MultilineOption);
    return re.match(text).captured(1).trimmed();
}

QString errorCode(const std::function<void()> &call)
{
    // Returns the PluginError code, or "no error" when the call returns normally; other exception
    // types pass through.
    try {
        call();
    } catch (const PluginError &e) {
        return e.code();
    }
    return QStringLiteral("no error");
}

}  // namespace

class TestDicomFiles : public QObject {
    Q_OBJECT

private:
    // One directory and one image serve every test in the class; initTestCase fills them before
    // the first test runs.
    QTemporaryDir _dir;
    QString _image;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        dicom_fixtures::ImageSpec spec = dicom_fixtures::multiFrame();
        spec.sopInstanceUid = QStringLiteral("1.2.3.4.5");
        spec.studyInstanceUid = QStringLiteral("1.2.3.4");
        spec.patientName = QStringLiteral("Müller^Jürgen");
        // A two-valued PixelSpacing and a comment with CR LF and a tab test how the dump keeps
        // each value on a single line.
        spec.attributes << qMakePair(QStringLiteral("PixelSpacing"), QStringLiteral("0.5\\0.25"))
                        << qMakePair(QStringLiteral("ImageComments"), QStringLiteral("first line\r\nsecond\tline"));
        _image = dicom_fixtures::writeImage(_dir.path(), QStringLiteral("image.dcm"), spec);
        QVERIFY(!_image.isEmpty());
    }

    void describesTheKeysCallersReadFirst()
    {
        const QString text = loadDicomFile(_image);
        QCOMPARE(readKey(text, "TransferSyntaxUID"), QStringLiteral("1.2.840.10008.1.2.1"));
        QCOMPARE(readKey(text, "SOPInstanceUID"), QStringLiteral("1.2.3.4.5"));
        QCOMPARE(readKey(text, "StudyInstanceUID"), QStringLiteral("1.2.3.4"));
        QCOMPARE(readKey(text, "SOPClassUID"), QStringLiteral("1.2.840.10008.5.1.4.1.1.7"));
        QCOMPARE(readKey(text, "Modality"), QStringLiteral("OT"));
        QCOMPARE(readKey(text, "PixelSpacing"), QStringLiteral("0.5\\0.25"));
        // Anything non-digit may separate the keyword from the number, so only the frame count 3
        // is checked, not the line's layout.
        const QRegularExpression frames(QStringLiteral("NumberOfFrames\\D*(\\d+)"));
        QCOMPARE(frames.match(text).captured(1), QStringLiteral("3"));
        // The head lines come before the full dump.
        QVERIFY(text.indexOf("SOPInstanceUID:") < text.indexOf("PatientName:"));
        // Meta-group lines such as MediaStorageSOPClassUID belong to the full dump, which comes
        // after the head lines.
        QVERIFY(text.indexOf("NumberOfFrames:") < text.indexOf("MediaStorageSOPClassUID:"));
    }

    void dumpIsPlainUtf8OneValueALine()
    {
        const QString text = loadDicomFile(_image);
        QCOMPARE(readKey(text, "PatientName"), QStringLiteral("Müller^Jürgen"));
        // CR and LF each become a space and the tab one more, so "first line\r\nsecond\tline"
        // reads "first line  second line".
        QCOMPARE(readKey(text, "ImageComments"), QStringLiteral("first line  second line"));
        // The pixel data is summarised with its byte count on one line instead of being dumped.
        QVERIFY2(text.contains(QRegularExpression("^PixelData: <pixel data, 3072 bytes>$",
                                                  QRegularExpression::MultilineOption)),
                 qPrintable(text));
    }

    void latin1TextBecomesUtf8()
    {
        // A file in ISO_IR 100 (Latin-1), written by DCMTK with raw bytes.
        dicom_fixtures::ImageSpec spec = dicom_fixtures::mrSlice();
        spec.attributes << qMakePair(QStringLiteral("SpecificCharacterSet"), QStringLiteral("ISO_IR 100"));
        const QString path = dicom_fixtures::writeImage(_dir.path(), QStringLiteral("latin1.dcm"), spec);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        const QByteArray utf8 = QStringLiteral("Test^Patient").toUtf8();
        // indexOf returns -1 when the name is absent, so at > 0 shows the name was found.
        const qsizetype at = bytes.indexOf(utf8);
        QVERIFY(at > 0);
        // Four bytes replace four, so the element's length is unchanged and the file still parses.
        bytes.replace(at, 4, QByteArray("T\xe9st", 4));  // "Tést" in Latin-1
        file.seek(0);
        file.write(bytes);
        file.close();
        // Both the single-tag read and the dump must turn the Latin-1 byte into UTF-8.
        QCOMPARE(getDicomTag(path, QStringLiteral("PatientName")), QStringLiteral("Tést^Patient"));
        QCOMPARE(readKey(loadDicomFile(path), "PatientName"), QStringLiteral("Tést^Patient"));
    }

    void nestedItemsAreIndentedAfterTheFilesOwnLines()
    {
        // A presentation-state-like reference: the nested ReferencedSOPInstanceUID
        // must not be what a reader of SOPInstanceUID finds.
        const QString text = loadDicomFile(pydicomFile(QStringLiteral("rtplan.dcm")));
        // Nested items are indented by four spaces, so the line-anchored readKey finds the file's
        // own SOPInstanceUID and not a referenced one.
        QCOMPARE(readKey(text, "SOPInstanceUID"), QStringLiteral("1.2.777.777.77.7.7777.7777.20030903150023"));
        // A sequence becomes one summary line, with "item" or "items" depending on the count.
        QVERIFY(text.contains(QRegularExpression("^BeamSequence: <sequence of \\d+ items?>$",
                                                 QRegularExpression::MultilineOption)));
        QVERIFY(text.contains(QRegularExpression("^    BeamName: ", QRegularExpression::MultilineOption)));
        // BeamName appears only indented, never at the line start.
        QVERIFY(!text.contains(QRegularExpression("^BeamName:", QRegularExpression::MultilineOption)));
    }

    void longBinaryValuesAreSummarised()
    {
        const QString text = loadDicomFile(pydicomFile(QStringLiteral("JPEG2000.dcm")));
        // Encapsulated pixel data is summarised without a byte count.
        QVERIFY(text.contains(QRegularExpression("^PixelData: <encapsulated pixel data>$",
                                                 QRegularExpression::MultilineOption)));
        const QString jpegText = loadDicomFile(pydicomFile(QStringLiteral("waveform_ecg.dcm")));
        // Binary data inside a sequence keeps the four-space indent and shows its byte count.
        QVERIFY(jpegText.contains(QRegularExpression("^    WaveformData: <binary data, \\d+ bytes>$",
                                                     QRegularExpression::MultilineOption)));
    }

    void getDicomTagReadsDatasetAndMeta_data()
    {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QString>("value");
        QTest::newRow("dataset") << "SOPInstanceUID" << "1.2.3.4.5";
        QTest::newRow("person name") << "PatientName" << "Müller^Jürgen";
        QTest::newRow("meta information") << "MediaStorageSOPInstanceUID" << "1.2.3.4.5";
        QTest::newRow("transfer syntax") << "TransferSyntaxUID" << "1.2.840.10008.1.2.1";
        QTest::newRow("number") << "Rows" << "32";
        QTest::newRow("several values") << "PixelSpacing" << "0.5\\0.25";
        // A keyword that is known but absent from the file gives an empty string, not an error,
        // both in the dataset and in the meta group.
        QTest::newRow("absent") << "StudyDescription" << "";
        QTest::newRow("absent from meta") << "SourceApplicationEntityTitle" << "";
    }

    void getDicomTagReadsDatasetAndMeta()
    {
        QFETCH(QString, keyword);
        QFETCH(QString, value);
        QCOMPARE(getDicomTag(_image, keyword), value);
    }

    void fileWithoutMetaInformation()
    {
        // Old files carry no meta information; the detected syntax stands in.
        const QString path = pydicomFile(QStringLiteral("ExplVR_BigEndNoMeta.dcm"));
        QCOMPARE(getDicomTag(path, QStringLiteral("TransferSyntaxUID")), QStringLiteral("1.2.840.10008.1.2.2"));
        QCOMPARE(readKey(loadDicomFile(path), "TransferSyntaxUID"), QStringLiteral("1.2.840.10008.1.2.2"));
    }

    void errors()
    {
        // The error code tells a bad keyword, a damaged file, a non-DICOM file and a missing file
        // apart.
        QCOMPARE(errorCode([&] { getDicomTag(_image, QStringLiteral("NoSuchKeyword")); }), QStringLiteral("bad-args"));
        QCOMPARE(errorCode([&] { getDicomTag(pydicomFile("rtplan_truncated.dcm"), QStringLiteral("PatientID")); }),
                 QStringLiteral("unreadable"));
        QCOMPARE(errorCode([&] { loadDicomFile(pydicomFile("MR_truncated.dcm")); }), QStringLiteral("unreadable"));
        QCOMPARE(errorCode([&] { loadDicomFile(pydicomFile("README.txt")); }), QStringLiteral("not-dicom"));
        QCOMPARE(errorCode([&] { loadDicomFile(_dir.filePath("absent.dcm")); }), QStringLiteral("not-found"));
    }

    void throughTheChannel()
    {
        // The bridge can be used only after the plugin is registered.
        registerPlugin();
        DcmtkBridge &bridge = DcmtkBridge::instance();
        // Through the bridge, errors come back as strings starting with "Error: " rather than as
        // exceptions; an absent tag is still an empty string.
        QCOMPARE(syncWait(bridge.getDicomTag(_image, QStringLiteral("StudyInstanceUID"))), QStringLiteral("1.2.3.4"));
        QCOMPARE(syncWait(bridge.getDicomTag(_image, QStringLiteral("StudyDescription"))), QString());
        QVERIFY(syncWait(bridge.getDicomTag(pydicomFile("MR_truncated.dcm"), QStringLiteral("PatientID")))
                    .startsWith(QStringLiteral("Error: ")));
        QCOMPARE(readKey(syncWait(bridge.loadDicomFile(_image)), "Modality"), QStringLiteral("OT"));
        QVERIFY(syncWait(bridge.loadDicomFile(pydicomFile("README.txt"))).startsWith(QStringLiteral("Error: Not a DICOM file")));
    }
};

QTEST_GUILESS_MAIN(TestDicomFiles)
#include "tst_dicom_files.moc"
