/*
 * Widget-free rules of the upload page, with no state of their own. runValuesFor turns the typed
 * form and the route's ids into what a run sends. retryValues and firstNumber send a repeated run
 * into the study and series the earlier run made. The rest choose the road, build the report texts
 * and keep list positions in step.
 */
#include "pages/upload/upload_logic.h"

#include <algorithm>

namespace UploadLogic {

bool isVideoFile(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A path with no dot is compared whole, so a bare "mp4" counts as a video, while "clip." gives
    // an empty extension and does not.
    const QString ext = (dot < 0 ? path : path.mid(dot + 1)).toLower();
    static const QStringList videos{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("avi"),
                                    QStringLiteral("mpg"), QStringLiteral("mpeg"), QStringLiteral("m4v")};
    return videos.contains(ext);
}

QStringList fileExtensions()
{
    return {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("bmp"),
            QStringLiteral("heic"), QStringLiteral("tiff"), QStringLiteral("mp4"), QStringLiteral("mov"),
            QStringLiteral("avi"), QStringLiteral("mpg"), QStringLiteral("mpeg")};
}

RunValues runValuesFor(const Form &form)
{
    RunValues v;
    v.patientId = form.patientId.trimmed();
    v.patientName = form.patientName;
    v.birthDate = form.birthDate;
    v.studyDescription = form.studyDescription.trimmed();
    if (v.studyDescription.isEmpty()) v.studyDescription = QStringLiteral("Mobile Upload");
    v.imageName = form.imageName.trimmed();
    v.seriesDescription = form.seriesDescription.trimmed();
    // Falls back to the already trimmed image name, which may itself be empty.
    if (v.seriesDescription.isEmpty()) v.seriesDescription = v.imageName;

    // The route's patient counts as this one when the route gave no id or an empty one, or when
    // its trimmed id equals the trimmed typed one; route " P1 " and typed "P1" match.
    const bool routePatient = !form.routePatientId || form.routePatientId->isEmpty() ||
                              form.routePatientId->trimmed() == v.patientId;
    // A selected non-empty study wins over the route's study.
    if (form.selectedStudyUid && !form.selectedStudyUid->isEmpty())
        v.targetStudyUid = *form.selectedStudyUid;
    else if (routePatient && form.routeStudyUid && !form.newStudyChosen)
        v.targetStudyUid = *form.routeStudyUid;
    // The route's series belongs to the route's study: another study gets a new series.
    const bool routeStudy = routePatient && !form.newStudyChosen &&
                            v.targetStudyUid == form.routeStudyUid.value_or(QString());
    if (routeStudy && form.routeSeriesUid) v.targetSeriesUid = *form.routeSeriesUid;
    return v;
}

RunValues retryValues(const RunValues &values, const std::optional<RetryTarget> &retry)
{
    // The retry target applies only when every sent field, the targets included, equals what the
    // failed run sent; any edit starts a fresh run.
    if (!retry || !(retry->values == values)) return values;
    RunValues v = values;
    v.targetStudyUid = retry->studyUid;
    v.targetSeriesUid = retry->seriesUid;
    return v;
}

int firstNumber(const RunValues &values, const std::optional<RetryTarget> &retry)
{
    // Example: a retry after a run that numbered 5 instances starts at 6; otherwise numbering
    // starts at 1.
    return retry && retry->values == values ? retry->numbersUsed + 1 : 1;
}

bool multiframeOffered(const QStringList &files)
{
    // A single video anywhere in the list withholds the multiframe choice.
    return files.size() >= 2 && std::none_of(files.begin(), files.end(), isVideoFile);
}

Road roadFor(bool asMultiframe, const QStringList &files)
{
    return asMultiframe && multiframeOffered(files) ? Road::Multiframe : Road::PerFile;
}

QString summaryTitle(int succeeded, int failed)
{
    return QStringLiteral("%1 uploaded, %2 failed").arg(succeeded).arg(failed);
}

QString keptForRetryText(int kept)
{
    return QStringLiteral("%1 file(s) that failed stay in the list; Upload sends them again.").arg(kept);
}

QString photosLeftOutText(int leftOut)
{
    return QStringLiteral("%1 photo(s) left out: at most %2 are added at a time").arg(leftOut).arg(maxPhotos);
}

QStringList withoutStored(const QStringList &files, const QStringList &stored)
{
    QStringList out = files;
    // removeOne takes out only the first match for each stored entry, so a path listed twice and
    // stored once stays in the list once.
    for (const QString &path : stored) out.removeOne(path);
    return out;
}

QString allUploadedMessage(int succeeded, int marksKept)
{
    QString text = QStringLiteral("All %1 file(s) uploaded successfully!").arg(succeeded);
    if (marksKept >= 1) text += QStringLiteral(" %1 annotation(s) kept with the images.").arg(marksKept);
    return text;
}

QString uploadButtonText(int files)
{
    if (files == 0) return QStringLiteral("Upload to PACS");
    return QStringLiteral("Upload %1 file(s) to PACS").arg(files);
}

QString uploadingText(int index, int files)
{
    return QStringLiteral("Uploading %1/%2...").arg(index).arg(files);
}

double progressOf(int index, int files)
{
    if (files <= 0) return 0.0;
    // Example: index 3 of 4 gives 0.75; an index past files is clamped to 1, and zero or negative
    // files give 0.
    return std::clamp(double(index) / double(files), 0.0, 1.0);
}

QStringList newPaths(const QStringList &current, const QStringList &incoming)
{
    QStringList out;
    for (const QString &path : incoming)
        if (!current.contains(path) && !out.contains(path)) out << path;
    return out;
}

int positionAfterRemoval(int position, int removed)
{
    // Example: at position 2, removing entry 1 or 2 gives 1, so the next step reaches the entry
    // that slid into place; removing entry 3 leaves position 2.
    return removed <= position ? position - 1 : position;
}

QString dicomDate(const QDate &date)
{
    return date.toString(QStringLiteral("yyyyMMdd"));
}

QString patientTitle(const PatientRow &row)
{
    return row.rawName.isEmpty() ? QStringLiteral("Unknown") : row.rawName;
}

QString patientSubtitle(const PatientRow &row)
{
    return QStringLiteral("ID: ") + row.id;
}

QString studyTitle(const StudyRow &row)
{
    return row.title;
}

QString studySubtitle(const StudyRow &row)
{
    // A study without a date shows its UID instead.
    return row.date.isEmpty() ? row.uid : row.date;
}

}  // namespace UploadLogic
