#pragma once

// The patient, study, series and instance attributes of every object the
// plug-in makes (a patient's record, a picture, a multi-frame series of
// pictures, a video), written by one function.

#include "plugins/dcmtk_bridge/method_channel.h"

#include <QString>
#include <QVariantMap>

class DcmDataset;
class DcmTagKey;

namespace dcmtk_plugin {

struct ObjectAttributes {
    QString patientId;
    QString patientName;
    QString patientBirthDate;
    QString patientSex;
    QString studyDescription;
    QString seriesDescription;
    QString imageComments;      // written when given
    QString modality;           // empty: "OT"
    QString studyInstanceUID;   // empty: a new one
    QString seriesInstanceUID;  // empty: a new one
    qint64 instanceNumber = 1;
};

struct CreatedUids {
    QString study, series, instance;
    // sopInstanceUID, studyInstanceUID and seriesInstanceUID.
    QVariantMap reply() const;
};

// The patient, the descriptions, comments, modality and UIDs as a caller
// sent them (each optional); the instance number stays 1.
ObjectAttributes attributesFromArgs(const ChannelArgs &args);

// The value as UTF-8, under the ISO_IR 192 the object declares.
void putText(DcmDataset *d, const DcmTagKey &key, const QString &value);

// Character set, SOP class and instance, the UIDs (new where not given), the
// patient, the descriptions, modality, series and instance numbers, and now
// as the study, series and content date and time. What an object's IOD asks
// beyond these is its builder's.
CreatedUids writeObjectAttributes(DcmDataset *d, const ObjectAttributes &a, const char *sopClass);

}  // namespace dcmtk_plugin
