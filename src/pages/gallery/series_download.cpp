/*
 * Fetches a PACS series into a local folder and builds the outcome that the series page shows.
 * downloadSeriesFiles tries C-GET, the Orthanc REST API and C-MOVE in turn and returns either the
 * first non-empty file list or one error line per way. Viewing a series also clears stale files
 * from its cache folder, copies in the presentation states that refer to it and orders the images
 * by slice. Viewing a presentation-state series first reads which series it refers to.
 * Source.wanted is checked after the awaits and throws OperationCancelled when false; settled
 * turns that into an empty Outcome and any other exception into a red message.
 */
#include "pages/gallery/series_download.h"

#include "models/pacs_results.h"
#include "pages/gallery/kit/gallery_lists.h"
#include "pages/gallery/series_order.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "services/cancel_token.h"
#include "services/orthanc_service.h"
#include "services/safe_path.h"
#include "services/standard_folders.h"
#include "shell/error_text.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <exception>
#include <vector>
#include <stdexcept>

namespace SeriesDownload {

namespace {
// Each line goes to qDebug unquoted, prefixed by syncTag.
void syncLog(const QString &line)
{
    qDebug().noquote() << QString::fromLatin1(syncTag) + line;
}

// The page went away: nothing more is done.
void stopUnlessWanted(const Source &source)
{
    // A source without a wanted function never cancels.
    if (source.wanted && !source.wanted()) throw OperationCancelled();
}

void makeFolder(const QString &folder)
{
    // Both checks must pass. The throw leaves downloadSeriesFiles before any way is tried.
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        throw std::runtime_error(("Exception: Cannot create the folder " + folder).toStdString());
}

// A presentation state whose parseGsps answer is not a JSON object.
class BadState : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What parseGsps says of a file: none for a file it does not read, else the
// decoded object; a text that is not a JSON object throws BadState.
QCoro::Task<std::optional<QJsonObject>> readGsps(DcmtkBridge &bridge, QString path)
{
    // parseGsps gives no text for a file it does not read, and that is not an error.
    const std::optional<QString> json = co_await bridge.parseGsps(path);
    if (!json) co_return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(json->toUtf8());
    if (!document.isObject()) throw BadState("the parseGsps answer is not a JSON object");
    co_return document.object();
}

// The same for a file of a series being fetched: a bad answer is logged and
// read as none, so one bad file does not hide the good ones after it; bad
// tells the two nones apart. Stops when the page went away.
QCoro::Task<std::optional<QJsonObject>> readGspsOrSkip(Source source, QString path, bool *bad = nullptr)
{
    std::optional<QJsonObject> state;
    std::optional<QString> failure;
    try {
        state = co_await readGsps(*source.bridge, path);
    } catch (const BadState &e) {
        failure = errorText(e);
    }
    // Checked after the read and before any logging, so a page that went away mid-read stops here,
    // whether or not the read failed.
    stopUnlessWanted(source);
    if (failure) syncLog(QStringLiteral("skipped ") + path + QStringLiteral(": ") + *failure);
    if (bad) *bad = failure.has_value();
    co_return state;
}

QString referencedSeries(const QJsonObject &object)
{
    // Empty when the key is missing or its value is not a string.
    return object.value(QStringLiteral("referencedSeriesInstanceUID")).toString();
}

QString folderOf(const QString &file)
{
    // Absolute and cleaned, so one folder gives one text however the file path was written.
    return QDir::cleanPath(QFileInfo(file).absolutePath());
}
}  // namespace

QString viewingCache()
{
    // Hidden cache under the application-support folder. Each viewed series gets a folder here,
    // and cleanStale and copyBeside refuse paths outside it.
    return StandardFolders::applicationSupport() + QStringLiteral("/DICOM Downloads/.viewing_cache");
}

QString seriesFolder(const QString &cache, const QString &seriesUid)
{
    // The UID passes through SafePath::uidComponent before it becomes a path component.
    return cache + QLatin1Char('/') + SafePath::uidComponent(seriesUid);
}

QString prFolder(const QString &folder, const QString &prSeriesUid)
{
    // A presentation-state series fetched for an image series lands in a _pr_ subfolder of that
    // series' folder.
    return folder + QStringLiteral("/_pr_") + SafePath::uidComponent(prSeriesUid);
}

QString saveFolder(const SeriesRow &series)
{
    const QString downloads = StandardFolders::documents() + QStringLiteral("/DICOM Downloads");
    // Example: a row with no description saves to DICOM Downloads/Series; one whose description
    // gives an empty folder name saves straight into DICOM Downloads.
    if (!series.hasDescription) return downloads + QStringLiteral("/Series");
    const QString name = SafePath::folderName(series.description);
    return name.isEmpty() ? downloads : downloads + QLatin1Char('/') + name;
}

QString normPath(const QString &path)
{
    // cleanStale compares paths by this text alone: absolute, cleaned and with backslashes, so two
    // spellings of one file match.
    QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    clean.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return clean;
}

namespace {
// The ways a series is fetched, in the order they are tried; each gives the
// files it brought.
QCoro::Task<QStringList> viaCGet(Source source, QString studyUid, QString seriesUid, QString folder)
{
    DcmtkBridge &bridge = *source.bridge;
    // Named and awaited right below inside this coroutine, so the lambda's by-reference captures
    // point into a frame that is still alive.
    auto sending = bridge.callUnderTls(
        source.server.tls(),
        [&] { return bridge.downloadInstancesViaCMove(source.server.peer(), folder, seriesUid, studyUid); },
        source.wanted);
    const std::optional<QList<QVariantMap>> fetched = co_await sending;
    // No answer counts as no files, and the caller then tries the next way.
    co_return fetched ? ReceivedFiles::ofGet(*fetched) : QStringList();
}

QCoro::Task<QStringList> viaRest(Source source, QString, QString seriesUid, QString folder)
{
    // Goes to the server's HTTP side; the study UID is not used here.
    OrthancService service(source.server);
    co_return co_await service.downloadSeries(seriesUid, folder);
}

QCoro::Task<QStringList> viaCMove(Source source, QString studyUid, QString seriesUid, QString folder)
{
    DcmtkBridge &bridge = *source.bridge;
    auto sending = bridge.callUnderTls(
        source.server.tls(), [&] { return bridge.moveInstances(source.server.peer(), folder, seriesUid, studyUid); },
        source.wanted);
    const std::optional<QVariantMap> moved = co_await sending;
    // The plug-in's error map has no instances: it counts as no files.
    co_return moved ? ReceivedFiles::ofMove(*moved) : QStringList();
}

// One row per way: its label for the error list, its fetch, and whether it needs Orthanc to be
// reachable.
struct Way {
    const char *name;
    QCoro::Task<QStringList> (*fetch)(Source, QString, QString, QString);
    bool overRest;
};
// The array order is the order of tries: C-GET, then REST, then C-MOVE.
constexpr Way ways[] = {{"C-GET", viaCGet, false}, {"REST API", viaRest, true}, {"C-MOVE", viaCMove, false}};
}  // namespace

QCoro::Task<Fetched> downloadSeriesFiles(Source source, QString studyUid, QString seriesUid, QString folder)
{
    makeFolder(folder);
    Fetched out;
    for (const Way &way : ways) {
        const QString name = QString::fromLatin1(way.name);
        // The REST way is skipped, not tried, when Orthanc is unknown or unreachable, and its
        // error line names the server's HTTP port.
        if (way.overRest && !(source.orthancAvailable && source.orthancAvailable())) {
            out.errors << name + QStringLiteral(": Orthanc not reachable on port ") +
                              QString::number(source.server.httpPort);
            continue;
        }
        try {
            auto fetching = way.fetch(source, studyUid, seriesUid, folder);
            const QStringList paths = co_await fetching;
            stopUnlessWanted(source);
            // The first way that brings any file wins, and the later ways are not tried.
            if (!paths.isEmpty()) {
                out.files = paths;
                co_return out;
            }
            out.errors << name + QStringLiteral(": returned no files");
        } catch (const OperationCancelled &) {
            throw;
        } catch (const std::exception &e) {
            out.errors << name + QStringLiteral(": ") + errorText(e);
        }
        // Checked again after a failed way, so a page that went away does not start the next way.
        stopUnlessWanted(source);
    }
    // Reached only when no way brought files. Example: C-GET gives nothing, Orthanc is down and
    // C-MOVE throws, so files stays empty and the errors hold three lines, C-GET, REST API and
    // C-MOVE, for the Download Failed dialog.
    co_return out;
}

int cleanStale(const QString &imageDir, const QStringList &downloaded, const QString &cache)
{
    // Refuses to delete outside the viewing cache; both callers catch and log the throw.
    if (!SafePath::isInside(imageDir, cache))
        throw std::runtime_error(("the image folder " + imageDir + " is not inside the viewing cache").toStdString());
    QSet<QString> keep;
    // The keep set goes through normPath so that a downloaded path and the listed path of the same
    // file match.
    for (const QString &path : downloaded) keep.insert(normPath(path));
    const QDir dir(imageDir);
    int cleaned = 0;
    // Hidden and system files are listed too, but subfolders such as the _pr_ folders are not.
    // Earlier _gsps_ copies count as stale and are removed.
    const auto entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString path = dir.path() + QLatin1Char('/') + entry.fileName();
        if (keep.contains(normPath(path))) continue;
        syncLog(QStringLiteral("cleaning stale: ") + path);
        QFile file(path);
        // The first file that cannot be removed stops the clean with an exception, and the files
        // after it stay.
        if (!file.remove()) throw std::runtime_error(("cannot delete " + path + ": " + file.errorString()).toStdString());
        ++cleaned;
    }
    return cleaned;
}

std::optional<QString> copyBeside(const QString &file, const QString &imageDir, const QString &cache, QString *error)
{
    // Each refusal returns none and, when error is given, writes the reason there.
    auto fail = [error](const QString &why) -> std::optional<QString> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!SafePath::isInside(imageDir, cache)) return fail(QStringLiteral("the image folder is not inside the viewing cache"));
    if (!SafePath::isInside(file, cache)) return fail(file + QStringLiteral(" is not inside the viewing cache"));
    // The file name alone: whatever the path, the copy lands in imageDir.
    const QString target = imageDir + QStringLiteral("/_gsps_") + QFileInfo(file).fileName();
    // The target's folder must resolve to imageDir itself, with symlinks followed.
    if (QFileInfo(QFileInfo(target).absolutePath()).canonicalFilePath() != QFileInfo(imageDir).canonicalFilePath())
        return fail(target + QStringLiteral(" is not inside the image folder"));
    if (QFileInfo(target).isDir()) return fail(target + QStringLiteral(" is a folder"));
    // An existing file or link at the target is removed first, because QFile::copy does not
    // overwrite.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) QFile::remove(target);
    QFile source(file);
    if (!source.copy(target)) return fail(source.errorString());
    // Example: a state _pr_X/1.dcm copied beside image folder D becomes D/_gsps_1.dcm.
    return target;
}

QCoro::Task<> syncPresentationStates(Source source, QString seriesUid, QString studyUid, QString folder,
                                     QStringList files, QList<SeriesRow> cachedSeries)
{
    DcmtkBridge &bridge = *source.bridge;
    const PacsServer server = source.server;
    const QString cache = viewingCache();
    // The images' folder comes from the first file, so files must not be empty; viewSeriesSteps
    // returns before this call when they are.
    const QString imageDir = folderOf(files.first());
    syncLog(QStringLiteral("imageDir: ") + imageDir);
    syncLog(QStringLiteral("downloaded %1 image files").arg(files.size()));

    // A failed clean is logged and the sync goes on.
    try {
        const int cleaned = cleanStale(imageDir, files, cache);
        syncLog(QStringLiteral("cleaned %1 stale files").arg(cleaned));
    } catch (const std::exception &e) {
        syncLog(QStringLiteral("clean error: ") + errorText(e));
    }

    // The browser's list is used when there is no study UID or when the query throws.
    QList<SeriesRow> candidates = cachedSeries;
    if (!studyUid.isEmpty()) {
        try {
            auto sending = bridge.callUnderTls(
                server.tls(), [&] { return bridge.querySeriesForStudy(server.peer(), studyUid); }, source.wanted);
            const std::optional<QList<QVariantMap>> queried = co_await sending;
            stopUnlessWanted(source);
            // No answer gives an empty list, which replaces the cached one instead of falling back
            // to it.
            const QList<QVariantMap> rows = queried.value_or(QList<QVariantMap>());
            syncLog(QStringLiteral("re-queried %1 series (was %2)").arg(rows.size()).arg(cachedSeries.size()));
            candidates = PacsRows::series(rows);
        } catch (const OperationCancelled &) {
            throw;
        } catch (const std::exception &e) {
            syncLog(QStringLiteral("re-query failed, using cached _series: ") + errorText(e));
        }
    }

    QList<SeriesRow> prSeries;
    for (const SeriesRow &row : candidates)
        if (row.isPresentationState && row.uid != seriesUid && !row.uid.isEmpty()) prSeries << row;
    syncLog(QStringLiteral("found %1 PR series in _series (total %2 series)")
                .arg(prSeries.size())
                .arg(cachedSeries.size()));

    for (const SeriesRow &row : prSeries) {
        const QString prUid = row.uid;
        const QString target = prFolder(folder, prUid);
        syncLog(QStringLiteral("downloading PR series ") + prUid + QStringLiteral(" to ") + target);
        Fetched fetched;
        try {
            // A row without its own study uses the viewed series' study.
            fetched = co_await downloadSeriesFiles(source, row.studyUid.isEmpty() ? studyUid : row.studyUid, prUid, target);
        } catch (const OperationCancelled &) {
            throw;
        } catch (const std::exception &e) {
            // One presentation-state series that cannot be kept does not
            // cost the images that arrived.
            syncLog(QStringLiteral("skipped PR series ") + prUid + QStringLiteral(": ") + errorText(e));
            continue;
        }
        syncLog(QStringLiteral("downloaded %1 GSPS files").arg(fetched.files.size()));
        for (const QString &path : fetched.files) {
            bool bad = false;
            auto reading = readGspsOrSkip(source, path, &bad);
            const std::optional<QJsonObject> state = co_await reading;
            // bad tells a logged parse failure apart from a file that parseGsps does not read;
            // only the latter is logged here.
            if (!state) {
                if (!bad) syncLog(QStringLiteral("parseGsps returned null for ") + path);
                continue;
            }
            const QString referenced = referencedSeries(*state);
            // Only states pointing at the viewed series are copied beside its images; the others
            // stay in their _pr_ folder.
            const bool match = referenced == seriesUid;
            syncLog(QStringLiteral("GSPS refs series=") + referenced + QStringLiteral(", want=") + seriesUid +
                    QStringLiteral(", match=") + (match ? QStringLiteral("true") : QStringLiteral("false")));
            if (!match) continue;
            QString why;
            // A failed copy is logged and the next file is tried.
            if (const std::optional<QString> copied = copyBeside(path, imageDir, cache, &why))
                syncLog(QStringLiteral("copied GSPS to ") + *copied);
            else
                syncLog(QStringLiteral("copy failed: ") + why);
        }
    }
}

QCoro::Task<QStringList> inSliceOrder(DcmtkBridge &bridge, QStringList files)
{
    // Zero or one file needs no ordering and no listing.
    if (files.size() < 2) co_return files;
    // Every listing is asked for before the first is awaited: the plug-in
    // reads them side by side on its pool.
    std::vector<QCoro::Task<QString>> listings;
    listings.reserve(std::size_t(files.size()));
    for (const QString &path : files) listings.push_back(bridge.loadDicomFile(path));
    QList<SeriesOrder::SliceFacts> facts;
    facts.reserve(files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        QString listing;
        try {
            // A listing that throws leaves an empty text, and the file still goes to
            // factsFromListing with it.
            listing = co_await listings[std::size_t(i)];
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("[Series] no slice order for ") + files.at(i) + QStringLiteral(": ") +
                                      errorText(e);
        }
        facts << SeriesOrder::factsFromListing(files.at(i), listing);
    }
    co_return SeriesOrder::sorted(facts);
}

namespace {
// An operation's end, whichever way it ends: nothing when the page went
// away, else a red line that starts with what failed.
QCoro::Task<Outcome> settled(QString failure, QCoro::Task<Outcome> operation)
{
    try {
        // The steps' task is awaited here, inside the try, so its exceptions land in these
        // handlers.
        co_return co_await std::move(operation);
    } catch (const OperationCancelled &) {
        // The page went away: the empty Outcome shows nothing.
        co_return Outcome();
    } catch (const std::exception &e) {
        // The line is the operation's prefix followed by errorText of the exception, e.g. Download
        // failed: and then that text.
        co_return Outcome::message(failure + errorText(e), MessageColour::Red);
    }
}

QCoro::Task<Outcome> viewSeriesSteps(Source source, SeriesRow series, QString selectedStudyUid,
                                     QList<SeriesRow> cachedSeries)
{
    const QString uid = series.uid;
    // The row's own study comes first; the browser's selection is used only when the row names
    // none.
    const QString studyUid = series.studyUid.isEmpty() ? selectedStudyUid : series.studyUid;
    const QString folder = seriesFolder(viewingCache(), uid);
    const Fetched fetched = co_await downloadSeriesFiles(source, studyUid, uid, folder);
    stopUnlessWanted(source);
    // No files from any way: the errors of all the ways go to the Download Failed dialog.
    if (fetched.files.isEmpty()) co_return Outcome::failed(fetched.errors);
    // The sync runs before ordering, so the copied states already sit beside the images when the
    // viewer opens.
    co_await syncPresentationStates(source, uid, studyUid, folder, fetched.files, cachedSeries);
    stopUnlessWanted(source);
    const QStringList ordered = co_await inSliceOrder(*source.bridge, fetched.files);
    stopUnlessWanted(source);
    co_return Outcome::view(ordered);
}

QCoro::Task<Outcome> viewPrSeriesSteps(Source source, SeriesRow series)
{
    DcmtkBridge &bridge = *source.bridge;
    const QString prUid = series.uid;
    const QString cache = viewingCache();
    // The states go to a cache folder named by their own UID, not into an image folder's _pr_
    // subfolder.
    const Fetched states = co_await downloadSeriesFiles(source, series.studyUid, prUid, seriesFolder(cache, prUid));
    stopUnlessWanted(source);
    if (states.files.isEmpty())
        co_return Outcome::message(QStringLiteral("Failed to download annotation file"), MessageColour::Red);
    QString refUid;
    for (const QString &path : states.files) {
        auto reading = readGspsOrSkip(source, path);
        const std::optional<QJsonObject> state = co_await reading;
        if (!state) continue;
        refUid = referencedSeries(*state);
        // The first state naming a referenced series decides, and states that cannot be read or
        // name none are passed over.
        if (!refUid.isEmpty()) break;
    }
    if (refUid.isEmpty())
        co_return Outcome::message(QStringLiteral("Could not determine referenced image series"),
                                   MessageColour::Orange);
    // A presentation state refers to images of its own study.
    const Fetched images = co_await downloadSeriesFiles(source, series.studyUid, refUid, seriesFolder(cache, refUid));
    stopUnlessWanted(source);
    if (images.files.isEmpty()) co_return Outcome::failed(images.errors);
    const QString imageDir = folderOf(images.files.first());
    try {
        // A clean failure is logged and the view goes on.
        cleanStale(imageDir, images.files, cache);
    } catch (const std::exception &e) {
        syncLog(QStringLiteral("clean error: ") + errorText(e));
    }
    // Every downloaded state is copied, including any that refer to another series, unlike the
    // sync of an image series.
    for (const QString &path : states.files) {
        QString why;
        if (!copyBeside(path, imageDir, cache, &why)) syncLog(QStringLiteral("copy failed: ") + why);
    }
    const QStringList ordered = co_await inSliceOrder(bridge, images.files);
    stopUnlessWanted(source);
    co_return Outcome::view(ordered);
}

QCoro::Task<Outcome> saveSeriesSteps(Source source, SeriesRow series)
{
    // Saved under Documents in a folder named after the description, outside the viewing cache, so
    // no clean and no state sync follow.
    const Fetched fetched = co_await downloadSeriesFiles(source, series.studyUid, series.uid, saveFolder(series));
    stopUnlessWanted(source);
    if (fetched.files.isEmpty()) co_return Outcome::failed(fetched.errors);
    // Example: twelve files give the green line Saved 12 file(s) locally.
    co_return Outcome::message(QStringLiteral("Saved %1 file(s) locally").arg(fetched.files.size()),
                               MessageColour::Green);
}
}  // namespace

QCoro::Task<Outcome> viewSeries(Source source, SeriesRow series, QString selectedStudyUid,
                                QList<SeriesRow> cachedSeries)
{
    // Each public entry only hands its steps to settled, together with the prefix for its red
    // line.
    return settled(QStringLiteral("Download failed: "),
                   viewSeriesSteps(std::move(source), std::move(series), std::move(selectedStudyUid),
                                   std::move(cachedSeries)));
}

QCoro::Task<Outcome> viewPrSeries(Source source, SeriesRow series)
{
    return settled(QStringLiteral("Failed to load: "), viewPrSeriesSteps(std::move(source), std::move(series)));
}

QCoro::Task<Outcome> saveSeries(Source source, SeriesRow series)
{
    return settled(QStringLiteral("Save failed: "), saveSeriesSteps(std::move(source), std::move(series)));
}

}  // namespace SeriesDownload
