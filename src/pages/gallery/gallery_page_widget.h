#pragma once

// The gallery page: one page with three sources. "pacs" browses the
// patients, studies and series of one PACS server; "local" lists the DICOM
// files under "DICOM Downloads"; "pick" hands a chosen file to the viewer.
// The page holds its route values; its state composes the page of the app
// bar, the body and the one source the mode chooses.

#include "pages/gallery/gallery_layout.h"
#include "pages/gallery/gallery_lists.h"
#include "pages/gallery/gallery_page_model.h"
#include "pages/gallery/kit/gallery_context.h"
#include "pages/gallery/series_download.h"
#include "services/pacs_server.h"
#include "shell/app_theme.h"
#include "shell/line_icons.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QFontMetrics>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class DcmtkBridge;
class GallerySource;
class LazyRowList;
class LocalFilesView;
class PageSkeleton;
class QFrame;
class QHBoxLayout;
class QToolButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class SwipeRow;
class GalleryPageWidgetState;

class GalleryPageWidget : public QWidget {
    Q_OBJECT
public:
    // Both route values are optional; a missing source means "local".
    GalleryPageWidget(std::optional<QString> source, std::optional<QString> serverId, QWidget *parent = nullptr);
    ~GalleryPageWidget() override;

    const std::optional<QString> source;
    const std::optional<QString> serverId;

    GalleryPageWidgetState *state() const { return m_state; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    GalleryPageWidgetState *m_state = nullptr;
    bool m_firstFrameDone = false;
};

// The facts under a row, laid out as a wrap, each an optional icon and a
// label cut with an ellipsis, drawn as plain text.
class PacsFacts : public QWidget {
    Q_OBJECT
public:
    static constexpr int iconSize = 14;
    static constexpr int gap = 4;         // icon to label
    static constexpr int spacing = 12;    // between facts
    static constexpr int runSpacing = 2;  // between lines

    explicit PacsFacts(QList<PacsFact> facts, QWidget *parent = nullptr);
    const QList<PacsFact> &facts() const { return m_facts; }

    // The height the facts take at the width with the font.
    static int measure(const QList<PacsFact> &facts, const QFont &font, int width);
    static int measure(const QList<PacsFact> &facts, const QFontMetrics &metrics, int width);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return measure(m_facts, font(), width); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<PacsFact> m_facts;
};

// Everything of the gallery page but its route values: the model, the app
// bar, the body host and the theme, and the one source of the mode, which
// builds the body.
class GalleryPageWidgetState : public QWidget {
    Q_OBJECT
public:
    explicit GalleryPageWidgetState(GalleryPageWidget *widget);
    ~GalleryPageWidgetState() override;

    GalleryPageWidget *widget() const { return m_widget; }

    void initState();
    // The mode's start, once the first frame is shown.
    void startAfterFirstFrame();
    void dispose();

    // The fields of the page.
    std::unique_ptr<GalleryPageModel> _model;
    DcmtkBridge &_bridge;
    std::optional<PacsServer> _server;
    QList<QVariantMap> _patients;
    QList<QVariantMap> _studies;
    QList<QVariantMap> _series;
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

    // PACS mode.
    QCoro::Task<> _checkOrthancAndQuery();
    QCoro::Task<> _applyServerTls();
    QCoro::Task<> _queryPatients();
    QCoro::Task<> _queryStudies(QString patientId, QString patientName,
                                std::optional<QString> rawPatientName = std::nullopt);
    QCoro::Task<> _querySeries(QString studyInstanceUID, QString studyDescription,
                               std::optional<QString> rawStudyDescription = std::nullopt);
    void _pacsGoBack();
    QPushButton *_buildPacsFab();
    QCoro::Task<> _navigateToUpload(std::optional<QString> patientId = std::nullopt,
                                    std::optional<QString> patientName = std::nullopt,
                                    std::optional<QString> studyInstanceUID = std::nullopt,
                                    std::optional<QString> studyDescription = std::nullopt);
    QCoro::Task<> _deletePatient(QString patientId, QString name);
    QCoro::Task<> _deleteStudy(QString studyInstanceUID, QString description);
    QCoro::Task<> _deleteSeries(QString seriesInstanceUID, QString description);
    QCoro::Task<bool> _confirmDelete(QString kind, QString name);
    // The row in a swipe row that deletes only while Orthanc answers and the
    // row has its key; the swipe itself never removes the row.
    SwipeRow *_wrapDismissible(QWidget *row, QString key, std::function<QCoro::Task<>()> deleteAction);

    // Series download, view and save (gallery_series.cpp; the work itself is
    // in series_download.h): a series row's "View" and tap, and its "Save
    // locally".
    QCoro::Task<SeriesDownload::Fetched> _downloadSeriesFiles(QString seriesInstanceUID, QString folder);
    QCoro::Task<> _downloadAndViewSeries(QVariantMap series);
    QCoro::Task<> _downloadAndViewPrSeries(QVariantMap series);
    QCoro::Task<> _showDownloadErrorDialog(QStringList errors);
    QCoro::Task<> _saveSeriesToLocal(QVariantMap series);

    // The import into the PACS (gallery_import.cpp).
    QCoro::Task<> _importLocalFileToPacs();

    // Builders of the PACS body.
    QWidget *_buildBody();
    QWidget *_buildPacsBrowser();
    QWidget *_buildPacs2Col();
    QWidget *_buildPacs3Col();
    QWidget *_buildStudiesColumn();
    QWidget *_buildSeriesColumn();
    QWidget *_buildPatientsList();
    QWidget *_buildStudiesList(bool showBackButton = true);
    QWidget *_buildSeriesList(bool showBackButton = true);
    QWidget *_buildSortChip(const QString &label, const QString &key, const QString &currentKey, bool ascending,
                            std::function<void(QString, bool)> onChange);
    PacsFact _infoChip(Glyph icon, const QString &text) const;
    int _pacsListPadding() const;
    qreal _patientsColumnWidth() const;

    // The rows shown now (filtered and sorted copies).
    QList<QVariantMap> shownPatients() const;
    QList<QVariantMap> shownStudies() const;
    QList<QVariantMap> shownSeries() const;
    // The source of the mode. local(): the local files of "local", "pick"
    // and any other mode but "pacs", where it is null.
    GallerySource *source() const { return m_source; }
    LocalFilesView *local() const { return m_local; }
    QFrame *appBar() const { return m_appBar; }
    QPushButton *fab() const { return m_fab; }
    // The layout built last.
    int builtLayout() const { return m_builtLayout; }

    // Applies a change and rebuilds the body.
    template <typename Fn>
    void setState(Fn &&fn)
    {
        std::forward<Fn>(fn)();
        rebuild();
    }
    void rebuild();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    GalleryLayout::PaneState paneState() const;
    void buildAppBar();
    void restyle();
    void placeFab();
    void refreshPatientRows();
    void onFilterEdited(const QString &text);
    void clearFilter();
    // A confirmed deletion's re-query of the level that lost the row.
    QCoro::Task<> deleteResource(QString kind, QString id, QString name);

    QWidget *messageView(Glyph glyph, int glyphSize, QColor glyphColour, const QString &text,
                         QColor textColour, QPushButton *button = nullptr);
    QWidget *spinnerView();
    QWidget *emptyPatientsView();
    QWidget *listHeader(bool showBackButton, const QString &text, QList<QWidget *> chips);
    QWidget *patientRow(const QVariantMap &patient);
    QWidget *studyRow(const QVariantMap &study);
    QWidget *seriesRow(const QVariantMap &series, int position);
    // What the row heights of one list read, taken once for all its rows.
    struct RowMeasure {
        explicit RowMeasure(const AppTheme &theme);
        int height(const QList<PacsFact> &facts, int factsWidth, int extraLines, int leading) const;
        AppTheme theme;
        QDate today;
        QFontMetrics title;
        QFontMetrics fact;
    };
    std::shared_ptr<const RowMeasure> rowMeasure() const;
    static int patientRowHeight(const QVariantMap &patient, int width, const RowMeasure &m);
    static int studyRowHeight(const QVariantMap &study, int width, const RowMeasure &m);
    static int seriesRowHeight(const QVariantMap &series, int width, const RowMeasure &m);
    QPushButton *textButton(Glyph glyph, const QString &label);
    // The import's action (gallery_import.cpp).
    void addImportAction(QHBoxLayout *row);
    // One chosen file as a new object on the server: true when stored.
    QCoro::Task<bool> importOneFile(QString path, QString tempFolder, PacsServer server);
    // What a series download reads of the page, and what the page does
    // with its outcome.
    SeriesDownload::Source downloadSource();
    QCoro::Task<> showSeriesOutcome(SeriesDownload::Outcome outcome);

    GalleryPageWidget *m_widget;
    // What the source is given; the app bar's parts are filled in once built.
    GalleryContext m_context;
    GallerySource *m_source = nullptr;
    LocalFilesView *m_local = nullptr;
    PageSkeleton *m_skeleton = nullptr;
    // Until the PACS members leave the state: they, seen as a source.
    class PacsSource;
    QFrame *m_appBar = nullptr;
    QLabel *m_title = nullptr;
    QVBoxLayout *m_bodyHost = nullptr;
    QPointer<QWidget> m_body;
    QPointer<QWidget> m_patientsColumn;
    QPointer<LazyRowList> m_patientRows;
    QPointer<QLabel> m_patientCount;
    // The filter the patient list shown was asked with: a search that found
    // nothing keeps its field while it is erased.
    QString m_patientsFilter;
    QPushButton *m_fab = nullptr;
    int m_builtLayout = -1;
    // One generation per level: an answer counts only while no newer query
    // of its level or a lower one has started.
    quint64 m_patientGeneration = 0;
    quint64 m_studyGeneration = 0;
    quint64 m_seriesGeneration = 0;
};
