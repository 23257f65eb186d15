/*
 * Builds the test folder step by step and fills in each path of the LocalFilesSet as it is made.
 * Any step that fails returns the set early with ok still false, so callers must check ok before
 * they trust the later fields. The CT and MR are copied from pydicom's test files. Their SOP
 * Instance UIDs are read back through the DCMTK bridge. The presentation state and the annotation
 * are written by the real plug-in and store.
 */
#include "support/local_files_fixtures.h"

#include "models/annotation_data.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/annotation_storage_service.h"
#include "support/dicom_fixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace local_files_fixtures {

QString pydicomFile(const QString &name)
{
    // PYDICOM_TEST_FILES is a string macro given at build time, and the name is appended after a
    // slash.
    return QStringLiteral(PYDICOM_TEST_FILES) + QLatin1Char('/') + name;
}

LocalFilesSet build(const QString &folder)
{
    LocalFilesSet set;
    set.folder = folder;
    DcmtkBridge &bridge = DcmtkBridge::instance();
    const QString ctDir = folder + QStringLiteral("/1.3.6.1.4.1.5962.1.1.1");
    const QString mrDir = folder + QStringLiteral("/mr");
    if (!QDir().mkpath(ctDir) || !QDir().mkpath(mrDir)) return set;
    set.ct = ctDir + QStringLiteral("/CT_small.dcm");
    set.mr = mrDir + QStringLiteral("/MR_small.dcm");
    if (!QFile::copy(pydicomFile(QStringLiteral("CT_small.dcm")), set.ct) ||
        !QFile::copy(pydicomFile(QStringLiteral("MR_small.dcm")), set.mr))
        return set;
    set.multiFrame = dicom_fixtures::writeImage(folder, QStringLiteral("cine.dcm"), dicom_fixtures::multiFrame());
    if (set.multiFrame.isEmpty()) return set;
    // syncWait blocks until the bridge's task is done. The MR's UID becomes the key of the stored
    // annotation below.
    set.ctSop = syncWait(bridge.getDicomTag(set.ct, QStringLiteral("SOPInstanceUID")));
    set.mrSop = syncWait(bridge.getDicomTag(set.mr, QStringLiteral("SOPInstanceUID")));

    // A presentation state for the CT, filed beside it as the viewer does.
    const QJsonArray annotations{QJsonObject{{"tool", 1},
                                             {"color", "#fff44336"},
                                             {"strokeWidth", 2},
                                             {"fontSize", 16},
                                             {"points", QJsonArray{QJsonArray{5, 5}, QJsonArray{40, 20}}}}};
    set.gsps = ctDir + QStringLiteral("/_gsps_pr.dcm");
    // Success is judged by whether the output file exists. The returned map is read only for its
    // "error" entry, which goes into the warning.
    const QVariantMap made = syncWait(
        bridge.createGsps(set.ct, QString::fromUtf8(QJsonDocument(annotations).toJson()), set.gsps));
    if (!QFile::exists(set.gsps)) {
        qWarning("local files fixture: createGsps failed: %s", qPrintable(made.value("error").toString()));
        return set;
    }

    AnnotationData mark;
    mark.sopInstanceUid = set.mrSop;
    mark.tool = AnnotationTool::line;
    mark.colorValue = 0xFFFFC107;
    mark.strokeWidth = 2;
    mark.points = {QPointF(1, 1), QPointF(10, 10)};
    // Stored under the MR's SOP Instance UID, so the MR gets a saved annotation but no
    // presentation-state file.
    syncWait(AnnotationStorageService::instance().saveAnnotations(set.mrSop, {mark}));

    set.hiddenFile = folder + QStringLiteral("/.hidden/hidden.dcm");
    set.dotFile = mrDir + QStringLiteral("/.x");
    // The result of mkpath is not checked here. A missing folder makes the copy below fail, which
    // ends the build.
    QDir().mkpath(folder + QStringLiteral("/.hidden"));
    if (!QFile::copy(set.mr, set.hiddenFile) || !QFile::copy(set.mr, set.dotFile)) return set;
    // A symbolic link inside mr that points back to the top folder, so a walk that follows links
    // would never finish.
    if (!QFile::link(folder, mrDir + QStringLiteral("/loop"))) return set;
    set.ok = true;
    return set;
}

}  // namespace local_files_fixtures
