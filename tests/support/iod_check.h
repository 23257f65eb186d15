#pragma once

// DICOM's IOD validator of the field (dciodvfy, from Debian's dicom3tools)
// run on a file the plug-in wrote.

#include <QString>
#include <QStringList>

#include <optional>

namespace iod_check {

// The "Error" lines dciodvfy reports for the file; nullopt when dciodvfy is
// not installed.
std::optional<QStringList> iodErrors(const QString &path);

}  // namespace iod_check
