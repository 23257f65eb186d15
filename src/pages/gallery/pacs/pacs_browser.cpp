/*
 * Browses a PACS server from patients to studies to series, keeps the state the body's views are
 * drawn from, and queries the server for each level. A query sets loading and the selection
 * through setState, sends through the bridge under the server's TLS, and drops its answer if a
 * newer query has started since. Start applies TLS, starts an availability check in the
 * background, waits a short delay, then queries patients. The helpers for series, import and
 * upload read the browser's state through hooks, and deletions run through the availability
 * service with a confirmation first.
 */
#include "pages/gallery/pacs/pacs_browser.h"

#include "pages/gallery/gallery_formatters.h"
#include "pages/gallery/gallery_page_model.h"
#include "pages/gallery/gallery_style.h"
#include "pages/gallery/kit/gallery_views.h"
#include "pages/gallery/kit/level_list.h"
#include "pages/gallery/pacs/pacs_import.h"
#include "pages/gallery/pacs/pacs_series.h"
#include "pages/gallery/series_download.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "services/orthanc_service.h"
#include "services/pacs_server_manager.h"
#include "shell/app_style.h"
#include "shell/app_theme.h"
#include "shell/card_widgets.h"
#include "shell/dialogs.h"
#include "shell/error_text.h"
#include "shell/icons.h"
#include "shell/nav/router.h"
#include "shell/transient_message.h"

#include <QAction>
#include <QCoro/QCoroTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <exception>

namespace {
const QColor red = GalleryFormat::materialRed;
// This is how long the first patients query waits after the availability check has started.
constexpr int patientStartDelayMs = 300;

using Rows = QList<QVariantMap>;
using RowsQuery = std::function<QCoro::Task<Rows>()>;
// rows is meaningful only when failure is empty.
struct LevelAnswer {
    Rows rows;
    std::optional<QString> failure;
};

// One level's answer: the server's TLS, then the query while its answer
// still counts (current()); the rows, or what failed.
QCoro::Task<LevelAnswer> askLevel(DcmtkBridge &bridge, std::optional<PacsServer> server,
                                  std::function<bool()> current, RowsQuery query)
{
    // Any exception, from the TLS lookup, the call or the query, is turned into failure text, so
    // callers never see it. An answer that comes back empty gives empty rows.
    LevelAnswer answer;
    try {
        const PeerTls tls = server ? server->tls() : PeerTls{};
        auto sending = bridge.callUnderTls(tls, [&] { return query(); }, current);
        const std::optional<Rows> answered = co_await sending;
        answer.rows = answered.value_or(Rows());
    } catch (const std::exception &e) {
        answer.failure = errorText(e);
    }
    co_return answer;
}
}  // namespace

PacsBrowser::PacsBrowser(const GalleryContext &context, std::optional<QString> serverId_, QObject *parent)
    : GallerySource(context, parent), _bridge(*context.bridge), serverId(std::move(serverId_))
{
    // Without a server id, or when the manager returns none for the id, _server stays empty and
    // the page shows "Server not found".
    if (serverId) _server = PacsServerManager::instance().getById(*serverId);
    // Children: their hooks never outlive this.
    m_seriesOperations = new PacsSeries(m_context,
                                        {[this] { return _server; }, [this] { return _orthancAvailable; },
                                         [this] { return _selectedStudyUid.value_or(QString()); },
                                         [this] { return _series; }},
                                        this);
    m_import = new PacsImport(m_context,
                              {[this] { return _server; }, [this] { return selection(); },
                               [this] { return _applyServerTls(); }, [this] { requeryShownLevel(); }},
                              this);

    // The field is made here, hidden, with the page as its parent; buildPatients moves it into the
    // search bar.
    _searchController = new QLineEdit(page());
    _searchController->setObjectName(QStringLiteral("patientSearch"));
    _searchController->setPlaceholderText(QStringLiteral("Search patients..."));
    // Qt's own clear button is turned off; restyle adds a clear action that also runs the query
    // again.
    _searchController->setClearButtonEnabled(false);
    AppStyle::setLook(_searchController, "patientSearch");
    _searchController->hide();
    // Edits filter the loaded rows locally; Return asks the server with the typed filter.
    connect(_searchController, &QLineEdit::textEdited, this, &PacsBrowser::onFilterEdited);
    connect(_searchController, &QLineEdit::returnPressed, this, [this] { _queryPatients(); });
}

PacsBrowser::~PacsBrowser() = default;

QString PacsBrowser::title() const
{
    return QStringLiteral("PACS Browser");
}

void PacsBrowser::buildAppBar(QHBoxLayout *row, QPushButton *back)
{
    // The back button is left as the shell made it.
    Q_UNUSED(back);
    QToolButton *refresh =
        GalleryViews::iconButton(Icon::Refresh, Qt::white, QStringLiteral("Refresh"), m_context.appBar);
    refresh->setObjectName(QStringLiteral("appBarRefresh"));
    connect(refresh, &QToolButton::clicked, this, [this] { _queryPatients(); });
    row->addWidget(refresh);

    m_import->addImportAction(row);
}

void PacsBrowser::start()
{
    _checkOrthancAndQuery();
}

bool PacsBrowser::layoutChangesAt(int width) const
{
    // True when the width would choose a different layout from the one built last. Before the
    // first refresh the stored value is negative, so every width counts as a change.
    return m_builtLayout != int(GalleryLayout::chooseLayout(width, paneState()));
}

void PacsBrowser::resized(int width)
{
    // A width that changes the layout rebuilds everything. Any other width only resizes the
    // patients column, and only outside the one-pane layout.
    if (m_builtLayout >= 0 && layoutChangesAt(width)) refresh();
    else if (m_builtLayout != int(GalleryLayout::Layout::OnePane) && m_patients)
        m_patients->setFixedWidth(qRound(GalleryLayout::_patientsColumnWidth(width)));
    placeFab();
}

void PacsBrowser::restyle()
{
    // The field's colours come from the sheet; its font and its icons, drawn
    // in the theme's colour, from here. The actions stay: deleting them
    // would delete their buttons while the sheet may be walking the widgets.
    const AppTheme theme = AppTheme::of(page());
    _searchController->setFont(GalleryStyle::rowFont(14, 400));
    QAction *search = nullptr;
    QAction *clear = nullptr;
    // The actions are found by object name, so a restyle after the first one only changes their
    // icons.
    for (QAction *action : _searchController->actions()) {
        if (action->objectName() == QLatin1String("searchIcon")) search = action;
        if (action->objectName() == QLatin1String("clearSearch")) clear = action;
    }
    if (!search) {
        search = _searchController->addAction(QIcon(), QLineEdit::LeadingPosition);
        search->setObjectName(QStringLiteral("searchIcon"));
    }
    if (!clear) {
        clear = _searchController->addAction(QIcon(), QLineEdit::TrailingPosition);
        clear->setObjectName(QStringLiteral("clearSearch"));
        clear->setToolTip(QStringLiteral("Clear"));
        connect(clear, &QAction::triggered, this, &PacsBrowser::clearFilter);
    }
    search->setIcon(Icons::scalable(Icon::Search, theme.secondaryText()));
    clear->setIcon(Icons::scalable(Icon::Close, theme.secondaryText()));
    // The clear action is visible only while the filter has text.
    clear->setVisible(!_patientFilter.isEmpty());
    m_themed.restyle(theme);
    for (LevelList *list : {m_patients, m_studies, m_series})
        if (list) list->restyle(theme);
}

void PacsBrowser::dispose()
{
    // The search field goes with the page.
    if (_searchController) _searchController->disconnect(this);
}

// ---------------------------------------------------------------------------
// Start and queries

QCoro::Task<> PacsBrowser::_applyServerTls()
{
    // A check of the server's TLS files before the first query; each query
    // applies them again with its own call.
    const PeerTls tls = _server ? _server->tls() : PeerTls{};
    co_await _bridge.applyTls(tls);
}

QCoro::Task<> PacsBrowser::_checkOrthancAndQuery()
{
    QPointer<PacsBrowser> self(this);
    // Without a server there is nothing to query; refresh shows the not-found view.
    if (!_server) {
        refresh();
        co_return;
    }
    std::optional<QString> failure;
    try {
        co_await _applyServerTls();
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // The page may have been closed during the await; nothing of it is touched after that.
    if (!self) co_return;
    if (failure) {
        // A failed TLS call is an error, not an empty server.
        setState([&] { _error = QStringLiteral("Query failed: ") + *failure; });
        co_return;
    }

    // The availability check runs beside the first query; its answer comes
    // when it comes.
    [](QPointer<PacsBrowser> page, PacsServer server) -> QCoro::Task<> {
        OrthancService service(std::move(server));
        bool available = false;
        try {
            available = co_await service.isAvailable();
        } catch (const std::exception &) {
            // A check that throws counts as not available, which hides deletion.
            available = false;
        }
        if (!page) co_return;
        page->setState([&] {
            page->_orthancAvailable = available;
            page->_orthancChecked = true;
        });
    }(self, *_server);

    // The page may close during this wait, which is why the guard below is checked again.
    co_await QCoro::sleepFor(std::chrono::milliseconds(patientStartDelayMs));
    if (!self) co_return;
    co_await _queryPatients();
}

QCoro::Task<> PacsBrowser::_queryPatients()
{
    QPointer<PacsBrowser> self(this);
    if (!_server) co_return;
    // Each call gets the next number. For example, if calls 5 and 6 are both running, the answer
    // to 5 finds m_patientGeneration at 6 and is dropped.
    const quint64 generation = ++m_patientGeneration;
    const PacsServer server = *_server;
    const QString filter = _patientFilter;
    setState([&] {
        _isLoading = true;
        _error.reset();
        _level = 0;
        // Study and series queries still running are superseded, and with
        // them the choice they were asked for: no row stays selected beside
        // a list that will never come.
        if (_loadingColumn == 1) {
            _selectedPatientId.reset();
            _selectedPatientName.reset();
            _selectedPatientRawName.reset();
            _studies.clear();
        }
        if (_loadingColumn == 1 || _loadingColumn == 2) {
            _selectedStudyUid.reset();
            _selectedStudyDescription.reset();
            _selectedStudyRawDescription.reset();
            _series.clear();
        }
        _loadingColumn = -1;
    });
    // Named, not temporaries of the await: g++ 12 destroys those twice.
    const std::function<bool()> current = [&] { return self && generation == m_patientGeneration; };
    // The server and the filter are copied, so the query asks with the values taken at the start
    // of this call.
    const RowsQuery query = [&bridge = _bridge, server, filter] {
        return bridge.queryPatients(server.peer(), filter);
    };
    const LevelAnswer answer = co_await askLevel(_bridge, _server, current, query);
    // This second check covers a query that was superseded while it was sent; its answer must not
    // replace newer state.
    if (!current()) co_return;
    setState([&] {
        if (answer.failure) {
            _error = QStringLiteral("Query failed: ") + *answer.failure;
        } else {
            _patients = PacsRows::patients(answer.rows);
            // Records which filter the shown rows answer. refreshPatients reads it for the search
            // bar and the developer lines.
            m_patientsFilter = filter;
        }
        _isLoading = false;
    });
}

QCoro::Task<> PacsBrowser::_queryStudies(QString patientId, QString patientName,
                                                   std::optional<QString> rawPatientName)
{
    QPointer<PacsBrowser> self(this);
    if (!_server) co_return;
    const quint64 generation = ++m_studyGeneration;
    // A newer patients query also supersedes this one, so a studies answer never lands under a
    // patient list that has since been replaced.
    const quint64 patients = m_patientGeneration;
    const PacsServer server = *_server;
    setState([&] {
        _isLoading = true;
        _loadingColumn = 1;
        _error.reset();
        _selectedPatientId = patientId;
        _selectedPatientName = patientName;
        _selectedPatientRawName = rawPatientName;
        _selectedStudyUid.reset();
        _selectedStudyDescription.reset();
        _selectedStudyRawDescription.reset();
        _studies.clear();
        _series.clear();
    });
    // The answer counts only while neither a newer studies query nor a newer patients query has
    // started.
    const std::function<bool()> current = [&] {
        return self && generation == m_studyGeneration && patients == m_patientGeneration;
    };
    const RowsQuery query = [&bridge = _bridge, server, patientId] {
        return bridge.queryStudiesForPatient(server.peer(), patientId);
    };
    const LevelAnswer answer = co_await askLevel(_bridge, _server, current, query);
    if (!current()) co_return;
    setState([&] {
        if (answer.failure) {
            _error = QStringLiteral("Failed to query studies: ") + *answer.failure;
        } else {
            _studies = PacsRows::studies(answer.rows);
            // The level moves to 1 only on success; on failure the error is shown from the level
            // the browser was already at.
            _level = 1;
        }
        _isLoading = false;
        _loadingColumn = -1;
    });
}

QCoro::Task<> PacsBrowser::_querySeries(QString studyInstanceUID, QString studyDescription,
                                                  std::optional<QString> rawStudyDescription)
{
    QPointer<PacsBrowser> self(this);
    if (!_server) co_return;
    const quint64 generation = ++m_seriesGeneration;
    // The series answer counts only while neither its study nor its patient has been superseded.
    const quint64 studies = m_studyGeneration;
    const quint64 patients = m_patientGeneration;
    const PacsServer server = *_server;
    // The studies list and the patient selection stay as they are; only the study choice changes.
    setState([&] {
        _isLoading = true;
        _loadingColumn = 2;
        _error.reset();
        _selectedStudyUid = studyInstanceUID;
        _selectedStudyDescription = studyDescription;
        _selectedStudyRawDescription = rawStudyDescription;
    });
    const std::function<bool()> current = [&] {
        return self && generation == m_seriesGeneration && studies == m_studyGeneration &&
               patients == m_patientGeneration;
    };
    const RowsQuery query = [&bridge = _bridge, server, studyInstanceUID] {
        return bridge.querySeriesForStudy(server.peer(), studyInstanceUID);
    };
    const LevelAnswer answer = co_await askLevel(_bridge, _server, current, query);
    if (!current()) co_return;
    setState([&] {
        if (answer.failure) {
            _error = QStringLiteral("Failed to query series: ") + *answer.failure;
        } else {
            _series = PacsRows::series(answer.rows);
            // As with studies, the level advances only when the query succeeded.
            _level = 2;
        }
        _isLoading = false;
        _loadingColumn = -1;
    });
}

void PacsBrowser::_pacsGoBack()
{
    // At level 2 the series are cleared but the selected study stays marked; level 0 has nothing
    // to go back to.
    if (_level == 2) {
        setState([&] {
            _level = 1;
            _series.clear();
            _error.reset();
        });
    } else if (_level == 1) {
        setState([&] {
            _level = 0;
            _studies.clear();
            _error.reset();
        });
    }
}

// ---------------------------------------------------------------------------
// Upload

QCoro::Task<> PacsBrowser::_navigateToUpload(std::optional<QString> patientId,
                                                       std::optional<QString> patientName,
                                                       std::optional<QString> studyInstanceUID,
                                                       std::optional<QString> studyDescription)
{
    QPointer<PacsBrowser> self(this);
    Router *router = Router::of(page());
    if (!router) co_return;
    QVariantMap query;
    // Only present values enter the route's query. For example, at level 1 the query holds
    // serverId, patientId and, if set, patientName.
    const std::pair<const char *, const std::optional<QString> &> values[] = {
        {"serverId", serverId},
        {"patientId", patientId},
        {"patientName", patientName},
        {"studyInstanceUID", studyInstanceUID},
        {"studyDescription", studyDescription}};
    for (const auto &[key, value] : values)
        if (value) query.insert(QString::fromLatin1(key), *value);
    // The wait ends when the Upload page is left; the shown level is then queried again so that
    // new uploads appear.
    co_await router->pushNamedAndWait(QStringLiteral("Upload"), query);
    if (!self) co_return;
    requeryShownLevel();
}

void PacsBrowser::requeryShownLevel()
{
    // ImportLogic decides from the current selection which level to query again.
    switch (ImportLogic::requeryFor(selection())) {
    case ImportLogic::Requery::Series:
        _querySeries(*_selectedStudyUid, _selectedStudyDescription.value_or(QString()), _selectedStudyRawDescription);
        break;
    case ImportLogic::Requery::Studies:
        _queryStudies(*_selectedPatientId, _selectedPatientName.value_or(QString()), _selectedPatientRawName);
        break;
    case ImportLogic::Requery::Patients:
        _queryPatients();
        break;
    }
}

ImportLogic::BrowserSelection PacsBrowser::selection() const
{
    // A selection shown with no raw value is written back as empty.
    ImportLogic::BrowserSelection selection;
    // The name and the description come from the raw values sent by the server. For example, a
    // patient shown by a display name with no raw name gives an empty patientName; with no name
    // shown it stays unset.
    selection.level = _level;
    selection.patientId = _selectedPatientId;
    if (_selectedPatientName) selection.patientName = _selectedPatientRawName.value_or(QString());
    selection.studyUid = _selectedStudyUid;
    if (_selectedStudyDescription) selection.studyDescription = _selectedStudyRawDescription.value_or(QString());
    return selection;
}

// ---------------------------------------------------------------------------
// Deletion on Orthanc

QCoro::Task<bool> PacsBrowser::_confirmDelete(QString kind, QString name)
{
    const std::optional<bool> answer = co_await askDialog(
        page(), QStringLiteral("Delete ") + kind + QLatin1Char('?'),
        QStringLiteral("Are you sure you want to delete ") + kind + QStringLiteral(" \"") + name +
            QStringLiteral("\"?\n\nThis action cannot be undone."),
        QStringLiteral("Delete"), QStringLiteral("Cancel"), red);
    // A dismissed dialog gives no answer, which counts as "no".
    co_return answer.value_or(false);
}

QCoro::Task<> PacsBrowser::_deletePatient(QString patientId, QString name)
{
    co_await deleteResource(QStringLiteral("patient"), patientId, name);
}

QCoro::Task<> PacsBrowser::_deleteStudy(QString studyInstanceUID, QString description)
{
    co_await deleteResource(QStringLiteral("study"), studyInstanceUID, description);
}

QCoro::Task<> PacsBrowser::_deleteSeries(QString seriesInstanceUID, QString description)
{
    co_await deleteResource(QStringLiteral("series"), seriesInstanceUID, description);
}

QCoro::Task<> PacsBrowser::deleteResource(QString kind, QString id, QString name)
{
    QPointer<PacsBrowser> self(this);
    const bool confirmed = co_await _confirmDelete(kind, name);
    // Nothing is deleted unless the user confirmed, the page still exists and a server is set; the
    // server is read after the dialog has closed.
    if (!self || !confirmed || !_server) co_return;
    OrthancService service(*_server);
    bool deleted = false;
    std::optional<QString> failure;
    try {
        if (kind == QLatin1String("patient")) deleted = co_await service.deletePatient(id);
        else if (kind == QLatin1String("study")) deleted = co_await service.deleteStudy(id);
        else deleted = co_await service.deleteSeries(id);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!self) co_return;
    // A thrown error and a plain false result give different messages; false points the user to
    // the HTTP port setting.
    if (failure) {
        showMessage(page(), QStringLiteral("Delete error: ") + *failure, MessageColour::Red);
        co_return;
    }
    if (!deleted) {
        showMessage(page(), QStringLiteral("Delete failed \u2014 check HTTP port in settings"), MessageColour::Red);
        co_return;
    }
    if (kind == QLatin1String("patient")) {
        showMessage(page(), QStringLiteral("Patient deleted"), MessageColour::Green);
        // The selection is cleared without setState; the patients query started next calls
        // setState, so the views follow then.
        if (_selectedPatientId == id) {
            // The columns must not go on showing a deleted patient's studies.
            _selectedPatientId.reset();
            _selectedPatientName.reset();
            _selectedPatientRawName.reset();
            _selectedStudyUid.reset();
            _selectedStudyDescription.reset();
            _selectedStudyRawDescription.reset();
            _studies.clear();
            _series.clear();
        }
        _queryPatients();
    } else if (kind == QLatin1String("study")) {
        showMessage(page(), QStringLiteral("Study deleted"), MessageColour::Green);
        // The studies of the selected patient are queried again, which also clears the study
        // choice and the series.
        _queryStudies(_selectedPatientId.value_or(QString()), _selectedPatientName.value_or(QString()),
                      _selectedPatientRawName);
    } else {
        showMessage(page(), QStringLiteral("Series deleted"), MessageColour::Green);
        _querySeries(_selectedStudyUid.value_or(QString()), _selectedStudyDescription.value_or(QString()),
                     _selectedStudyRawDescription);
    }
}

// ---------------------------------------------------------------------------
// Rows shown

GalleryLists::Order PacsBrowser::shownPatientOrder() const
{
    // Two caches are involved. m_sortedPatients keeps the sorted order with no filter applied, and
    // m_shownPatients keeps that order filtered. Typing in the search field only filters again,
    // and re-sorts only when the rows or the sort change.
    const GalleryLists::SortState sort{_patientSortKey, _patientSortAscending};
    return m_shownPatients.get(_patients, _patientFilter, sort, [&] {
        const GalleryLists::Order sorted = m_sortedPatients.get(_patients, {}, sort, [&] {
            return GalleryLists::patientOrder(_patients, sort.key, sort.ascending);
        });
        return GalleryLists::filterPatients(_patients, sorted, _patientFilter);
    });
}

GalleryLists::Order PacsBrowser::shownStudyOrder() const
{
    // Studies and series have no filter, so an empty filter is part of their cache key.
    return m_shownStudies.get(_studies, {}, {_studySortKey, _studySortAscending}, [this] {
        return GalleryLists::studyOrder(_studies, _studySortKey, _studySortAscending);
    });
}

GalleryLists::Order PacsBrowser::shownSeriesOrder() const
{
    return m_shownSeries.get(_series, {}, {_seriesSortKey, _seriesSortAscending}, [this] {
        return GalleryLists::seriesOrder(_series, _seriesSortKey, _seriesSortAscending);
    });
}

QList<PatientRow> PacsBrowser::shownPatients() const
{
    return GalleryLists::inOrder(_patients, shownPatientOrder());
}

QList<StudyRow> PacsBrowser::shownStudies() const
{
    return GalleryLists::inOrder(_studies, shownStudyOrder());
}

QList<SeriesRow> PacsBrowser::shownSeries() const
{
    return GalleryLists::inOrder(_series, shownSeriesOrder());
}

qreal PacsBrowser::_patientsColumnWidth() const
{
    return GalleryLayout::_patientsColumnWidth(page()->width());
}

GalleryLayout::PaneState PacsBrowser::paneState() const
{
    // This is everything that chooseLayout and onePaneView decide from: whether there is a server,
    // loading, an error, the level, and whether the patients list is empty.
    return {_server.has_value(), _isLoading, _error.has_value(), _level, _patients.isEmpty()};
}
