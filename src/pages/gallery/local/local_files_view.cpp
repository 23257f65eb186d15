// The local files' list with its badges, selection, deletion, sending and
// sharing, and the pick of one file for the viewer.

#include "pages/gallery/local/local_files_view.h"

#include "pages/gallery/gallery_formatters.h"
#include "pages/gallery/gallery_page_model.h"
#include "pages/gallery/gallery_style.h"
#include "pages/gallery/kit/gallery_views.h"
#include "pages/gallery/local/local_file_list.h"
#include "pages/gallery/local/local_file_model.h"
#include "pages/gallery/local_files_logic.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "services/pacs_server_manager.h"
#include "shell/app_theme.h"
#include "shell/card_widgets.h"
#include "shell/dialogs.h"
#include "shell/file_picker.h"
#include "shell/icons.h"
#include "shell/nav/navigator.h"
#include "shell/nav/router.h"
#include "shell/plain_text.h"
#include "shell/press_gestures.h"
#include "shell/progress_dialog.h"
#include "shell/share_sheet.h"
#include "shell/transient_message.h"

#include <QDebug>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace {
using GalleryStyle::blend;

// Every app-bar tool button looks alike: auto-raised, with a 22-pixel icon and a pointing-hand
// cursor; an empty tooltip leaves the button without one.
QToolButton *barButton(QWidget *parent, const QString &name, const QIcon &icon, const QString &tooltip)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(icon);
    button->setIconSize(QSize(22, 22));
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}
}  // namespace

// ---------------------------------------------------------------------------
// The source

LocalFilesView::LocalFilesView(const GalleryContext &context, QObject *parent) : GallerySource(context, parent) {}

LocalFilesView::~LocalFilesView() = default;

QString LocalFilesView::title() const
{
    return QStringLiteral("Local Files");
}

void LocalFilesView::buildAppBar(QHBoxLayout *row, QPushButton *back)
{
    buildLocalAppBar(row, back);
}

// The load is started and not awaited; its result reaches the page through setState().
void LocalFilesView::start()
{
    _loadLocalFiles();
}

// ---------------------------------------------------------------------------
// Scanning and badges

QCoro::Task<> LocalFilesView::_loadLocalFiles()
{
    // self turns null if the view is destroyed during an await, and each call takes a new
    // generation, so a load that finishes after a newer one began is dropped. Example: refresh
    // pressed twice takes generations 1 and 2; when load 1 returns, 1 ≠ 2 and it writes nothing.
    QPointer<LocalFilesView> self(this);
    const quint64 generation = ++m_localGeneration;
    // Loading is flagged and any old error cleared before the await, so refresh() shows the
    // spinner meanwhile.
    setState([&] {
        m_context.model->isLoading = true;
        m_context.model->error.reset();
    });
    std::optional<QString> failure;
    LocalFilesLogic::Listing listing;
    try {
        listing = co_await LocalFilesLogic::listFilesInBackground(LocalFilesLogic::downloadsFolder());
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self || generation != m_localGeneration) co_return;
    // The listing's own error counts only when no exception was raised; either one ends loading
    // with the error text and no new files.
    if (!failure && listing.error) failure = listing.error;
    if (failure) {
        setState([&] {
            m_context.model->error = QStringLiteral("Error loading files: ") + *failure;
            m_context.model->isLoading = false;
        });
        co_return;
    }
    setState([&] {
        m_context.model->localFiles = listing.files;
        m_context.model->isLoading = false;
    });
    // The badge scan runs only for a non-empty listing and is not awaited, so the list shows
    // before its badges do.
    if (!listing.files.isEmpty()) _scanAnnotationBadges(listing.files);
}

QCoro::Task<> LocalFilesView::_scanAnnotationBadges(QStringList files)
{
    QPointer<LocalFilesView> self(this);
    // Scans are numbered like loads: the progress callback writes the partial sets only while its
    // scan is the newest, so an older scan's progress never overwrites a newer one's.
    const quint64 scanId = ++m_badgeScanGeneration;
    // The newest scan's findings so far show beside the settled sets.
    auto shown = [self, scanId](const LocalFilesLogic::BadgeScan &sofar) {
        if (!self || scanId != self->m_badgeScanGeneration) return;
        self->setState([&] {
            self->m_scanning = {sofar.gspsFiles(), sofar.locallyAnnotatedFiles(), sofar.gspsAnnotatedFiles()};
        });
    };
    std::optional<LocalFilesLogic::BadgeScan> scan;
    try {
        scan = co_await LocalFilesLogic::scanBadges(files, shown);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("local files: badge scan failed: ") + QString::fromUtf8(e.what());
        // A failed scan clears the partial sets only while it is still the newest; the settled
        // sets keep what earlier scans found.
        if (self && scanId == m_badgeScanGeneration) setState([&] { m_scanning = {}; });
        co_return;
    }
    if (!self) co_return;
    // The sets only grow: a newer scan never takes a badge away.
    setState([&] {
        _gspsFiles.unite(scan->gspsFiles());
        _locallyAnnotatedFiles.unite(scan->locallyAnnotatedFiles());
        _gspsAnnotatedFiles.unite(scan->gspsAnnotatedFiles());
        if (scanId == m_badgeScanGeneration) m_scanning = {};
    });
}

Icon LocalFilesView::_getFileIcon(const QString &path) const
{
    return LocalFileModel::iconFor(path);
}

QString LocalFilesView::_getDisplayName(const QString &path) const
{
    return LocalFilesLogic::displayName(path);
}

// ---------------------------------------------------------------------------
// App bar

void LocalFilesView::buildLocalAppBar(QHBoxLayout *row, QPushButton *back)
{
    // Both app-bar states are built at once: refresh and open for browsing, and a close button
    // with select-all, send and delete for selection mode. refreshLocalAppBar() then shows one
    // state and hides the other. The back button is kept so that selection mode can hide it.
    m_backButton = back;
    m_localActions = new QWidget(m_context.appBar);
    auto *local = new QHBoxLayout(m_localActions);
    local->setContentsMargins(0, 0, 0, 0);
    // The refresh icon has no tooltip.
    QToolButton *refresh = barButton(m_localActions, QStringLiteral("localRefresh"), Icons::scalable(Icon::Refresh, Qt::white),
                                     QString());
    connect(refresh, &QToolButton::clicked, this, [this] { _loadLocalFiles(); });
    QToolButton *open = barButton(m_localActions, QStringLiteral("openFile"), Icons::scalable(Icon::FileOpen, Qt::white),
                                  QStringLiteral("Open file"));
    connect(open, &QToolButton::clicked, this, [this] { _pickFile(); });
    local->addWidget(refresh);
    local->addWidget(open);
    row->addWidget(m_localActions);

    m_selectionClose = new QPushButton(m_context.appBar);
    m_selectionClose->setObjectName(QStringLiteral("exitSelection"));
    m_selectionClose->setIcon(Icons::scalable(Icon::Close, Qt::white));
    m_selectionClose->setIconSize(QSize(22, 22));
    m_selectionClose->setFlat(true);
    m_selectionClose->setFixedSize(40, 40);
    m_selectionClose->setToolTip(QStringLiteral("Close"));
    connect(m_selectionClose, &QPushButton::clicked, this, [this] { _exitSelectionMode(); });
    // Inserted at index 0, the close button sits at the row's start, where the back button stands
    // outside selection mode.
    row->insertWidget(0, m_selectionClose);

    m_selectionActions = new QWidget(m_context.appBar);
    auto *selection = new QHBoxLayout(m_selectionActions);
    selection->setContentsMargins(0, 0, 0, 0);
    // Select-all starts without an icon or a tooltip; refreshLocalAppBar() sets both from whether
    // everything is selected.
    m_selectAll = barButton(m_selectionActions, QStringLiteral("selectAll"), QIcon(), QString());
    connect(m_selectAll, &QToolButton::clicked, this, [this] { _selectAllFiles(); });
    m_sendSelected = barButton(m_selectionActions, QStringLiteral("sendSelected"),
                               Icons::icon(Icon::CloudUpload, Qt::white), QStringLiteral("Send to PACS"));
    connect(m_sendSelected, &QToolButton::clicked, this, [this] {
        // Not awaited: selection mode ends at once, the dialog stays until
        // the C-STORE answers.
        _sendFilesToPacs(QStringList(_selectedFiles.cbegin(), _selectedFiles.cend()));
        _exitSelectionMode();
    });
    m_deleteSelected = barButton(m_selectionActions, QStringLiteral("deleteSelected"),
                                 Icons::scalable(Icon::Delete, Qt::white), QStringLiteral("Delete selected"));
    connect(m_deleteSelected, &QToolButton::clicked, this, [this] { _deleteSelectedFiles(); });
    selection->addWidget(m_selectAll);
    selection->addWidget(m_sendSelected);
    selection->addWidget(m_deleteSelected);
    row->addWidget(m_selectionActions);
}

void LocalFilesView::refreshLocalAppBar()
{
    // Before buildLocalAppBar() has run there is nothing to update.
    if (!m_localActions) return;
    const AppTheme theme = AppTheme::of(page());
    const bool selecting = _selectionMode;
    if (m_backButton) m_backButton->setVisible(!selecting);
    m_selectionClose->setVisible(selecting);
    m_localActions->setVisible(!selecting);
    m_selectionActions->setVisible(selecting);
    m_context.title->setText(selecting ? QString::number(_selectedFiles.size()) + QStringLiteral(" selected")
                               : QStringLiteral("Local Files"));
    QPalette bar = m_context.appBar->palette();
    QColor fill = theme.primary();
    // Selection mode tints the bar with a blend of the theme's primary background and primary
    // colours instead of the plain primary.
    if (selecting) fill = blend(theme.primaryBackground(), theme.primary(), 0.85);
    bar.setColor(QPalette::Window, fill);
    m_context.appBar->setPalette(bar);
    if (!selecting) return;
    // All is judged by count: with 3 listed files and 3 selected, the button offers Deselect all.
    const bool all = _selectedFiles.size() == m_context.model->localFiles.size();
    m_selectAll->setToolTip(all ? QStringLiteral("Deselect all") : QStringLiteral("Select all"));
    m_selectAll->setIcon(Icons::icon(all ? Icon::Deselect : Icon::SelectAll, Qt::white));
    // Send appears only while an active PACS server exists, and send and delete stay disabled
    // while nothing is selected.
    m_sendSelected->setVisible(PacsServerManager::instance().activeServer().has_value());
    m_sendSelected->setEnabled(!_selectedFiles.isEmpty());
    m_deleteSelected->setEnabled(!_selectedFiles.isEmpty());
}

// ---------------------------------------------------------------------------
// Body

QWidget *LocalFilesView::createBody()
{
    // The stack holds four pages, spinner, error, empty and list, and refresh() picks the one
    // shown.
    m_body = new QStackedWidget(page());
    m_spinner = GalleryViews::spinnerView();
    QPushButton *retry = GalleryViews::textButton(Icon::Refresh, QStringLiteral("Retry"));
    retry->setObjectName(QStringLiteral("retryButton"));
    connect(retry, &QPushButton::clicked, this, [this] { _loadLocalFiles(); });
    // The error page has a red 48-pixel icon and a Retry button; its text is set by refresh() when
    // an error exists.
    m_error = m_themed.message(Icon::Error, 48, [](const AppTheme &) { return GalleryFormat::materialRed; },
                               QString(), &AppTheme::primaryText, retry);
    m_error->setObjectName(QStringLiteral("localError"));
    for (QWidget *view : {m_spinner, m_error, buildEmpty(), buildList()}) m_body->addWidget(view);
    return m_body;
}

QWidget *LocalFilesView::buildEmpty()
{
    m_empty = new QWidget;
    m_empty->setObjectName(QStringLiteral("localEmpty"));
    auto *column = new QVBoxLayout(m_empty);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);
    auto *glyph = new GlyphView(Icon::FolderOpen, 80, QColor());
    column->addWidget(glyph, 0, Qt::AlignHCenter);
    QLabel *title = plainLabel(QStringLiteral("No DICOM files found"));
    title->setObjectName(QStringLiteral("messageText"));
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    QLabel *hint = plainLabel(QStringLiteral("Download files from a PACS server or pick a file to view"));
    hint->setObjectName(QStringLiteral("hintText"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    column->addWidget(hint);
    // m_themed reapplies these colours on every restyle().
    m_themed.add([glyph, title, hint](const AppTheme &theme) {
        glyph->setColor(theme.secondaryText());
        applyTextStyle(title, TextStyle{ThemeTypography::readexPro, 18, 500, theme.primaryText(), {}});
        applyTextStyle(hint, TextStyle{ThemeTypography::readexPro, 13, 400, theme.secondaryText(), {}});
    });
    QPushButton *pick = GalleryViews::textButton(Icon::FileOpen, QStringLiteral("Pick a File"));
    pick->setObjectName(QStringLiteral("pickFileButton"));
    connect(pick, &QPushButton::clicked, this, [this] { _pickFile(); });
    column->addWidget(pick, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return m_empty;
}

QWidget *LocalFilesView::buildList()
{
    const AppTheme theme = AppTheme::of(page());
    // The list starts with an empty model; refresh() feeds it every change of state.
    m_list = new LocalFileList(new LocalFileModel({}, {}), theme);
    m_list->setObjectName(QStringLiteral("localList"));
    m_list->setBottomPadding(12);
    auto *pull = new PullToRefresh(m_list);
    connect(pull, &PullToRefresh::triggered, this, [this] { _loadLocalFiles(); });
    // A tap toggles the row's selection in selection mode and opens the viewer otherwise.
    connect(m_list, &LocalFileList::tapped, this, [this](const QString &path) {
        if (_selectionMode) _toggleFileSelection(path);
        else openViewer(path);
    });
    // A long press enters selection mode with its row selected; while already selecting it does
    // nothing.
    connect(m_list, &LocalFileList::longPressed, this, [this](const QString &path) {
        if (_selectionMode) return;
        setState([&] {
            _selectionMode = true;
            _selectedFiles.insert(path);
        });
    });
    connect(m_list, &LocalFileList::deleteAsked, this, [this](const QString &path) { _deleteFile(path); });
    // Row menus are filled as they open, so entries such as Send to PACS follow the state at that
    // moment.
    m_list->setFillMenu([this](QMenu *menu, const QString &path) { fillRowMenu(menu, path); });
    return m_list;
}

void LocalFilesView::refresh()
{
    // The rows' badges are the settled sets united with the running scan's partial ones, so badges
    // appear as the scan finds them.
    const GalleryPageModel &model = *m_context.model;
    // The rows follow the state whether shown or not: a list shown again
    // stands where it stood.
    m_list->fileModel()->update({model.localFiles, _gspsFiles | m_scanning.gspsFiles,
                                 _locallyAnnotatedFiles | m_scanning.locallyAnnotated,
                                 _gspsAnnotatedFiles | m_scanning.gspsAnnotated, LocalFilesLogic::downloadsFolder()},
                                {_selectedFiles, _selectionMode});
    // The page shown follows a priority: loading, then an error, then an empty listing, then the
    // list.
    QWidget *shown = m_list;
    if (model.isLoading) shown = m_spinner;
    else if (model.error) shown = m_error;
    else if (model.localFiles.isEmpty()) shown = m_empty;
    // The message text is set whenever an error exists, even while another page is the one shown.
    if (model.error) GalleryViews::setMessage(m_error, *model.error);
    m_body->setCurrentWidget(shown);
    refreshLocalAppBar();
}

void LocalFilesView::restyle()
{
    const AppTheme theme = AppTheme::of(page());
    m_themed.restyle(theme);
    // The list's delegate takes the new theme too, and the viewport repaints.
    m_list->setTheme(theme);
}

void LocalFilesView::fillRowMenu(QMenu *menu, const QString &path)
{
    // The entries' icons take the theme's primary text colour; Delete is drawn in red.
    const AppTheme theme = AppTheme::of(page());
    menu->addAction(Icons::scalable(Icon::Eye, theme.primaryText()), QStringLiteral("View"), this,
                    [this, path] { openViewer(path); });
    menu->addAction(Icons::icon(Icon::Share, theme.primaryText()), QStringLiteral("Share / Save to Photos"), this,
                    [this, path] { _shareFile(path); });
    // "Send to PACS" only while an active server exists as the menu opens.
    if (PacsServerManager::instance().activeServer())
        menu->addAction(Icons::icon(Icon::CloudUpload, theme.primaryText()), QStringLiteral("Send to PACS"), this,
                        [this, path] { _sendFilesToPacs(QStringList{path}); });
    QAction *remove = menu->addAction(Icons::scalable(Icon::Delete, GalleryFormat::materialRed), QStringLiteral("Delete"),
                                      this, [this, path] { _deleteFile(path); });
    remove->setObjectName(QStringLiteral("deleteAction"));
}

void LocalFilesView::openViewer(const QString &path)
{
    // This one file, and no other value.
    if (Router *router = Router::of(page()))
        router->pushNamed(QStringLiteral("DicomViewer"), {{QStringLiteral("filePath"), path}});
}

// ---------------------------------------------------------------------------
// Selection

namespace {
LocalFilesLogic::Selection selectionOf(const QSet<QString> &files, bool mode)
{
    return {files, mode};
}
}  // namespace

// Toggling works on a copy and writes both the files and the mode back, so whatever toggle() does
// to the mode takes effect in one setState().
void LocalFilesView::_toggleFileSelection(const QString &path)
{
    LocalFilesLogic::Selection s = selectionOf(_selectedFiles, _selectionMode);
    s.toggle(path);
    setState([&] {
        _selectedFiles = s.files;
        _selectionMode = s.mode;
    });
}

void LocalFilesView::_selectAllFiles()
{
    LocalFilesLogic::Selection s = selectionOf(_selectedFiles, _selectionMode);
    // Select all acts on the listing; selection mode is left as it is.
    s.selectAll(m_context.model->localFiles);
    setState([&] { _selectedFiles = s.files; });
}

void LocalFilesView::_exitSelectionMode()
{
    setState([&] {
        _selectionMode = false;
        _selectedFiles.clear();
    });
}

// ---------------------------------------------------------------------------
// Deleting, sending, sharing, picking

QCoro::Task<> LocalFilesView::_deleteFile(QString path)
{
    QPointer<LocalFilesView> self(this);
    const QString title = QStringLiteral("Delete file?");
    const QString text = QStringLiteral("Delete \"") + _getDisplayName(path) + QStringLiteral("\"?");
    const QString confirm = QStringLiteral("Delete"), cancel = QStringLiteral("Cancel");
    const std::optional<bool> answer =
        co_await askDialog(page(), title, text, confirm, cancel, GalleryFormat::materialRed);
    // Only an explicit yes goes on; a dismissed dialog gives no value and cancels like No.
    if (!self || answer != std::optional<bool>(true)) co_return;
    // A file reached through a link out of the folder is never deleted; like
    // any failed deletion that is not reported and the list stays.
    if (LocalFilesLogic::deleteFiles({path}, LocalFilesLogic::downloadsFolder()) == 1) _loadLocalFiles();
}

QCoro::Task<> LocalFilesView::_deleteSelectedFiles()
{
    QPointer<LocalFilesView> self(this);
    // The selection is copied before the dialog, so the paths deleted are those selected when
    // Delete was pressed.
    const QStringList selected(_selectedFiles.cbegin(), _selectedFiles.cend());
    const QString title = QStringLiteral("Delete files?");
    const QString text = QStringLiteral("Delete %1 selected file(s)? This cannot be undone.").arg(selected.size());
    const QString confirm = QStringLiteral("Delete"), cancel = QStringLiteral("Cancel");
    const std::optional<bool> answer =
        co_await askDialog(page(), title, text, confirm, cancel, GalleryFormat::materialRed);
    if (!self || answer != std::optional<bool>(true)) co_return;
    // Whatever the count, selection ends and the listing reloads; the message gives how many files
    // deleteFiles() reported deleted.
    const int deleted = LocalFilesLogic::deleteFiles(selected, LocalFilesLogic::downloadsFolder());
    _exitSelectionMode();
    _loadLocalFiles();
    showMessage(page(), QStringLiteral("Deleted %1 file(s)").arg(deleted), MessageColour::Green);
}

QCoro::Task<> LocalFilesView::_sendFilesToPacs(QStringList paths)
{
    QPointer<LocalFilesView> self(this);
    // Always the active server, whatever server the page was opened with.
    const std::optional<PacsServer> server = PacsServerManager::instance().activeServer();
    // Without an active server nothing is sent, and a message says so.
    if (!server) {
        showMessage(page(), QStringLiteral("No active PACS server"));
        co_return;
    }
    const QString name = server->displayName();
    // The dialog is held in a QPointer because it may be destroyed while the send is awaited; it
    // is removed with deleteLater() only if it still exists.
    QPointer<ProgressDialog> progress(new ProgressDialog(
        page(), QStringLiteral("Sending %1 file(s) to ").arg(paths.size()) + name + QStringLiteral("...")));
    progress->setObjectName(QStringLiteral("sendProgress"));
    progress->open();
    std::optional<LocalFilesLogic::Outcome> outcome;
    {
        ProgressDialogGuard guard(progress.data());
        try {
            // A page gone meanwhile sends nothing.
            DcmtkBridge *bridge = m_context.bridge;
            // The store runs under the server's TLS settings; the last callback reports whether
            // the view still exists.
            auto sending = bridge->callUnderTls(
                server->tls(), [&] { return bridge->storeFiles(server->peer(), paths); },
                [self] { return bool(self); });
            const std::optional<QVariantMap> result = co_await sending;
            // No result leaves no outcome, and then no message is shown.
            if (result) outcome = LocalFilesLogic::sendOutcome(DcmtkBridge::storeResultOf(*result), name);
        } catch (const std::exception &e) {
            // A raised error reads like the failure map: nothing sent.
            outcome = LocalFilesLogic::sendFailure(QString::fromUtf8(e.what()));
        }
    }
    if (progress) progress->deleteLater();
    if (!self || !outcome) co_return;
    showMessage(page(), outcome->text, outcome->colour);
}

QCoro::Task<> LocalFilesView::_shareFile(QString path)
{
    QPointer<LocalFilesView> self(this);
    std::optional<QString> failure;
    try {
        // Named locals: GCC 12 mishandles temporaries built inside a co_await.
        const QList<SharedFile> files{{path, QStringLiteral("application/dicom")}};
        const QRect origin = shareOrigin(page());
        co_await ShareSheet::instance()->share(page(), files, origin);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // A share failure is reported only while the view still exists.
    if (self && failure) showMessage(page(), QStringLiteral("Share failed: ") + *failure, MessageColour::Red);
}

QCoro::Task<> LocalFilesView::_pickFile()
{
    QPointer<LocalFilesView> self(this);
    const QString title = QStringLiteral("Open file");
    const std::optional<QString> picked = co_await pickOneFile(page(), title);
    if (!self) co_return;
    // A cancelled or empty pick calls safePop() on the page instead of opening the viewer.
    if (!picked || picked->isEmpty()) {
        safePop(page());
        co_return;
    }
    // The gallery stays beneath the viewer.
    if (Router *router = Router::of(page()))
        router->pushNamed(QStringLiteral("DicomViewer"), {{QStringLiteral("filePath"), *picked}});
}
