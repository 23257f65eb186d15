/*
 * The upload route's outer widget copies the route's text parameters and hosts one state widget,
 * which builds the page. The page has an app bar with a clear-all button, then a width-capped
 * scrolling column with the sources, form and run sections sharing one context. The state wires
 * the sections' signals to each other, and each section's changed signal to refresh, which
 * refreshes all three sections. It claims shared-inbox files at start and on each new batch.
 */
#include "pages/upload/upload_page_widget.h"

#include "pages/upload/upload_form.h"
#include "pages/upload/upload_run.h"
#include "pages/upload/upload_sources.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "services/pacs_server_manager.h"
#include "services/shared_inbox.h"
#include "shell/app_theme.h"
#include "shell/drag_scroll.h"
#include "shell/file_picker.h"
#include "shell/icons.h"
#include "shell/page_skeleton.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

// Raised in each state's constructor and lowered in its destructor, so it counts the upload pages
// currently alive.
int UploadPageWidget::openCount = 0;

UploadPageWidget::UploadPageWidget(const RouteParameters &params, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("uploadPage"));
    serverId = params.textParam(QStringLiteral("serverId"));
    patientId = params.textParam(QStringLiteral("patientId"));
    patientName = params.textParam(QStringLiteral("patientName"));
    studyInstanceUID = params.textParam(QStringLiteral("studyInstanceUID"));
    studyDescription = params.textParam(QStringLiteral("studyDescription"));
    seriesInstanceUID = params.textParam(QStringLiteral("seriesInstanceUID"));
    seriesDescription = params.textParam(QStringLiteral("seriesDescription"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_state = new UploadPageWidgetState(this);
    layout->addWidget(m_state);
}

UploadPageWidget::~UploadPageWidget() = default;


UploadPageWidgetState::UploadPageWidgetState(UploadPageWidget *widget) : QWidget(widget), m_widget(widget)
{
    UploadPageWidget::openCount += 1;
    setObjectName(QStringLiteral("uploadPageState"));
    setAcceptDrops(true);
    _bridge = &DcmtkBridge::instance();
    _imagePicker = FilePicker::instance();
    _model = createModel(this, [] { return std::make_unique<UploadPageModel>(); });
    // A given server id that names nothing, the empty one included, means no server.
    PacsServerManager &servers = PacsServerManager::instance();
    // Without a serverId in the route, the manager's active server is taken instead.
    _server = widget->serverId ? servers.getById(*widget->serverId) : servers.activeServer();
    // build must come before the inbox claim and prefill, because both go through m_sources and
    // m_form, which it creates.
    build();

    _inboxSubscription =
        connect(SharedInbox::batches(), &SharedInboxEvents::received, this, [this] { m_sources->_claimShared(); });
    // Files that arrived before the page opened are claimed once here; the connection above
    // catches later batches.
    m_sources->_claimShared();

    m_form->prefill();

    m_skeleton = new PageSkeleton(this, [this] { restyle(); }, [this] { refresh(); });
    m_skeleton->themeChanged();
    // Patients are queried only when a server was found; the returned task is not awaited here.
    if (_server) m_form->_loadPatients();
}

UploadPageWidgetState::~UploadPageWidgetState()
{
    UploadPageWidget::openCount -= 1;
    if (_inboxSubscription) disconnect(_inboxSubscription);
    // The model's line edits are deleted through dispose, which also nulls its pointers.
    _model->dispose();
}

void UploadPageWidgetState::build()
{
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_bar = makeAppBar(this, QStringLiteral("Upload Media"), true);
    m_bar.row->setContentsMargins(8, 0, 8, 0);
    m_clearAll = new QToolButton(m_bar.frame);
    m_clearAll->setObjectName(QStringLiteral("clearAll"));
    m_clearAll->setToolTip(QStringLiteral("Clear all"));
    m_clearAll->setAutoRaise(true);
    m_clearAll->setIconSize(QSize(22, 22));
    m_bar.row->addWidget(m_clearAll);
    layout->addWidget(m_bar.frame);

    auto *scroll = new QScrollArea(this);
    enableDragScrolling(scroll);
    scroll->setObjectName(QStringLiteral("uploadScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *outer = new QHBoxLayout(content);
    outer->setContentsMargins(16, 16, 16, 24);
    auto *columnWidget = new QWidget(content);
    // The 760-pixel cap, with stretch 1 on each side against 100 for the column, keeps the form
    // centred on wide windows.
    columnWidget->setMaximumWidth(760);
    auto *column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    outer->addStretch(1);
    outer->addWidget(columnWidget, 100);
    outer->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    const UploadPageWidget &w = *m_widget;
    // All three sections get this one context; _server is passed by address, so they all refer to
    // the server chosen in the constructor.
    const UploadContext context{_model.get(), _bridge, _imagePicker,
                                UploadRoute{w.patientId, w.patientName, w.studyInstanceUID, w.studyDescription,
                                            w.seriesInstanceUID, w.seriesDescription},
                                &_server};
    m_sources = new UploadSources(context, columnWidget);
    m_form = new UploadForm(context, columnWidget);
    m_run = new UploadRun(context, *m_form, columnWidget);
    column->addWidget(m_sources);
    column->addWidget(m_form);
    column->addWidget(m_run);
    column->addStretch(1);

    connect(m_clearAll, &QToolButton::clicked, m_sources, &UploadSources::_clearAll);
    // Removals and clears in the list are reported to the run, and the run reports stored files
    // back so the list can drop them.
    connect(m_sources, &UploadSources::removed, m_run, &UploadRun::fileRemoved);
    connect(m_sources, &UploadSources::cleared, m_run, &UploadRun::filesCleared);
    connect(m_run, &UploadRun::storedLeaveList, m_sources, &UploadSources::dropStored);
    for (UploadSection *section : sections())
        connect(section, &UploadSection::changed, this, &UploadPageWidgetState::refresh);
}

QList<UploadSection *> UploadPageWidgetState::sections() const
{
    return {m_sources, m_form, m_run};
}

void UploadPageWidgetState::restyle()
{
    const AppTheme theme = AppTheme::of(this);
    styleAppBar(this, m_bar, theme);
    m_clearAll->setIcon(Icons::icon(Icon::Close, Qt::white, 22));
    for (UploadSection *section : sections()) section->restyle(theme);
}

void UploadPageWidgetState::refresh()
{
    // The clear-all button shows only while files are selected.
    m_clearAll->setVisible(!_model->selectedFiles.isEmpty());
    for (UploadSection *section : sections()) section->refresh();
}

void UploadPageWidgetState::dragEnterEvent(QDragEnterEvent *event)
{
    // The drag is accepted when at least one URL is a local file; otherwise it is ignored and no
    // drop follows.
    if (!event->mimeData()->hasUrls()) return;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile()) {
            event->acceptProposedAction();
            return;
        }
}

void UploadPageWidgetState::dropEvent(QDropEvent *event)
{
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    m_sources->_addDropped(paths);
    event->acceptProposedAction();
}
