#pragma once

// The gallery page's PACS source: the patients, studies and series of one
// server in one pane or two or three columns, the upload button and
// deletion on Orthanc. Files: pacs_browser.cpp (start, queries, upload,
// deletion) and pacs_body.cpp (the body and the rows). The series
// operations are PacsSeries (pacs_series.h), the import PacsImport
// (pacs_import.h).

#include "pages/gallery/gallery_layout.h"
#include "pages/gallery/import_logic.h"
#include "pages/gallery/kit/gallery_lists.h"
#include "pages/gallery/kit/gallery_source.h"
#include "pages/gallery/kit/level_list.h"
#include "models/pacs_rows.h"
#include "pages/gallery/kit/pacs_facts.h"
#include "services/pacs_server.h"
#include "shell/icons.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <functional>
#include <optional>

class DcmtkBridge;
class PacsImport;
class PacsSeries;
class LevelView;
class QLineEdit;
struct PacsBrowserProbe;

class PacsBrowser : public GallerySource {
    Q_OBJECT
public:
    // The route's server id picks the server; none or an unknown one shows
    // "Server not found".
    PacsBrowser(const GalleryContext &context, std::optional<QString> serverId, QObject *parent);
    ~PacsBrowser() override;

    QString title() const override;
    void buildAppBar(QHBoxLayout *row, QPushButton *back) override;
    QWidget *createBody() override;
    void start() override;
    void refresh() override;
    void resized(int width) override;
    void restyle() override;
    void dispose() override;

    // The queries of the three levels; an answer counts only while no newer
    // query of its level or a lower one has started.
    QCoro::Task<> _queryPatients();
    QCoro::Task<> _queryStudies(QString patientId, QString patientName,
                                std::optional<QString> rawPatientName = std::nullopt);
    QCoro::Task<> _querySeries(QString studyInstanceUID, QString studyDescription,
                               std::optional<QString> rawStudyDescription = std::nullopt);
    PacsSeries *seriesOperations() const { return m_seriesOperations; }
    PacsImport *importer() const { return m_import; }

    // The rows shown now, as places in the received lists in the order shown.
    GalleryLists::Order shownPatientOrder() const;
    GalleryLists::Order shownStudyOrder() const;
    GalleryLists::Order shownSeriesOrder() const;
    // The same rows (filtered and sorted copies).
    QList<PatientRow> shownPatients() const;
    QList<StudyRow> shownStudies() const;
    QList<SeriesRow> shownSeries() const;
    QPushButton *fab() const { return m_fab; }
    // The layout built last.
    int builtLayout() const { return m_builtLayout; }

    // Applies a change and rebuilds the page's body.
    template <typename Fn>
    void setState(Fn &&fn)
    {
        m_context.setState(std::forward<Fn>(fn));
    }

private:
    friend struct PacsBrowserProbe;

    QWidget *page() const { return m_context.page; }
    GalleryLayout::PaneState paneState() const;

    // The plug-in's TLS is process-wide and other pages set it for their own
    // server, so it is set again right before each call.
    QCoro::Task<> _applyServerTls();
    QCoro::Task<> _checkOrthancAndQuery();
    // The level shown asked again with the selection as it stands.
    void requeryShownLevel();
    // The selection as the PACS gave it (the raw name and description), for
    // what is written back to the PACS.
    ImportLogic::BrowserSelection selection() const;
    void _pacsGoBack();
    QPushButton *_buildPacsFab();
    void placeFab();
    QCoro::Task<> _navigateToUpload(std::optional<QString> patientId = std::nullopt,
                                    std::optional<QString> patientName = std::nullopt,
                                    std::optional<QString> studyInstanceUID = std::nullopt,
                                    std::optional<QString> studyDescription = std::nullopt);
    QCoro::Task<> _deletePatient(QString patientId, QString name);
    QCoro::Task<> _deleteStudy(QString studyInstanceUID, QString description);
    QCoro::Task<> _deleteSeries(QString seriesInstanceUID, QString description);
    QCoro::Task<bool> _confirmDelete(QString kind, QString name);
    // A confirmed deletion's re-query of the level that lost the row.
    QCoro::Task<> deleteResource(QString kind, QString id, QString name);

    // The browser still builds its panes afresh for each change, into the
    // body it keeps (pacs_body.cpp).
    QWidget *buildPanes(int width);
    void afterRebuild();
    bool layoutChangesAt(int width) const;
    QWidget *_buildBody();
    QWidget *_buildPacsBrowser();
    QWidget *_buildPacs2Col();
    QWidget *_buildPacs3Col();
    QWidget *_buildStudiesColumn();
    QWidget *_buildSeriesColumn();
    // The patients' column beside the studies and series: as two more
    // columns, or stacked in one.
    QWidget *patientsBeside(const QString &name, bool threeColumns);
    // A studies or series column (column 1 or 2): its prompt, spinner, error
    // or list, the views named after the level.
    QWidget *levelColumn(bool parentSelected, int column, bool listEmpty, Icon promptIcon, const QString &prompt,
                         const QString &name, const std::function<QWidget *()> &list);
    QWidget *_buildPatientsList();
    QWidget *_buildStudiesList(bool showBackButton = true);
    QWidget *_buildSeriesList(bool showBackButton = true);
    qreal _patientsColumnWidth() const;
    void refreshPatientRows();
    void onFilterEdited(const QString &text);
    void clearFilter();
    QWidget *emptyPatientsView();
    // A level's rows: the selection, what a tap, a button and a swipe run.
    void wireRows(LevelView *rows, const std::optional<QString> &selected);

    DcmtkBridge &_bridge;
    const std::optional<QString> serverId;
    std::optional<PacsServer> _server;
    QList<PatientRow> _patients;
    QList<StudyRow> _studies;
    QList<SeriesRow> _series;
    std::optional<QString> _selectedPatientId;
    std::optional<QString> _selectedPatientName;       // display form
    std::optional<QString> _selectedStudyUid;
    std::optional<QString> _selectedStudyDescription;  // display form
    // The same two values as the PACS gave them, for what is written back
    // to the PACS (upload, import); none when the PACS gave none.
    std::optional<QString> _selectedPatientRawName;
    std::optional<QString> _selectedStudyRawDescription;
    bool _isLoading = false;
    std::optional<QString> _error;
    int _loadingColumn = -1;  // 1 a study query runs, 2 a series query runs
    int _level = 0;           // 0 patients, 1 studies, 2 series
    bool _orthancAvailable = false;
    bool _orthancChecked = false;  // the availability check has answered
    // Sorting and the patient filter.
    QString _patientSortKey = QStringLiteral("name");
    bool _patientSortAscending = true;
    QString _studySortKey = QStringLiteral("date");
    bool _studySortAscending = false;
    QString _seriesSortKey = QStringLiteral("number");
    bool _seriesSortAscending = true;
    QString _patientFilter;
    QLineEdit *_searchController = nullptr;

    PacsSeries *m_seriesOperations = nullptr;  // children
    PacsImport *m_import = nullptr;
    // The shown orders, kept across rebuilds that change none of their
    // inputs. All the patients sorted are kept apart from the filter: a
    // filter typed letter by letter only filters that order.
    mutable GalleryLists::ShownRows<PatientRow, GalleryLists::Order> m_sortedPatients;
    mutable GalleryLists::ShownRows<PatientRow, GalleryLists::Order> m_shownPatients;
    mutable GalleryLists::ShownRows<StudyRow, GalleryLists::Order> m_shownStudies;
    mutable GalleryLists::ShownRows<SeriesRow, GalleryLists::Order> m_shownSeries;
    QWidget *m_body = nullptr;
    QPointer<QWidget> m_panes;
    QPointer<QWidget> m_patientsColumn;
    QPointer<LevelList> m_patientRows;
    QPointer<QLabel> m_patientCount;
    // The filter the patient list shown was asked with: a search that found
    // nothing keeps its field while it is erased.
    QString m_patientsFilter;
    QPointer<QPushButton> m_fab;
    int m_builtLayout = -1;
    // One generation per level: an answer counts only while no newer query
    // of its level or a lower one has started.
    quint64 m_patientGeneration = 0;
    quint64 m_studyGeneration = 0;
    quint64 m_seriesGeneration = 0;
};
