#pragma once

// `convertImageToDicom`: wraps a JPEG picture in a secondary-capture object
// in JPEG Baseline, keeping the picture's own bit stream where it is baseline
// already and re-encoding it (progressive, extended) otherwise.

#include "plugins/dcmtk_bridge/method_channel.h"

#include <QString>
#include <QVariantMap>

#include <memory>

class DcmDataset;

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

// A JPEG picture as the pixel module of a secondary capture in JPEG
// Baseline: the picture's own bit stream where it is baseline, else decoded
// and encoded again. Throws PluginError ("not-found", "bad-image", ...).
std::unique_ptr<DcmDataset> baselinePicture(const QString &imagePath);

// The UIDs of the written object (sopInstanceUID, studyInstanceUID,
// seriesInstanceUID). Throws PluginError with a message; nothing is written then.
QVariantMap convertImageToDicom(const SecondaryCaptureRequest &request);

// Registers convertImageToDicom.
void registerSecondaryCaptureOperations(PluginHost &host);

}  // namespace dcmtk_plugin
