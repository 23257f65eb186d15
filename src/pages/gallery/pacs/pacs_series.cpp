/*
 * Runs a series row's View and Save locally for the PACS browser. Each entry point checks the row
 * and the server, packs one SeriesDownload call into an Operation and hands it to underProgress.
 * underProgress keeps a progress dialog up while the operation runs. Then, if this object still
 * exists, showSeriesOutcome turns the outcome into a message, the Download Failed dialog or a push
 * to the DicomViewer route. The hooks are read when an operation starts, and downloadSource gives
 * the fetch only weak handles back to this object, so a fetch that outlives the browser is
 * cancelled at its next check.
 */
#include "pages/gallery/pacs/pacs_series.h"

#include "pages/gallery/gallery_formatters.h"
#include "pages/gallery/gallery_style.h"
#include "shell/app_style.h"
#include "shell/app_theme.h"
#include "shell/card_widgets.h"
#include "shell/dialogs.h"
#include "shell/icons.h"
#include "shell/nav/router.h"
#include "shell/plain_text.h"
#include "shell/progress_dialog.h"
#include "shell/transient_message.h"

#include <QDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// Tint of the error glyph in the Download Failed dialog, taken once from the orange message
// background when the program's statics are set up.
const QColor orange = messageBackground(MessageColour::Orange);

// A progress dialog over the window that only the operation closes; it also
// goes when the page does.
QPointer<ProgressDialog> openProgress(QWidget *page, const QString &name, const QString &message,
                                      const QString &detail)
{
    // Held by a QPointer because the dialog is a child of the page and may already be gone when
    // the operation ends; the caller checks it before deleteLater.
    QPointer<ProgressDialog> progress(new ProgressDialog(page, message));
    progress->setObjectName(name);
    progress->setDetail(detail);
    // The page's destroyed signal calls finish, with the dialog as context, so the connection
    // drops by itself if the dialog goes first.
    QObject::connect(page, &QObject::destroyed, progress.data(), &ProgressDialog::finish);
    progress->open();
    return progress;
}

// A word-wrapped plain-text label in the given style, used for each text line of the error dialog.
QLabel *styled(const QString &text, const TextStyle &style, QWidget *parent)
{
    QLabel *label = plainLabel(text, parent);
    label->setWordWrap(true);
    applyTextStyle(label, style);
    return label;
}
}  // namespace

// The hooks are moved in and kept const: every operation reads the browser only through these
// functions.
PacsSeries::PacsSeries(const GalleryContext &context, Hooks hooks, QObject *parent)
    : QObject(parent), m_context(context), m_hooks(std::move(hooks))
{
}

// Dereferences the server hook, so it needs a server to be selected; each caller checks
// m_hooks.server() before building a source.
SeriesDownload::Source PacsSeries::downloadSource() const
{
    QPointer<const PacsSeries> self(this);
    SeriesDownload::Source source;
    source.bridge = m_context.bridge;
    source.server = *m_hooks.server();
    // The Orthanc check runs only while this object lives; once it is gone, the REST way counts as
    // unreachable.
    source.orthancAvailable = [self] { return self && self->m_hooks.orthancAvailable(); };
    // wanted turns false when this object is destroyed, and the fetch then throws
    // OperationCancelled at its next check.
    source.wanted = [self] { return !self.isNull(); };
    return source;
}

QCoro::Task<> PacsSeries::_downloadAndViewSeries(SeriesRow series)
{
    // An empty UID is reported to the user, unlike the other entry points, which return without a
    // word.
    if (series.uid.isEmpty()) {
        showMessage(page(), QStringLiteral("Missing series UID"));
        co_return;
    }
    // With no server selected nothing happens and no message is shown.
    if (!m_hooks.server()) co_return;
    // A presentation-state row goes to the PR path, which also fetches the images it refers to.
    if (series.isPresentationState) {
        co_await _downloadAndViewPrSeries(series);
        co_return;
    }
    // Named, not a temporary of the await: g++ 12 destroys those twice.
    Operation view = [source = downloadSource(), series, study = m_hooks.selectedStudyUid(), cached = m_hooks.series()] {
        // The source, the study and the cached series list are captured now, when the view starts,
        // not when the operation runs.
        return SeriesDownload::viewSeries(source, series, study, cached);
    };
    // The detail line names the three ways in the order downloadSeriesFiles tries them.
    co_await underProgress(QStringLiteral("downloadProgress"), QStringLiteral("Downloading..."),
                           QStringLiteral("Trying C-GET \u2192 REST API \u2192 C-MOVE"), std::move(view));
}

QCoro::Task<> PacsSeries::_downloadAndViewPrSeries(SeriesRow series)
{
    if (series.uid.isEmpty() || !m_hooks.server()) co_return;
    // A row without its own study takes the browser's selected study, read at this moment.
    if (series.studyUid.isEmpty()) series.studyUid = m_hooks.selectedStudyUid();
    Operation view = [source = downloadSource(), series] { return SeriesDownload::viewPrSeries(source, series); };
    co_await underProgress(QStringLiteral("prProgress"), QStringLiteral("Loading annotations & referenced image..."),
                           QString(), std::move(view));
}

QCoro::Task<> PacsSeries::_saveSeriesToLocal(SeriesRow series)
{
    if (series.uid.isEmpty() || !m_hooks.server()) co_return;
    // The study goes with the retrieve: a hierarchical archive needs it.
    if (series.studyUid.isEmpty()) series.studyUid = m_hooks.selectedStudyUid();
    Operation save = [source = downloadSource(), series] { return SeriesDownload::saveSeries(source, series); };
    co_await underProgress(QStringLiteral("saveProgress"), QStringLiteral("Saving to local..."), QString(),
                           std::move(save));
}

QCoro::Task<> PacsSeries::underProgress(QString name, QString message, QString detail,
                                         Operation operation)
{
    // Taken before any await: after the operation the browser may be gone, and this pointer is how
    // that is seen.
    QPointer<PacsSeries> self(this);
    QPointer<ProgressDialog> progress = openProgress(page(), name, message, detail);
    SeriesDownload::Outcome outcome;
    {
        // The guard covers only the await of the operation and ends before the dialog is scheduled
        // for deletion.
        ProgressDialogGuard guard(progress.data());
        outcome = co_await operation();
    }
    // The page may already have taken the dialog with it, hence the check.
    if (progress) progress->deleteLater();
    // With this object destroyed, m_context and the hooks can no longer be read, so the outcome is
    // dropped.
    if (!self) co_return;
    co_await showSeriesOutcome(outcome);
}

QCoro::Task<> PacsSeries::showSeriesOutcome(SeriesDownload::Outcome outcome)
{
    using Kind = SeriesDownload::Outcome::Kind;
    switch (outcome.kind) {
    case Kind::Nothing: break;
    // A message carries its own colour, e.g. green for a save and red or orange for a failure.
    case Kind::Message: showMessage(page(), outcome.text, outcome.colour); break;
    case Kind::Failed: co_await _showDownloadErrorDialog(outcome.errors); break;
    case Kind::View:
        // Without a router above the page, the files stay downloaded but are not shown.
        if (Router *router = Router::of(page())) {
            const std::optional<PacsServer> server = m_hooks.server();
            // The first file opens and the whole ordered list travels as extra. The serverId is
            // read again here and is empty if the server was deselected meanwhile.
            const QVariantMap query{{QStringLiteral("filePath"), outcome.files.first()},
                                    {QStringLiteral("serverId"), server ? server->id : QString()}};
            const QVariantMap extra{{QStringLiteral("filePaths"), outcome.files}};
            router->pushNamed(QStringLiteral("DicomViewer"), query, extra);
        }
        break;
    }
}

QCoro::Task<> PacsSeries::_showDownloadErrorDialog(QStringList errors)
{
    const AppTheme theme = AppTheme::of(page());
    // Owned by the page: it goes when the page does.
    QPointer<QDialog> dialog = new QDialog(page());
    dialog->setObjectName(QStringLiteral("downloadFailedDialog"));
    dialog->setWindowTitle(QStringLiteral("Download Failed"));
    dialog->setMinimumWidth(420);
    dialog->setAutoFillBackground(true);
    QPalette palette = dialog->palette();
    palette.setColor(QPalette::Window, theme.secondaryBackground());
    dialog->setPalette(palette);
    auto *layout = new QVBoxLayout(dialog.data());
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    auto *icon = new GlyphView(Icon::Error, 26, orange, dialog.data());
    icon->setObjectName(QStringLiteral("downloadFailedIcon"));
    titleRow->addWidget(icon);
    QLabel *title = styled(QStringLiteral("Download Failed"), theme.titleLarge(), dialog.data());
    title->setObjectName(QStringLiteral("downloadFailedTitle"));
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);

    auto *scroll = new QScrollArea(dialog.data());
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Long error lists scroll inside a box capped at 360 pixels instead of growing the dialog.
    scroll->setMaximumHeight(360);
    // No parent yet: setWidget below reparents it into the scroll area.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("downloadFailedContent"));
    content->setAutoFillBackground(true);
    // Same window colour as the dialog, so the scrolled content shows no second background.
    content->setPalette(palette);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(styled(QStringLiteral("All download methods failed. Details:"), theme.bodyMedium(), content));
    for (const QString &line : errors) {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        QLabel *text = styled(line, TextStyle{ThemeTypography::readexPro, 12, 400, theme.primaryText(), {}}, content);
        text->setObjectName(QStringLiteral("errorLine"));
        // The cross stands beside the first line of a wrapped error.
        auto *cross = new GlyphView(Icon::Close, 14, GalleryFormat::materialRed, content);
        // One line of the label's font high, so with top alignment the cross matches the height of
        // that first line.
        cross->setFixedSize(14, QFontMetrics(text->font()).height());
        row->addWidget(cross, 0, Qt::AlignTop);
        row->addWidget(text, 1, Qt::AlignTop);
        column->addLayout(row);
    }
    auto *divider = new QFrame(content);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, theme.alternate());
    divider->setPalette(dividerPalette);
    column->addWidget(divider);
    column->addWidget(styled(QStringLiteral("Suggestions:"),
                             TextStyle{ThemeTypography::readexPro, 13, 600, theme.primaryText(), {}}, content));
    // The suggestions are fixed texts, shown whatever the errors say.
    for (const char *line : {"\u2022 Ensure C-GET is enabled on the PACS server",
                             "\u2022 Check that the Orthanc REST API port is correct",
                             "\u2022 Verify your AE title is configured as a known modality",
                             "\u2022 Some transfer syntaxes may not be supported"}) {
        QLabel *text = styled(QString::fromUtf8(line), theme.bodySmall(), content);
        text->setObjectName(QStringLiteral("suggestionLine"));
        column->addWidget(text);
    }
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *ok = new QPushButton(QStringLiteral("OK"), dialog.data());
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setCursor(Qt::PointingHandCursor);
    ok->setFont(GalleryStyle::rowFont(14, 500));
    AppStyle::setLook(ok, "galleryDialogAction");
    // A raw pointer for connect and showDialog; the QPointer is still what tells, after the await,
    // whether the page took the dialog with it.
    QDialog *raw = dialog.data();
    QObject::connect(ok, &QPushButton::clicked, raw, &QDialog::accept);
    buttons->addWidget(ok);
    layout->addLayout(buttons);

    // Waits until the dialog closes; its result is not read.
    co_await showDialog(raw);
    // Deleted later, and only if it still exists.
    if (dialog) dialog->deleteLater();
}
