/*
 * Writes synthetic DICOM files with DCMTK for the volume tests: single-slice series, an enhanced
 * multi-frame CT, a cine loop, an RGB capture and a presentation state without pixels. For the CT
 * writers, slicePixels samples the spec's phantom at each pixel's patient-space position and turns
 * that value into a stored value through the rescale slope and intercept, so one object comes out
 * the same whatever the plane or order. putCommon gives every file a new SOP instance UID and the
 * same study and patient, and putImage adds the 16-bit grey pixel description used by both CT
 * writers. Shuffles use fixed seeds, and each writer returns an empty result when saving fails.
 */
#include "support/volume_fixtures.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDir>

#include <algorithm>
#include <cmath>
#include <random>

namespace volume_fixtures {

namespace {

// Up to ten significant digits in 'g' form, so 0.5 stays "0.5" and 1.0 is written as "1".
QByteArray number(double v) { return QByteArray::number(v, 'g', 10); }

// Backslash-separated, the DICOM multi-value form: {1, 0, 0} gives 1\0\0.
QByteArray triple(const Vec3 &v) { return number(v[0]) + '\\' + number(v[1]) + '\\' + number(v[2]); }

QByteArray orientationText(const SeriesSpec &s)
{
    // Six values in one string, row direction first, then column direction.
    return triple(s.rowDirection) + '\\' + triple(s.columnDirection);
}

void putCommon(DcmDataset &ds, const char *sopClass, const QString &modality, const QByteArray &series)
{
    // dcmGenerateUniqueIdentifier writes into this buffer and returns it; 100 bytes is above the
    // 64-character UID limit.
    char uid[100];
    ds.putAndInsertString(DCM_SOPClassUID, sopClass);
    ds.putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    // Study, patient ID and patient name are fixed, so all files written here belong to one study
    // of one patient and differ only by instance and series.
    ds.putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.9.7133.2.1");
    ds.putAndInsertString(DCM_SeriesInstanceUID, series.constData());
    ds.putAndInsertString(DCM_Modality, modality.toLatin1().constData());
    ds.putAndInsertString(DCM_PatientID, "VOL-1");
    ds.putAndInsertString(DCM_PatientName, "Phantom^Volume");
}

std::vector<Uint16> slicePixels(const SeriesSpec &s, const Vec3 &origin)
{
    // Row-major, rows x columns values; the default 20 x 24 spec gives 480.
    std::vector<Uint16> pixels(std::size_t(s.columns) * s.rows);
    for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < s.columns; ++c) {
            Vec3 p;
            for (int a = 0; a < 3; ++a)
                p[a] = origin[a] + c * s.columnSpacing * s.rowDirection[a] + r * s.rowSpacing * s.columnDirection[a];
            // Inverts value = stored * slope + intercept: a phantom value of 0 with slope 1 and
            // intercept -1024 is stored as 1024.
            const double stored = std::round((s.phantom(p) - s.intercept) / s.slope);
            // Values out of range are clamped, not wrapped; signed values keep their
            // two's-complement bit pattern in the Uint16 buffer.
            if (s.unsignedPixels)
                pixels[std::size_t(r) * s.columns + c] = Uint16(std::clamp(stored, 0.0, 65535.0));
            else
                pixels[std::size_t(r) * s.columns + c] = Uint16(Sint16(std::clamp(stored, -32768.0, 32767.0)));
        }
    return pixels;
}

void putImage(DcmDataset &ds, const SeriesSpec &s)
{
    // One 16-bit grey sample per pixel, with all 16 bits stored; PixelRepresentation follows
    // unsignedPixels, which is the same flag slicePixels uses to clamp.
    ds.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds.putAndInsertUint16(DCM_Rows, Uint16(s.rows));
    ds.putAndInsertUint16(DCM_Columns, Uint16(s.columns));
    ds.putAndInsertUint16(DCM_BitsAllocated, 16);
    ds.putAndInsertUint16(DCM_BitsStored, 16);
    ds.putAndInsertUint16(DCM_HighBit, 15);
    ds.putAndInsertUint16(DCM_PixelRepresentation, s.unsignedPixels ? 0 : 1);
}

}  // namespace

std::vector<Vec3> slicePositions(const Vec3 &origin, const Vec3 &step, int count)
{
    // A count of zero or below gives an empty list.
    std::vector<Vec3> out;
    for (int i = 0; i < count; ++i)
        out.push_back({origin[0] + i * step[0], origin[1] + i * step[1], origin[2] + i * step[2]});
    return out;
}

QStringList writeSeries(const QString &folder, const SeriesSpec &spec)
{
    QDir().mkpath(folder);
    // order[n] is the index in positions of the slice written as the nth file; without shuffle it
    // is the identity.
    std::vector<int> order(spec.positions.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    if (spec.shuffle) {
        // A fixed seed keeps the scrambled order the same from run to run with the same standard
        // library.
        std::mt19937 random(7);
        std::shuffle(order.begin(), order.end(), random);
    }
    char seriesUid[100];
    // One new series UID for all slices of this call, so each call makes a separate series.
    const QByteArray series = dcmGenerateUniqueIdentifier(seriesUid, SITE_SERIES_UID_ROOT);
    QStringList paths;
    for (std::size_t n = 0; n < order.size(); ++n) {
        const int k = order[n];
        DcmFileFormat file;
        DcmDataset &ds = *file.getDataset();
        putCommon(ds, UID_CTImageStorage, spec.modality, series);
        ds.putAndInsertString(DCM_FrameOfReferenceUID, spec.frameOfReference.toLatin1().constData());
        // Positions missing: slices are ordered by instance number, which
        // then follows the intended order.
        ds.putAndInsertString(DCM_InstanceNumber,
                              QByteArray::number(spec.writePositions ? int(n) + 1 : k + 1).constData());
        // With positions written, the instance number is file order n + 1 and so, when shuffled,
        // scrambled against the geometry: with order {2, 0, 1}, file 0 holds slice 2 at instance
        // 1, and only the positions give the true order.
        if (spec.writePositions) {
            ds.putAndInsertString(DCM_ImagePositionPatient, triple(spec.positions[std::size_t(k)]).constData());
            ds.putAndInsertString(DCM_ImageOrientationPatient, orientationText(spec).constData());
        }
        // Row spacing first, then column spacing, the order PixelSpacing uses.
        ds.putAndInsertString(DCM_PixelSpacing, (number(spec.rowSpacing) + '\\' + number(spec.columnSpacing)).constData());
        // Left out at the default of 0.
        if (spec.spacingBetweenSlices > 0)
            ds.putAndInsertString(DCM_SpacingBetweenSlices, number(spec.spacingBetweenSlices).constData());
        ds.putAndInsertString(DCM_RescaleSlope, number(spec.slope).constData());
        ds.putAndInsertString(DCM_RescaleIntercept, number(spec.intercept).constData());
        // The same fixed window of 40/400 on every slice.
        ds.putAndInsertString(DCM_WindowCenter, "40");
        ds.putAndInsertString(DCM_WindowWidth, "400");
        putImage(ds, spec);
        // Pixels are sampled at slice k's own position, so a file's content follows k, not its
        // write index n.
        const auto pixels = slicePixels(spec, spec.positions[std::size_t(k)]);
        ds.putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
        // Names follow write order with four zero-padded digits (slice_0000.dcm, slice_0001.dcm,
        // ...), so sorting by name gives the shuffled order, not the geometric one.
        const QString path = QDir(folder).filePath(QStringLiteral("slice_%1.dcm").arg(n, 4, 10, QLatin1Char('0')));
        // A failed save returns an empty list, and the files saved before it stay in folder.
        if (file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).bad()) return {};
        paths << path;
    }
    return paths;
}

QString writeMultiFrame(const QString &path, const SeriesSpec &spec)
{
    DcmFileFormat file;
    DcmDataset &ds = *file.getDataset();
    // A fixed series UID, unlike writeSeries, so every multi-frame file written here shares one
    // series.
    putCommon(ds, UID_EnhancedCTImageStorage, spec.modality, "1.2.826.0.1.3680043.9.7133.3.1");
    ds.putAndInsertString(DCM_FrameOfReferenceUID, spec.frameOfReference.toLatin1().constData());
    ds.putAndInsertString(DCM_NumberOfFrames, QByteArray::number(int(spec.positions.size())).constData());
    putImage(ds, spec);
    DcmItem *shared = nullptr;
    // Index 0 finds or creates the single shared item; spacing, orientation, rescale and window
    // then go into its sub-sequences instead of the top level.
    ds.findOrCreateSequenceItem(DCM_SharedFunctionalGroupsSequence, shared, 0);
    DcmItem *group = nullptr;
    // group is reused: each findOrCreateSequenceItem call repoints it at item 0 of the named
    // sub-sequence before its values go in.
    shared->findOrCreateSequenceItem(DCM_PixelMeasuresSequence, group, 0);
    group->putAndInsertString(DCM_PixelSpacing, (number(spec.rowSpacing) + '\\' + number(spec.columnSpacing)).constData());
    shared->findOrCreateSequenceItem(DCM_PlaneOrientationSequence, group, 0);
    group->putAndInsertString(DCM_ImageOrientationPatient, orientationText(spec).constData());
    shared->findOrCreateSequenceItem(DCM_PixelValueTransformationSequence, group, 0);
    group->putAndInsertString(DCM_RescaleSlope, number(spec.slope).constData());
    group->putAndInsertString(DCM_RescaleIntercept, number(spec.intercept).constData());
    shared->findOrCreateSequenceItem(DCM_FrameVOILUTSequence, group, 0);
    group->putAndInsertString(DCM_WindowCenter, "40");
    group->putAndInsertString(DCM_WindowWidth, "400");
    std::vector<Uint16> all;
    std::vector<int> order(spec.positions.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    if (spec.shuffle) {
        // Seed 11 differs from the 7 used by writeSeries, so the frame order here is scrambled
        // independently of the series order.
        std::mt19937 random(11);
        std::shuffle(order.begin(), order.end(), random);
    }
    // Frame f holds slice order[f]; its plane position item and its pixels are added in the same
    // pass, so the pixel data stays aligned with the per-frame groups.
    for (std::size_t f = 0; f < order.size(); ++f) {
        const Vec3 &position = spec.positions[std::size_t(order[f])];
        DcmItem *frame = nullptr;
        // Items are created at index f in turn, so the per-frame sequence grows by one item per
        // frame.
        ds.findOrCreateSequenceItem(DCM_PerFrameFunctionalGroupsSequence, frame, long(f));
        frame->findOrCreateSequenceItem(DCM_PlanePositionSequence, group, 0);
        group->putAndInsertString(DCM_ImagePositionPatient, triple(position).constData());
        const auto pixels = slicePixels(spec, position);
        all.insert(all.end(), pixels.begin(), pixels.end());
    }
    // All frames in one array of frames x rows x columns values, so 5 frames of the default spec
    // give 2400.
    ds.putAndInsertUint16Array(DCM_PixelData, all.data(), static_cast<unsigned long>(all.size()));
    if (file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).bad()) return {};
    return path;
}

QString writeCine(const QString &path, int frames)
{
    DcmFileFormat file;
    DcmDataset &ds = *file.getDataset();
    putCommon(ds, UID_UltrasoundMultiframeImageStorage, QStringLiteral("US"), "1.2.826.0.1.3680043.9.7133.4.1");
    ds.putAndInsertString(DCM_NumberOfFrames, QByteArray::number(frames).constData());
    ds.putAndInsertString(DCM_FrameTime, "33.3");
    ds.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds.putAndInsertUint16(DCM_Rows, 8);
    ds.putAndInsertUint16(DCM_Columns, 8);
    ds.putAndInsertUint16(DCM_BitsAllocated, 8);
    ds.putAndInsertUint16(DCM_BitsStored, 8);
    ds.putAndInsertUint16(DCM_HighBit, 7);
    ds.putAndInsertUint16(DCM_PixelRepresentation, 0);
    std::vector<Uint8> pixels(std::size_t(64) * frames, 100);
    ds.putAndInsertUint8Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
    if (file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).bad()) return {};
    return path;
}

QString writeColour(const QString &path)
{
    DcmFileFormat file;
    DcmDataset &ds = *file.getDataset();
    putCommon(ds, UID_SecondaryCaptureImageStorage, QStringLiteral("OT"), "1.2.826.0.1.3680043.9.7133.5.1");
    ds.putAndInsertUint16(DCM_SamplesPerPixel, 3);
    ds.putAndInsertString(DCM_PhotometricInterpretation, "RGB");
    ds.putAndInsertUint16(DCM_PlanarConfiguration, 0);
    ds.putAndInsertUint16(DCM_Rows, 8);
    ds.putAndInsertUint16(DCM_Columns, 8);
    ds.putAndInsertUint16(DCM_BitsAllocated, 8);
    ds.putAndInsertUint16(DCM_BitsStored, 8);
    ds.putAndInsertUint16(DCM_HighBit, 7);
    ds.putAndInsertUint16(DCM_PixelRepresentation, 0);
    std::vector<Uint8> pixels(8 * 8 * 3, 200);
    ds.putAndInsertUint8Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
    if (file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).bad()) return {};
    return path;
}

QString writePresentationState(const QString &path)
{
    DcmFileFormat file;
    DcmDataset &ds = *file.getDataset();
    putCommon(ds, UID_GrayscaleSoftcopyPresentationStateStorage, QStringLiteral("PR"),
              "1.2.826.0.1.3680043.9.7133.6.1");
    ds.putAndInsertString(DCM_ContentLabel, "VELMORA_ANN");
    if (file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).bad()) return {};
    return path;
}

}  // namespace volume_fixtures
