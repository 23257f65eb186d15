#pragma once

// `convertImageToDicom`: wraps a JPEG picture in a secondary-capture object
// in JPEG Baseline, keeping the picture's own bit stream where it is baseline
// already and re-encoding it (progressive, extended) otherwise.

#include "plugins/dcmtk_bridge/method_channel.h"
#include "plugins/dcmtk_bridge/native/object_attributes.h"

#include <QString>
#include <QVariantMap>

#include <memory>

class DcmDataset;

namespace dcmtk_plugin {
class PluginHost;

struct SecondaryCaptureRequest : ObjectAttributes {
    QString imagePath;
    QString outputPath;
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
