#pragma once

// Fetching a series from the PACS and putting the study's presentation
// states beside its images, without the page: the three ways of fetching
// (C-GET, the Orthanc REST API, C-MOVE), the clean-up of the image folder,
// the presentation-state sync, the road of a presentation-state series and
// saving into "DICOM Downloads". The page shows the progress dialog and acts
// on the outcome.
//
// Peer identifiers never become path components unchecked: every UID that
// names a folder goes through SafePath::uidComponent, "_gsps_" names come
// from a file name only, and nothing is deleted or copied outside the
// viewing cache.

#include "models/pacs_rows.h"
#include "services/pacs_server.h"
#include "shell/transient_message.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class DcmtkBridge;

namespace SeriesDownload {

// The debug tag of the presentation-state sync.
inline constexpr const char *syncTag = "[GSPS-sync] ";

// What one fetch gave: the files, in the order the way that worked gave
// them, and one line for each way that failed, in the order tried.
struct Fetched {
    QStringList files;
    QStringList errors;
};

// What a fetch reads of the page.
struct Source {
    DcmtkBridge *bridge = nullptr;
    PacsServer server;
    // The page's REST flag, read when a fetch reaches the REST way.
    std::function<bool()> orthancAvailable = [] { return false; };
    // False once nobody waits for the result (the page closed): the
    // operation stops after the step in flight and changes nothing more.
    std::function<bool()> wanted = [] { return true; };
};

// What the page does when an operation ends.
struct Outcome {
    enum class Kind { Nothing, View, Failed, Message };
    Kind kind = Kind::Nothing;
    QStringList files;   // View: the files for the viewer, first one shown
    QStringList errors;  // Failed: the lines of "Download Failed"
    QString text;        // Message
    MessageColour colour = MessageColour::Default;

    static Outcome view(QStringList files) { return {Kind::View, std::move(files), {}, {}, MessageColour::Default}; }
    static Outcome failed(QStringList errors) { return {Kind::Failed, {}, std::move(errors), {}, MessageColour::Default}; }
    static Outcome message(QString text, MessageColour colour) { return {Kind::Message, {}, {}, std::move(text), colour}; }
};

// application support + "/DICOM Downloads/.viewing_cache".
QString viewingCache();
// The viewing-cache folder of a series.
QString seriesFolder(const QString &cache, const QString &seriesUid);
// The sub-folder of a presentation-state series inside a series folder.
QString prFolder(const QString &folder, const QString &prSeriesUid);
// documents + "/DICOM Downloads/" + the description as one folder name;
// "Series" when the series has no description, "DICOM Downloads" itself
// when the description is empty.
QString saveFolder(const SeriesRow &series);
// The path made absolute and clean, with every "/" replaced by "\", so two
// spellings of one path compare equal.
QString normPath(const QString &path);

// Tries C-GET, then REST (only while orthancAvailable()), then C-MOVE, and
// stops at the first that yields a file. Creates the folder first; a folder
// that cannot be made throws. The study goes with the DIMSE retrieves (a
// hierarchical archive needs it); empty, the plug-in asks the peer for it.
QCoro::Task<Fetched> downloadSeriesFiles(Source source, QString studyUid, QString seriesUid, QString folder);

// Deletes the files directly in imageDir that are not among downloaded;
// sub-folders stay. Does nothing unless imageDir lies inside cache. Logs
// each deletion; throws on the first file that cannot be deleted.
int cleanStale(const QString &imageDir, const QStringList &downloaded, const QString &cache);

// Copies a presentation-state file to imageDir + "/_gsps_" + its file name,
// replacing an earlier copy; the source and the target must lie inside
// cache. The target, or nothing with the reason in error.
std::optional<QString> copyBeside(const QString &file, const QString &imageDir, const QString &cache,
                                  QString *error = nullptr);

// After the images of seriesUid arrived in folder: the clean-up, the study's
// other presentation-state series fetched into "_pr_" folders one after
// another, and a "_gsps_" copy of each that refers to the series.
// cachedSeries is the page's series list, used when the study cannot be
// queried again.
QCoro::Task<> syncPresentationStates(Source source, QString seriesUid, QString studyUid, QString folder,
                                     QStringList files, QList<SeriesRow> cachedSeries);

// The files in slice order (series_order.h), from one attribute listing per
// file, all asked for at once; a file that cannot be read sorts by its name.
QCoro::Task<QStringList> inSliceOrder(DcmtkBridge &bridge, QStringList files);

// "View" of an image series: fetch, sync, and the files for the viewer in
// slice order. The study is the row's, else the page's selected one.
QCoro::Task<Outcome> viewSeries(Source source, SeriesRow series, QString selectedStudyUid,
                                QList<SeriesRow> cachedSeries);
// "View" of a presentation-state series: its files, the image series they
// refer to (in slice order), and every file of it copied beside those images.
QCoro::Task<Outcome> viewPrSeries(Source source, SeriesRow series);
// "Save locally": the series fetched into "DICOM Downloads".
QCoro::Task<Outcome> saveSeries(Source source, SeriesRow series);

}  // namespace SeriesDownload
