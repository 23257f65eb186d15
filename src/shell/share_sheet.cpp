/*
 * Implements the share seam: ShareSheet::instance() returns a replacement that was set, or
 * otherwise a static DesktopShareSheet. The desktop share() builds a small dialog owned by the
 * context, centres it on the origin rectangle, awaits it and then runs the chosen action. The
 * action functions are static and can also be called on their own. Save As asks for a target for
 * each file and copies through QSaveFile, Copy puts URLs (and one image) on the clipboard, and
 * Show in Folder opens the first file's folder. Failures are thrown as ShareError.
 */
#include "shell/share_sheet.h"

#include "services/standard_folders.h"
#include "shell/app_theme.h"
#include "shell/dialogs.h"
#include "shell/file_picker.h"
#include "shell/plain_text.h"
#include "shell/url_launcher.h"

#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QUrl>
#include <QVBoxLayout>

namespace {
ShareSheet *g_sheet = nullptr;

QStringList extensionsFor(const SharedFile &file)
{
    // Suffixes come from the MIME type, and the file's own suffix goes first when that list lacks
    // it. A file scan.dat of type image/png therefore offers dat, then the PNG suffixes.
    QStringList extensions = QMimeDatabase().mimeTypeForName(file.mimeType).suffixes();
    const QString own = QFileInfo(file.path).suffix();
    if (!own.isEmpty() && !extensions.contains(own, Qt::CaseInsensitive)) extensions.prepend(own);
    return extensions;
}
}  // namespace

ShareSheet *ShareSheet::instance()
{
    static DesktopShareSheet desktop;
    // A sheet that was set takes precedence; the desktop one is built on first use and lives until
    // the process exits.
    return g_sheet ? g_sheet : &desktop;
}

void ShareSheet::setInstance(ShareSheet *sheet)
{
    g_sheet = sheet;
}

QRect shareOrigin(const QWidget *page)
{
    // A null page or a page with no size yet gets the fallback rectangle, so the sheet still has a
    // point to centre on.
    if (!page || page->width() <= 0 || page->height() <= 0) return QRect(0, 0, 100, 100);
    return QRect(page->mapToGlobal(QPoint(0, 0)), page->size());
}

QCoro::Task<> DesktopShareSheet::share(QWidget *context, QList<SharedFile> files, QRect origin)
{
    if (files.isEmpty()) co_return;
    // Tracks the context across the awaits below, since the page may be closed while the dialog or
    // a picker is open.
    QPointer<QWidget> self(context);
    // Owned by the context: a context that goes first takes the sheet along.
    QPointer<QDialog> sheet = new QDialog(context);
    // The lambdas can capture this raw pointer because the dialog is their connection context, so
    // they are disconnected when it is destroyed.
    QDialog *dialog = sheet.data();
    dialog->setObjectName(QStringLiteral("shareSheet"));
    dialog->setWindowTitle(QStringLiteral("Share"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(4);
    QLabel *title = plainLabel(files.size() == 1 ? QFileInfo(files.first().path).fileName()
                                                 : QStringLiteral("%1 files").arg(files.size()),
                               dialog);
    applyTextStyle(title, AppTheme::of(context).titleSmall());
    layout->addWidget(title);
    const QList<QPair<Action, QString>> entries = {{Action::SaveAs, QStringLiteral("Save As\u2026")},
                                                   {Action::Copy, QStringLiteral("Copy")},
                                                   {Action::ShowInFolder, QStringLiteral("Show in Folder")}};
    for (const auto &[action, label] : entries) {
        auto *button = new QPushButton(label, dialog);
        button->setObjectName(QStringLiteral("shareAction"));
        button->setFlat(true);
        button->setMinimumHeight(36);
        // Result codes start at 10 so they cannot clash with Rejected (0) or Accepted (1): SaveAs
        // gives 10, Copy 11 and ShowInFolder 12.
        const int code = 10 + int(action);
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, code] { dialog->done(code); });
        layout->addWidget(button);
    }
    dialog->adjustSize();
    // Centres the dialog on the origin: a 200 by 100 dialog for an origin centred at 500, 400
    // moves to 400, 350.
    dialog->move(origin.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
    const int result = co_await showDialog(dialog);
    // The sheet may already have gone with its context; otherwise it is deleted once control
    // returns to the event loop.
    if (sheet) sheet->deleteLater();
    // Dismissing gives a code below 10 and ends quietly, and so does losing the context.
    if (result < 10 || !self) co_return;
    switch (Action(result - 10)) {
    case Action::SaveAs:
        for (const SharedFile &file : files) {
            // Each file gets its own save prompt in turn; if the context closes between prompts,
            // the remaining files are skipped.
            co_await saveAs(context, file);
            if (!self) co_return;
        }
        break;
    case Action::Copy:
        copyToClipboard(files);
        break;
    case Action::ShowInFolder:
        // Only the first file's folder is opened, even when several files are shared.
        showInFolder(files.first());
        break;
    }
}

QCoro::Task<> DesktopShareSheet::saveAs(QWidget *context, SharedFile file)
{
    // The suggestion is the file's own name inside the documents folder.
    const QString suggested = QDir(StandardFolders::documents()).filePath(QFileInfo(file.path).fileName());
    const std::optional<QString> target =
        co_await pickSaveFile(context, QStringLiteral("Save As"), suggested, extensionsFor(file));
    // A cancelled picker returns nothing and is not treated as a failure.
    if (!target) co_return;
    copyFile(file.path, *target);
}

void DesktopShareSheet::copyFile(const QString &source, const QString &target)
{
    // Names that resolve to the same canonical path are not copied onto themselves.
    if (QFileInfo(source).canonicalFilePath() == QFileInfo(target).canonicalFilePath()) return;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) throw ShareError(QStringLiteral("Cannot read %1: %2").arg(source, in.errorString()));
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        throw ShareError(QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
    while (!in.atEnd()) {
        // Reads in chunks of 1 << 20 bytes (1 MiB), so large files are never held in memory whole.
        const QByteArray chunk = in.read(1 << 20);
        // An empty read with an error ends the loop; the error check below then discards the
        // partial output.
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) break;
        // A short write stops the copy; QSaveFile then fails its commit, which is reported below.
        if (out.write(chunk) != chunk.size()) break;
    }
    if (in.error() != QFileDevice::NoError) {
        // Cancelling drops the temporary file, so the target keeps its previous contents.
        out.cancelWriting();
        throw ShareError(QStringLiteral("Cannot read %1: %2").arg(source, in.errorString()));
    }
    if (!out.commit()) throw ShareError(QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
}

void DesktopShareSheet::copyToClipboard(const QList<SharedFile> &files)
{
    auto *data = new QMimeData;
    QList<QUrl> urls;
    for (const SharedFile &file : files) urls << QUrl::fromLocalFile(QFileInfo(file.path).absoluteFilePath());
    data->setUrls(urls);
    // A single JPEG or PNG also goes on the clipboard as image data; several files go only as
    // URLs.
    if (files.size() == 1 && (files.first().mimeType == QLatin1String("image/jpeg") ||
                              files.first().mimeType == QLatin1String("image/png"))) {
        const QImage picture(files.first().path);
        // An image that cannot be loaded leaves just the URLs on the clipboard.
        if (!picture.isNull()) data->setImageData(picture);
    }
    // The clipboard takes ownership of the mime data.
    QGuiApplication::clipboard()->setMimeData(data);
}

void DesktopShareSheet::showInFolder(const SharedFile &file)
{
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(file.path).absolutePath());
    // The launcher returns an error text on failure, and that text becomes a ShareError.
    if (const std::optional<QString> error = UrlLauncher::instance()->launch(folder))
        throw ShareError(QStringLiteral("Could not open %1: %2").arg(folder.toString(), *error));
}
