#include "pages/gallery/gallery_page_widget.h"
#include "pages/gallery/gallery_style.h"

#include "pages/gallery/gallery_formatters.h"
#include "pages/gallery/gallery_layout.h"
#include "pages/gallery/kit/gallery_source.h"
#include "pages/gallery/lazy_row_list.h"
#include "pages/gallery/local/local_files_view.h"
#include "pages/gallery/local/pick_mode.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "services/clock.h"
#include "services/dev_mode_service.h"
#include "services/orthanc_service.h"
#include "services/pacs_server_manager.h"
#include "shell/app_bar.h"
#include "shell/app_theme.h"
#include "shell/card_widgets.h"
#include "shell/dialogs.h"
#include "shell/nav/router.h"
#include "shell/page_skeleton.h"
#include "shell/plain_text.h"
#include "shell/transient_message.h"

#include <QAction>
#include <QCoro/QCoroTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

using GalleryFormat::textOf;
using namespace GalleryLayout;

namespace {
const QColor red = GalleryFormat::materialRed;
const QColor lightGrey = QColor::fromRgba(0xFFE0E0E0);
constexpr int patientStartDelayMs = 300;

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

QString rgba(const QColor &c, qreal alpha = -1)
{
    QColor x = c;
    if (alpha >= 0) x.setAlphaF(alpha);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(x.red()).arg(x.green()).arg(x.blue()).arg(x.alphaF());
}

using GalleryStyle::blend;
using GalleryStyle::rowFont;

QFont titleFont()
{
    return rowFont(15, 500);
}

QFont factFont()
{
    return rowFont(12, 400);
}

void paintText(QWidget *widget, const QColor &colour)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::ButtonText, colour);
    p.setColor(QPalette::Text, colour);
    widget->setPalette(p);
}

QProgressBar *makeSpinner(QWidget *parent)
{
    auto *spinner = new QProgressBar(parent);
    spinner->setObjectName(QStringLiteral("spinner"));
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(64, 6);
    return spinner;
}

QToolButton *iconButton(Glyph glyph, QColor colour, const QString &tooltip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(glyphIcon(glyph, colour));
    button->setIconSize(QSize(20, 20));
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Card geometry shared by the row builders and their heights.
constexpr int cardMarginsH = 4;    // CardFrame's contents margins, left and right
constexpr int cardMarginsV = 4;
constexpr int rowPaddingH = 12;
constexpr int rowPaddingV = 10;
constexpr int rowGap = 6;          // between rows
constexpr int leadingSize = 40;
constexpr int trailingSize = 20;
constexpr int innerSpacing = 12;
constexpr int listInset = 12;      // the list's side margins
}  // namespace

// ---------------------------------------------------------------------------
// PacsFacts

PacsFacts::PacsFacts(QList<PacsFact> facts, QWidget *parent) : QWidget(parent), m_facts(std::move(facts))
{
    setFont(factFont());
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

namespace {
int factWidth(const PacsFact &fact, const QFontMetrics &metrics)
{
    return (fact.icon ? PacsFacts::iconSize + PacsFacts::gap : 0) + metrics.horizontalAdvance(fact.label);
}

// Lines of facts: the index of the first fact of each line.
QList<int> lineStarts(const QList<PacsFact> &facts, const QFontMetrics &metrics, int width)
{
    QList<int> starts;
    int x = 0;
    for (int i = 0; i < facts.size(); ++i) {
        const int w = std::min(factWidth(facts.at(i), metrics), std::max(1, width));
        if (starts.isEmpty() || (x > 0 && x + PacsFacts::spacing + w > width)) {
            starts.append(i);
            x = w;
        } else {
            x += PacsFacts::spacing + w;
        }
    }
    return starts;
}

int lineHeight(const QFontMetrics &metrics)
{
    return std::max(PacsFacts::iconSize, metrics.height());
}
}  // namespace

int PacsFacts::measure(const QList<PacsFact> &facts, const QFont &font, int width)
{
    return measure(facts, QFontMetrics(font), width);
}

int PacsFacts::measure(const QList<PacsFact> &facts, const QFontMetrics &metrics, int width)
{
    if (facts.isEmpty()) return 0;
    const int lines = int(lineStarts(facts, metrics, width).size());
    return lines * lineHeight(metrics) + (lines - 1) * runSpacing;
}

QSize PacsFacts::sizeHint() const
{
    const QFontMetrics metrics(font());
    int w = 0;
    for (const PacsFact &fact : m_facts) w += factWidth(fact, metrics) + spacing;
    return {w, measure(m_facts, font(), w)};
}

void PacsFacts::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics(font());
    const QList<int> starts = lineStarts(m_facts, metrics, width());
    const int lh = lineHeight(metrics);
    for (int line = 0; line < starts.size(); ++line) {
        const int from = starts.at(line);
        const int to = line + 1 < starts.size() ? starts.at(line + 1) : int(m_facts.size());
        int x = 0;
        const int y = line * (lh + runSpacing);
        for (int i = from; i < to; ++i) {
            const PacsFact &fact = m_facts.at(i);
            int room = width() - x;
            if (fact.icon) {
                paintGlyph(p, QRectF(x, y + (lh - iconSize) / 2.0, iconSize, iconSize), *fact.icon, fact.color);
                x += iconSize + gap;
                room -= iconSize + gap;
            }
            const QString shown = metrics.elidedText(fact.label, Qt::ElideRight, std::max(0, room));
            p.setPen(fact.color);
            // Plain text: the values come from the PACS.
            p.drawText(QRect(x, y, std::max(0, room), lh), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                       shown);
            x += metrics.horizontalAdvance(shown) + spacing;
        }
    }
}

// ---------------------------------------------------------------------------
// GalleryPageWidget

GalleryPageWidget::GalleryPageWidget(std::optional<QString> source_, std::optional<QString> serverId_,
                                     QWidget *parent)
    : QWidget(parent), source(std::move(source_)), serverId(std::move(serverId_))
{
    setObjectName(QStringLiteral("galleryPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_state = new GalleryPageWidgetState(this);
    layout->addWidget(m_state);
    m_state->initState();
}

GalleryPageWidget::~GalleryPageWidget()
{
    if (m_state) m_state->dispose();
}

void GalleryPageWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_firstFrameDone) return;
    m_firstFrameDone = true;
    QPointer<GalleryPageWidgetState> state(m_state);
    QTimer::singleShot(0, m_state, [state] {
        if (state) state->startAfterFirstFrame();
    });
}

// ---------------------------------------------------------------------------
// Start and lifetime

GalleryPageWidgetState::GalleryPageWidgetState(GalleryPageWidget *widget)
    : QWidget(widget), _bridge(DcmtkBridge::instance()), m_widget(widget)
{
    setObjectName(QStringLiteral("galleryState"));
    setAutoFillBackground(true);
}

GalleryPageWidgetState::~GalleryPageWidgetState()
{
    // Before the model and the context go: the source reads both.
    delete m_source;
}

// ---------------------------------------------------------------------------
// Until the PACS members leave the state: the PACS browser's parts of the
// page (its app bar actions, the search field that outlives the bodies, the
// floating button, the columns' widths) behind the source interface.

class GalleryPageWidgetState::PacsSource : public GallerySource {
public:
    explicit PacsSource(GalleryPageWidgetState *state) : GallerySource(state->m_context, state), s(state)
    {
        s->_searchController = new QLineEdit(s);
        s->_searchController->setObjectName(QStringLiteral("patientSearch"));
        s->_searchController->setPlaceholderText(QStringLiteral("Search patients..."));
        s->_searchController->setClearButtonEnabled(false);
        s->_searchController->hide();
        connect(s->_searchController, &QLineEdit::textEdited, s, &GalleryPageWidgetState::onFilterEdited);
        connect(s->_searchController, &QLineEdit::returnPressed, s, [st = s] { st->_queryPatients(); });
    }

    QString title() const override { return QStringLiteral("PACS Browser"); }

    void buildAppBar(QHBoxLayout *row, QPushButton *) override
    {
        QToolButton *refresh = iconButton(Glyph::Refresh, Qt::white, QStringLiteral("Refresh"), s->m_appBar);
        refresh->setObjectName(QStringLiteral("appBarRefresh"));
        connect(refresh, &QToolButton::clicked, s, [st = s] { st->_queryPatients(); });
        row->addWidget(refresh);
        s->addImportAction(row);
    }

    void beforeRebuild() override
    {
        m_searchHadFocus = s->_searchController->hasFocus();
        // The search field outlives the bodies it is shown in.
        s->_searchController->hide();
        s->_searchController->setParent(s);
    }

    QWidget *buildBody(int width) override
    {
        s->m_builtLayout = int(chooseLayout(width, s->paneState()));
        return s->_buildBody();
    }

    void afterRebuild() override
    {
        if (m_searchHadFocus && s->_searchController->isVisible()) s->_searchController->setFocus();
        if (s->m_fab) {
            s->m_fab->hide();
            s->m_fab->deleteLater();
        }
        s->m_fab = s->_buildPacsFab();
        if (s->m_fab) {
            s->m_fab->show();
            s->placeFab();
        }
    }

    void start() override { s->_checkOrthancAndQuery(); }

    bool layoutChangesAt(int width) const override
    {
        return s->m_builtLayout != int(chooseLayout(width, s->paneState()));
    }

    void resized(int width) override
    {
        if (s->m_patientsColumn) s->m_patientsColumn->setFixedWidth(qRound(GalleryLayout::_patientsColumnWidth(width)));
        s->placeFab();
    }

    void restyle() override
    {
        QLineEdit *search = s->_searchController;
        const AppTheme theme = AppTheme::of(s);
        search->setStyleSheet(
            QStringLiteral("QLineEdit{background:%1;color:%2;border:none;border-radius:10px;padding:8px 6px;}")
                .arg(rgba(theme.primaryBackground()), rgba(theme.primaryText())));
        search->setFont(rowFont(14, 400));
        for (QAction *action : search->actions()) {
            search->removeAction(action);
            delete action;
        }
        search->addAction(glyphIcon(Glyph::Search, theme.secondaryText()), QLineEdit::LeadingPosition);
        QAction *clear = search->addAction(glyphIcon(Glyph::Close, theme.secondaryText()), QLineEdit::TrailingPosition);
        clear->setObjectName(QStringLiteral("clearSearch"));
        clear->setToolTip(QStringLiteral("Clear"));
        clear->setVisible(!s->_patientFilter.isEmpty());
        connect(clear, &QAction::triggered, s, &GalleryPageWidgetState::clearFilter);
    }

    void dispose() override
    {
        // The search field goes with the page; the model holds nothing to release.
        if (s->_searchController) s->_searchController->disconnect(s);
    }

private:
    GalleryPageWidgetState *s;
    bool m_searchHadFocus = false;
};

// ---------------------------------------------------------------------------
// The composer

void GalleryPageWidgetState::initState()
{
    _model = createModel(this, [] { return std::make_unique<GalleryPageModel>(); });
    _model->mode = m_widget->source.value_or(QStringLiteral("local"));
    if (m_widget->serverId) _server = PacsServerManager::instance().getById(*m_widget->serverId);

    m_context.model = _model.get();
    m_context.bridge = &_bridge;
    m_context.page = this;
    m_context.rebuild = [this] { rebuild(); };
    // Any mode but "pacs" and "pick" shows the local files.
    if (_model->mode == QLatin1String("pacs")) m_source = new PacsSource(this);
    else if (_model->mode == QLatin1String("pick")) m_source = m_local = new PickMode(m_context, this);
    else m_source = m_local = new LocalFilesView(m_context, this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildAppBar();
    layout->addWidget(m_appBar);
    m_bodyHost = new QVBoxLayout;
    m_bodyHost->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_bodyHost, 1);
    m_skeleton = new PageSkeleton(this, [this] { restyle(); }, [this] { rebuild(); });
    m_skeleton->themeChanged();
}

void GalleryPageWidgetState::startAfterFirstFrame()
{
    // Any other mode starts nothing.
    const QString mode = _model->mode;
    if (mode == QLatin1String("pacs") || mode == QLatin1String("local") || mode == QLatin1String("pick"))
        m_source->start();
}

void GalleryPageWidgetState::dispose()
{
    if (m_source) m_source->dispose();
}

void GalleryPageWidgetState::buildAppBar()
{
    AppBar bar = makeAppBar(this, m_source->title(), true);
    m_appBar = bar.frame;
    m_appBar->setObjectName(QStringLiteral("appBar"));
    m_title = bar.title;
    m_title->setObjectName(QStringLiteral("appBarTitle"));
    m_context.appBar = m_appBar;
    m_context.title = m_title;
    m_source->buildAppBar(bar.row, bar.back);
}

void GalleryPageWidgetState::restyle()
{
    AppBar bar;
    bar.frame = m_appBar;
    bar.title = m_title;
    bar.back = m_appBar->findChild<QPushButton *>(QStringLiteral("backButton"));
    styleAppBar(this, bar, AppTheme::of(this));
    m_source->restyle();
}

void GalleryPageWidgetState::rebuild()
{
    if (!m_bodyHost) return;
    m_source->beforeRebuild();
    if (m_body) {
        // Later: the rebuild may come from a button inside the old body.
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = m_source->buildBody(width());
    m_bodyHost->addWidget(m_body);
    m_body->show();  // at once, not when the layout gets to it
    m_source->afterRebuild();
}

void GalleryPageWidgetState::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_body && m_source->layoutChangesAt(width())) rebuild();
    m_source->resized(width());
}

// ---------------------------------------------------------------------------
// PACS start and queries

QCoro::Task<> GalleryPageWidgetState::_applyServerTls()
{
    // The plug-in's TLS is process-wide and other pages set it for their own
    // server, so it is set again right before each call.
    co_await SeriesDownload::applyServerTls(_bridge, _server);
}

QCoro::Task<> GalleryPageWidgetState::_checkOrthancAndQuery()
{
    QPointer<GalleryPageWidgetState> self(this);
    if (!_server) {
        rebuild();
        co_return;
    }
    std::optional<QString> failure;
    try {
        co_await _applyServerTls();
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!self) co_return;
    if (failure) {
        // A failed TLS call is an error, not an empty server.
        setState([&] { _error = QStringLiteral("Query failed: ") + *failure; });
        co_return;
    }

    // The availability check runs beside the first query; its answer comes
    // when it comes.
    [](QPointer<GalleryPageWidgetState> page, PacsServer server) -> QCoro::Task<> {
        OrthancService service(std::move(server));
        bool available = false;
        try {
            available = co_await service.isAvailable();
        } catch (const std::exception &) {
            available = false;
        }
        if (!page) co_return;
        page->setState([&] {
            page->_orthancAvailable = available;
            page->_orthancChecked = true;
        });
    }(self, *_server);

    co_await QCoro::sleepFor(std::chrono::milliseconds(patientStartDelayMs));
    if (!self) co_return;
    co_await _queryPatients();
}

QCoro::Task<> GalleryPageWidgetState::_queryPatients()
{
    QPointer<GalleryPageWidgetState> self(this);
    if (!_server) co_return;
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
    QList<QVariantMap> rows;
    std::optional<QString> failure;
    try {
        co_await _applyServerTls();
        if (self && generation == m_patientGeneration)
            rows = co_await _bridge.queryPatients(server.aeTitle, server.calledAeTitle, server.host, server.port, filter);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!self || generation != m_patientGeneration) co_return;
    setState([&] {
        if (failure) {
            _error = QStringLiteral("Query failed: ") + *failure;
        } else {
            _patients = rows;
            m_patientsFilter = filter;
        }
        _isLoading = false;
    });
}

QCoro::Task<> GalleryPageWidgetState::_queryStudies(QString patientId, QString patientName,
                                                   std::optional<QString> rawPatientName)
{
    QPointer<GalleryPageWidgetState> self(this);
    if (!_server) co_return;
    const quint64 generation = ++m_studyGeneration;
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
    auto current = [&] { return self && generation == m_studyGeneration && patients == m_patientGeneration; };
    QList<QVariantMap> rows;
    std::optional<QString> failure;
    try {
        co_await _applyServerTls();
        if (current())
            rows = co_await _bridge.queryStudiesForPatient(server.aeTitle, server.calledAeTitle, patientId,
                                                           server.host, server.port);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!current()) co_return;
    setState([&] {
        if (failure) {
            _error = QStringLiteral("Failed to query studies: ") + *failure;
        } else {
            _studies = rows;
            _level = 1;
        }
        _isLoading = false;
        _loadingColumn = -1;
    });
}

QCoro::Task<> GalleryPageWidgetState::_querySeries(QString studyInstanceUID, QString studyDescription,
                                                  std::optional<QString> rawStudyDescription)
{
    QPointer<GalleryPageWidgetState> self(this);
    if (!_server) co_return;
    const quint64 generation = ++m_seriesGeneration;
    const quint64 studies = m_studyGeneration;
    const quint64 patients = m_patientGeneration;
    const PacsServer server = *_server;
    setState([&] {
        _isLoading = true;
        _loadingColumn = 2;
        _error.reset();
        _selectedStudyUid = studyInstanceUID;
        _selectedStudyDescription = studyDescription;
        _selectedStudyRawDescription = rawStudyDescription;
    });
    auto current = [&] {
        return self && generation == m_seriesGeneration && studies == m_studyGeneration &&
               patients == m_patientGeneration;
    };
    QList<QVariantMap> rows;
    std::optional<QString> failure;
    try {
        co_await _applyServerTls();
        if (current())
            rows = co_await _bridge.querySeriesForStudy(server.aeTitle, server.calledAeTitle, server.host, server.port,
                                                        studyInstanceUID);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!current()) co_return;
    setState([&] {
        if (failure) {
            _error = QStringLiteral("Failed to query series: ") + *failure;
        } else {
            _series = rows;
            _level = 2;
        }
        _isLoading = false;
        _loadingColumn = -1;
    });
}

void GalleryPageWidgetState::_pacsGoBack()
{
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
// Upload button

QPushButton *GalleryPageWidgetState::_buildPacsFab()
{
    if (_model->mode != QLatin1String("pacs") || !_server || _isLoading || _error) return nullptr;
    static const QString labels[] = {QStringLiteral("Upload"), QStringLiteral("New Study"),
                                     QStringLiteral("New Series")};
    const AppTheme theme = AppTheme::of(this);
    auto *fab = new QPushButton(glyphIcon(Glyph::Upload, Qt::white), labels[std::clamp(_level, 0, 2)], this);
    fab->setObjectName(QStringLiteral("pacsFab"));
    fab->setIconSize(QSize(20, 20));
    fab->setCursor(Qt::PointingHandCursor);
    fab->setFont(rowFont(14, 500));
    fab->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:16px;"
                                      "padding:14px 20px;}QPushButton:hover{background:%2;}")
                           .arg(rgba(theme.primary()), rgba(theme.primary().darker(110))));
    connect(fab, &QPushButton::clicked, this, [this] {
        // What the PACS gave is what the upload writes: the raw name and
        // description, an empty description left out.
        auto nonEmpty = [](const std::optional<QString> &v) {
            return v && !v->isEmpty() ? v : std::optional<QString>();
        };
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

void GalleryPageWidgetState::placeFab()
{
    if (!m_fab) return;
    m_fab->adjustSize();
    m_fab->move(width() - m_fab->width() - 16, height() - m_fab->height() - 16);
    m_fab->raise();
}

QCoro::Task<> GalleryPageWidgetState::_navigateToUpload(std::optional<QString> patientId,
                                                       std::optional<QString> patientName,
                                                       std::optional<QString> studyInstanceUID,
                                                       std::optional<QString> studyDescription)
{
    QPointer<GalleryPageWidgetState> self(this);
    Router *router = Router::of(this);
    if (!router) co_return;
    QVariantMap query;
    const std::pair<const char *, const std::optional<QString> &> values[] = {
        {"serverId", m_widget->serverId},
        {"patientId", patientId},
        {"patientName", patientName},
        {"studyInstanceUID", studyInstanceUID},
        {"studyDescription", studyDescription}};
    for (const auto &[key, value] : values)
        if (value) query.insert(QString::fromLatin1(key), *value);
    co_await router->pushNamedAndWait(QStringLiteral("Upload"), query);
    if (!self) co_return;
    if (_level == 1 && _selectedPatientId) {
        _queryStudies(*_selectedPatientId, _selectedPatientName.value_or(QString()), _selectedPatientRawName);
    } else if (_level == 2 && _selectedStudyUid) {
        _querySeries(*_selectedStudyUid, _selectedStudyDescription.value_or(QString()),
                     _selectedStudyRawDescription);
    } else {
        _queryPatients();
    }
}

// ---------------------------------------------------------------------------
// Deletion on Orthanc

SwipeRow *GalleryPageWidgetState::_wrapDismissible(QWidget *row, QString key,
                                                   std::function<QCoro::Task<>()> deleteAction)
{
    // A row without its id has nothing to delete by.
    const bool hasId = !key.mid(key.indexOf(QLatin1Char('_')) + 1).isEmpty();
    auto *swipe = new SwipeRow(row, _orthancAvailable && hasId);
    swipe->setObjectName(key);
    if (swipe->swipeable()) {
        // The swipe runs the deletion and springs back: the list changes
        // only through the re-query that follows.
        swipe->setConfirm([action = std::move(deleteAction)]() -> QCoro::Task<bool> {
            return [](std::function<QCoro::Task<>()> run) -> QCoro::Task<bool> {
                co_await run();
                co_return false;
            }(action);
        });
    }
    return swipe;
}

QCoro::Task<bool> GalleryPageWidgetState::_confirmDelete(QString kind, QString name)
{
    const std::optional<bool> answer = co_await askDialog(
        this, QStringLiteral("Delete ") + kind + QLatin1Char('?'),
        QStringLiteral("Are you sure you want to delete ") + kind + QStringLiteral(" \"") + name +
            QStringLiteral("\"?\n\nThis action cannot be undone."),
        QStringLiteral("Delete"), QStringLiteral("Cancel"), red);
    co_return answer.value_or(false);
}

QCoro::Task<> GalleryPageWidgetState::_deletePatient(QString patientId, QString name)
{
    co_await deleteResource(QStringLiteral("patient"), patientId, name);
}

QCoro::Task<> GalleryPageWidgetState::_deleteStudy(QString studyInstanceUID, QString description)
{
    co_await deleteResource(QStringLiteral("study"), studyInstanceUID, description);
}

QCoro::Task<> GalleryPageWidgetState::_deleteSeries(QString seriesInstanceUID, QString description)
{
    co_await deleteResource(QStringLiteral("series"), seriesInstanceUID, description);
}

QCoro::Task<> GalleryPageWidgetState::deleteResource(QString kind, QString id, QString name)
{
    QPointer<GalleryPageWidgetState> self(this);
    const bool confirmed = co_await _confirmDelete(kind, name);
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
    if (failure) {
        showMessage(this, QStringLiteral("Delete error: ") + *failure, MessageColour::Red);
        co_return;
    }
    if (!deleted) {
        showMessage(this, QStringLiteral("Delete failed \u2014 check HTTP port in settings"), MessageColour::Red);
        co_return;
    }
    if (kind == QLatin1String("patient")) {
        showMessage(this, QStringLiteral("Patient deleted"), MessageColour::Green);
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
        showMessage(this, QStringLiteral("Study deleted"), MessageColour::Green);
        _queryStudies(_selectedPatientId.value_or(QString()), _selectedPatientName.value_or(QString()),
                      _selectedPatientRawName);
    } else {
        showMessage(this, QStringLiteral("Series deleted"), MessageColour::Green);
        _querySeries(_selectedStudyUid.value_or(QString()), _selectedStudyDescription.value_or(QString()),
                     _selectedStudyRawDescription);
    }
}

// ---------------------------------------------------------------------------
// Rows shown

QList<QVariantMap> GalleryPageWidgetState::shownPatients() const
{
    return GalleryLists::sortPatients(GalleryLists::filterPatients(_patients, _patientFilter), _patientSortKey,
                                      _patientSortAscending);
}

QList<QVariantMap> GalleryPageWidgetState::shownStudies() const
{
    return GalleryLists::sortStudies(_studies, _studySortKey, _studySortAscending);
}

QList<QVariantMap> GalleryPageWidgetState::shownSeries() const
{
    return GalleryLists::sortSeries(_series, _seriesSortKey, _seriesSortAscending);
}

PacsFact GalleryPageWidgetState::_infoChip(Glyph icon, const QString &text) const
{
    return {text, icon, AppTheme::of(this).secondaryText()};
}

int GalleryPageWidgetState::_pacsListPadding() const
{
    // A desktop window has no bottom safe-area inset; the rest leaves room
    // for the floating button.
    const int safeAreaInset = 0;
    return safeAreaInset + 76;
}

qreal GalleryPageWidgetState::_patientsColumnWidth() const
{
    return GalleryLayout::_patientsColumnWidth(width());
}

GalleryLayout::PaneState GalleryPageWidgetState::paneState() const
{
    return {_server.has_value(), _isLoading, _error.has_value(), _level, _patients.isEmpty()};
}

// ---------------------------------------------------------------------------
// Body

QWidget *GalleryPageWidgetState::_buildBody()
{
    switch (chooseLayout(width(), paneState())) {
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

QWidget *GalleryPageWidgetState::_buildPacs3Col()
{
    const AppTheme theme = AppTheme::of(this);
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("pacs3Col"));
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QWidget *patients = _buildPatientsList();
    patients->setFixedWidth(qRound(_patientsColumnWidth()));
    m_patientsColumn = patients;
    row->addWidget(patients);
    row->addWidget(divider(true, theme.alternate()));
    row->addWidget(_buildStudiesColumn(), 3);
    row->addWidget(divider(true, theme.alternate()));
    row->addWidget(_buildSeriesColumn(), 3);
    return body;
}

QWidget *GalleryPageWidgetState::_buildPacs2Col()
{
    const AppTheme theme = AppTheme::of(this);
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("pacs2Col"));
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QWidget *patients = _buildPatientsList();
    patients->setFixedWidth(qRound(_patientsColumnWidth()));
    m_patientsColumn = patients;
    row->addWidget(patients);
    row->addWidget(divider(true, theme.alternate()));
    auto *right = new QVBoxLayout;
    right->setSpacing(0);
    right->addWidget(_buildStudiesColumn(), 1);
    right->addWidget(divider(false, theme.alternate()));
    right->addWidget(_buildSeriesColumn(), 1);
    row->addLayout(right, 1);
    return body;
}

QWidget *GalleryPageWidgetState::_buildPacsBrowser()
{
    m_patientsColumn.clear();
    const AppTheme theme = AppTheme::of(this);
    QWidget *view = nullptr;
    switch (onePaneView(paneState())) {
    case OnePaneView::ServerNotFound:
        view = messageView(Glyph::Server, 64, theme.secondaryText(), QStringLiteral("Server not found"),
                           theme.primaryText());
        view->setObjectName(QStringLiteral("serverNotFound"));
        return view;
    case OnePaneView::Loading: return spinnerView();
    case OnePaneView::Error: {
        const bool retry = _level == 0;
        QPushButton *button = textButton(Glyph::Refresh, retry ? QStringLiteral("Retry") : QStringLiteral("Go Back"));
        button->setObjectName(retry ? QStringLiteral("retryButton") : QStringLiteral("goBackButton"));
        connect(button, &QPushButton::clicked, this, [this, retry] {
            if (retry) _queryPatients();
            else _pacsGoBack();
        });
        view = messageView(Glyph::Error, 48, red, *_error, theme.primaryText(), button);
        view->setObjectName(QStringLiteral("errorView"));
        return view;
    }
    case OnePaneView::Series: return _buildSeriesList(true);
    case OnePaneView::Studies: return _buildStudiesList(true);
    case OnePaneView::Patients: break;
    }
    return _buildPatientsList();
}

QWidget *GalleryPageWidgetState::_buildStudiesColumn()
{
    const AppTheme theme = AppTheme::of(this);
    switch (columnView(_selectedPatientId.has_value(), _loadingColumn == 1, _error.has_value(), _studies.isEmpty())) {
    case ColumnView::Prompt: {
        QWidget *view = messageView(Glyph::Touch, 48, theme.secondaryText(), QStringLiteral("Select a patient"),
                                    theme.secondaryText());
        view->setObjectName(QStringLiteral("studiesPrompt"));
        return view;
    }
    case ColumnView::Loading: return spinnerView();
    case ColumnView::Error: {
        QWidget *view = messageView(Glyph::Error, 40, red, *_error, theme.primaryText());
        view->setObjectName(QStringLiteral("studiesError"));
        return view;
    }
    case ColumnView::List: break;
    }
    return _buildStudiesList(false);
}

QWidget *GalleryPageWidgetState::_buildSeriesColumn()
{
    const AppTheme theme = AppTheme::of(this);
    switch (columnView(_selectedStudyUid.has_value(), _loadingColumn == 2, _error.has_value(), _series.isEmpty())) {
    case ColumnView::Prompt: {
        QWidget *view = messageView(Glyph::Layers, 48, theme.secondaryText(), QStringLiteral("Select a study"),
                                    theme.secondaryText());
        view->setObjectName(QStringLiteral("seriesPrompt"));
        return view;
    }
    case ColumnView::Loading: return spinnerView();
    case ColumnView::Error: {
        QWidget *view = messageView(Glyph::Error, 40, red, *_error, theme.primaryText());
        view->setObjectName(QStringLiteral("seriesError"));
        return view;
    }
    case ColumnView::List: break;
    }
    return _buildSeriesList(false);
}

QWidget *GalleryPageWidgetState::messageView(Glyph glyph, int glyphSize, QColor glyphColour, const QString &text,
                                             QColor textColour, QPushButton *button)
{
    auto *view = new QWidget;
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(new GlyphView(glyph, glyphSize, glyphColour), 0, Qt::AlignHCenter);
    QLabel *label = plainLabel(text);
    label->setObjectName(QStringLiteral("messageText"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    applyTextStyle(label, TextStyle{ThemeTypography::readexPro, 15, 400, textColour, {}});
    column->addWidget(label);
    if (button) column->addWidget(button, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

QWidget *GalleryPageWidgetState::spinnerView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("loadingView"));
    auto *column = new QVBoxLayout(view);
    column->addStretch(1);
    column->addWidget(makeSpinner(view), 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

QPushButton *GalleryPageWidgetState::textButton(Glyph glyph, const QString &label)
{
    const AppTheme theme = AppTheme::of(this);
    auto *button = new QPushButton(glyphIcon(glyph, Qt::white), label);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(rowFont(14, 500));
    button->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:18px;"
                                         "padding:9px 18px;}QPushButton:hover{background:%2;}")
                              .arg(rgba(theme.primary()), rgba(theme.primary().darker(110))));
    return button;
}

QWidget *GalleryPageWidgetState::emptyPatientsView()
{
    const AppTheme theme = AppTheme::of(this);
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("emptyPatients"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    column->addStretch(1);
    column->addWidget(new GlyphView(Glyph::PersonSearch, 64, theme.secondaryText()), 0, Qt::AlignHCenter);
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
    QPushButton *refresh = textButton(Glyph::Refresh, QStringLiteral("Refresh"));
    refresh->setObjectName(QStringLiteral("emptyRefresh"));
    connect(refresh, &QPushButton::clicked, this, [this] { _queryPatients(); });
    column->addSpacing(8);
    column->addWidget(refresh, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

QWidget *GalleryPageWidgetState::_buildSortChip(const QString &label, const QString &key, const QString &currentKey,
                                                bool ascending, std::function<void(QString, bool)> onChange)
{
    const AppTheme theme = AppTheme::of(this);
    const bool active = key == currentKey;
    auto *chip = new QPushButton(active ? label + (ascending ? QStringLiteral(" \u2191") : QStringLiteral(" \u2193"))
                                        : label);
    chip->setObjectName(QStringLiteral("sortChip_") + key);
    chip->setProperty("active", active);
    chip->setCursor(Qt::PointingHandCursor);
    chip->setFont(rowFont(12, active ? 600 : 400));
    chip->setStyleSheet(
        active ? QStringLiteral("QPushButton{background:%1;color:%2;border:1px solid %2;border-radius:12px;"
                                "padding:3px 6px;}")
                     .arg(rgba(theme.primary(), 0.12), rgba(theme.primary()))
               : QStringLiteral("QPushButton{background:transparent;color:%1;border:1px solid %2;"
                                "border-radius:12px;padding:3px 6px;}")
                     .arg(rgba(theme.secondaryText()), rgba(lightGrey)));
    const GalleryLists::SortState now{currentKey, ascending};
    connect(chip, &QPushButton::clicked, this, [onChange, now, key] {
        const GalleryLists::SortState next = GalleryLists::afterChipTap(now, key);
        onChange(next.key, next.ascending);
    });
    return chip;
}

QWidget *GalleryPageWidgetState::listHeader(bool showBackButton, const QString &text, QList<QWidget *> chips)
{
    const AppTheme theme = AppTheme::of(this);
    auto *header = new QFrame;
    header->setObjectName(QStringLiteral("listHeader"));
    header->setAutoFillBackground(true);
    QPalette p = header->palette();
    p.setColor(QPalette::Window, theme.secondaryBackground());
    header->setPalette(p);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(4, 6, 10, 6);
    row->setSpacing(6);
    if (showBackButton) {
        QToolButton *back = iconButton(Glyph::ArrowBack, theme.primaryText(), QStringLiteral("Back"), header);
        back->setObjectName(QStringLiteral("levelBack"));
        connect(back, &QToolButton::clicked, this, [this] { _pacsGoBack(); });
        row->addWidget(back);
    } else {
        row->addSpacing(8);
    }
    auto *label = new ElidedLabel(text, header);
    label->setObjectName(QStringLiteral("headerText"));
    label->setFont(rowFont(14, 500));
    label->setColor(theme.primaryText());
    row->addWidget(label, 1);
    for (QWidget *chip : chips) row->addWidget(chip);
    return header;
}

namespace {
QWidget *listColumn(QWidget *header, QWidget *content)
{
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (header) layout->addWidget(header);
    layout->addWidget(content, 1);
    return column;
}

QWidget *centredText(const QString &text, const QColor &colour, const QString &name)
{
    QLabel *label = plainLabel(text);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    applyTextStyle(label, TextStyle{ThemeTypography::readexPro, 15, 400, colour, {}});
    return label;
}
}  // namespace

QWidget *GalleryPageWidgetState::_buildPatientsList()
{
    const AppTheme theme = AppTheme::of(this);
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("patientsList"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *searchBar = new QFrame(column);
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
            layout->addWidget(searchBar);
        } else {
            _searchController->hide();
            _searchController->setParent(this);
            delete searchBar;
        }
        layout->addWidget(emptyPatientsView(), 1);
        return column;
    }
    layout->addWidget(searchBar);

    auto *countBar = new QFrame(column);
    countBar->setObjectName(QStringLiteral("countBar"));
    auto *countRow = new QHBoxLayout(countBar);
    countRow->setContentsMargins(12, 6, 6, 6);
    countRow->setSpacing(6);
    countRow->addWidget(new GlyphView(Glyph::People, 18, theme.secondaryText(), countBar));
    QLabel *count = plainLabel(QString(), countBar);
    count->setObjectName(QStringLiteral("patientCount"));
    applyTextStyle(count, TextStyle{ThemeTypography::readexPro, 13, 500, theme.secondaryText(), {}});
    countRow->addWidget(count);
    countRow->addStretch(1);
    auto change = [this](QString key, bool ascending) {
        setState([&] {
            _patientSortKey = key;
            _patientSortAscending = ascending;
        });
    };
    for (const auto &[label, key] : {std::pair{"Name", "name"}, std::pair{"DOB", "birthDate"}, std::pair{"ID", "id"}})
        countRow->addWidget(_buildSortChip(QString::fromLatin1(label), QString::fromLatin1(key), _patientSortKey,
                                           _patientSortAscending, change));
    QToolButton *refresh = iconButton(Glyph::Refresh, theme.primary(), QStringLiteral("Refresh"), countBar);
    refresh->setObjectName(QStringLiteral("patientsRefresh"));
    connect(refresh, &QToolButton::clicked, this, [this] { _queryPatients(); });
    countRow->addWidget(refresh);
    layout->addWidget(countBar);

    auto *rows = new LazyRowList(column);
    rows->setObjectName(QStringLiteral("patientRows"));
    rows->setBottomPadding(_pacsListPadding());
    m_patientRows = rows;
    m_patientCount = count;
    layout->addWidget(rows, 1);
    refreshPatientRows();
    return column;
}

void GalleryPageWidgetState::refreshPatientRows()
{
    if (!m_patientRows) return;
    const QList<QVariantMap> rows = shownPatients();
    if (m_patientCount) m_patientCount->setText(QString::number(rows.size()));
    QPointer<GalleryPageWidgetState> self(this);
    auto measure = rowMeasure();
    m_patientRows->setRows(
        int(rows.size()), [measure, rows](int i, int width) { return patientRowHeight(rows.at(i), width, *measure); },
        [this, rows](int i) { return patientRow(rows.at(i)); });
}

void GalleryPageWidgetState::onFilterEdited(const QString &text)
{
    _patientFilter = text;
    for (QAction *action : _searchController->actions())
        if (action->objectName() == QLatin1String("clearSearch")) action->setVisible(!text.isEmpty());
    // Only the rows change; the field keeps its focus and cursor. Above an
    // empty answer there are no rows: the field stays as it is until the
    // next query.
    if (m_patientRows) refreshPatientRows();
    else if (!_searchController->isVisible()) rebuild();
}

void GalleryPageWidgetState::clearFilter()
{
    _searchController->clear();
    onFilterEdited(QString());
    _queryPatients();
}

namespace {
// A card with a leading widget, a middle column and a trailing widget.
struct RowCard {
    CardFrame *card;
    QVBoxLayout *middle;
    QHBoxLayout *row;
};

RowCard makeRowCard(const AppTheme &theme, bool selected)
{
    auto *card = new CardFrame;
    card->setHoverable(true);
    QColor fill = theme.secondaryBackground();
    if (selected) fill = blend(fill, theme.primary(), 0.10);
    QColor shadow(0, 0, 0, theme.brightness() == Brightness::Dark ? 90 : 36);
    card->setColors(fill, shadow);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(rowPaddingH, rowPaddingV, rowPaddingH, rowPaddingV);
    row->setSpacing(innerSpacing);
    auto *middle = new QVBoxLayout;
    middle->setSpacing(4);
    middle->setContentsMargins(0, 0, 0, 0);
    return {card, middle, row};
}

ElidedLabel *rowTitle(const QString &text, const AppTheme &theme)
{
    auto *title = new ElidedLabel(text);
    title->setObjectName(QStringLiteral("rowTitle"));
    title->setFont(titleFont());
    title->setColor(theme.primaryText());
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    return title;
}

// The list's row: the swipe row inside the list's side margins.
QWidget *inset(QWidget *swipe)
{
    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("rowHolder"));
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(listInset, rowGap / 2, listInset, rowGap / 2);
    // The list measured the row; the swipe row fills what it was given.
    swipe->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(swipe);
    return holder;
}

int cardHeight(int middle, int leading)
{
    return std::max(middle, leading) + 2 * rowPaddingV + cardMarginsV + rowGap;
}
}  // namespace

GalleryPageWidgetState::RowMeasure::RowMeasure(const AppTheme &theme_)
    : theme(theme_), today(Clock::instance().now().toLocalTime().date()), title(titleFont()), fact(factFont())
{
}

int GalleryPageWidgetState::RowMeasure::height(const QList<PacsFact> &facts, int factsWidth, int extraLines,
                                               int leading) const
{
    int middle = title.height() + extraLines * (fact.height() + 4);
    const int f = PacsFacts::measure(facts, fact, factsWidth);
    if (f > 0) middle += 4 + f;
    return cardHeight(middle, leading);
}

std::shared_ptr<const GalleryPageWidgetState::RowMeasure> GalleryPageWidgetState::rowMeasure() const
{
    return std::make_shared<const RowMeasure>(AppTheme::of(this));
}

int GalleryPageWidgetState::patientRowHeight(const QVariantMap &patient, int width, const RowMeasure &m)
{
    const int factsWidth = width - 2 * listInset - cardMarginsH - 2 * rowPaddingH - leadingSize - trailingSize -
                           2 * innerSpacing;
    return m.height(GalleryLists::patientFacts(patient, m.theme, m.today), factsWidth, 0, leadingSize);
}

QWidget *GalleryPageWidgetState::patientRow(const QVariantMap &patient)
{
    const AppTheme theme = AppTheme::of(this);
    const QString id = textOf(patient, QStringLiteral("patientId"));
    const QString rawName = textOf(patient, QStringLiteral("patientName"));
    const QString name = GalleryFormat::_formatPatientName(rawName);
    const QString sex = textOf(patient, QStringLiteral("patientSex"));
    RowCard rc = makeRowCard(theme, _selectedPatientId && *_selectedPatientId == id);
    auto *avatar = new GlyphView(GalleryFormat::_sexIcon(sex), 22, QColor());
    const GalleryFormat::SexColours colours = GalleryFormat::sexColours(sex, theme.primary());
    avatar->setColor(colours.icon);
    avatar->setBadge(colours.circle, leadingSize);
    avatar->setObjectName(QStringLiteral("sexAvatar"));
    rc.row->addWidget(avatar, 0, Qt::AlignVCenter);
    rc.middle->addWidget(rowTitle(name, theme));
    auto *facts = new PacsFacts(
        GalleryLists::patientFacts(patient, theme, Clock::instance().now().toLocalTime().date()));
    if (!facts->facts().isEmpty()) rc.middle->addWidget(facts);
    else delete facts;
    rc.row->addLayout(rc.middle, 1);
    rc.row->addWidget(new GlyphView(Glyph::ChevronRight, trailingSize, theme.secondaryText()), 0, Qt::AlignVCenter);

    QPointer<GalleryPageWidgetState> self(this);
    SwipeRow *swipe = _wrapDismissible(rc.card, QStringLiteral("patient_") + id, [self, id, name]() -> QCoro::Task<> {
        return self ? self->_deletePatient(id, name) : []() -> QCoro::Task<> { co_return; }();
    });
    connect(swipe, &SwipeRow::tapped, this, [this, id, name, rawName] { _queryStudies(id, name, rawName); });
    return inset(swipe);
}

QWidget *GalleryPageWidgetState::_buildStudiesList(bool showBackButton)
{
    const AppTheme theme = AppTheme::of(this);
    const QString count = QString::number(_studies.size()) + QStringLiteral(" study(ies)");
    const QString text = showBackButton ? _selectedPatientName.value_or(QString()) + QStringLiteral(" \u00B7 ") + count
                                        : count;
    auto change = [this](QString key, bool ascending) {
        setState([&] {
            _studySortKey = key;
            _studySortAscending = ascending;
        });
    };
    QWidget *header = listHeader(
        showBackButton, text,
        {_buildSortChip(QStringLiteral("Date"), QStringLiteral("date"), _studySortKey, _studySortAscending, change),
         _buildSortChip(QStringLiteral("Desc"), QStringLiteral("description"), _studySortKey, _studySortAscending,
                        change)});
    QWidget *content = nullptr;
    if (_studies.isEmpty()) {
        content = centredText(QStringLiteral("No studies found"), theme.secondaryText(), QStringLiteral("noStudies"));
    } else {
        auto *rows = new LazyRowList;
        rows->setObjectName(QStringLiteral("studyRows"));
        rows->setBottomPadding(_pacsListPadding());
        const QList<QVariantMap> shown = shownStudies();
        auto measure = rowMeasure();
        rows->setRows(
            int(shown.size()), [measure, shown](int i, int width) { return studyRowHeight(shown.at(i), width, *measure); },
            [this, shown](int i) { return studyRow(shown.at(i)); });
        content = rows;
    }
    QWidget *column = listColumn(header, content);
    column->setObjectName(QStringLiteral("studiesList"));
    return column;
}

int GalleryPageWidgetState::studyRowHeight(const QVariantMap &study, int width, const RowMeasure &m)
{
    const int factsWidth = width - 2 * listInset - cardMarginsH - 2 * rowPaddingH - 24 - trailingSize -
                           2 * innerSpacing;
    return m.height(GalleryLists::studyFacts(study, m.theme), factsWidth, 0, 24);
}

QWidget *GalleryPageWidgetState::studyRow(const QVariantMap &study)
{
    const AppTheme theme = AppTheme::of(this);
    const QString uid = textOf(study, QStringLiteral("studyInstanceUID"));
    const QString rawDescription = textOf(study, QStringLiteral("studyDescription"));
    const QString title = GalleryLists::studyTitle(study);
    RowCard rc = makeRowCard(theme, _selectedStudyUid && *_selectedStudyUid == uid);
    rc.row->addWidget(new GlyphView(Glyph::Folder, 24, theme.primary()), 0, Qt::AlignVCenter);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    titleRow->addWidget(rowTitle(title, theme), 1);
    if (GalleryLists::studyHasPresentationStates(study)) {
        auto *pr = new GlyphView(Glyph::Document, 16, GalleryFormat::materialLightBlue);
        pr->setObjectName(QStringLiteral("gspsBadge"));
        pr->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        pr->setToolTip(QStringLiteral("Has GSPS annotations"));
        titleRow->addWidget(pr);
    }
    rc.middle->addLayout(titleRow);
    const QList<PacsFact> factList = GalleryLists::studyFacts(study, theme);
    if (!factList.isEmpty()) rc.middle->addWidget(new PacsFacts(factList));
    rc.row->addLayout(rc.middle, 1);
    rc.row->addWidget(new GlyphView(Glyph::ChevronRight, trailingSize, theme.secondaryText()), 0, Qt::AlignVCenter);

    QPointer<GalleryPageWidgetState> self(this);
    SwipeRow *swipe = _wrapDismissible(rc.card, QStringLiteral("study_") + uid, [self, uid, title]() -> QCoro::Task<> {
        return self ? self->_deleteStudy(uid, title) : []() -> QCoro::Task<> { co_return; }();
    });
    connect(swipe, &SwipeRow::tapped, this,
            [this, uid, title, rawDescription] { _querySeries(uid, title, rawDescription); });
    return inset(swipe);
}

QWidget *GalleryPageWidgetState::_buildSeriesList(bool showBackButton)
{
    const AppTheme theme = AppTheme::of(this);
    const QString count = QString::number(_series.size()) + QStringLiteral(" series");
    const QString text = showBackButton
                             ? _selectedStudyDescription.value_or(QString()) + QStringLiteral(" \u00B7 ") + count
                             : count;
    auto change = [this](QString key, bool ascending) {
        setState([&] {
            _seriesSortKey = key;
            _seriesSortAscending = ascending;
        });
    };
    QWidget *header = listHeader(
        showBackButton, text,
        {_buildSortChip(QStringLiteral("#"), QStringLiteral("number"), _seriesSortKey, _seriesSortAscending, change),
         _buildSortChip(QStringLiteral("Mod"), QStringLiteral("modality"), _seriesSortKey, _seriesSortAscending,
                        change)});
    QWidget *content = nullptr;
    if (_series.isEmpty()) {
        content = centredText(QStringLiteral("No series found"), theme.secondaryText(), QStringLiteral("noSeries"));
    } else {
        auto *rows = new LazyRowList;
        rows->setObjectName(QStringLiteral("seriesRows"));
        rows->setBottomPadding(_pacsListPadding());
        const QList<QVariantMap> shown = shownSeries();
        auto measure = rowMeasure();
        rows->setRows(
            int(shown.size()), [measure, shown](int i, int width) { return seriesRowHeight(shown.at(i), width, *measure); },
            [this, shown](int i) { return seriesRow(shown.at(i), i + 1); });
        content = rows;
    }
    QWidget *column = listColumn(header, content);
    column->setObjectName(QStringLiteral("seriesList"));
    return column;
}

int GalleryPageWidgetState::seriesRowHeight(const QVariantMap &series, int width, const RowMeasure &m)
{
    const int factsWidth = width - 2 * listInset - cardMarginsH - 2 * rowPaddingH - 44 - 32 - 2 * innerSpacing;
    const int extra = GalleryLists::isPresentationStateSeries(series) ? 1 : 0;
    return m.height(GalleryLists::seriesFacts(series, m.theme), factsWidth, extra, 64);
}

QWidget *GalleryPageWidgetState::seriesRow(const QVariantMap &series, int position)
{
    const AppTheme theme = AppTheme::of(this);
    const QString uid = textOf(series, QStringLiteral("seriesInstanceUID"));
    const QString title = GalleryLists::seriesTitle(series, position);
    RowCard rc = makeRowCard(theme, false);
    const QColor modalityColour = GalleryFormat::_modalityColor(textOf(series, QStringLiteral("modality")));
    QLabel *box = plainLabel(GalleryLists::modalityBoxText(series));
    box->setObjectName(QStringLiteral("modalityBox"));
    box->setAlignment(Qt::AlignCenter);
    box->setFixedSize(44, 32);
    box->setFont(rowFont(12, 700));
    box->setStyleSheet(QStringLiteral("QLabel{background:%1;color:%2;border-radius:8px;}")
                           .arg(rgba(modalityColour, 0.15), rgba(modalityColour)));
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    rc.row->addWidget(box, 0, Qt::AlignVCenter);
    rc.middle->addWidget(rowTitle(title, theme));
    if (GalleryLists::isPresentationStateSeries(series)) {
        QLabel *pr = plainLabel(QStringLiteral("Presentation State (Annotations)"));
        pr->setObjectName(QStringLiteral("prLine"));
        QFont f = factFont();
        f.setItalic(true);
        pr->setFont(f);
        paintText(pr, GalleryFormat::materialLightBlue);
        pr->setAttribute(Qt::WA_TransparentForMouseEvents);
        rc.middle->addWidget(pr);
    }
    const QList<PacsFact> factList = GalleryLists::seriesFacts(series, theme);
    if (!factList.isEmpty()) rc.middle->addWidget(new PacsFacts(factList));
    rc.row->addLayout(rc.middle, 1);
    auto *buttons = new QVBoxLayout;
    buttons->setSpacing(0);
    QToolButton *save = iconButton(Glyph::Download, theme.primary(), QStringLiteral("Save locally"), rc.card);
    save->setObjectName(QStringLiteral("saveLocally"));
    QToolButton *view = iconButton(Glyph::Eye, theme.primary(), QStringLiteral("View"), rc.card);
    view->setObjectName(QStringLiteral("viewSeries"));
    for (QToolButton *b : {save, view}) {
        b->setIconSize(QSize(18, 18));
        b->setFixedSize(30, 30);
        buttons->addWidget(b);
    }
    rc.row->addLayout(buttons);
    connect(save, &QToolButton::clicked, this, [this, series] { _saveSeriesToLocal(series); });
    connect(view, &QToolButton::clicked, this, [this, series] { _downloadAndViewSeries(series); });

    QPointer<GalleryPageWidgetState> self(this);
    SwipeRow *swipe = _wrapDismissible(rc.card, QStringLiteral("series_") + uid, [self, uid, title]() -> QCoro::Task<> {
        return self ? self->_deleteSeries(uid, title) : []() -> QCoro::Task<> { co_return; }();
    });
    connect(swipe, &SwipeRow::tapped, this, [this, series] { _downloadAndViewSeries(series); });
    return inset(swipe);
}
