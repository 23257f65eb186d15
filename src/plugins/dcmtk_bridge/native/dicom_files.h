#pragma once

// Reading DICOM files for the plug-in: the shared loader with its checks, and
// the two text operations, `loadDicomFile` (the description the viewer shows
// and its callers read keys from) and `getDicomTag` (one attribute).

#include "plugins/dcmtk_bridge/method_channel.h"

#include <QString>
#include <QVariant>

#include <memory>

class DcmElement;
class DcmFileFormat;
class DcmTagKey;

namespace dcmtk_plugin {
class PluginHost;

// Loads a DICOM file; values larger than a few kilobytes (pixel data) stay on
// disk until they are read. Throws PluginError: "not-found", "not-dicom"
// (a file that is not DICOM), "unreadable" (truncated or damaged).
std::unique_ptr<DcmFileFormat> loadDicom(const QString &filePath);

// A value as text: strings as stored (several values joined by "\"), numbers
// in decimal, long binary values as a summary.
QString elementText(DcmElement *element);

// Writes the file to outputPath through a temporary file in the same folder,
// so a failure leaves nothing behind and an earlier file stays whole until the
// new one is complete. Throws PluginError("bad-output") when the folder does
// not exist or the file cannot be written.
void saveDicom(DcmFileFormat &file, const QString &outputPath, int transferSyntax);

// A new UID, "2.25." and a UUID as one decimal number: unique without an
// organisation root, for studies, series and instances alike.
QString newUid();

QString loadDicomFile(const QString &filePath);
QString getDicomTag(const QString &filePath, const QString &tagName);
// getDicomTag's value of an attribute of a file already read.
QString attributeText(DcmFileFormat &file, const DcmTagKey &key);

// Registers loadDicomFile, getDicomTag and extractImage.
void registerFileOperations(PluginHost &host);

}  // namespace dcmtk_plugin
