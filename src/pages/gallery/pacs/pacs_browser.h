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
#include "pages/gallery/kit/gallery_views.h"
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
class QBoxLayout;
class QFrame;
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
    // The upload button while it is shown.
    QPushButton *fab() const { return m_fab && !m_fab->isHidden() ? m_fab : nullptr; }
    // The layout shown.
    int builtLayout() const { return m_builtLayout; }

    // Applies a change and shows it.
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

    // The body, made once (pacs_body.cpp): the one-pane views, and the
    // columns the level lists are arranged in.
    struct Column {
        QWidget *box = nullptr;
        QWidget *prompt = nullptr;
        QWidget *spinner = nullptr;
        QWidget *error = nullptr;
        LevelList *list = nullptr;
    };
    QFrame *themedDivider(bool vertical);
    QWidget *buildPatients();
    QWidget *buildEmptyPatients();
    LevelList *buildLevel(const LevelGeometry::Level &level);
    Column buildColumn(LevelList *list, Icon promptIcon, const QString &prompt, const QString &name);
    QPushButton *buildFab();
    // What a change shows: the one-pane view or the columns, arranged for
    // the layout, each level's list brought in line.
    void arrangeColumns(GalleryLayout::Layout layout, GalleryLayout::OnePaneView pane);
    void refreshPatients();
    void refreshPatientRows();
    void refreshStudies(bool onePane);
    void refreshSeries(bool onePane);
    template <typename Row>
    void refreshLevel(LevelList *list, const QList<Row> &rows, const GalleryLists::Order &order,
                      const GalleryLists::SortState &sort, const std::optional<QString> &selected, bool onePane,
                      const QString &parent, const QString &unit);
    void setShown(QWidget *view, bool shown);
    void opening(int level, LevelView *from);
    void placeFocus();
    void placeFab();
    bool layoutChangesAt(int width) const;
    qreal _patientsColumnWidth() const;
    void onFilterEdited(const QString &text);
    void clearFilter();
    // A level's rows: what a tap, a button and a swipe run.
    void wireRows(LevelView *rows);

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
    // The shown orders, kept across changes that touch none of their
    // inputs. All the patients sorted are kept apart from the filter: a
    // filter typed letter by letter only filters that order.
    mutable GalleryLists::ShownRows<PatientRow, GalleryLists::Order> m_sortedPatients;
    mutable GalleryLists::ShownRows<PatientRow, GalleryLists::Order> m_shownPatients;
    mutable GalleryLists::ShownRows<StudyRow, GalleryLists::Order> m_shownStudies;
    mutable GalleryLists::ShownRows<SeriesRow, GalleryLists::Order> m_shownSeries;
    GalleryViews::Themed m_themed;
    QWidget *m_body = nullptr;
    QWidget *m_notFound = nullptr;
    QWidget *m_paneSpinner = nullptr;
    QWidget *m_paneError = nullptr;
    QPushButton *m_paneErrorButton = nullptr;
    QWidget *m_columns = nullptr;
    QFrame *m_patientsDivider = nullptr;
    QBoxLayout *m_right = nullptr;  // studies and series: a row, or a column
    QFrame *m_rightDivider = nullptr;
    LevelList *m_patients = nullptr;
    LevelList *m_studies = nullptr;
    LevelList *m_series = nullptr;
    Column m_studiesColumn;
    Column m_seriesColumn;
    QFrame *m_searchBar = nullptr;
    QFrame *m_countBar = nullptr;
    QLabel *m_patientCount = nullptr;
    QList<QLabel *> m_emptyLines;
    // The filter the patient list shown was asked with: a search that found
    // nothing keeps its field while it is erased.
    QString m_patientsFilter;
    QPointer<QPushButton> m_fab;
    int m_builtLayout = -1;
    // The widget that had the focus while the body holds it, and the level
    // a Return or a tap is opening (-1 none).
    QPointer<QWidget> m_focusReturn;
    int m_opening = -1;
    bool m_openedByKey = false;
    // One generation per level: an answer counts only while no newer query
    // of its level or a lower one has started.
    quint64 m_patientGeneration = 0;
    quint64 m_studyGeneration = 0;
    quint64 m_seriesGeneration = 0;
};
