#include "support/dicom_fixtures.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDir>
#include <QFile>

#include <vector>

namespace dicom_fixtures {

namespace {

QByteArray newUid()
{
    char uid[100];
    dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
    return QByteArray(uid);
}

QByteArray orNewUid(const QString &uid) { return uid.isEmpty() ? newUid() : uid.toLatin1(); }

QByteArray number(double value) { return QByteArray::number(value, 'g', 10); }

}  // namespace

ImageSpec ctSlice()
{
    ImageSpec s;
    s.sopClassUid = QStringLiteral("1.2.840.10008.5.1.4.1.1.2");
    s.modality = QStringLiteral("CT");
    s.rows = s.columns = 64;
    s.bitsAllocated = s.bitsStored = 16;
    s.pixelRepresentation = 1;
    s.rescaleSlope = 1.0;
    s.rescaleIntercept = -1024.0;
    s.windowCenter = 40.0;
    s.windowWidth = 400.0;
    s.pixel = [](int x, int, int, int) { return 10 * x - 200 + 1024; };
    return s;
}

ImageSpec mrSlice()
{
    ImageSpec s;
    s.sopClassUid = QStringLiteral("1.2.840.10008.5.1.4.1.1.4");
    s.modality = QStringLiteral("MR");
    s.rows = s.columns = 64;
    s.bitsAllocated = 16;
    s.bitsStored = 12;
    s.pixel = [](int x, int y, int, int) { return x * 64 + y; };
    return s;
}

ImageSpec multiFrame()
{
    ImageSpec s;
    s.rows = s.columns = 32;
    s.frames = 3;
    s.bitsAllocated = s.bitsStored = 8;
    s.pixel = [](int x, int, int frame, int) { return x + 50 * frame; };
    return s;
}

ImageSpec colourImage()
{
    ImageSpec s;
    s.photometric = QStringLiteral("RGB");
    s.rows = 16;
    s.columns = 24;
    s.samplesPerPixel = 3;
    s.bitsAllocated = s.bitsStored = 8;
    s.pixel = [](int x, int y, int, int sample) { return sample == 0 ? 10 * x : sample == 1 ? 10 * y : 200; };
    return s;
}

ImageSpec monochrome1()
{
    ImageSpec s;
    s.modality = QStringLiteral("CR");
    s.photometric = QStringLiteral("MONOCHROME1");
    s.rows = s.columns = 32;
    s.bitsAllocated = s.bitsStored = 8;
    s.pixel = [](int x, int, int, int) { return 8 * x; };
    return s;
}

QString writeImage(const QString &folder, const QString &fileName, const ImageSpec &spec)
{
    DcmFileFormat file;
    DcmDataset *d = file.getDataset();
    const QByteArray sopInstance = orNewUid(spec.sopInstanceUid);
    d->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    d->putAndInsertString(DCM_SOPClassUID, spec.sopClassUid.toLatin1().constData());
    d->putAndInsertString(DCM_SOPInstanceUID, sopInstance.constData());
    d->putAndInsertString(DCM_StudyInstanceUID, orNewUid(spec.studyInstanceUid).constData());
    d->putAndInsertString(DCM_SeriesInstanceUID, orNewUid(spec.seriesInstanceUid).constData());
    d->putAndInsertString(DCM_Modality, spec.modality.toLatin1().constData());
    d->putAndInsertString(DCM_PatientName, spec.patientName.toUtf8().constData());
    d->putAndInsertString(DCM_PatientID, spec.patientId.toUtf8().constData());
    d->putAndInsertString(DCM_StudyDate, "20240101");
    d->putAndInsertString(DCM_SeriesNumber, "1");
    d->putAndInsertString(DCM_InstanceNumber, "1");
    d->putAndInsertUint16(DCM_Rows, Uint16(spec.rows));
    d->putAndInsertUint16(DCM_Columns, Uint16(spec.columns));
    d->putAndInsertUint16(DCM_SamplesPerPixel, Uint16(spec.samplesPerPixel));
    d->putAndInsertString(DCM_PhotometricInterpretation, spec.photometric.toLatin1().constData());
    if (spec.samplesPerPixel > 1) d->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    d->putAndInsertUint16(DCM_BitsAllocated, Uint16(spec.bitsAllocated));
    d->putAndInsertUint16(DCM_BitsStored, Uint16(spec.bitsStored));
    d->putAndInsertUint16(DCM_HighBit, Uint16(spec.bitsStored - 1));
    d->putAndInsertUint16(DCM_PixelRepresentation, Uint16(spec.pixelRepresentation));
    if (spec.frames > 1) d->putAndInsertString(DCM_NumberOfFrames, QByteArray::number(spec.frames).constData());
    if (spec.rescaleSlope) d->putAndInsertString(DCM_RescaleSlope, number(*spec.rescaleSlope).constData());
    if (spec.rescaleIntercept)
        d->putAndInsertString(DCM_RescaleIntercept, number(*spec.rescaleIntercept).constData());
    if (spec.windowCenter) d->putAndInsertString(DCM_WindowCenter, number(*spec.windowCenter).constData());
    if (spec.windowWidth) d->putAndInsertString(DCM_WindowWidth, number(*spec.windowWidth).constData());
    for (const auto &a : spec.attributes) {
        DcmTag tag;
        if (DcmTag::findTagFromName(a.first.toLatin1().constData(), tag).bad()) return {};
        if (d->putAndInsertString(tag, a.second.toUtf8().constData()).bad()) return {};
    }

    if (spec.rawPixelData) {
        QByteArray raw = *spec.rawPixelData;
        if (raw.size() & 1) raw.append('\0');
        d->putAndInsertUint8Array(DCM_PixelData, reinterpret_cast<const Uint8 *>(raw.constData()),
                                  static_cast<unsigned long>(raw.size()));
    } else if (spec.writePixelData) {
        const size_t perSample = spec.bitsAllocated <= 8 ? 1 : 2;
        const size_t count = size_t(spec.rows) * spec.columns * spec.samplesPerPixel * spec.frames;
        if (perSample == 1) {
            std::vector<Uint8> pixels(count + (count & 1), 0);
            size_t i = 0;
            for (int f = 0; f < spec.frames; ++f)
                for (int y = 0; y < spec.rows; ++y)
                    for (int x = 0; x < spec.columns; ++x)
                        for (int s = 0; s < spec.samplesPerPixel; ++s) pixels[i++] = Uint8(spec.pixel(x, y, f, s));
            d->putAndInsertUint8Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
        } else {
            std::vector<Uint16> pixels(count, 0);
            size_t i = 0;
            for (int f = 0; f < spec.frames; ++f)
                for (int y = 0; y < spec.rows; ++y)
                    for (int x = 0; x < spec.columns; ++x)
                        for (int s = 0; s < spec.samplesPerPixel; ++s) pixels[i++] = Uint16(spec.pixel(x, y, f, s));
            d->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
        }
    }

    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(fileName);
    const OFCondition cond = file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit);
    return cond.good() ? path : QString();
}

}  // namespace dicom_fixtures
