#pragma once

// The plug-in's MPR replies, read once where they arrive. A reply is a
// value, the plug-in's refusal (its "error" text), or a map that cannot be
// read, with the key at fault named; the view works from the structs alone.

#include "pages/dicom_viewer/mpr/mpr_geometry.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace MprReplies {

// A built volume: its id, voxels and spacing, and the window it proposes.
struct VolumeReply {
    qint64 volumeId = 0;
    MprGeometry::Volume geometry;
    double windowCenter = 0;
    double windowWidth = 0;
};

struct VolumeRead {
    std::optional<VolumeReply> volume;
    std::optional<QString> refused;  // the plug-in's own error
    QString error;                   // why the reply cannot be read
    // Whenever the reply names a volume: one that cannot be read is still freed.
    std::optional<qint64> volumeId;
};

// Whole ids and sizes (sizes above 0); spacings and windows whole or not.
VolumeRead readVolume(const QVariantMap &reply);

// One slice's picture as the plug-in sends it: RGBA or grey bytes.
struct SliceReply {
    QByteArray data;
    qint64 width = 0;
    qint64 height = 0;
};

struct SliceRead {
    std::optional<SliceReply> slice;
    bool empty = false;              // no slice for the index: an empty map
    std::optional<QString> refused;  // the plug-in's own error
    QString error;                   // why the reply cannot be read
};

SliceRead readSlice(const QVariantMap &reply);

}  // namespace MprReplies
