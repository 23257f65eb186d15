#include "pages/gallery/gallery_page_widget.h"

#include "pages/gallery/kit/gallery_views.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "shell/app_bar.h"
#include "shell/app_theme.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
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

GalleryPageWidgetState::~GalleryPageWidgetState() = default;

void GalleryPageWidgetState::initState()
{
    _model = createModel(this, [] { return std::make_unique<GalleryPageModel>(); });
    _model->mode = m_widget->source.value_or(QStringLiteral("local"));
    m_context.model = _model.get();
    m_context.bridge = &_bridge;
    m_context.page = this;
    m_context.rebuild = [this] { rebuild(); };
    if (_model->mode == QLatin1String("pacs")) m_pacs = new PacsBrowser(m_context, m_widget->serverId, this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildAppBar();
    layout->addWidget(m_appBar);
    m_bodyHost = new QVBoxLayout;
    m_bodyHost->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_bodyHost, 1);
    restyle();
    rebuild();
}

void GalleryPageWidgetState::startAfterFirstFrame()
{
    const QString mode = _model->mode;
    if (m_pacs) m_pacs->start();
    else if (mode == QLatin1String("local")) _loadLocalFiles();
    else if (mode == QLatin1String("pick")) _pickFile();
}

void GalleryPageWidgetState::dispose()
{
    // The model holds nothing to release.
    if (m_pacs) m_pacs->dispose();
}

void GalleryPageWidgetState::buildAppBar()
{
    AppBar bar = makeAppBar(this, m_pacs ? m_pacs->title() : QStringLiteral("Local Files"), true);
    m_appBar = bar.frame;
    m_appBar->setObjectName(QStringLiteral("appBar"));
    m_title = bar.title;
    m_title->setObjectName(QStringLiteral("appBarTitle"));
    m_context.appBar = m_appBar;
    m_context.title = m_title;
    if (m_pacs) {
        m_pacs->buildAppBar(bar.row, bar.back);
    } else {
        buildLocalAppBar(bar.row, bar.back);
    }
}

void GalleryPageWidgetState::restyle()
{
    const AppTheme theme = AppTheme::of(this);
    AppBar bar;
    bar.frame = m_appBar;
    bar.title = m_title;
    bar.back = m_appBar->findChild<QPushButton *>(QStringLiteral("backButton"));
    styleAppBar(this, bar, theme);
    if (m_pacs) m_pacs->restyle();
}

void GalleryPageWidgetState::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (m_restyling || !m_appBar) return;
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        // The theme changed: new colours everywhere.
        m_restyling = true;
        restyle();
        rebuild();
        m_restyling = false;
    }
}

// ---------------------------------------------------------------------------
// Body

void GalleryPageWidgetState::rebuild()
{
    if (!m_bodyHost) return;
    // The new body first: a source takes what outlives its bodies (the
    // search field) out of the old one before that goes.
    QWidget *next = m_pacs ? m_pacs->buildBody(width()) : _buildLocalGallery();
    if (m_body) {
        // Later: the rebuild may come from a button inside the old body.
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = next;
    m_bodyHost->addWidget(m_body);
    m_body->show();  // at once, not when the layout gets to it
    if (m_pacs) m_pacs->afterRebuild();
    refreshLocalAppBar();
}

void GalleryPageWidgetState::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!m_pacs) return;
    if (m_body && m_pacs->layoutChangesAt(width())) rebuild();
    m_pacs->resized(width());
}

QWidget *GalleryPageWidgetState::messageView(Glyph glyph, int glyphSize, QColor glyphColour, const QString &text,
                                             QColor textColour, QPushButton *button)
{
    return GalleryViews::messageView(glyph, glyphSize, glyphColour, text, textColour, button);
}

QWidget *GalleryPageWidgetState::spinnerView()
{
    return GalleryViews::spinnerView();
}

QPushButton *GalleryPageWidgetState::textButton(Glyph glyph, const QString &label)
{
    return GalleryViews::textButton(glyph, label);
}
