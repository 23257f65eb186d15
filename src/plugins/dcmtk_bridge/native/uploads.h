#pragma once

// New objects stored on a PACS by C-STORE: a patient record, a picture, a
// multi-frame of pictures and a video. Each reply says `success`, and holds
// the stored object's UIDs only when it was stored.

#include "plugins/dcmtk_bridge/method_channel.h"
#include "plugins/dcmtk_bridge/native/association.h"

#include <QString>
#include <QVariantMap>

namespace dcmtk_plugin {
class PluginHost;

struct StoreResponse {
    Uint16 status = 0;
    bool stored = false;  // success or a warning
    QString warning;      // for a warning status
    QString error;        // when not stored
};

// Stores one DICOM file on its own association; throws PluginError when the
// association or the request fails before a response comes.
StoreResponse storeObject(const Peer &peer, const TlsConfig &tls, const QString &filePath);

QVariantMap createPatient(const ChannelArgs &args, const TlsConfig &tls);
QVariantMap uploadImage(const ChannelArgs &args, const TlsConfig &tls);
QVariantMap uploadMultiframe(const ChannelArgs &args, const TlsConfig &tls);
QVariantMap uploadVideo(const ChannelArgs &args, const TlsConfig &tls);

// Registers createPatient, uploadImage, uploadMultiframe and uploadVideo.
void registerUploadOperations(PluginHost &host);

}  // namespace dcmtk_plugin
