/*
 * Builds two kinds of small DICOM files with DCMTK: a 2 x 2 8-bit monochrome secondary capture
 * image, and a grayscale softcopy presentation state that points at images by series and SOP
 * Instance UID. Both writers fill a dataset through the same Latin-1 put helper and the shared
 * patient and study block, then save the result as explicit VR little endian. For a state to refer
 * to an image, its referencedSeriesUid and referencedSopUids must carry that image's seriesUid and
 * sopUid.
 */
#include "support/services_dicom_builder.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

namespace services_dicom {
namespace {
// Characters outside Latin-1 are lost in the conversion, and putAndInsertString by default
// replaces any element already at the tag, which is what lets later calls override earlier ones.
void put(DcmItem *item, const DcmTagKey &tag, const QString &value)
{
    item->putAndInsertString(tag, value.toLatin1().constData());
}

// The patient name, study date and study ID are fixed; only the identifiers come from the caller.
void putPatientAndStudy(DcmItem *ds, const QString &patientId, const QString &studyUid)
{
    put(ds, DCM_PatientName, QStringLiteral("TEST^PATIENT"));
    put(ds, DCM_PatientID, patientId);
    put(ds, DCM_StudyInstanceUID, studyUid);
    put(ds, DCM_StudyDate, QStringLiteral("20240101"));
    put(ds, DCM_StudyID, QStringLiteral("1"));
}
}  // namespace

QString newUid()
{
    // DICOM UIDs are at most 64 characters, so 100 bytes leave room for the generated UID and its
    // terminator.
    char buffer[100];
    return QString::fromLatin1(dcmGenerateUniqueIdentifier(buffer, SITE_INSTANCE_UID_ROOT));
}

bool writeImage(const QString &path, const Image &image)
{
    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    put(ds, DCM_SOPClassUID, QString::fromLatin1(UID_SecondaryCaptureImageStorage));
    put(ds, DCM_SOPInstanceUID, image.sopUid);
    putPatientAndStudy(ds, image.patientId, image.studyUid);
    // This replaces the fixed name that putPatientAndStudy wrote, so the struct's patientName is
    // the one that ends up in the file.
    put(ds, DCM_PatientName, image.patientName);
    put(ds, DCM_SeriesInstanceUID, image.seriesUid);
    put(ds, DCM_Modality, image.modality);
    put(ds, DCM_SeriesNumber, QStringLiteral("1"));
    put(ds, DCM_InstanceNumber, image.instanceNumber);
    // An empty position or orientation leaves the element out entirely instead of writing an empty
    // value.
    if (!image.imagePosition.isEmpty()) put(ds, DCM_ImagePositionPatient, image.imagePosition);
    if (!image.imageOrientation.isEmpty()) put(ds, DCM_ImageOrientationPatient, image.imageOrientation);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    put(ds, DCM_PhotometricInterpretation, QStringLiteral("MONOCHROME2"));
    ds->putAndInsertUint16(DCM_Rows, 2);
    ds->putAndInsertUint16(DCM_Columns, 2);
    ds->putAndInsertUint16(DCM_BitsAllocated, 8);
    ds->putAndInsertUint16(DCM_BitsStored, 8);
    ds->putAndInsertUint16(DCM_HighBit, 7);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    // The four pixels fill the 2 x 2 frame row by row, from black through two greys to white, in
    // the 8 bits stored that the tags above declare.
    const Uint8 pixels[4] = {0, 64, 128, 255};
    ds->putAndInsertUint8Array(DCM_PixelData, pixels, 4);
    return file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good();
}

bool writePresentationState(const QString &path, const PresentationState &state)
{
    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    put(ds, DCM_SOPClassUID, QString::fromLatin1(UID_GrayscaleSoftcopyPresentationStateStorage));
    put(ds, DCM_SOPInstanceUID, state.sopUid);
    putPatientAndStudy(ds, state.patientId, state.studyUid);
    put(ds, DCM_SeriesInstanceUID, state.seriesUid);
    put(ds, DCM_Modality, QStringLiteral("PR"));
    put(ds, DCM_SeriesNumber, QStringLiteral("99"));
    put(ds, DCM_InstanceNumber, QStringLiteral("1"));
    put(ds, DCM_ContentLabel, state.contentLabel);
    put(ds, DCM_ContentDescription, QStringLiteral("test state"));
    put(ds, DCM_PresentationCreationDate, QStringLiteral("20240101"));
    put(ds, DCM_PresentationCreationTime, QStringLiteral("120000"));
    DcmItem *series = nullptr;
    // A position of -2 tells DCMTK to append a new item. The single series item created here holds
    // every image reference.
    if (ds->findOrCreateSequenceItem(DCM_ReferencedSeriesSequence, series, -2).bad()) return false;
    put(series, DCM_SeriesInstanceUID, state.referencedSeriesUid);
    // Each UID gets its own new item in the image sequence. Each item claims the secondary capture
    // class, which matches what writeImage stores.
    for (const QString &uid : state.referencedSopUids) {
        DcmItem *image = nullptr;
        if (series->findOrCreateSequenceItem(DCM_ReferencedImageSequence, image, -2).bad()) return false;
        put(image, DCM_ReferencedSOPClassUID, QString::fromLatin1(UID_SecondaryCaptureImageStorage));
        put(image, DCM_ReferencedSOPInstanceUID, uid);
    }
    return file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good();
}

}  // namespace services_dicom
