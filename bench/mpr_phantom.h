/*
 * Builds a synthetic CT volume for the volume benchmarks. phantom() gives each voxel a value from
 * its column, row and slice index, and writeSeries() fills one 512x512 buffer per slice with it
 * and saves each slice through DCMTK as a CT file of its own, returning the paths in slice order.
 * Stored values are shifted up by 1024 and the rescale intercept of -1024 takes them back.
 */
#pragma once

// The 512x512 CT phantom of the volume benchmarks: an elliptic trunk of soft
// tissue with a spine, ribs and vessels in air, written slice by slice at
// 1.25 mm with a pixel spacing of 0.78 mm.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDir>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <vector>

namespace bench_phantom {

inline constexpr int Size = 512;

// A body: an elliptic trunk of soft tissue with a spine, ribs and vessels in air.
inline std::int16_t phantom(int x, int y, int z)
{
    // The trunk is an ellipse centred at (256, 256) with radii 200 across and 150 down; any pixel
    // outside it is air at -1000 whatever the slice.
    const double cx = (x - 256) / 200.0, cy = (y - 256) / 150.0;
    if (cx * cx + cy * cy > 1.0) return -1000;
    const double sx = x - 256, sy = y - 350;
    // The tests run in order, so where shapes overlap the earlier one wins: the spine disc, radius
    // 30 at (256, 350), covers any rib or vessel there.
    if (sx * sx + sy * sy < 30 * 30) return 700;
    const double ring = std::sqrt(cx * cx + cy * cy);
    // Ribs lie between 0.85 and 0.9 of the ellipse, only on alternate blocks of 12 slices: z 0 to
    // 11 have them, 12 to 23 do not.
    if (ring > 0.85 && ring < 0.9 && (z / 12) % 2 == 0) return 600;
    // The vessel has radius 12, and its centre drifts along x by up to 10 pixels with sin(z / 40)
    // from slice to slice.
    const double vx = x - 230 - 10 * std::sin(z / 40.0), vy = y - 250;
    if (vx * vx + vy * vy < 12 * 12) return 300;
    if (cx * cx * 4 + cy * cy * 9 < 1.0 && (x + y) % 7 == 0) return -600;
    // The remaining tissue cycles through 40 to 59, so it is not flat.
    return std::int16_t(40 + (x * 7 + y * 13 + z * 3) % 20);
}

inline QStringList writeSeries(const QString &folder, int slices)
{
    QStringList files;
    // One buffer is reused for every slice and fully overwritten before each save.
    std::vector<Uint16> pixels(std::size_t(Size) * Size);
    for (int z = 0; z < slices; ++z) {
        for (int y = 0; y < Size; ++y)
            for (int x = 0; x < Size; ++x) pixels[std::size_t(y) * Size + x] = Uint16(Sint16(phantom(x, y, z) + 1024));
        DcmFileFormat file;
        DcmDataset &ds = *file.getDataset();
        char uid[100];
        ds.putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
        ds.putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
        ds.putAndInsertString(DCM_Modality, "CT");
        ds.putAndInsertString(DCM_FrameOfReferenceUID, "1.2.826.0.1.3680043.9.7133.9.1");
        // Slices are 1.25 mm apart along z: slice 8 sits at z = 10.
        ds.putAndInsertString(DCM_ImagePositionPatient, QByteArray("-200\\-200\\" + QByteArray::number(z * 1.25)).constData());
        ds.putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
        ds.putAndInsertString(DCM_PixelSpacing, "0.78\\0.78");
        ds.putAndInsertString(DCM_RescaleSlope, "1");
        ds.putAndInsertString(DCM_RescaleIntercept, "-1024");
        ds.putAndInsertString(DCM_WindowCenter, "40");
        ds.putAndInsertString(DCM_WindowWidth, "400");
        ds.putAndInsertUint16(DCM_SamplesPerPixel, 1);
        ds.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        ds.putAndInsertUint16(DCM_Rows, Size);
        ds.putAndInsertUint16(DCM_Columns, Size);
        ds.putAndInsertUint16(DCM_BitsAllocated, 16);
        ds.putAndInsertUint16(DCM_BitsStored, 16);
        ds.putAndInsertUint16(DCM_HighBit, 15);
        ds.putAndInsertUint16(DCM_PixelRepresentation, 1);
        ds.putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
        // Names are padded to four digits (0007.dcm), so sorting them by name keeps slice order.
        const QString path = QDir(folder).filePath(QStringLiteral("%1.dcm").arg(z, 4, 10, QLatin1Char('0')));
        file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit);
        files << path;
    }
    return files;
}

// Median of runs in milliseconds.

}  // namespace bench_phantom
