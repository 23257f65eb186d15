/*
 * Builds the gallery page as an outer widget that keeps the route values and a child state widget
 * that owns the model, the context, the app bar and the one source the mode picks. initState runs
 * in the constructor, the source's start is queued on the first show, and teardown disposes the
 * source before deleting it.
 */
#include "pages/gallery/gallery_page_widget.h"

#include "pages/gallery/kit/gallery_source.h"
#include "pages/gallery/local/local_files_view.h"
#include "pages/gallery/local/pick_mode.h"
#include "pages/gallery/pacs/pacs_browser.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "shell/app_bar.h"
#include "shell/app_theme.h"
#include "shell/page_skeleton.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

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
    // Runs in the outer destructor's body, before QWidget deletes the state child, so the source
    // is disposed while the state and its model still exist.
    if (m_state) m_state->dispose();
}

void GalleryPageWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_firstFrameDone) return;
    m_firstFrameDone = true;
    QPointer<GalleryPageWidgetState> state(m_state);
    // A zero-delay timer tied to the state, so the start runs after this show is handled; if the
    // state is gone before it fires, nothing starts.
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

void GalleryPageWidgetState::initState()
{
    _model = createModel(this, [] { return std::make_unique<GalleryPageModel>(); });
    _model->mode = m_widget->source.value_or(QStringLiteral("local"));

    m_context.model = _model.get();
    m_context.bridge = &_bridge;
    m_context.page = this;
    // Refreshes asked for through the context go through refresh(), which does nothing until
    // m_skeleton is set, so any asked for while the source and body are built are dropped.
    m_context.refresh = [this] { refresh(); };
    // Any mode but "pacs" and "pick" shows the local files.
    if (_model->mode == QLatin1String("pacs")) m_source = m_pacs = new PacsBrowser(m_context, m_widget->serverId, this);
    else if (_model->mode == QLatin1String("pick")) m_source = m_local = new PickMode(m_context, this);
    else m_source = m_local = new LocalFilesView(m_context, this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The app bar is built before the body, so the context's appBar and title are filled before
    // createBody runs.
    buildAppBar();
    layout->addWidget(m_appBar);
    layout->addWidget(m_source->createBody(), 1);
    m_skeleton = new PageSkeleton(this, [this] { restyle(); }, [this] { refresh(); });
    m_skeleton->themeChanged();
}

void GalleryPageWidgetState::startAfterFirstFrame()
{
    // Any other mode starts nothing.
    const QString mode = _model->mode;
    // A mode outside these three still got a LocalFilesView in initState, but it is never started.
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
    // Only the frame and the title are kept, so the back button is found again by its object name;
    // it is null when the bar has none.
    bar.back = m_appBar->findChild<QPushButton *>(QStringLiteral("backButton"));
    styleAppBar(this, bar, AppTheme::of(this));
    m_source->restyle();
}

// ---------------------------------------------------------------------------
// Body

void GalleryPageWidgetState::refresh()
{
    if (m_skeleton) m_source->refresh();
}

void GalleryPageWidgetState::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_skeleton) m_source->resized(width());
}
