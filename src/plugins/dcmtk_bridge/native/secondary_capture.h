#pragma once

// `convertImageToDicom`: wraps a JPEG picture in a secondary-capture object
// in JPEG Baseline, keeping the picture's own bit stream where it is baseline
// already and re-encoding it (progressive, extended, lossless) otherwise.

#include "plugins/dcmtk_bridge/method_channel.h"

#include <QString>
#include <QVariantMap>

namespace dcmtk_plugin {
class PluginHost;

struct SecondaryCaptureRequest {
    QString imagePath;
    QString outputPath;
    QString patientId;
    QString patientName;
    QString patientBirthDate;
    QString studyDescription;
    QString seriesDescription;
    QString imageComments;
    QString modality;
    QString studyInstanceUID;   // empty: a new one
    QString seriesInstanceUID;  // empty: a new one
    qint64 instanceNumber = 1;
};

// The UIDs of the written object (sopInstanceUID, studyInstanceUID,
// seriesInstanceUID). Throws PluginError with a message; nothing is written then.
QVariantMap convertImageToDicom(const SecondaryCaptureRequest &request);

// Registers convertImageToDicom.
void registerSecondaryCaptureOperations(PluginHost &host);

}  // namespace dcmtk_plugin
