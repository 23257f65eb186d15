/*
 * Turns a caller's channel arguments into ObjectAttributes and writes them into a data set that a
 * builder is filling, adding generated UIDs and the current date and time. attributesFromArgs
 * reads the arguments. writeObjectAttributes puts the shared patient, study, series and instance
 * values into the DcmDataset and returns the UIDs it used. CreatedUids::reply packs those UIDs for
 * the channel answer.
 */
#include "plugins/dcmtk_bridge/native/object_attributes.h"

#include "plugins/dcmtk_bridge/native/dicom_files.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <QDateTime>

namespace dcmtk_plugin {

QVariantMap CreatedUids::reply() const
{
    // Each key maps to one field: sopInstanceUID to instance, studyInstanceUID to study,
    // seriesInstanceUID to series.
    return QVariantMap{{QStringLiteral("sopInstanceUID"), instance},
                       {QStringLiteral("studyInstanceUID"), study},
                       {QStringLiteral("seriesInstanceUID"), series}};
}

ObjectAttributes attributesFromArgs(const ChannelArgs &args)
{
    // patientSex is never read from the arguments, and instanceNumber keeps its default of 1. A
    // missing key leaves its field empty, while a key holding anything other than text throws
    // bad-args.
    ObjectAttributes a;
    a.patientId = optionalTextArg(args, QStringLiteral("patientId"));
    a.patientName = optionalTextArg(args, QStringLiteral("patientName"));
    a.patientBirthDate = optionalTextArg(args, QStringLiteral("patientBirthDate"));
    a.studyDescription = optionalTextArg(args, QStringLiteral("studyDescription"));
    a.seriesDescription = optionalTextArg(args, QStringLiteral("seriesDescription"));
    a.imageComments = optionalTextArg(args, QStringLiteral("imageComments"));
    a.modality = optionalTextArg(args, QStringLiteral("modality"));
    a.studyInstanceUID = optionalTextArg(args, QStringLiteral("studyInstanceUID"));
    a.seriesInstanceUID = optionalTextArg(args, QStringLiteral("seriesInstanceUID"));
    return a;
}

void putText(DcmDataset *d, const DcmTagKey &key, const QString &value)
{
    // An empty value still inserts the element with an empty value, which is how the type 2
    // attributes below are written present but empty.
    d->putAndInsertString(key, value.toUtf8().constData());
}

CreatedUids writeObjectAttributes(DcmDataset *d, const ObjectAttributes &a, const char *sopClass)
{
    // A given study or series UID is reused, so the object joins that study or series, but the SOP
    // instance UID is always new. The brace order follows the struct: study, series, instance.
    const CreatedUids uids{a.studyInstanceUID.isEmpty() ? newUid() : a.studyInstanceUID,
                           a.seriesInstanceUID.isEmpty() ? newUid() : a.seriesInstanceUID, newUid()};
    // One clock reading feeds all six date and time attributes, so study, series and content
    // agree. At 14:05:09 every time value is "140509".
    const QDateTime now = QDateTime::currentDateTime();
    const QString date = now.toString(QStringLiteral("yyyyMMdd")), time = now.toString(QStringLiteral("HHmmss"));
    putText(d, DCM_SpecificCharacterSet, QStringLiteral("ISO_IR 192"));
    putText(d, DCM_SOPClassUID, QString::fromLatin1(sopClass));
    putText(d, DCM_SOPInstanceUID, uids.instance);
    putText(d, DCM_StudyInstanceUID, uids.study);
    putText(d, DCM_SeriesInstanceUID, uids.series);
    putText(d, DCM_PatientID, a.patientId);
    putText(d, DCM_PatientName, a.patientName);
    putText(d, DCM_PatientBirthDate, a.patientBirthDate);
    putText(d, DCM_PatientSex, a.patientSex);
    putText(d, DCM_StudyDescription, a.studyDescription);
    putText(d, DCM_SeriesDescription, a.seriesDescription);
    // Image Comments is left out, not written empty, when no comment was given.
    if (!a.imageComments.isEmpty()) putText(d, DCM_ImageComments, a.imageComments);
    putText(d, DCM_Modality, a.modality.isEmpty() ? QStringLiteral("OT") : a.modality);
    // Type 2C in the series while no Image Laterality is written: present, empty.
    putText(d, DCM_Laterality, QString());
    putText(d, DCM_SeriesNumber, QStringLiteral("1"));
    putText(d, DCM_InstanceNumber, QString::number(a.instanceNumber));
    for (const DcmTagKey &key : {DCM_StudyDate, DCM_SeriesDate, DCM_ContentDate}) putText(d, key, date);
    for (const DcmTagKey &key : {DCM_StudyTime, DCM_SeriesTime, DCM_ContentTime}) putText(d, key, time);
    return uids;
}

}  // namespace dcmtk_plugin
