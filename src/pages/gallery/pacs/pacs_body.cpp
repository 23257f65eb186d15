// The PACS browser's body, made once: the one-pane views (server not found,
// the spinner, the error) and the columns, whose three level lists are moved
// between one pane, two and three columns; and the rows' wiring.

#include "pages/gallery/pacs/pacs_browser.h"

#include "pages/gallery/gallery_formatters.h"
#include "pages/gallery/gallery_page_model.h"
#include "pages/gallery/gallery_style.h"
#include "pages/gallery/kit/gallery_views.h"
#include "pages/gallery/kit/level_list.h"
#include "pages/gallery/kit/level_model.h"
#include "pages/gallery/kit/level_view.h"
#include "pages/gallery/pacs/pacs_series.h"
#include "services/dev_mode_service.h"
#include "shell/app_style.h"
#include "shell/app_theme.h"
#include "shell/card_widgets.h"
#include "shell/plain_text.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

using namespace GalleryLayout;
using GalleryViews::Themed;

namespace {
const QColor red = GalleryFormat::materialRed;

// It takes a theme and ignores it, so it fits where m_themed.message expects a theme getter such
// as &AppTheme::secondaryText. The error glyph stays the same red in every theme.
QColor redOf(const AppTheme &)
{
    return red;
}

// A divider across the box it is in: one pixel wide in a row, high in a column.
void orient(QFrame *line, bool vertical)
{
    // The old limits are cleared first. A divider turned from a column divider into a row divider
    // would otherwise keep its fixed one-pixel width next to its new fixed height, and it would
    // shrink to a dot.
    line->setMinimumSize(0, 0);
    line->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (vertical) line->setFixedWidth(1);
    else line->setFixedHeight(1);
}

void setFill(QWidget *widget, const QColor &colour)
{
    // This sets only the Window role, so the colour shows only on widgets with autoFillBackground
    // on, such as the dividers and the search bar.
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, colour);
    widget->setPalette(p);
}
}  // namespace

QFrame *PacsBrowser::themedDivider(bool vertical)
{
    // The line is registered with m_themed, so each restyle fills it with the theme's alternate
    // colour; nothing sets its colour here directly.
    auto *line = new QFrame;
    line->setObjectName(QStringLiteral("divider"));
    orient(line, vertical);
    line->setAutoFillBackground(true);
    m_themed.add([line](const AppTheme &theme) { setFill(line, theme.alternate()); });
    return line;
}

QWidget *PacsBrowser::createBody()
{
    // All four top views are built once, here, and left hidden; refresh shows exactly one of them.
    // buildPatients needs _searchController, which the constructor has already made.
    m_body = new QWidget(page());
    m_body->setObjectName(QStringLiteral("pacsBody"));
    auto *layout = new QVBoxLayout(m_body);
    layout->setContentsMargins(0, 0, 0, 0);

    m_notFound = m_themed.message(Icon::Server, 64, &AppTheme::secondaryText, QStringLiteral("Server not found"),
                                  &AppTheme::primaryText);
    m_notFound->setObjectName(QStringLiteral("serverNotFound"));
    m_paneSpinner = GalleryViews::spinnerView();
    m_paneErrorButton = GalleryViews::textButton(Icon::Refresh, QString());
    // The button's action depends on the level at click time. At level 0 it runs the patients
    // query again. Deeper, it steps back one level, which matches the "Retry" or "Go Back" text
    // that refresh gives it.
    connect(m_paneErrorButton, &QPushButton::clicked, this, [this] {
        if (_level == 0) _queryPatients();
        else _pacsGoBack();
    });
    m_paneError = m_themed.message(Icon::Error, 48, redOf, QString(), &AppTheme::primaryText, m_paneErrorButton);
    m_paneError->setObjectName(QStringLiteral("errorView"));

    m_columns = new QWidget;
    auto *row = new QHBoxLayout(m_columns);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildPatients());
    m_patientsDivider = themedDivider(true);
    row->addWidget(m_patientsDivider);
    // Studies beside series in three columns, above them in two.
    m_right = new QBoxLayout(QBoxLayout::LeftToRight);
    m_right->setSpacing(0);
    m_studiesColumn = buildColumn(m_studies = buildLevel(LevelGeometry::studies()), Icon::Touch,
                                  QStringLiteral("Select a patient"), QStringLiteral("studies"));
    m_right->addWidget(m_studiesColumn.box, 1);
    m_rightDivider = themedDivider(true);
    m_right->addWidget(m_rightDivider);
    m_seriesColumn = buildColumn(m_series = buildLevel(LevelGeometry::series()), Icon::Layers,
                                 QStringLiteral("Select a study"), QStringLiteral("series"));
    m_right->addWidget(m_seriesColumn.box, 1);
    row->addLayout(m_right, 1);

    // The four views share the body's layout. Each is hidden here, so the first refresh decides
    // which one appears.
    for (QWidget *view : {m_notFound, m_paneSpinner, m_paneError, m_columns}) {
        layout->addWidget(view);
        view->hide();
    }
    // The upload button is parented to the page, not to the body, so it floats over the lists;
    // placeFab moves it into the bottom-right corner.
    m_fab = buildFab();
    return m_body;
}

LevelList *PacsBrowser::buildLevel(const LevelGeometry::Level &level)
{
    auto *list = new LevelList(level, AppTheme::of(page()));
    wireRows(list->rowList());
    // The level is told apart by address, so the geometry passed in must be the very object that
    // LevelGeometry::studies() returns; any other level is treated as series.
    const bool studies = &level == &LevelGeometry::studies();
    QString &key = studies ? _studySortKey : _seriesSortKey;
    bool &ascending = studies ? _studySortAscending : _seriesSortAscending;
    // The chips start from the current sort. A chosen chip writes the next key and direction into
    // the studies or series members picked above, inside setState, so the views follow the change.
    const QList<QWidget *> chips = list->sortChips({key, ascending}, [this, &key, &ascending](GalleryLists::SortState next) {
        setState([&] {
            key = next.key;
            ascending = next.ascending;
        });
    });
    // The level's header carries a way back, which steps up one level through _pacsGoBack.
    list->addBar(list->header(chips, [this] { _pacsGoBack(); }));
    return list;
}

PacsBrowser::Column PacsBrowser::buildColumn(LevelList *list, Icon promptIcon, const QString &prompt,
                                             const QString &name)
{
    // Each column stacks a prompt, a spinner, an error message and the list in one box, each with
    // stretch 1 and all hidden; arrangeColumns shows one of them per refresh.
    Column column;
    column.box = new QWidget;
    auto *layout = new QVBoxLayout(column.box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    column.prompt = m_themed.message(promptIcon, 48, &AppTheme::secondaryText, prompt, &AppTheme::secondaryText);
    column.prompt->setObjectName(name + QStringLiteral("Prompt"));
    column.spinner = GalleryViews::spinnerView();
    column.error = m_themed.message(Icon::Error, 40, redOf, QString(), &AppTheme::primaryText);
    column.error->setObjectName(name + QStringLiteral("Error"));
    column.list = list;
    // The cast gives the braced list a single element type, since list is a LevelList pointer and
    // the other three are plain widget pointers.
    for (QWidget *view : {column.prompt, column.spinner, column.error, static_cast<QWidget *>(list)}) {
        layout->addWidget(view, 1);
        view->hide();
    }
    return column;
}

QWidget *PacsBrowser::buildPatients()
{
    m_patients = new LevelList(LevelGeometry::patients(), AppTheme::of(page()));
    wireRows(m_patients->rowList());

    m_searchBar = new QFrame(m_patients);
    m_searchBar->setObjectName(QStringLiteral("searchBar"));
    m_searchBar->setAutoFillBackground(true);
    auto *searchRow = new QHBoxLayout(m_searchBar);
    searchRow->setContentsMargins(10, 8, 10, 8);
    // The constructor made the search field with the page as its parent and hid it. Moving it into
    // the search bar hides it again, as Qt does on reparenting, so show() must follow.
    _searchController->setParent(m_searchBar);
    searchRow->addWidget(_searchController);
    _searchController->show();
    // The search bar is added before the count bar, so it sits above it.
    m_patients->addBar(m_searchBar);

    m_countBar = new QFrame(m_patients);
    m_countBar->setObjectName(QStringLiteral("countBar"));
    auto *countRow = new QHBoxLayout(m_countBar);
    countRow->setContentsMargins(12, 6, 6, 6);
    countRow->setSpacing(6);
    auto *people = new GlyphView(Icon::People, 18, QColor(), m_countBar);
    countRow->addWidget(people);
    m_patientCount = plainLabel(QString(), m_countBar);
    m_patientCount->setObjectName(QStringLiteral("patientCount"));
    countRow->addWidget(m_patientCount);
    countRow->addStretch(1);
    // The patients' sort chips sit in the count bar, to the right of the stretch; a chosen chip
    // stores the new patient sort key and direction through setState.
    for (QWidget *chip : m_patients->sortChips({_patientSortKey, _patientSortAscending}, [this](GalleryLists::SortState next) {
             setState([&] {
                 _patientSortKey = next.key;
                 _patientSortAscending = next.ascending;
             });
         }))
        countRow->addWidget(chip);
    QToolButton *refresh = GalleryViews::iconButton(Icon::Refresh, QColor(), QStringLiteral("Refresh"), m_countBar);
    refresh->setObjectName(QStringLiteral("patientsRefresh"));
    // This refresh runs the patients query with the current filter, like the refresh in the app
    // bar.
    connect(refresh, &QToolButton::clicked, this, [this] { _queryPatients(); });
    countRow->addWidget(refresh);
    m_patients->addBar(m_countBar);
    // All colours in the two bars come from this callback, so a theme change recolours the search
    // bar's fill, the people glyph, the count text and the refresh icon together.
    m_themed.add([this, people, refresh](const AppTheme &theme) {
        setFill(m_searchBar, theme.secondaryBackground());
        people->setColor(theme.secondaryText());
        applyTextStyle(m_patientCount, TextStyle{ThemeTypography::readexPro, 13, 500, theme.secondaryText(), {}});
        refresh->setIcon(Icons::scalable(Icon::Refresh, theme.primary()));
    });
    m_patients->setEmptyView(buildEmptyPatients());
    return m_patients;
}

QWidget *PacsBrowser::buildEmptyPatients()
{
    // This view is shown in place of the rows when the patients list is empty.
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("emptyPatients"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    column->addStretch(1);
    auto *glyph = new GlyphView(Icon::PersonSearch, 64, QColor());
    column->addWidget(glyph, 0, Qt::AlignHCenter);
    // The first line, the server, and two more in developer mode.
    for (int i = 0; i < 4; ++i) {
        QLabel *label = plainLabel(i == 0 ? QStringLiteral("No patients found") : QString());
        label->setObjectName(QStringLiteral("emptyLine"));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        column->addWidget(label);
        m_emptyLines.append(label);
    }
    // The first line is styled as a heading (16, weight 500, primary text); the others are smaller
    // secondary text.
    m_themed.add([this, glyph](const AppTheme &theme) {
        glyph->setColor(theme.secondaryText());
        for (int i = 0; i < m_emptyLines.size(); ++i)
            applyTextStyle(m_emptyLines.at(i), i == 0 ? TextStyle{ThemeTypography::readexPro, 16, 500, theme.primaryText(), {}}
                                                      : TextStyle{ThemeTypography::readexPro, 12, 400, theme.secondaryText(), {}});
    });
    QPushButton *refresh = GalleryViews::textButton(Icon::Refresh, QStringLiteral("Refresh"));
    refresh->setObjectName(QStringLiteral("emptyRefresh"));
    // This button runs the patients query again with the current filter.
    connect(refresh, &QPushButton::clicked, this, [this] { _queryPatients(); });
    column->addSpacing(8);
    column->addWidget(refresh, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

// ---------------------------------------------------------------------------
// A change: the views it concerns follow

void PacsBrowser::refresh()
{
    // The pane state and the page's width choose the layout; the same choice is made again in
    // layoutChangesAt to decide whether a resize needs a full refresh.
    const PaneState state = paneState();
    const Layout layout = chooseLayout(page()->width(), state);
    // The layout is stored as an int so that resized and layoutChangesAt can compare it. Until the
    // first refresh stores one, resized never rebuilds.
    m_builtLayout = int(layout);
    const bool onePane = layout == Layout::OnePane;
    // The lists follow the state whether shown or not: a list shown again
    // stands where it stood.
    refreshPatients();
    refreshStudies(onePane);
    refreshSeries(onePane);

    const OnePaneView pane = onePaneView(state);
    // The columns are the default view; only the one-pane layout swaps in the not-found, loading
    // or error view, and each of those fills the whole body.
    QWidget *shown = m_columns;
    if (onePane && pane == OnePaneView::ServerNotFound) shown = m_notFound;
    else if (onePane && pane == OnePaneView::Loading) shown = m_paneSpinner;
    else if (onePane && pane == OnePaneView::Error) {
        shown = m_paneError;
        // At level 0 there is no level to go back to, so the error offers a retry of the patients
        // query instead. The button's object name changes with its text.
        const bool retry = _level == 0;
        m_paneErrorButton->setText(retry ? QStringLiteral("Retry") : QStringLiteral("Go Back"));
        m_paneErrorButton->setObjectName(retry ? QStringLiteral("retryButton") : QStringLiteral("goBackButton"));
        GalleryViews::setMessage(m_paneError, _error.value_or(QString()));
    }
    for (QWidget *view : {m_notFound, m_paneSpinner, m_paneError, m_columns}) setShown(view, view == shown);
    if (shown == m_columns) arrangeColumns(layout, pane);

    placeFocus();
    // The upload button appears only in "pacs" mode, with a server, and only when nothing is
    // loading and no error is shown.
    const bool fab = m_context.m().mode == QLatin1String("pacs") && _server && !_isLoading && !_error;
    static const QString labels[] = {QStringLiteral("Upload"), QStringLiteral("New Study"),
                                     QStringLiteral("New Series")};
    // The label follows the level: 0 gives "Upload", 1 "New Study", 2 "New Series". The clamp
    // keeps any other value inside the three labels.
    m_fab->setText(labels[std::clamp(_level, 0, 2)]);
    m_fab->setVisible(fab);
    placeFab();
}

void PacsBrowser::arrangeColumns(Layout layout, OnePaneView pane)
{
    const bool onePane = layout == Layout::OnePane;
    // The object name names the layout in use ("pacsPane", "pacs3Col" or "pacs2Col").
    m_columns->setObjectName(onePane                           ? QStringLiteral("pacsPane")
                             : layout == Layout::ThreeColumns ? QStringLiteral("pacs3Col")
                                                               : QStringLiteral("pacs2Col"));
    if (onePane) {
        // In the one pane the patients list drops its fixed width and fills the pane.
        m_patients->setMinimumWidth(0);
        m_patients->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        // In columns the patients list gets a fixed width worked out from the page width; resized
        // keeps this width up to date without a full refresh.
        m_patients->setFixedWidth(qRound(_patientsColumnWidth()));
        const bool three = layout == Layout::ThreeColumns;
        const QBoxLayout::Direction direction = three ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        // Only a real change of direction reorients the divider: a vertical line between
        // side-by-side columns, a horizontal one between stacked columns.
        if (m_right->direction() != direction) {
            m_right->setDirection(direction);
            orient(m_rightDivider, three);
            // Placed now, not at the next turn of the event loop.
            m_columns->layout()->activate();
        }
    }
    // In the one pane only the view that onePaneView picked for the level is shown; in columns all
    // three lists stand with their dividers.
    setShown(m_patients, !onePane || pane == OnePaneView::Patients);
    setShown(m_patientsDivider, !onePane);
    setShown(m_rightDivider, !onePane);
    setShown(m_studiesColumn.box, !onePane || pane == OnePaneView::Studies);
    setShown(m_seriesColumn.box, !onePane || pane == OnePaneView::Series);
    // In the one pane a level shows its list; a column its prompt, spinner,
    // error or list.
    const auto column = [&](const Column &c, bool parentSelected, int index, bool listEmpty) {
        ColumnView view = ColumnView::List;
        // For example, with no patient selected the studies column shows its prompt. With a query
        // running for index 1 it shows the spinner, even while the series column keeps its own
        // view.
        if (!onePane) view = columnView(parentSelected, _loadingColumn == index, _error.has_value(), listEmpty);
        if (view == ColumnView::Error) GalleryViews::setMessage(c.error, _error.value_or(QString()));
        setShown(c.prompt, view == ColumnView::Prompt);
        setShown(c.spinner, view == ColumnView::Loading);
        setShown(c.error, view == ColumnView::Error);
        setShown(c.list, view == ColumnView::List);
    };
    // Indexes 1 and 2 match the _loadingColumn values set by the studies and series queries.
    column(m_studiesColumn, _selectedPatientId.has_value(), 1, _studies.isEmpty());
    column(m_seriesColumn, _selectedStudyUid.has_value(), 2, _series.isEmpty());
}

void PacsBrowser::setShown(QWidget *view, bool shown)
{
    // Hiding the focused widget would hand the window's focus to the next
    // one, the app bar's back arrow, where a Space would leave the page: the
    // body holds it meanwhile.
    if (!shown && !view->isHidden()) {
        // Only a focus that lies inside the view being hidden is moved, and it is remembered so
        // that placeFocus can give it back.
        QWidget *focused = QApplication::focusWidget();
        if (focused && (focused == view || view->isAncestorOf(focused))) {
            m_focusReturn = focused;
            m_body->setFocus(Qt::OtherFocusReason);
        }
    }
    // The check above uses isHidden, so a view that is already hidden is never treated as losing
    // the focus.
    view->setVisible(shown);
}

void PacsBrowser::placeFocus()
{
    // A level opened with Return or a tap: its list, on its first row.
    if (m_opening >= 0 && !_isLoading) {
        LevelList *opened = m_opening == 1 ? m_studies : m_series;
        LevelView *rows = opened->rowList();
        // The level counts as opened only if the query moved _level there without an error; a
        // superseded or failed query leaves the focus alone.
        const bool done = _level == m_opening && !_error;
        m_opening = -1;
        if (done && rows->isVisible()) {
            // The first row becomes current, if there are rows, so that the arrow keys start from
            // the top.
            if (rows->levelModel()->rowCount() > 0) rows->setCurrentIndex(rows->levelModel()->index(0));
            // A mouse reason gives the list the focus without drawing the focus ring.
            rows->setFocus(m_openedByKey ? Qt::OtherFocusReason : Qt::MouseFocusReason);
            m_focusReturn.clear();
            return;
        }
    }
    // Else the focus held goes back to where it was, once shown again.
    if (QApplication::focusWidget() == m_body && m_focusReturn && m_focusReturn->isVisible()) {
        m_focusReturn->setFocus(Qt::OtherFocusReason);
        m_focusReturn.clear();
    }
}

void PacsBrowser::opening(int level, LevelView *from)
{
    // A tap gives the opened list the focus without its ring.
    m_opening = level;
    // The opened signal is handled before the query starts, so the flag reflects how this row was
    // opened.
    m_openedByKey = from->openedByKey();
}

void PacsBrowser::refreshPatients()
{
    const bool rows = !_patients.isEmpty();
    // Only a search that found nothing keeps its field above the empty view,
    // so that it can be cleared.
    m_searchBar->setVisible(rows || !_patientFilter.isEmpty() || !m_patientsFilter.isEmpty());
    m_countBar->setVisible(rows);
    m_patients->setSort({_patientSortKey, _patientSortAscending});
    setShown(m_patients->rowList(), rows);
    m_patients->showRows(rows);
    LevelModel *model = m_patients->rowList()->levelModel();
    // The selected patient's row is marked. Deleting is offered only once the server's
    // availability check has reported true.
    model->setSelected(_selectedPatientId);
    model->setDeletable(_orthancAvailable);
    if (rows) {
        refreshPatientRows();
        return;
    }
    // The first line is fixed. With a server, the second line joins the called AE title, the host
    // and the port with " @ " and ":". Developer mode adds the calling AE title and the filter of
    // the last answered search, "(none)" when that filter was empty.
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
    // value(i) gives an empty string past the end of lines, and those labels are hidden, so
    // earlier texts never linger.
    for (int i = 0; i < m_emptyLines.size(); ++i) {
        m_emptyLines.at(i)->setText(lines.value(i));
        m_emptyLines.at(i)->setVisible(i < lines.size());
    }
}

// The count is the number of rows left after filtering, not the number of patients the server
// returned.
void PacsBrowser::refreshPatientRows()
{
    const GalleryLists::Order order = shownPatientOrder();
    m_patientCount->setText(QString::number(order.size()));
    m_patients->setRows(_patients, order);
}

void PacsBrowser::refreshStudies(bool onePane)
{
    refreshLevel(m_studies, _studies, shownStudyOrder(), {_studySortKey, _studySortAscending}, _selectedStudyUid,
                 onePane, _selectedPatientName.value_or(QString()), QStringLiteral(" study(ies)"));
}

void PacsBrowser::refreshSeries(bool onePane)
{
    refreshLevel(m_series, _series, shownSeriesOrder(), {_seriesSortKey, _seriesSortAscending}, std::nullopt, onePane,
                 _selectedStudyDescription.value_or(QString()), QStringLiteral(" series"));
}

// A shared body for studies and series. Rows may be empty: the list is then hidden and the rows
// are kept unset.
template <typename Row>
void PacsBrowser::refreshLevel(LevelList *list, const QList<Row> &rows, const GalleryLists::Order &order,
                               const GalleryLists::SortState &sort, const std::optional<QString> &selected,
                               bool onePane, const QString &parent, const QString &unit)
{
    // Alone in the one pane, a level names the row it belongs to and has
    // the way back to it.
    const QString count = QString::number(rows.size()) + unit;
    // For example, three studies under a patient shown as "CT HEAD" read "CT HEAD · 3 study(ies)"
    // in the one pane and "3 study(ies)" in columns.
    list->setHeader(onePane, onePane ? parent + QStringLiteral(" \u00B7 ") + count : count);
    list->setSort(sort);
    setShown(list->rowList(), !rows.isEmpty());
    list->showRows(!rows.isEmpty());
    LevelModel *model = list->rowList()->levelModel();
    model->setSelected(selected);
    // This follows the availability check, as the patients list does.
    model->setDeletable(_orthancAvailable);
    if (!rows.isEmpty()) list->setRows(rows, order);
}

void PacsBrowser::onFilterEdited(const QString &text)
{
    // Typing filters only the rows already loaded. The server is asked again only on Return or
    // when the clear action runs.
    _patientFilter = text;
    // Shows the clear action only while there is text to clear; restyle creates the action.
    for (QAction *action : _searchController->actions())
        if (action->objectName() == QLatin1String("clearSearch")) action->setVisible(!text.isEmpty());
    // The rows follow; the field keeps its focus and cursor.
    refresh();
}

void PacsBrowser::clearFilter()
{
    // QLineEdit::clear does not emit textEdited, so the filter's own handler is called by hand
    // before the query with the emptied filter runs.
    _searchController->clear();
    onFilterEdited(QString());
    _queryPatients();
}

void PacsBrowser::wireRows(LevelView *rows)
{
    LevelModel *model = rows->levelModel();
    // Delete tasks can finish after the page is gone. Each one checks the guarded pointer and
    // hands back an empty task when nothing is left to call.
    QPointer<PacsBrowser> self(this);
    auto none = []() -> QCoro::Task<> { co_return; };
    switch (model->kind()) {
    case LevelModel::Kind::Patients:
        // opening() runs before the query, so placeFocus can move the focus into the studies list
        // once the answer arrives.
        connect(rows, &LevelView::opened, this, [this, model, rows](int row) {
            const PatientRow p = model->patient(row);
            opening(1, rows);
            _queryStudies(p.id, p.name, p.rawName);
        });
        // The row is read from the model when the delete runs, not when it was wired.
        rows->setDelete([self, model, none](int row) -> QCoro::Task<> {
            const PatientRow &p = model->patient(row);
            return self ? self->_deletePatient(p.id, p.name) : none();
        });
        break;
    case LevelModel::Kind::Studies:
        connect(rows, &LevelView::opened, this, [this, model, rows](int row) {
            const StudyRow s = model->study(row);
            opening(2, rows);
            _querySeries(s.uid, s.title, s.rawDescription);
        });
        rows->setDelete([self, model, none](int row) -> QCoro::Task<> {
            const StudyRow &s = model->study(row);
            return self ? self->_deleteStudy(s.uid, s.title) : none();
        });
        break;
    case LevelModel::Kind::Series:
        // Opening a series downloads and views it; a click on the Save part saves it locally, and
        // a click on any other part also downloads and views it.
        connect(rows, &LevelView::opened, this,
                [this, model](int row) { m_seriesOperations->_downloadAndViewSeries(model->series(row)); });
        connect(rows, &LevelView::buttonClicked, this, [this, model](int row, LevelDelegate::Part part) {
            if (part == LevelDelegate::Part::Save) m_seriesOperations->_saveSeriesToLocal(model->series(row));
            else m_seriesOperations->_downloadAndViewSeries(model->series(row));
        });
        rows->setDelete([self, model, none](int row) -> QCoro::Task<> {
            const SeriesRow &s = model->series(row);
            // The title is built with a 1-based number, row plus one.
            return self ? self->_deleteSeries(s.uid, GalleryLists::seriesTitle(s, row + 1)) : none();
        });
        break;
    }
}

// ---------------------------------------------------------------------------
// Upload button

QPushButton *PacsBrowser::buildFab()
{
    // The button's parent is the page, not the body, so it overlaps the lists; it stays hidden
    // until refresh shows it.
    auto *fab = new QPushButton(Icons::scalable(Icon::Upload, Qt::white), QStringLiteral("Upload"), page());
    fab->setObjectName(QStringLiteral("pacsFab"));
    fab->setIconSize(QSize(20, 20));
    fab->setCursor(Qt::PointingHandCursor);
    fab->setFont(GalleryStyle::rowFont(14, 500));
    AppStyle::setLook(fab, "pacsFab");
    fab->hide();
    connect(fab, &QPushButton::clicked, this, [this] {
        // What the PACS gave is what the upload writes: the raw name and
        // description, an empty description left out.
        auto nonEmpty = [](const std::optional<QString> &v) {
            // An empty value counts as absent: an optional holding "" becomes std::nullopt and is
            // left out of the upload's query.
            return v && !v->isEmpty() ? v : std::optional<QString>();
        };
        // The deeper the level, the more is passed on: level 1 passes the patient, level 2 the
        // patient and the study, and any other level nothing.
        if (_level == 1) {
            _navigateToUpload(_selectedPatientId, nonEmpty(_selectedPatientRawName));
        } else if (_level == 2) {
            _navigateToUpload(_selectedPatientId, nonEmpty(_selectedPatientRawName), _selectedStudyUid,
                              nonEmpty(_selectedStudyRawDescription));
        } else {
            _navigateToUpload();
        }
    });
    return fab;
}

void PacsBrowser::placeFab()
{
    // A hidden button is left where it is; refresh calls this again once it is shown.
    if (!m_fab || m_fab->isHidden()) return;
    m_fab->adjustSize();
    // The button sits 16 pixels in from the bottom-right corner. For example, on an 800×600 page a
    // 120×40 button lands at (664, 544).
    m_fab->move(page()->width() - m_fab->width() - 16, page()->height() - m_fab->height() - 16);
    // Raising keeps the button above the body's views, which share its parent.
    m_fab->raise();
}
