// The PACS browser's body: one pane, or two or three columns, of the
// patients, studies and series lists, and their rows.

#include "pages/gallery/pacs/pacs_browser.h"

#include "pages/gallery/gallery_formatters.h"
#include "pages/gallery/gallery_style.h"
#include "pages/gallery/kit/gallery_views.h"
#include "pages/gallery/kit/level_list.h"
#include "pages/gallery/kit/level_model.h"
#include "pages/gallery/kit/level_view.h"
#include "pages/gallery/pacs/pacs_series.h"
#include "services/dev_mode_service.h"
#include "shell/app_theme.h"
#include "shell/card_widgets.h"
#include "shell/plain_text.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace GalleryLayout;
using GalleryStyle::rowFont;

namespace {
const QColor red = GalleryFormat::materialRed;
}  // namespace

QWidget *PacsBrowser::createBody()
{
    m_body = new QWidget(page());
    m_body->setObjectName(QStringLiteral("pacsBody"));
    auto *layout = new QVBoxLayout(m_body);
    layout->setContentsMargins(0, 0, 0, 0);
    return m_body;
}

void PacsBrowser::refresh()
{
    // Hiding the focused widget hands the window's focus to the next one,
    // the app bar's back arrow, where a Space would leave the page: note
    // where the focus was, and give it back once the new panes are shown.
    QWidget *focused = QApplication::focusWidget();
    const bool focusInPanes = focused && m_panes && m_panes->isAncestorOf(focused);
    QPointer<QWidget> refocus(focusInPanes ? focused : nullptr);
    // The new panes first: the search field leaves the old ones before they go.
    QWidget *next = buildPanes(page()->width());
    if (m_panes) {
        // Later: the change may come from a button inside the old panes.
        m_panes->hide();
        m_panes->deleteLater();
    }
    m_panes = next;
    m_body->layout()->addWidget(m_panes);
    m_panes->show();
    afterRebuild();
    if (!focusInPanes) return;
    if (refocus && refocus->isVisible() && m_body->isAncestorOf(refocus)) refocus->setFocus(Qt::OtherFocusReason);
    else m_panes->setFocus(Qt::OtherFocusReason);
}

QWidget *PacsBrowser::buildPanes(int width)
{
    // The search field outlives the bodies it is shown in: out of the old
    // body before that goes, back into the new one when it has a search bar.
    // The page gives the focus back once the new body is shown.
    _searchController->hide();
    _searchController->setParent(page());
    m_builtLayout = int(chooseLayout(width, paneState()));
    return _buildBody();
}

QWidget *PacsBrowser::_buildBody()
{
    switch (chooseLayout(page()->width(), paneState())) {
    case Layout::ThreeColumns: return _buildPacs3Col();
    case Layout::TwoColumns: return _buildPacs2Col();
    case Layout::OnePane: break;
    }
    return _buildPacsBrowser();
}

namespace {
QFrame *divider(bool vertical, const QColor &colour)
{
    auto *line = new QFrame;
    line->setObjectName(QStringLiteral("divider"));
    if (vertical) line->setFixedWidth(1);
    else line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, colour);
    line->setPalette(p);
    return line;
}
}  // namespace

QWidget *PacsBrowser::_buildPacs3Col()
{
    return patientsBeside(QStringLiteral("pacs3Col"), true);
}

QWidget *PacsBrowser::_buildPacs2Col()
{
    return patientsBeside(QStringLiteral("pacs2Col"), false);
}

QWidget *PacsBrowser::patientsBeside(const QString &name, bool threeColumns)
{
    const AppTheme theme = AppTheme::of(page());
    // Made in the page it goes into: put into the page's layout later, it is
    // not styled a second time, with all it holds.
    auto *body = new QWidget(page());
    body->setObjectName(name);
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QWidget *patients = _buildPatientsList();
    patients->setFixedWidth(qRound(_patientsColumnWidth()));
    m_patientsColumn = patients;
    row->addWidget(patients);
    row->addWidget(divider(true, theme.alternate()));
    if (threeColumns) {
        row->addWidget(_buildStudiesColumn(), 3);
        row->addWidget(divider(true, theme.alternate()));
        row->addWidget(_buildSeriesColumn(), 3);
        return body;
    }
    // Studies over series.
    auto *right = new QVBoxLayout;
    right->setSpacing(0);
    right->addWidget(_buildStudiesColumn(), 1);
    right->addWidget(divider(false, theme.alternate()));
    right->addWidget(_buildSeriesColumn(), 1);
    row->addLayout(right, 1);
    return body;
}

QWidget *PacsBrowser::_buildPacsBrowser()
{
    m_patientsColumn.clear();
    const AppTheme theme = AppTheme::of(page());
    QWidget *view = nullptr;
    switch (onePaneView(paneState())) {
    case OnePaneView::ServerNotFound:
        view = GalleryViews::messageView(Icon::Server, 64, theme.secondaryText(), QStringLiteral("Server not found"),
                           theme.primaryText());
        view->setObjectName(QStringLiteral("serverNotFound"));
        return view;
    case OnePaneView::Loading: return GalleryViews::spinnerView();
    case OnePaneView::Error: {
        const bool retry = _level == 0;
        QPushButton *button = GalleryViews::textButton(Icon::Refresh, retry ? QStringLiteral("Retry") : QStringLiteral("Go Back"));
        button->setObjectName(retry ? QStringLiteral("retryButton") : QStringLiteral("goBackButton"));
        connect(button, &QPushButton::clicked, this, [this, retry] {
            if (retry) _queryPatients();
            else _pacsGoBack();
        });
        view = GalleryViews::messageView(Icon::Error, 48, red, *_error, theme.primaryText(), button);
        view->setObjectName(QStringLiteral("errorView"));
        return view;
    }
    case OnePaneView::Series: return _buildSeriesList(true);
    case OnePaneView::Studies: return _buildStudiesList(true);
    case OnePaneView::Patients: break;
    }
    return _buildPatientsList();
}

QWidget *PacsBrowser::_buildStudiesColumn()
{
    return levelColumn(_selectedPatientId.has_value(), 1, _studies.isEmpty(), Icon::Touch,
                       QStringLiteral("Select a patient"), QStringLiteral("studies"),
                       [this] { return _buildStudiesList(false); });
}

QWidget *PacsBrowser::_buildSeriesColumn()
{
    return levelColumn(_selectedStudyUid.has_value(), 2, _series.isEmpty(), Icon::Layers,
                       QStringLiteral("Select a study"), QStringLiteral("series"),
                       [this] { return _buildSeriesList(false); });
}

QWidget *PacsBrowser::levelColumn(bool parentSelected, int column, bool listEmpty, Icon promptIcon,
                                  const QString &prompt, const QString &name, const std::function<QWidget *()> &list)
{
    const AppTheme theme = AppTheme::of(page());
    switch (columnView(parentSelected, _loadingColumn == column, _error.has_value(), listEmpty)) {
    case ColumnView::Prompt: {
        QWidget *view = GalleryViews::messageView(promptIcon, 48, theme.secondaryText(), prompt, theme.secondaryText());
        view->setObjectName(name + QStringLiteral("Prompt"));
        return view;
    }
    case ColumnView::Loading: return GalleryViews::spinnerView();
    case ColumnView::Error: {
        QWidget *view = GalleryViews::messageView(Icon::Error, 40, red, *_error, theme.primaryText());
        view->setObjectName(name + QStringLiteral("Error"));
        return view;
    }
    case ColumnView::List: break;
    }
    return list();
}

QWidget *PacsBrowser::emptyPatientsView()
{
    const AppTheme theme = AppTheme::of(page());
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("emptyPatients"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    column->addStretch(1);
    column->addWidget(new GlyphView(Icon::PersonSearch, 64, theme.secondaryText()), 0, Qt::AlignHCenter);
    QStringList lines{QStringLiteral("No patients found")};
    if (_server) {
        lines << _server->calledAeTitle + QStringLiteral(" @ ") + _server->host + QLatin1Char(':') +
                     QString::number(_server->port);
        if (DevModeService::instance().active) {
            lines << QStringLiteral("AE: ") + _server->aeTitle + QStringLiteral("  |  Called AE: ") +
                         _server->calledAeTitle;
            lines << QStringLiteral("Search filter: ") +
                         (m_patientsFilter.isEmpty() ? QStringLiteral("(none)") : m_patientsFilter);
        }
    }
    for (int i = 0; i < lines.size(); ++i) {
        QLabel *label = plainLabel(lines.at(i));
        label->setObjectName(QStringLiteral("emptyLine"));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        applyTextStyle(label, i == 0 ? TextStyle{ThemeTypography::readexPro, 16, 500, theme.primaryText(), {}}
                                     : TextStyle{ThemeTypography::readexPro, 12, 400, theme.secondaryText(), {}});
        column->addWidget(label);
    }
    QPushButton *refresh = GalleryViews::textButton(Icon::Refresh, QStringLiteral("Refresh"));
    refresh->setObjectName(QStringLiteral("emptyRefresh"));
    connect(refresh, &QPushButton::clicked, this, [this] { _queryPatients(); });
    column->addSpacing(8);
    column->addWidget(refresh, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

QWidget *PacsBrowser::_buildPatientsList()
{
    const AppTheme theme = AppTheme::of(page());
    auto *list = new LevelList(LevelGeometry::patients(), theme);

    auto *searchBar = new QFrame(list);
    searchBar->setObjectName(QStringLiteral("searchBar"));
    searchBar->setAutoFillBackground(true);
    QPalette p = searchBar->palette();
    p.setColor(QPalette::Window, theme.secondaryBackground());
    searchBar->setPalette(p);
    auto *searchRow = new QHBoxLayout(searchBar);
    searchRow->setContentsMargins(10, 8, 10, 8);
    _searchController->setParent(searchBar);
    searchRow->addWidget(_searchController);
    _searchController->show();

    if (_patients.isEmpty()) {
        // Only a search that found nothing keeps its field, so that it can
        // be cleared; otherwise the page's first view.
        m_patientRows.clear();
        m_patientCount.clear();
        if (!_patientFilter.isEmpty() || !m_patientsFilter.isEmpty()) {
            list->addBar(searchBar);
        } else {
            _searchController->hide();
            _searchController->setParent(page());
            delete searchBar;
        }
        list->showEmpty(emptyPatientsView());
        return list;
    }
    list->addBar(searchBar);

    auto *countBar = new QFrame(list);
    countBar->setObjectName(QStringLiteral("countBar"));
    auto *countRow = new QHBoxLayout(countBar);
    countRow->setContentsMargins(12, 6, 6, 6);
    countRow->setSpacing(6);
    countRow->addWidget(new GlyphView(Icon::People, 18, theme.secondaryText(), countBar));
    QLabel *count = plainLabel(QString(), countBar);
    count->setObjectName(QStringLiteral("patientCount"));
    applyTextStyle(count, TextStyle{ThemeTypography::readexPro, 13, 500, theme.secondaryText(), {}});
    countRow->addWidget(count);
    countRow->addStretch(1);
    for (QWidget *chip : list->sortChips({_patientSortKey, _patientSortAscending}, [this](GalleryLists::SortState next) {
             setState([&] {
                 _patientSortKey = next.key;
                 _patientSortAscending = next.ascending;
             });
         }))
        countRow->addWidget(chip);
    QToolButton *refresh = GalleryViews::iconButton(Icon::Refresh, theme.primary(), QStringLiteral("Refresh"), countBar);
    refresh->setObjectName(QStringLiteral("patientsRefresh"));
    connect(refresh, &QToolButton::clicked, this, [this] { _queryPatients(); });
    countRow->addWidget(refresh);
    list->addBar(countBar);

    m_patientRows = list;
    m_patientCount = count;
    refreshPatientRows();
    wireRows(list->rowList(), _selectedPatientId);
    return list;
}

void PacsBrowser::refreshPatientRows()
{
    if (!m_patientRows) return;
    const GalleryLists::Order order = shownPatientOrder();
    if (m_patientCount) m_patientCount->setText(QString::number(order.size()));
    m_patientRows->setRows(_patients, order);
}

void PacsBrowser::onFilterEdited(const QString &text)
{
    _patientFilter = text;
    for (QAction *action : _searchController->actions())
        if (action->objectName() == QLatin1String("clearSearch")) action->setVisible(!text.isEmpty());
    // Only the rows change; the field keeps its focus and cursor. Above an
    // empty answer there are no rows: the field stays as it is until the
    // next query.
    if (m_patientRows) refreshPatientRows();
    else if (!_searchController->isVisible()) refresh();
}

void PacsBrowser::clearFilter()
{
    _searchController->clear();
    onFilterEdited(QString());
    _queryPatients();
}

void PacsBrowser::wireRows(LevelView *rows, const std::optional<QString> &selected)
{
    LevelModel *model = rows->levelModel();
    model->setSelected(selected);
    model->setDeletable(_orthancAvailable);
    QPointer<PacsBrowser> self(this);
    auto none = []() -> QCoro::Task<> { co_return; };
    switch (model->kind()) {
    case LevelModel::Kind::Patients:
        connect(rows, &LevelView::opened, this, [this, model](int row) {
            const PatientRow p = model->patient(row);
            _queryStudies(p.id, p.name, p.rawName);
        });
        rows->setDelete([self, model, none](int row) -> QCoro::Task<> {
            const PatientRow &p = model->patient(row);
            return self ? self->_deletePatient(p.id, p.name) : none();
        });
        break;
    case LevelModel::Kind::Studies:
        connect(rows, &LevelView::opened, this, [this, model](int row) {
            const StudyRow s = model->study(row);
            _querySeries(s.uid, s.title, s.rawDescription);
        });
        rows->setDelete([self, model, none](int row) -> QCoro::Task<> {
            const StudyRow &s = model->study(row);
            return self ? self->_deleteStudy(s.uid, s.title) : none();
        });
        break;
    case LevelModel::Kind::Series:
        connect(rows, &LevelView::opened, this,
                [this, model](int row) { m_seriesOperations->_downloadAndViewSeries(model->series(row)); });
        connect(rows, &LevelView::buttonClicked, this, [this, model](int row, LevelDelegate::Part part) {
            if (part == LevelDelegate::Part::Save) m_seriesOperations->_saveSeriesToLocal(model->series(row));
            else m_seriesOperations->_downloadAndViewSeries(model->series(row));
        });
        rows->setDelete([self, model, none](int row) -> QCoro::Task<> {
            const SeriesRow &s = model->series(row);
            return self ? self->_deleteSeries(s.uid, GalleryLists::seriesTitle(s, row + 1)) : none();
        });
        break;
    }
}

QWidget *PacsBrowser::_buildStudiesList(bool showBackButton)
{
    const AppTheme theme = AppTheme::of(page());
    auto *list = new LevelList(LevelGeometry::studies(), theme);
    const QString count = QString::number(_studies.size()) + QStringLiteral(" study(ies)");
    const QString text = showBackButton ? _selectedPatientName.value_or(QString()) + QStringLiteral(" \u00B7 ") + count
                                        : count;
    const QList<QWidget *> chips = list->sortChips({_studySortKey, _studySortAscending}, [this](GalleryLists::SortState next) {
        setState([&] {
            _studySortKey = next.key;
            _studySortAscending = next.ascending;
        });
    });
    list->addBar(list->header(showBackButton, text, chips, [this] { _pacsGoBack(); }));
    if (_studies.isEmpty()) list->showEmpty();
    else {
        list->setRows(_studies, shownStudyOrder());
        wireRows(list->rowList(), _selectedStudyUid);
    }
    return list;
}

QWidget *PacsBrowser::_buildSeriesList(bool showBackButton)
{
    const AppTheme theme = AppTheme::of(page());
    auto *list = new LevelList(LevelGeometry::series(), theme);
    const QString count = QString::number(_series.size()) + QStringLiteral(" series");
    const QString text = showBackButton
                             ? _selectedStudyDescription.value_or(QString()) + QStringLiteral(" \u00B7 ") + count
                             : count;
    const QList<QWidget *> chips = list->sortChips({_seriesSortKey, _seriesSortAscending}, [this](GalleryLists::SortState next) {
        setState([&] {
            _seriesSortKey = next.key;
            _seriesSortAscending = next.ascending;
        });
    });
    list->addBar(list->header(showBackButton, text, chips, [this] { _pacsGoBack(); }));
    if (_series.isEmpty()) list->showEmpty();
    else {
        list->setRows(_series, shownSeriesOrder());
        wireRows(list->rowList(), std::nullopt);
    }
    return list;
}
