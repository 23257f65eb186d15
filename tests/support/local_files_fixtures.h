#pragma once

// A "DICOM Downloads" folder as the local-files page meets it: pydicom's
// CT_small.dcm and MR_small.dcm, a multi-frame file, a presentation state
// made by the plug-in's createGsps for the CT, a stored annotation for the
// MR, files under ".hidden/" and named ".x", and a link loop. Needs the real
// plug-in registered and the annotation store in a test folder.

#include <QString>

namespace local_files_fixtures {

struct LocalFilesSet {
    QString folder;
    QString ct, mr, multiFrame, gsps;
    QString ctSop, mrSop;
    QString hiddenFile, dotFile;
    bool ok = false;
};

LocalFilesSet build(const QString &folder);

// pydicom's test file of that name.
QString pydicomFile(const QString &name);

}  // namespace local_files_fixtures
