// Videos as DICOM objects: short clips made with ffmpeg are uploaded to a
// real Orthanc, come back by C-GET, and are written out again as MP4 with
// the same frame count; their first frame decodes as a picture.

#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/native/frame_renderer.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/retrieve.h"
#include "plugins/dcmtk_bridge/native/tls_config.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "support/iod_check.h"
#include "support/log_capture.h"
#include "support/net_fixtures.h"
#include "support/uploads_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace dcmtk_plugin;
using namespace net_fixtures;
using namespace uploads_fixtures;

namespace {

// Frame count of every clip made for the upload rows; the checks compare decoded and stored counts
// against it.
constexpr int clipFrames = 12;

// Connection entries plus patient and series fields for uploadVideo; unlike the picture uploads,
// no study or series UIDs are sent.
ChannelArgs videoArgs(quint16 port, const QString &videoPath, const QString &called = QStringLiteral("ORTHANC"))
{
    ChannelArgs args{{QStringLiteral("serverHost"), QStringLiteral("127.0.0.1")},
                     {QStringLiteral("serverPort"), qint64(port)},
                     {QStringLiteral("aeTitle"), QStringLiteral("VELMORA")},
                     {QStringLiteral("calledAeTitle"), called}};
    args.append(QStringLiteral("patientId"), QStringLiteral("UP-VID"));
    args.append(QStringLiteral("videoPath"), videoPath);
    args.append(QStringLiteral("patientName"), QString::fromUtf8("Vidéo^Clip"));
    args.append(QStringLiteral("patientBirthDate"), QStringLiteral("20010101"));
    args.append(QStringLiteral("studyDescription"), QStringLiteral("Gait"));
    args.append(QStringLiteral("seriesDescription"), QStringLiteral("Walking"));
    args.append(QStringLiteral("imageComments"), QString());
    args.append(QStringLiteral("modality"), QStringLiteral("SC"));
    return args;
}

// Sends one named method through the plugin host and reads the reply as a map.
QVariantMap call(const QString &method, const ChannelArgs &args)
{
    return PluginHost::instance().call(method, args).toMap();
}

// Reads the first n bytes of a file, or an empty array when it cannot be opened.
QByteArray headOf(const QString &path, int n)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(n) : QByteArray();
}

}  // namespace

// Stores clips through uploadVideo, fetches them back by C-GET and extracts them to MP4; later
// tests reuse one retrieved object.
class TestVideoObjects : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;
    OrthancPeer _orthanc;
    // Set by the first upload row to finish; firstFrameDecodesAsAPicture and
    // extractVideoThroughTheBridge need it, and QTest runs slots in declaration order, so they
    // must stay after the upload test.
    QString _storedVideo;  // one video as it came back by C-GET
    // Shared counter for retrieve folders and bad-video file names, so no two calls share a path.
    int _run = 0;

    QString file(const QString &name) const { return _dir.filePath(name); }

    // Fetches a series into its own folder and returns the one file received, or an empty string
    // when zero or several files arrived.
    QString retrieve(const QString &series)
    {
        const QString folder = file(QStringLiteral("get-%1").arg(++_run));
        QDir().mkpath(folder);
        const Peer peer{QStringLiteral("127.0.0.1"), _orthanc.dicomPort(), QStringLiteral("VELMORA"),
                        QStringLiteral("ORTHANC")};
        // A default TlsConfig is passed for this C-GET to the local Orthanc.
        const QStringList files = getSeries(peer, TlsConfig(), series, folder);
        return files.size() == 1 ? files.first() : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // Points TMPDIR at the test directory, so temporary files made through it during the calls
        // stay inside it.
        qputenv("TMPDIR", _dir.path().toLocal8Bit());
        QVERIFY2(_orthanc.start(), qPrintable(_orthanc.log()));
        registerPlugin();
    }

    // Each row: clip file name, ffmpeg options, the transfer syntax expected on the stored object,
    // the codec expected in the extracted MP4, and whether the clip has sound.
    void uploadedVideoComesBackPlayable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("transferSyntax");
        QTest::addColumn<QString>("storedCodec");
        QTest::addColumn<bool>("withSound");
        const QStringList h264{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-profile:v", "high"};
        // The transfer syntax UID these rows expect for every H.264 result.
        const QString avc = QStringLiteral("1.2.840.10008.1.2.4.102");
        QTest::newRow("H.264 in MP4, kept") << "clip.mp4" << h264 << avc << "h264" << false;
        QTest::newRow("H.264 in AVI, remuxed") << "clip.avi" << h264 << avc << "h264" << false;
        QTest::newRow("H.264 and AAC sound in MOV, remuxed") << "clip.mov" << h264 << avc << "h264" << true;
        // The MPEG-2 row sets 25 frames per second and expects its own transfer syntax and the
        // mpeg2video codec after extraction.
        QTest::newRow("MPEG-2 in MPEG, kept")
            << "clip.mpg" << QStringList{"-c:v", "mpeg2video", "-pix_fmt", "yuv420p", "-r", "25"} << "1.2.840.10008.1.2.4.100"
            << "mpeg2video" << false;
        // An MPEG-4 part 2 clip is expected back as H.264 under the same transfer syntax as the
        // H.264 rows.
        QTest::newRow("MPEG-4 part 2 in AVI, transcoded")
            << "mpeg4.avi" << QStringList{"-c:v", "mpeg4"} << avc << "h264" << false;
    }

    // Makes a clip, uploads it, checks the stored tags, retrieves it, validates it, extracts it to
    // MP4 and compares frames and codecs with the source.
    void uploadedVideoComesBackPlayable()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, options);
        QFETCH(QString, transferSyntax);
        QFETCH(QString, storedCodec);
        QFETCH(bool, withSound);
        const QString clip = file(name);
        QVERIFY(makeClip(clip, clipFrames, options, withSound));
        // Checks the source clip itself has the expected count before the round trip is measured
        // against it.
        QCOMPARE(videoFrameCount(clip), clipFrames);

        const QVariantMap reply = call(QStringLiteral("uploadVideo"), videoArgs(_orthanc.dicomPort(), clip));
        QVERIFY2(reply.value(QStringLiteral("success")) == QVariant(qint64(1)),
                 qPrintable(reply.value(QStringLiteral("error")).toString()));
        const QString sop = reply.value(QStringLiteral("sopInstanceUID")).toString();
        const QJsonObject tags = simplifiedTags(_orthanc, sop);
        QVERIFY2(!tags.isEmpty(), qPrintable(sop));
        QCOMPARE(tags.value(QStringLiteral("SOPClassUID")).toString(), QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.4.1"));
        QCOMPARE(tags.value(QStringLiteral("PatientName")).toString(), QString::fromUtf8("Vidéo^Clip"));
        QCOMPARE(tags.value(QStringLiteral("PatientID")).toString(), QStringLiteral("UP-VID"));
        QCOMPARE(tags.value(QStringLiteral("StudyDescription")).toString(), QStringLiteral("Gait"));
        QCOMPARE(tags.value(QStringLiteral("SeriesDescription")).toString(), QStringLiteral("Walking"));
        QCOMPARE(tags.value(QStringLiteral("SpecificCharacterSet")).toString(), QStringLiteral("ISO_IR 192"));
        QCOMPARE(tags.value(QStringLiteral("NumberOfFrames")).toString(), QString::number(clipFrames));
        // 64 columns: the width of the clips made for these rows.
        QCOMPARE(tags.value(QStringLiteral("Columns")).toString(), QStringLiteral("64"));
        // The caller sent SC; the Video Photographic IOD allows XC alone.
        QCOMPARE(tags.value(QStringLiteral("Modality")).toString(), QStringLiteral("XC"));

        // The series UID from the reply drives the C-GET; retrieve gives an empty path unless
        // exactly one file came back.
        const QString stored = retrieve(reply.value(QStringLiteral("seriesInstanceUID")).toString());
        QVERIFY(!stored.isEmpty());
        QCOMPARE(transferSyntaxOf(stored), transferSyntax);
        // The Anatomic Region Sequence (1C) stays out: the region of a clip is
        // not known, and a made-up code would be false.
        if (auto errors = iod_check::iodErrors(stored)) {
            // Drops only errors naming AnatomicRegionSequence; any other validator error still
            // fails the row.
            errors->removeIf([](const QString &e) { return e.contains(QLatin1String("<AnatomicRegionSequence>")); });
            QVERIFY2(errors->isEmpty(), qPrintable(errors->join('\n')));
        }

        const QString mp4 = file(QStringLiteral("out-%1.mp4").arg(name));
        // extractVideo gets only a source and a target path.
        ChannelArgs extract{{QStringLiteral("dicomPath"), stored}, {QStringLiteral("outputPath"), mp4}};
        const QVariantMap written = call(QStringLiteral("extractVideo"), extract);
        QCOMPARE(written.value(QStringLiteral("outputPath")).toString(), mp4);
        QCOMPARE(written.value(QStringLiteral("mimeType")).toString(), QStringLiteral("video/mp4"));
        QCOMPARE(written.value(QStringLiteral("fileSize")), QVariant(QFileInfo(mp4).size()));
        // Bytes 4 to 7 of an MP4 file hold the first box type, which must be "ftyp".
        QCOMPARE(headOf(mp4, 8).mid(4), QByteArray("ftyp"));
        QCOMPARE(videoFrameCount(mp4), clipFrames);
        QCOMPARE(videoCodecOf(mp4), storedCodec);
        // Rows without sound must produce no audio stream at all.
        QCOMPARE(audioCodecOf(mp4), withSound ? QStringLiteral("aac") : QString());
        if (name == QLatin1String("clip.mp4")) {
            // Kept means the very bytes: the stream was not re-encoded or remuxed.
            QFile source(clip), back(mp4);
            QVERIFY(source.open(QIODevice::ReadOnly) && back.open(QIODevice::ReadOnly));
            const QByteArray original = source.readAll();
            // The extracted file must begin with every byte of the source.
            QVERIFY(back.readAll().startsWith(original));
            // Beyond the source bytes, at most one trailing byte is allowed.
            QVERIFY(QFileInfo(mp4).size() - original.size() <= 1);
        }
        if (_storedVideo.isEmpty()) _storedVideo = stored;
    }

    // Decodes frame 0 of the stored video through extractImage and checks size, frame count and
    // opaque pixels with several colours, then expects an out-of-range frame to throw.
    void firstFrameDecodesAsAPicture()
    {
        QVERIFY(!_storedVideo.isEmpty());
        const QVariantMap frame = PluginHost::instance()
                                      .call(QStringLiteral("extractImage"),
                                            ChannelArgs{{QStringLiteral("filePath"), _storedVideo},
                                                        {QStringLiteral("frameIndex"), qint64(0)},
                                                        {QStringLiteral("windowCenter"), 0.0},
                                                        {QStringLiteral("windowWidth"), 0.0}})
                                      .toMap();
        QCOMPARE(frame.value(QStringLiteral("width")), QVariant(qint64(64)));
        QCOMPARE(frame.value(QStringLiteral("height")), QVariant(qint64(48)));
        QCOMPARE(frame.value(QStringLiteral("samplesPerPixel")), QVariant(qint64(4)));
        QCOMPARE(frame.value(QStringLiteral("totalFrames")), QVariant(qint64(clipFrames)));
        const QByteArray data = frame.value(QStringLiteral("data")).toByteArray();
        // 64 x 48 pixels at four bytes each: 12288 bytes.
        QCOMPARE(data.size(), 64 * 48 * 4);
        // The test picture has coloured bars: many colours, not one blank.
        QSet<quint32> colours;
        for (int i = 0; i < data.size(); i += 4) {
            // Packs red, green and blue into one 24-bit key, for example (255, 0, 0) becomes
            // 0xFF0000, so distinct colours can be counted.
            colours.insert(quint32(uchar(data[i])) << 16 | quint32(uchar(data[i + 1])) << 8 | uchar(data[i + 2]));
            // The fourth byte of every pixel must be 255, fully opaque.
            QCOMPARE(uchar(data[i + 3]), uchar(0xFF));
        }
        // More than eight distinct colours rules out a blank or single-colour frame.
        QVERIFY2(colours.size() > 8, qPrintable(QString::number(colours.size())));

        // Frames are counted from 0, so index 12 is one past the last of the 12 frames.
        QVERIFY_THROWS_EXCEPTION(PluginError, renderFrame(_storedVideo, clipFrames, 0.0, 0.0));
    }

    // Three ways uploadVideo must fail without storing anything.
    void badVideosStoreNothing_data()
    {
        // "clip" makes a real video, an empty string leaves no file, and any other text is written
        // as the file's contents.
        QTest::addColumn<QString>("content");  // empty: no file
        QTest::addColumn<QString>("called");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("not a video") << "just some text, not a video\n" << "ORTHANC" << "Not a video file";
        QTest::newRow("missing file") << "" << "ORTHANC" << "not found";
        // A real three-frame clip, so only the refused association can make the call fail.
        QTest::newRow("refused association") << "clip" << "WRONG_AET" << "Association";
    }

    // Unlike checkFailure, this error match is case sensitive, and only the SOP Instance UID's
    // absence is checked.
    void badVideosStoreNothing()
    {
        QFETCH(QString, content);
        QFETCH(QString, called);
        QFETCH(QString, errorPart);
        // The counter keeps each row's file name apart, for example bad-4.mp4.
        QString path = file(QStringLiteral("bad-%1.mp4").arg(++_run));
        if (content == QLatin1String("clip")) {
            QVERIFY(makeClip(path, 3, {"-c:v", "libx264", "-pix_fmt", "yuv420p"}));
        } else if (!content.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content.toUtf8());
        }
        // Orthanc's instance count must match after the call, showing nothing was stored.
        const qint64 before = _orthanc.instanceCount();
        const QVariantMap reply = call(QStringLiteral("uploadVideo"), videoArgs(_orthanc.dicomPort(), path, called));
        QCOMPARE(reply.value(QStringLiteral("success")), QVariant(false));
        const QString error = reply.value(QStringLiteral("error")).toString();
        QVERIFY2(error.contains(errorPart), qPrintable(error));
        QVERIFY(!reply.contains(QStringLiteral("sopInstanceUID")));
        QCOMPARE(_orthanc.instanceCount(), before);
    }

    // Through the bridge: the reply's three entries, or none after a log line.
    void extractVideoThroughTheBridge()
    {
        // Depends on the upload test having stored a video.
        QVERIFY(!_storedVideo.isEmpty());
        const QString mp4 = file(QStringLiteral("bridge.mp4"));
        // On success the bridge gives a map; no value means the extraction failed.
        const std::optional<QVariantMap> written = syncWait(DcmtkBridge::instance().extractVideo(_storedVideo, mp4));
        QVERIFY(written.has_value());
        QCOMPARE(written->value(QStringLiteral("outputPath")).toString(), mp4);
        QCOMPARE(written->value(QStringLiteral("fileSize")), QVariant(QFileInfo(mp4).size()));

        // Writes an object with only a patient ID set, so it holds no video for the bridge to
        // extract.
        Instance ct;
        ct.patientId = QStringLiteral("CT");
        const QString image = writeInstance(file(QStringLiteral("ct")), ct);
        const QString target = file(QStringLiteral("never.mp4"));
        // Created just before the refusing call, so the log holds its error line.
        LogCapture log;
        const std::optional<QVariantMap> refused = syncWait(DcmtkBridge::instance().extractVideo(image, target));
        QVERIFY(!refused.has_value());
        QVERIFY2(log.containsPrefix(QStringLiteral("Error extracting video: The file holds no encapsulated video")),
                 qPrintable(log.lines().join(QLatin1Char('\n'))));
        // A refused extraction must not leave a target file behind.
        QVERIFY(!QFileInfo::exists(target));
    }

    // Stops the Orthanc peer once every test has run.
    void cleanupTestCase() { _orthanc.stop(); }
};

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestVideoObjects)
#include "tst_video_objects.moc"
