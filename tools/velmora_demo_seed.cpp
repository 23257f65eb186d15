// Fills the local demo PACS with sample studies made here: a CT phantom with
// real geometry (for MPR, MIP and volume rendering), a short colour cine loop,
// a few of pydicom's test images and a short video object. Everything goes
// out through the plug-in's own storeFiles and uploadVideo.
//
//   velmora-demo-seed --port N [--host H] [--aet A] [--called C]
//                     [--slices N] [--pydicom DIR] [--ffmpeg PATH]
//
// Exit status 0 when every object was stored.

#include "plugins/dcmtk_bridge/native/plugin_host.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <vector>

using dcmtk_plugin::PluginHost;

namespace {

// The generator writes the UID into the local buffer and returns it. The root used is DCMTK's site
// instance root, so each call gives a new UID.
QString newUid()
{
    char uid[100];
    return QString::fromLatin1(dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
}

// Writes the value as UTF-8, which matches the ISO_IR 192 character set that putStudy declares.
// The status returned by putAndInsertString is not checked.
void put(DcmItem *item, const DcmTagKey &tag, const QString &value)
{
    item->putAndInsertString(tag, value.toUtf8().constData());
}

// All fields are already in DICOM text form: names use caret separators, and birth dates are
// written as yyyyMMdd.
struct Patient {
    QString name, id, birthDate, sex;
};

// Study-level attributes every object of a study shares.
void putStudy(DcmItem *d, const Patient &p, const QString &studyUid, const QString &description,
              const QString &accession)
{
    // The study date is the day the seed runs, and the study time is always fixed at 09:00:00.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    put(d, DCM_SpecificCharacterSet, QStringLiteral("ISO_IR 192"));
    put(d, DCM_PatientName, p.name);
    put(d, DCM_PatientID, p.id);
    put(d, DCM_PatientBirthDate, p.birthDate);
    put(d, DCM_PatientSex, p.sex);
    put(d, DCM_StudyInstanceUID, studyUid);
    put(d, DCM_StudyDate, today);
    put(d, DCM_StudyTime, QStringLiteral("090000"));
    put(d, DCM_StudyID, QStringLiteral("1"));
    put(d, DCM_AccessionNumber, accession);
    // Inserted with an empty value, so the attribute is present but blank.
    put(d, DCM_ReferringPhysicianName, QString());
    put(d, DCM_StudyDescription, description);
    put(d, DCM_Manufacturer, QStringLiteral("Velmora demo"));
    put(d, DCM_InstitutionName, QStringLiteral("Velmora demo"));
}

// Tissue of the phantom at a point (mm, origin at the volume's centre, x to
// the patient's left, y to the back, z to the head), in Hounsfield units.
struct Phantom {
    static double sq(double v) { return v * v; }
    static bool inEllipsoid(double x, double y, double z, double cx, double cy, double cz, double rx,
                            double ry, double rz)
    {
        return sq((x - cx) / rx) + sq((y - cy) / ry) + sq((z - cz) / rz) <= 1.0;
    }

    // Half the length over which the body tapers. writeCtPhantom passes half the volume length
    // plus one voxel, so z/halfLength stays below 1 on every slice. The body therefore never
    // shrinks below three quarters of its middle size.
    double halfLength;

    // The first test that matches wins, so the order is the layering. Example: at the centre
    // (0,0,0) the point is inside the body, outside the spine (52 mm from its axis against a 13 mm
    // radius), and outside every organ ellipsoid. For the heart, 0.16 + 0.48 + 1.98 > 1. So the
    // point falls through to 40 HU.
    double hu(double x, double y, double z) const
    {
        // A body that narrows towards both ends.
        const double taper = 1.0 - 0.25 * sq(z / halfLength);
        const double bodyA = 105.0 * taper, bodyB = 78.0 * taper;
        const double body = sq(x / bodyA) + sq(y / bodyB);
        // Everything outside the tapered elliptical body is air.
        if (body > 1.0) return -1000.0;
        // Spine: vertebrae with discs between them.
        if (sq(x) + sq(y - 52.0) <= sq(13.0)) return std::fmod(z + 1000.0, 28.0) < 22.0 ? 750.0 : 90.0;
        // Ribs: thin bone hoops near the skin over the chest.
        if (z > -10.0 && z < 110.0 && body > 0.78 && body < 0.86 && y < 45.0 &&
            std::fmod(z + 1000.0, 22.0) < 6.0)
            return 650.0;
        // Everything past 0.9 of the body radius is fat. Ribs sit at 0.78 to 0.86, so the two
        // layers never overlap.
        if (body > 0.9) return -90.0;  // fat under the skin
        // A dense bead and a contrast-filled heart.
        if (inEllipsoid(x, y, z, 55.0, 20.0, -75.0, 7.0, 7.0, 7.0)) return 1800.0;
        // The heart is tested after the bead, so the bead stays dense even where the two would
        // overlap.
        if (inEllipsoid(x, y, z, 12.0, -18.0, 45.0, 30.0, 26.0, 32.0)) return 260.0;
        // Lungs, with a small nodule in the right one.
        if (inEllipsoid(x, y, z, -55.0, 0.0, 55.0, 8.0, 8.0, 8.0)) return 30.0;
        // Lungs are tested before liver and kidneys, so where their ellipsoids overlap, lung wins.
        if (inEllipsoid(x, y, z, -50.0, -2.0, 50.0, 34.0, 46.0, 72.0) ||
            inEllipsoid(x, y, z, 52.0, -2.0, 50.0, 32.0, 46.0, 72.0))
            return -840.0;
        // Liver and kidneys.
        if (inEllipsoid(x, y, z, -38.0, 0.0, -55.0, 52.0, 44.0, 40.0)) return 65.0;
        // The two kidneys sit near the back (y = 35) and low in the body (z around -80 mm).
        if (inEllipsoid(x, y, z, 48.0, 35.0, -80.0, 16.0, 14.0, 26.0) ||
            inEllipsoid(x, y, z, -48.0, 35.0, -85.0, 16.0, 14.0, 26.0))
            return 150.0;
        // Any point inside the body that no structure claims is soft tissue.
        return 40.0;
    }
};

// One axial slice a file; isotropic voxels so that every plane looks right.
QStringList writeCtPhantom(const QString &folder, int slices, int size, QString *seriesUidOut)
{
    const Patient patient{QStringLiteral("Demo^Phantom"), QStringLiteral("DEMO-PHANTOM"),
                          QStringLiteral("19700101"), QStringLiteral("O")};
    // One study, one series and one frame of reference are shared by every slice, so viewers can
    // stack the slices into a single volume.
    const QString study = newUid(), series = newUid(), frame = newUid();
    *seriesUidOut = series;
    // The same 0.9 mm is used in the plane and between slices, so the voxels are cubes.
    const double spacing = 0.9;
    // Centres the grid on the origin. With 256 pixels, 255 × 0.9 / 2 = 114.75, so columns run from
    // -114.75 mm to +114.75 mm.
    const double halfWidth = (size - 1) * spacing / 2.0;
    // With the default 300 slices this is 299 × 0.9 / 2 = 134.55 mm, and the phantom's taper
    // length becomes 135.45 mm.
    const double halfLength = (slices - 1) * spacing / 2.0;
    const Phantom phantom{halfLength + spacing};
    const QString spacingText = QString::number(spacing);

    // One buffer is reused for every slice, because each slice is written out before the next one
    // is filled.
    std::vector<Uint16> pixels(std::size_t(size) * std::size_t(size));
    // The fixed seed makes the grain the same on every run.
    std::uint32_t noise = 12345u;
    QStringList files;
    for (int k = 0; k < slices; ++k) {
        // Head first: the first slice is the top one.
        const double z = halfLength - k * spacing;
        for (int row = 0; row < size; ++row) {
            // Rows step towards the back (+y), to match the second direction in
            // ImageOrientationPatient.
            const double y = -halfWidth + row * spacing;
            for (int col = 0; col < size; ++col) {
                const double x = -halfWidth + col * spacing;
                // A linear congruential step. Unsigned overflow wraps modulo 2^32, which is what
                // the step relies on.
                noise = noise * 1664525u + 1013904223u;
                double hu = phantom.hu(x, y, z);
                // The top four bits give 0 to 15, so the grain ranges from -8 to +7 HU. Air is
                // left at exactly -1000.
                if (hu > -1000.0) hu += double(int(noise >> 28) - 8);  // a little grain inside the body
                // Stored value = HU + 1024, clamped to the 12 stored bits. Example: 40 HU becomes
                // 1064 and air becomes 24. The rescale intercept of -1024 turns these back into
                // HU.
                pixels[std::size_t(row) * std::size_t(size) + std::size_t(col)] =
                    Uint16(std::clamp(hu + 1024.0, 0.0, 4095.0));
            }
        }
        // A fresh file and dataset for each slice, so no attribute carries over from one slice to
        // the next.
        DcmFileFormat file;
        DcmDataset *d = file.getDataset();
        putStudy(d, patient, study, QStringLiteral("Demo phantom CT"), QStringLiteral("DEMO0001"));
        put(d, DCM_SOPClassUID, QString::fromLatin1(UID_CTImageStorage));
        put(d, DCM_SOPInstanceUID, newUid());
        put(d, DCM_ImageType, QStringLiteral("ORIGINAL\\PRIMARY\\AXIAL"));
        put(d, DCM_Modality, QStringLiteral("CT"));
        put(d, DCM_SeriesInstanceUID, series);
        put(d, DCM_SeriesNumber, QStringLiteral("1"));
        put(d, DCM_SeriesDescription, QStringLiteral("Phantom axial 0.9 mm"));
        put(d, DCM_BodyPartExamined, QStringLiteral("CHEST"));
        put(d, DCM_PatientPosition, QStringLiteral("HFS"));
        put(d, DCM_FrameOfReferenceUID, frame);
        put(d, DCM_PositionReferenceIndicator, QString());
        put(d, DCM_InstanceNumber, QString::number(k + 1));
        // The position of the first pixel's centre: the corner at -halfWidth in both x and y, at
        // this slice's z.
        put(d, DCM_ImagePositionPatient, QStringLiteral("%1\\%1\\%2").arg(-halfWidth).arg(z));
        // Rows run along +x and columns along +y, which gives plain axial slices.
        put(d, DCM_ImageOrientationPatient, QStringLiteral("1\\0\\0\\0\\1\\0"));
        put(d, DCM_SliceLocation, QString::number(z));
        put(d, DCM_SliceThickness, spacingText);
        put(d, DCM_KVP, QStringLiteral("120"));
        put(d, DCM_PixelSpacing, spacingText + QLatin1Char('\\') + spacingText);
        d->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        put(d, DCM_PhotometricInterpretation, QStringLiteral("MONOCHROME2"));
        d->putAndInsertUint16(DCM_Rows, Uint16(size));
        d->putAndInsertUint16(DCM_Columns, Uint16(size));
        d->putAndInsertUint16(DCM_BitsAllocated, 16);
        // Twelve stored bits hold the 0 to 4095 range produced by the clamp above.
        d->putAndInsertUint16(DCM_BitsStored, 12);
        d->putAndInsertUint16(DCM_HighBit, 11);
        d->putAndInsertUint16(DCM_PixelRepresentation, 0);
        put(d, DCM_RescaleIntercept, QStringLiteral("-1024"));
        put(d, DCM_RescaleSlope, QStringLiteral("1"));
        put(d, DCM_RescaleType, QStringLiteral("HU"));
        put(d, DCM_WindowCenter, QStringLiteral("40"));
        put(d, DCM_WindowWidth, QStringLiteral("400"));
        d->putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));
        // Zero-padded to four digits (ct_0001.dcm, and so on), so the file names sort in slice
        // order.
        const QString path = QStringLiteral("%1/ct_%2.dcm").arg(folder).arg(k + 1, 4, 10, QLatin1Char('0'));
        // Stops at the first save that fails and returns an empty list. main detects this because
        // the count no longer equals slices.
        if (file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).bad()) return {};
        files << path;
    }
    return files;
}

// A beating, colour-cycling ring: 8-bit RGB frames with a frame time, so cine plays it.
QString writeColourLoop(const QString &folder)
{
    const Patient patient{QStringLiteral("Demo^Cine"), QStringLiteral("DEMO-CINE"), QStringLiteral("19850615"),
                          QStringLiteral("O")};
    // 192 × 192 × 3 bytes × 30 frames = 3,317,760 bytes of pixel data.
    const int size = 192, frames = 30;
    // Frames are stored one after another, with R, G and B interleaved per pixel. This matches
    // PlanarConfiguration 0.
    std::vector<Uint8> rgb(std::size_t(size) * size * 3 * frames);
    std::size_t i = 0;
    for (int f = 0; f < frames; ++f) {
        // The phase makes one full turn over the 30 frames, so the last frame leads smoothly back
        // into the first.
        const double phase = 2.0 * M_PI * f / frames;
        // The ring's radius swings between 36 and 64 pixels.
        const double radius = 50.0 + 14.0 * std::sin(phase);
        for (int row = 0; row < size; ++row) {
            for (int col = 0; col < size; ++col) {
                const double dx = col - size / 2.0, dy = row - size / 2.0;
                const double r = std::hypot(dx, dy);
                const double angle = std::atan2(dy, dx) + phase;
                // The ring is a band 24 pixels wide around the current radius.
                const bool ring = std::abs(r - radius) < 12.0;
                // Off the ring there is a faint glow: 0.25 at the centre, about 0.08 in the
                // corners (r ≈ 136).
                const double glow = ring ? 1.0 : std::max(0.0, 0.25 - r / 800.0);
                // The three channels are shifted by 2.094 radians, about a third of a turn, so the
                // hue changes with angle and with phase.
                rgb[i++] = Uint8(255.0 * glow * (0.5 + 0.5 * std::cos(angle)));
                rgb[i++] = Uint8(255.0 * glow * (0.5 + 0.5 * std::cos(angle - 2.094)));
                rgb[i++] = Uint8(255.0 * glow * (0.5 + 0.5 * std::cos(angle + 2.094)));
            }
        }
    }
    DcmFileFormat file;
    DcmDataset *d = file.getDataset();
    putStudy(d, patient, newUid(), QStringLiteral("Demo colour loop"), QStringLiteral("DEMO0002"));
    put(d, DCM_SOPClassUID, QString::fromLatin1(UID_UltrasoundMultiframeImageStorage));
    put(d, DCM_SOPInstanceUID, newUid());
    put(d, DCM_ImageType, QStringLiteral("ORIGINAL\\PRIMARY"));
    put(d, DCM_Modality, QStringLiteral("US"));
    put(d, DCM_SeriesInstanceUID, newUid());
    put(d, DCM_SeriesNumber, QStringLiteral("1"));
    put(d, DCM_SeriesDescription, QStringLiteral("Colour loop"));
    put(d, DCM_InstanceNumber, QStringLiteral("1"));
    d->putAndInsertUint16(DCM_SamplesPerPixel, 3);
    put(d, DCM_PhotometricInterpretation, QStringLiteral("RGB"));
    d->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    put(d, DCM_NumberOfFrames, QString::number(frames));
    // Points readers to FrameTime for the frame spacing. 50 ms per frame equals the 20 frames per
    // second given for the cine rate.
    d->putAndInsertTagKey(DCM_FrameIncrementPointer, DCM_FrameTime);
    put(d, DCM_FrameTime, QStringLiteral("50"));
    put(d, DCM_CineRate, QStringLiteral("20"));
    put(d, DCM_RecommendedDisplayFrameRate, QStringLiteral("20"));
    d->putAndInsertUint16(DCM_Rows, Uint16(size));
    d->putAndInsertUint16(DCM_Columns, Uint16(size));
    d->putAndInsertUint16(DCM_BitsAllocated, 8);
    d->putAndInsertUint16(DCM_BitsStored, 8);
    d->putAndInsertUint16(DCM_HighBit, 7);
    d->putAndInsertUint16(DCM_PixelRepresentation, 0);
    d->putAndInsertUint8Array(DCM_PixelData, rgb.data(), unsigned(rgb.size()));
    const QString path = folder + QStringLiteral("/colour_loop.dcm");
    // An empty path tells main that the save failed.
    if (file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).bad()) return {};
    return path;
}

// Three seconds of a test pattern in H.264, which a DICOM video object carries as it is.
QString makeVideo(const QString &folder, const QString &ffmpeg, QString *error)
{
    // A fixed file name inside the temporary folder. The -y option lets ffmpeg overwrite it.
    const QString path = folder + QStringLiteral("/demo_video.mp4");
    QProcess p;
    // Uses ffmpeg's built-in test source: 320 × 240 at 25 frames per second for 3 s, encoded as
    // 8-bit 4:2:0 H.264.
    p.start(ffmpeg, {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc2=size=320x240:rate=25:duration=3"), QStringLiteral("-c:v"),
                     QStringLiteral("libx264"), QStringLiteral("-profile:v"), QStringLiteral("high"),
                     QStringLiteral("-level"), QStringLiteral("4.1"), QStringLiteral("-pix_fmt"),
                     QStringLiteral("yuv420p"), path});
    if (!p.waitForStarted(10000)) {
        *error = QStringLiteral("cannot start ") + ffmpeg;
        return {};
    }
    // Allows up to 60 s. A timeout, a crash or a non-zero exit is reported together with whatever
    // ffmpeg wrote to standard error.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("ffmpeg failed: ") + QString::fromLocal8Bit(p.readAllStandardError());
        return {};
    }
    return path;
}

// The connection arguments that both storeFiles and uploadVideo take. Each call copies this list
// and appends its own keys.
ChannelArgs peerArgs(const QString &host, qint64 port, const QString &aet, const QString &called)
{
    return ChannelArgs{{QStringLiteral("serverHost"), host},
                       {QStringLiteral("serverPort"), port},
                       {QStringLiteral("aeTitle"), aet},
                       {QStringLiteral("calledAeTitle"), called}};
}

// Writes to standard error, prefixed with the tool's name.
void say(const QString &line)
{
    std::fprintf(stderr, "velmora-demo-seed: %s\n", line.toLocal8Bit().constData());
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stores the demo studies in a PACS."));
    parser.addHelpOption();
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("PACS host."), QStringLiteral("host"),
                                        QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("PACS DICOM port."), QStringLiteral("port"),
                                        QStringLiteral("4242"));
    const QCommandLineOption aetOption(QStringLiteral("aet"), QStringLiteral("Calling AE title."), QStringLiteral("aet"),
                                       QStringLiteral("VELMORA_SCP"));
    const QCommandLineOption calledOption(QStringLiteral("called"), QStringLiteral("Called AE title."),
                                          QStringLiteral("aet"), QStringLiteral("ORTHANC"));
    const QCommandLineOption slicesOption(QStringLiteral("slices"), QStringLiteral("CT slices."), QStringLiteral("n"),
                                          QStringLiteral("300"));
    const QCommandLineOption pydicomOption(QStringLiteral("pydicom"), QStringLiteral("Folder of pydicom's test files."),
                                           QStringLiteral("dir"), QStringLiteral(PYDICOM_TEST_FILES));
    const QCommandLineOption ffmpegOption(QStringLiteral("ffmpeg"), QStringLiteral("The ffmpeg program."),
                                          QStringLiteral("path"), QStringLiteral("ffmpeg"));
    parser.addOptions({hostOption, portOption, aetOption, calledOption, slicesOption, pydicomOption, ffmpegOption});
    // Handles --help and rejects unknown options before any value is read.
    parser.process(app);

    bool ok = false;
    const qint64 port = parser.value(portOption).toLongLong(&ok);
    // Bad option values exit with 2, while failures while running exit with 1.
    if (!ok || port < 1 || port > 65535) {
        say(QStringLiteral("--port must be 1 to 65535"));
        return 2;
    }
    const int slices = parser.value(slicesOption).toInt(&ok);
    if (!ok || slices < 2 || slices > 2000) {
        say(QStringLiteral("--slices must be 2 to 2000"));
        return 2;
    }
    const ChannelArgs peer =
        peerArgs(parser.value(hostOption), port, parser.value(aetOption), parser.value(calledOption));

    // The plug-in is registered before any call goes through PluginHost below.
    dcmtk_plugin::registerPlugin();
    QElapsedTimer timer;
    timer.start();
    // The folder and every file written into it are removed when work goes out of scope at the end
    // of main, after storing has finished.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/velmora-demo-seed-XXXXXX"));
    if (!work.isValid()) {
        say(QStringLiteral("no temporary folder"));
        return 1;
    }

    QString ctSeries;
    // Each CT slice is 256 × 256 pixels.
    QStringList files = writeCtPhantom(work.path(), slices, 256, &ctSeries);
    // Fewer files than slices means a save failed partway through.
    if (files.size() != slices) {
        say(QStringLiteral("cannot write the CT phantom"));
        return 1;
    }
    const QString loop = writeColourLoop(work.path());
    if (loop.isEmpty()) {
        say(QStringLiteral("cannot write the colour loop"));
        return 1;
    }
    files << loop;
    // An MR, a colour image and a compressed one.
    const QDir pydicom(parser.value(pydicomOption));
    // Missing pydicom files are left out with a note and do not count as a failure, so the success
    // count compares against the shorter list.
    for (const char *name : {"MR_small.dcm", "SC_rgb_jpeg_dcmtk.dcm", "JPEG2000.dcm"}) {
        const QString path = pydicom.filePath(QLatin1String(name));
        if (QFile::exists(path))
            files << path;
        else
            say(QStringLiteral("not found, left out: ") + path);
    }
    // The timer covers both writing and storing. The final message reports the total.
    say(QStringLiteral("wrote %1 objects in %2 ms").arg(files.size()).arg(timer.elapsed()));

    try {
        ChannelArgs store = peer;
        QVariantList paths;
        for (const QString &f : files) paths << f;
        store.append(QStringLiteral("filePaths"), paths);
        // All objects go out in a single storeFiles call.
        const QVariantMap stored = PluginHost::instance().call(QStringLiteral("storeFiles"), store).toMap();
        // Success requires no failures and a success count equal to the number of files sent.
        if (stored.value(QStringLiteral("failCount")).toLongLong() != 0 ||
            stored.value(QStringLiteral("successCount")).toLongLong() != files.size()) {
            say(QStringLiteral("storing failed: ") + stored.value(QStringLiteral("errorMessage")).toString());
            return 1;
        }

        QString error;
        // The video is made only after the still objects have been stored.
        const QString video = makeVideo(work.path(), parser.value(ffmpegOption), &error);
        if (video.isEmpty()) {
            say(error);
            return 1;
        }
        ChannelArgs upload = peer;
        upload.append(QStringLiteral("patientId"), QStringLiteral("DEMO-VIDEO"));
        upload.append(QStringLiteral("videoPath"), video);
        upload.append(QStringLiteral("patientName"), QStringLiteral("Demo^Video"));
        upload.append(QStringLiteral("patientBirthDate"), QStringLiteral("19920310"));
        upload.append(QStringLiteral("studyDescription"), QStringLiteral("Demo video"));
        upload.append(QStringLiteral("seriesDescription"), QStringLiteral("Test pattern"));
        upload.append(QStringLiteral("imageComments"), QString());
        upload.append(QStringLiteral("modality"), QStringLiteral("XC"));
        const QVariantMap uploaded = PluginHost::instance().call(QStringLiteral("uploadVideo"), upload).toMap();
        // success is read as a number and must equal 1.
        if (uploaded.value(QStringLiteral("success")).toLongLong() != 1) {
            say(QStringLiteral("storing the video failed: ") + uploaded.value(QStringLiteral("error")).toString());
            return 1;
        }
    } catch (const dcmtk_plugin::PluginError &e) {
        say(QStringLiteral("%1: %2").arg(e.code(), e.message()));
        return 1;
    }
    say(QStringLiteral("stored %1 objects and a video in %2 ms (CT series %3)")
            .arg(files.size())
            .arg(timer.elapsed())
            .arg(ctSeries));
    return 0;
}
