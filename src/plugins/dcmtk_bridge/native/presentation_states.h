#pragma once

// Grayscale Softcopy Presentation States: `createGsps` builds one for an image
// from the viewer's annotations JSON, `parseGsps` reads one back into the
// JSON object the viewer reads (the program's own items exactly, and the
// graphic and text objects of other programs' presentation states).

#include "plugins/dcmtk_bridge/method_channel.h"

#include <QString>
#include <QVariant>

#include <optional>

class DcmFileFormat;

namespace dcmtk_plugin {
class PluginHost;

// The Content Label by which the program finds its own presentation states.
inline constexpr const char *ownContentLabel = "VELMORA_ANN";

// Writes the presentation state; throws PluginError with a message for bad
// annotations, a source that is not a readable DICOM image, or an output
// that cannot be written (nothing is left behind then).
void createGsps(const QString &sourceDicomPath, const QString &annotationsJson, const QString &outputPath);

// The JSON text, or nothing for a file that is not a presentation state
// (decided from the file's first attributes). Throws PluginError for a
// presentation state that cannot be read.
std::optional<QString> parseGsps(const QString &filePath);

// What parseGsps gives as "referencedSOPInstanceUID", from a file already
// read: nothing for a file that is not a presentation state.
std::optional<QString> referencedImageOf(DcmFileFormat &file);

// Registers createGsps and parseGsps.
void registerPresentationStateOperations(PluginHost &host);

}  // namespace dcmtk_plugin
