// The upload page's rules without a screen: videos, the values of a run,
// the road it takes, the success test and the picture work.

#include "models/pacs_results.h"
#include "pages/upload/upload_images.h"
#include "pages/upload/upload_logic.h"
#include "services/image_orientation.h"
#include "support/annotation_jpeg_fixtures.h"

#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

using namespace UploadLogic;

// Checks the upload page's rules without any widget, using Qt Test's data-driven slots: each
// *_data slot builds a table of rows, and its partner slot fetches one row, calls one UploadLogic
// or UploadImages function and compares the answer. The logic tests build Form, RunValues and
// RetryTarget values in memory. The picture tests write small JPEG and PNG files from the
// annotation fixtures into a QTemporaryDir that goes away when its test ends. Slots share no
// state, and each builds all it reads.
class TestUploadLogic : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows expect the extension to be whatever follows the last dot of the whole path,
    // compared without case. A dot in a folder name or before a second extension does not count,
    // and a trailing dot leaves nothing after it. A bare "mp4" with no dot still counts as a
    // video.
    void isVideoFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("video");
        QTest::newRow("mp4") << "/a/clip.mp4" << true;
        QTest::newRow("upper-case M4V") << "a.M4V" << true;
        QTest::newRow("mpeg") << "x.mpeg" << true;
        QTest::newRow("picture") << "/a/photo.jpg" << false;
        QTest::newRow("no dot, ends like one") << "mp4" << true;
        QTest::newRow("no dot") << "/a/clip" << false;
        QTest::newRow("dot only in a folder") << "/a/videos.mp4/photo" << false;
        QTest::newRow("double extension") << "b.mp4.jpg" << false;
        QTest::newRow("trailing dot") << "c.mp4." << false;
    }
    void isVideoFile()
    {
        QFETCH(QString, path);
        QFETCH(bool, video);
        QCOMPARE(UploadLogic::isVideoFile(path), video);
    }

    // Each row gives the form's inputs and the four values runValuesFor should pick. An invalid
    // QVariant leaves the optional field unset, while QVariant("") sets it to an empty string.
    void runValues_data()
    {
        QTest::addColumn<QString>("patientId");
        QTest::addColumn<QString>("study");
        QTest::addColumn<QString>("series");
        QTest::addColumn<QString>("imageName");
        QTest::addColumn<QVariant>("selected");
        QTest::addColumn<QVariant>("routePatient");
        QTest::addColumn<QString>("wantStudyDesc");
        QTest::addColumn<QString>("wantSeriesDesc");
        QTest::addColumn<QString>("wantStudyUid");
        QTest::addColumn<QString>("wantSeriesUid");
        const QVariant none;
        // Traced: " P1 " trims to "P1", and the blank study falls back to "Mobile Upload". The
        // empty series takes the trimmed image name "Hand". With no route patient, the route's
        // study and series still apply.
        QTest::newRow("blanks give defaults") << " P1 " << "  " << "" << " Hand " << none << none << "Mobile Upload"
                                              << "Hand" << "1.2.route" << "1.2.series";
        // The route's series is the route study's: another study starts a series of its own.
        QTest::newRow("selected study wins, without the route's series")
            << "P1" << "Study" << "Series" << "" << QVariant("1.2.sel") << none << "Study" << "Series" << "1.2.sel"
            << "";
        // A selected study equal to the route's keeps the route's series as well.
        QTest::newRow("selected study is the route's") << "P1" << "S" << "R" << "" << QVariant("1.2.route")
                                                       << QVariant("P1") << "S" << "R" << "1.2.route" << "1.2.series";
        // The leading space in " P1" is trimmed before it is compared with the route patient "P1",
        // so the route's study and series still apply.
        QTest::newRow("same id as route") << " P1" << "S" << "R" << "" << none << QVariant("P1") << "S" << "R"
                                          << "1.2.route" << "1.2.series";
        // A patient other than the route's drops both route UIDs, so both targets are empty and
        // the run makes a new study.
        QTest::newRow("other id than route") << "P2" << "S" << "R" << "" << none << QVariant("P1") << "S" << "R" << ""
                                             << "";
        QTest::newRow("other id, selected study") << "P2" << "S" << "R" << "" << QVariant("1.2.sel")
                                                  << QVariant("P1") << "S" << "R" << "1.2.sel" << "";
        // An empty selected UID counts as no selection, so the route's study and series are used.
        QTest::newRow("empty selection falls back") << "P1" << "S" << "R" << "" << QVariant("") << none << "S" << "R"
                                                    << "1.2.route" << "1.2.series";
    }
    void runValues()
    {
        QFETCH(QString, patientId);
        QFETCH(QString, study);
        QFETCH(QString, series);
        QFETCH(QString, imageName);
        QFETCH(QVariant, selected);
        QFETCH(QVariant, routePatient);
        Form form;
        form.patientId = patientId;
        form.patientName = QStringLiteral(" Doe^Jane ");
        form.birthDate = QStringLiteral("19800101");
        form.studyDescription = study;
        form.seriesDescription = series;
        form.imageName = imageName;
        // Only valid variants are written, so the "none" rows leave the optionals unset.
        if (selected.isValid()) form.selectedStudyUid = selected.toString();
        if (routePatient.isValid()) form.routePatientId = routePatient.toString();
        form.routeStudyUid = QStringLiteral("1.2.route");
        form.routeSeriesUid = QStringLiteral("1.2.series");
        const RunValues v = runValuesFor(form);
        QCOMPARE(v.patientId, patientId.trimmed());
        QCOMPARE(v.patientName, QStringLiteral(" Doe^Jane "));  // as typed
        QCOMPARE(v.birthDate, QStringLiteral("19800101"));
        QCOMPARE(v.imageName, imageName.trimmed());
        QTEST(v.studyDescription, "wantStudyDesc");
        QTEST(v.seriesDescription, "wantSeriesDesc");
        QTEST(v.targetStudyUid, "wantStudyUid");
        QTEST(v.targetSeriesUid, "wantSeriesUid");
    }

    // "New Study" is a choice: the route's study and series no longer stand
    // in. A retry of the same form goes where the first run went, numbered
    // after it; another form starts afresh.
    void newStudyAndRetry()
    {
        Form form;
        form.patientId = QStringLiteral("P1");
        form.routePatientId = QStringLiteral("P1");
        form.routeStudyUid = QStringLiteral("1.2.route");
        form.routeSeriesUid = QStringLiteral("1.2.series");
        // With newStudyChosen set, even the route's own patient gets empty study and series
        // targets.
        form.newStudyChosen = true;
        const RunValues asked = runValuesFor(form);
        QCOMPARE(asked.targetStudyUid, QString());
        QCOMPARE(asked.targetSeriesUid, QString());

        // The retry target holds the first run's values, the study and series it ended in, and the
        // last instance number it used, 4.
        const std::optional<RetryTarget> retry = RetryTarget{asked, QStringLiteral("1.9"), QStringLiteral("1.9.1"), 4};
        QCOMPARE(retryValues(asked, retry).targetStudyUid, QStringLiteral("1.9"));
        QCOMPARE(retryValues(asked, retry).targetSeriesUid, QStringLiteral("1.9.1"));
        // The next number follows the last one: 4 + 1 = 5.
        QCOMPARE(firstNumber(asked, retry), 5);
        RunValues other = asked;
        other.patientId = QStringLiteral("P2");
        // Values that differ from the recorded run, here only in the patient, pass through
        // unchanged, and numbering starts again at 1.
        QCOMPARE(retryValues(other, retry), other);
        QCOMPARE(firstNumber(other, retry), 1);
        QCOMPARE(firstNumber(asked, std::nullopt), 1);

        const QString a = QStringLiteral("/a"), b = QStringLiteral("/b"), c = QStringLiteral("/c");
        // Each stored path takes away one occurrence of itself. From a, b, a, c the first a and
        // the c go, leaving b and the second a. A file picked twice and stored once is therefore
        // still sent once more.
        QCOMPARE(withoutStored({a, b, a, c}, {a, c}), (QStringList{b, a}));
    }

    // An explicit "success" decides on its own: only the integer 1 or true passes, so 2, 0, false
    // and the text "1" fail even next to a UID. Without the key, a non-empty sopInstanceUID counts
    // as stored. An empty or null UID, or an empty map, does not.
    void successTest_data()
    {
        QTest::addColumn<QVariantMap>("result");
        QTest::addColumn<bool>("stored");
        const QString sop = QStringLiteral("sopInstanceUID");
        QTest::newRow("1") << QVariantMap{{"success", qint64(1)}} << true;
        QTest::newRow("true") << QVariantMap{{"success", true}} << true;
        QTest::newRow("2") << QVariantMap{{"success", qint64(2)}} << false;
        QTest::newRow("false with UID") << QVariantMap{{"success", false}, {sop, "1.2"}} << false;
        QTest::newRow("0 with UID") << QVariantMap{{"success", qint64(0)}, {sop, "1.2"}} << false;
        QTest::newRow("text 1") << QVariantMap{{"success", "1"}} << false;
        QTest::newRow("absent, UID") << QVariantMap{{sop, "1.2.3"}} << true;
        QTest::newRow("absent, empty UID") << QVariantMap{{sop, ""}} << false;
        QTest::newRow("absent, null UID") << QVariantMap{{sop, QVariant()}} << false;
        QTest::newRow("empty map") << QVariantMap{} << false;
    }
    void successTest()
    {
        QFETCH(QVariantMap, result);
        QTEST(UploadResult::from(result).storedForRun(), "stored");
    }

    void errorAndTexts()
    {
        // With no "error" key, the text falls back to "Unknown error".
        QCOMPARE(UploadResult::from({}).errorText(), QStringLiteral("Unknown error"));
        QCOMPARE(UploadResult::from({{"error", "refused"}}).errorText(), QStringLiteral("refused"));
        QCOMPARE(summaryTitle(0, 3), QStringLiteral("0 uploaded, 3 failed"));
        QCOMPARE(allUploadedMessage(2, 0), QStringLiteral("All 2 file(s) uploaded successfully!"));
        QCOMPARE(allUploadedMessage(2, 3),
                 QStringLiteral("All 2 file(s) uploaded successfully! 3 annotation(s) kept with the images."));
        QCOMPARE(uploadButtonText(0), QStringLiteral("Upload to PACS"));
        QCOMPARE(uploadButtonText(3), QStringLiteral("Upload 3 file(s) to PACS"));
        QCOMPARE(uploadingText(1, 3), QStringLiteral("Uploading 1/3..."));
        // progressOf keeps the fraction between 0 and 1: 5 of 3 gives 1.0 and -1 gives 0.0. A
        // total of 0 gives 0.0 and never divides.
        QCOMPARE(progressOf(5, 3), 1.0);
        QCOMPARE(progressOf(-1, 3), 0.0);
        QCOMPARE(progressOf(1, 0), 0.0);
        // The year 1907 and the single-digit month and day show the date is padded to eight
        // digits, yyyyMMdd.
        QCOMPARE(dicomDate(QDate(1907, 3, 4)), QStringLiteral("19070304"));
    }

    void rowTexts()
    {
        const auto patient = [](const QVariantMap &row) { return PatientRow::from(row); };
        const auto study = [](const QVariantMap &row) { return StudyRow::from(row); };
        // A missing or empty patient name shows "Unknown". The subtitle keeps its "ID: " prefix
        // even with no ID.
        QCOMPARE(patientTitle(patient({})), QStringLiteral("Unknown"));
        QCOMPARE(patientTitle(patient({{"patientName", "Doe^Jane"}})), QStringLiteral("Doe^Jane"));
        QCOMPARE(patientTitle(patient({{"patientName", ""}})), QStringLiteral("Unknown"));
        QCOMPARE(patientSubtitle(patient({})), QStringLiteral("ID: "));
        QCOMPARE(patientSubtitle(patient({{"patientId", "P7"}})), QStringLiteral("ID: P7"));
        QCOMPARE(studyTitle(study({})), QStringLiteral("No description"));
        // The study subtitle prefers the date and falls back to the study UID when the date is
        // empty. With neither, it is empty.
        QCOMPARE(studySubtitle(study({{"studyDate", "20240101"}, {"studyInstanceUID", "1.2"}})), QStringLiteral("20240101"));
        QCOMPARE(studySubtitle(study({{"studyDate", ""}, {"studyInstanceUID", "1.2"}})), QStringLiteral("1.2"));
        QCOMPARE(studySubtitle(study({})), QString());
    }

    // Multi-frame is offered only for two or more files with no video among them. The multi-frame
    // road is taken only when it is offered and the switch is on, so the switch alone decides
    // nothing.
    void road_data()
    {
        QTest::addColumn<bool>("switchOn");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<bool>("multiframe");
        QTest::newRow("two pictures, on") << true << QStringList{"a.jpg", "b.png"} << true << true;
        QTest::newRow("two pictures, off") << false << QStringList{"a.jpg", "b.png"} << true << false;
        QTest::newRow("one picture, on") << true << QStringList{"a.jpg"} << false << false;
        QTest::newRow("with a video, on") << true << QStringList{"a.jpg", "b.png", "c.MOV"} << false << false;
    }
    void road()
    {
        QFETCH(bool, switchOn);
        QFETCH(QStringList, files);
        QTEST(multiframeOffered(files), "offered");
        QFETCH(bool, multiframe);
        QCOMPARE(roadFor(switchOn, files) == Road::Multiframe, multiframe);
    }

    void listRules()
    {
        // New paths skip those already listed and repeats within the choice: b and a are present
        // and the second c is a repeat, which leaves c and d.
        QCOMPARE(newPaths({"a", "b"}, {"b", "c", "c", "a", "d"}), (QStringList{"c", "d"}));
        // Removing the entry in flight or one before it moves the position back.
        QCOMPARE(positionAfterRemoval(2, 0), 1);
        QCOMPARE(positionAfterRemoval(2, 2), 1);
        QCOMPARE(positionAfterRemoval(2, 3), 2);
    }

    // For a JPEG that needs no turn, ensureJpeg returns the source path unchanged and no work
    // file. Anything else is decoded and written as upload_<n>.jpg in the given folder, where n is
    // the third argument, and flagged as a work file.
    void ensureJpeg_uprightKept_turnedAndPngCopied()
    {
        QTemporaryDir dir;
        using namespace annotation_fixtures;
        const QString upright = dir.filePath("up.jpg");
        writeFile(upright, jpeg(40, 20));
        const QString marked1 = dir.filePath("one.JPEG");
        writeFile(marked1, withSegments(jpeg(40, 20), {exifSegment(tiffWithOrientation(1, false))}));
        const QString turned = dir.filePath("six.jpg");
        writeFile(turned, withSegments(jpeg(40, 20), {exifSegment(tiffWithOrientation(6, true))}));
        const QString picture = dir.filePath("p.png");
        writeFile(picture, png(30, 10));
        const QString heic = dir.filePath("x.heic");
        writeFile(heic, "not a picture");

        // A plain JPEG and one marked with orientation 1 both come back as they are.
        for (const QString &same : {upright, marked1}) {
            const UploadImages::Prepared p = UploadImages::ensureJpeg(same, dir.path(), 5);
            QCOMPARE(p.path, same);
            QVERIFY(!p.workFile);
        }
        UploadImages::Prepared p = UploadImages::ensureJpeg(turned, dir.path(), 7);
        QCOMPARE(p.path, dir.filePath("upload_7.jpg"));
        QVERIFY(p.workFile);
        // Orientation 6 stands the 40 by 20 picture on its side, so the written copy is 20 by 40
        // and carries no turn of its own.
        QCOMPARE(QImage(p.path).size(), QSize(20, 40));  // stored upright
        QVERIFY(ImageOrientation::orientationOfFile(p.path).value_or(1) == 1);
        p = UploadImages::ensureJpeg(picture, dir.path(), 8);
        QCOMPARE(p.path, dir.filePath("upload_8.jpg"));
        QCOMPARE(QImageReader(p.path).format(), QByteArray("jpeg"));
        // An undecodable file gives an error naming its path and leaves no upload_9.jpg behind.
        p = UploadImages::ensureJpeg(heic, dir.path(), 9);
        QCOMPARE(p.error, QStringLiteral("Cannot decode image: ") + heic);
        QVERIFY(!QFile::exists(dir.filePath("upload_9.jpg")));
    }

    void writeFrame_stretchesAndMakesRgb()
    {
        QTemporaryDir dir;
        QImage grey(10, 30, QImage::Format_Grayscale8);
        grey.fill(128);
        const QString path = dir.filePath("grey.png");
        QVERIFY(grey.save(path));
        // The frame is named mf_<run>_<index>.jpg from the last and second arguments. It is scaled
        // to the given size whatever its own shape, here from 10 by 30 to 64 by 48.
        const UploadImages::Frame f = UploadImages::writeFrame(path, 2, QSize(64, 48), dir.path(), 11);
        QCOMPARE(f.path, dir.filePath("mf_11_2.jpg"));
        QCOMPARE(f.size, QSize(64, 48));
        const QImage back(f.path);
        QCOMPARE(back.size(), QSize(64, 48));
        QImageReader reader(f.path);
        // The grey source is written back in colour, not as an 8-bit greyscale JPEG.
        QVERIFY(reader.imageFormat() != QImage::Format_Grayscale8);

        const QString bad = dir.filePath("bad.png");
        annotation_fixtures::writeFile(bad, "garbage");
        // A frame that cannot be decoded is flagged undecodable, and its message counts from one,
        // so index 1 reads as image 2.
        const UploadImages::Frame b = UploadImages::writeFrame(bad, 1, std::nullopt, dir.path(), 12);
        QVERIFY(b.undecodable);
        QCOMPARE(b.error, QStringLiteral("Cannot decode image 2"));
    }

    void thumbnail_isReducedAndUpright()
    {
        QTemporaryDir dir;
        using namespace annotation_fixtures;
        const QString turned = dir.filePath("six.jpg");
        // The 800 by 400 picture stands 400 by 800 once orientation 6 is applied. Halved to 200
        // wide, it becomes 200 by 400, which shows the turn is part of the thumbnail.
        writeFile(turned, withSegments(jpeg(800, 400), {exifSegment(tiffWithOrientation(6, false))}));
        const QImage t = UploadImages::thumbnail(turned, 200);
        QCOMPARE(t.size(), QSize(200, 400));
        // A missing file gives a null image, not an error.
        QVERIFY(UploadImages::thumbnail(dir.filePath("missing.jpg"), 200).isNull());
    }
};

QTEST_MAIN(TestUploadLogic)
#include "tst_upload_logic.moc"
