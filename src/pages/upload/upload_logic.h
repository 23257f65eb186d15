#pragma once

// The upload page without widgets: which files are videos, the values a run
// sends, which road it takes, how a run is reported, and the texts of the
// picker rows.

#include "models/pacs_rows.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

namespace UploadLogic {

// The text after the last "." (the whole path without one), lower-cased, is
// a video extension.
bool isVideoFile(const QString &path);

// The extensions "Files" offers.
QStringList fileExtensions();
// "Photos" keeps at most this many pictures of one choice.
constexpr int maxPhotos = 20;

// The form as typed and what the page selected or was given.
struct Form {
    QString patientId, patientName, birthDate, studyDescription, seriesDescription, imageName;
    std::optional<QString> selectedStudyUid;
    // "New Study" was chosen: the route's study no longer stands in.
    bool newStudyChosen = false;
    std::optional<QString> routePatientId, routeStudyUid, routeSeriesUid;
};

// What one run sends.
struct RunValues {
    QString patientId, patientName, birthDate, studyDescription, seriesDescription, imageName;
    QString targetStudyUid, targetSeriesUid;
    bool operator==(const RunValues &) const = default;
};

// Trims, "Mobile Upload" for an empty study description, the image name for
// an empty series description. The route's study and series stand in only
// while the Patient ID is the one the route gave, so one patient's pictures
// never go into another patient's study, and only until "New Study" is
// chosen; the route's series only while the target study is the route's, so
// no picture joins another study's series.
RunValues runValuesFor(const Form &form);

// Where a retry after a partial failure sends its files: into the study and
// series the first run made, numbered after the instances it numbered, as
// long as the form still asks for what the first run sent.
struct RetryTarget {
    RunValues values;
    QString studyUid, seriesUid;
    int numbersUsed = 0;
};
RunValues retryValues(const RunValues &values, const std::optional<RetryTarget> &retry);
int firstNumber(const RunValues &values, const std::optional<RetryTarget> &retry);

// The switch is offered for two or more files and no video.
bool multiframeOffered(const QStringList &files);
enum class Road { Multiframe, PerFile };
Road roadFor(bool asMultiframe, const QStringList &files);

QString summaryTitle(int succeeded, int failed);
// Below the summary's lines: the failed files stay in the list, the others leave it.
QString keptForRetryText(int kept);
// "Photos" took the first maxPhotos of a larger choice.
QString photosLeftOutText(int leftOut);
// The paths with one entry of each stored path taken out, in order.
QStringList withoutStored(const QStringList &files, const QStringList &stored);
QString allUploadedMessage(int succeeded, int marksKept);
QString uploadButtonText(int files);
QString uploadingText(int index, int files);
// uploadIndex / files, within 0..1.
double progressOf(int index, int files);

// The paths not yet in the list, in order, each once.
QStringList newPaths(const QStringList &current, const QStringList &incoming);
// The run's position after the entry at `removed` went: one back when it was
// at or before the position, so the entry that moved into it is not skipped.
int positionAfterRemoval(int position, int removed);

// "YYYYMMDD".
QString dicomDate(const QDate &date);

// Row texts of the two pickers: title and the line below it. The name is
// shown as the server gives it, carets included.
QString patientTitle(const PatientRow &row);
QString patientSubtitle(const PatientRow &row);
QString studyTitle(const StudyRow &row);
QString studySubtitle(const StudyRow &row);

}  // namespace UploadLogic
