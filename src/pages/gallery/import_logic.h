#pragma once

// The import of local files into the PACS without widgets: which files are
// videos, the values each object is filed under, the work files' names and
// the closing message.

#include "pages/gallery/local_files_logic.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>

namespace ImportLogic {

// A SOP class or transfer syntax that makes a file a video: the three video
// storage classes, the MPEG-2 and H.264 syntaxes (.100 to .106) and HEVC
// (.107, .108), which the viewer also plays as video.
bool isVideo(const QString &sopClassUid, const QString &transferSyntaxUid);

// What the browser shows selected when a file is handled. The name and the
// description are the values as the PACS gave them (empty when it gave
// none), not the forms the lists display.
struct BrowserSelection {
    int level = 0;
    std::optional<QString> patientId;
    std::optional<QString> patientName;
    std::optional<QString> studyUid;
    std::optional<QString> studyDescription;
};

// The seven attributes read from the file, in reading order. Values that are
// empty or the bridge's "Error: " text count as absent.
struct FileTags {
    QString patientId, patientName, patientBirthDate, studyDescription, seriesDescription, sopClassUid,
        transferSyntaxUid;
};
inline const char *const tagNames[] = {"PatientID",         "PatientName", "PatientBirthDate", "StudyDescription",
                                       "SeriesDescription", "SOPClassUID", "TransferSyntaxUID"};
// The values getDicomTag gave for tagNames, in that order.
FileTags fileTags(const QStringList &rawValues);

// The values one imported object is filed under.
struct ImportValues {
    QString patientId, patientName, birthDate, studyUid, studyDescription, seriesDescription;
    bool operator==(const ImportValues &) const = default;
};
ImportValues importValues(const BrowserSelection &selection, const FileTags &tags, qint64 nowMs);

// The picture of a decoded frame (the shared frame reading), kept grey when
// the frame was grey so that it is sent as a grey JPEG; throws
// PixelBufferError for a buffer of another size.
QImage framePicture(const QByteArray &data, qint64 width, qint64 height);
// The frame's picture written to the path as a JPEG at quality 95: empty
// when written, else the reason. Blocking; the page runs it off the UI
// thread.
QString writeFrameJpeg(const QByteArray &data, qint64 width, qint64 height, const QString &path);

// Work files in the temporary folder.
QString videoWorkName(qint64 ms);  // "import_" + ms + ".mp4"
QString frameWorkName(qint64 ms);  // "import_frame_" + ms + ".jpg"
QString imageWorkName(qint64 ms);  // "import_" + ms + ".jpg"
inline const QString videoFrameSuffix = QStringLiteral(" (Video Frame)");

using Outcome = LocalFilesLogic::Outcome;
Outcome importOutcome(int imported, int failed, const QString &serverName);

// The browser's refresh after an import, by its level then.
enum class Requery { Patients, Studies, Series };
Requery requeryFor(const BrowserSelection &selection);

}  // namespace ImportLogic
