#pragma once

// The PACS browser's series operations: "View" of an image series or a
// presentation-state series, "Save locally" and the "Download Failed"
// dialog. The fetching and the sync are in series_download.h; here the
// progress dialog, the messages and the way to the viewer.

#include "pages/gallery/kit/gallery_context.h"
#include "models/pacs_rows.h"
#include "pages/gallery/series_download.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

class PacsSeries : public QObject {
    Q_OBJECT
public:
    // What an operation reads of the browser when it starts.
    struct Hooks {
        std::function<std::optional<PacsServer>()> server;
        // Read again when a fetch reaches the REST way.
        std::function<bool()> orthancAvailable;
        // The study of a row that names none.
        std::function<QString()> selectedStudyUid;
        // The series listed, for the presentation-state sync.
        std::function<QList<SeriesRow>()> series;
    };

    // A child of the browser: it goes when the browser does.
    PacsSeries(const GalleryContext &context, Hooks hooks, QObject *parent);

    // A series row's "View" and tap; a presentation-state series takes the
    // road of its referenced images.
    QCoro::Task<> _downloadAndViewSeries(SeriesRow series);
    QCoro::Task<> _downloadAndViewPrSeries(SeriesRow series);
    // A series row's "Save locally".
    QCoro::Task<> _saveSeriesToLocal(SeriesRow series);
    QCoro::Task<> _showDownloadErrorDialog(QStringList errors);

private:
    using Operation = std::function<QCoro::Task<SeriesDownload::Outcome>()>;

    QWidget *page() const { return m_context.page; }
    // What a series download reads of the browser.
    SeriesDownload::Source downloadSource() const;
    // One operation under its progress dialog, then its outcome while the
    // page stands.
    QCoro::Task<> underProgress(QString name, QString message, QString detail, Operation operation);
    QCoro::Task<> showSeriesOutcome(SeriesDownload::Outcome outcome);

    const GalleryContext &m_context;
    const Hooks m_hooks;
};
