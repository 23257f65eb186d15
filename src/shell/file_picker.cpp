/*
 * Routes every file choice through one replaceable FilePicker. instance() returns the picker set
 * with setInstance, or a process-wide DesktopFilePicker when none is set. The shortcuts build a
 * FilePickRequest and await that picker. The desktop picker configures a QFileDialog for the
 * request's kind and extensions, awaits it through showDialog, and returns the chosen paths, cut
 * to one except for OpenMany.
 */
#include "shell/file_picker.h"

#include "shell/dialogs.h"

#include <QFileDialog>
#include <QPointer>

namespace {
FilePicker *g_picker = nullptr;
}  // namespace

FilePicker *FilePicker::instance()
{
    // Built on first use and kept for the whole process, so the pointer it returns stays valid.
    static DesktopFilePicker desktop;
    return g_picker ? g_picker : &desktop;
}

void FilePicker::setInstance(FilePicker *picker)
{
    g_picker = picker;
}

QString nameFilterFor(const QStringList &extensions)
{
    QStringList patterns;
    // Both cases: the desktop's dialog matches case-sensitively on Linux.
    for (const QString &ext : extensions) patterns << QStringLiteral("*.") + ext.toLower() << QStringLiteral("*.") + ext.toUpper();
    // For {"jpg", "Png"} this gives "Files (*.jpg *.JPG *.png *.PNG)".
    return QStringLiteral("Files (%1)").arg(patterns.join(QLatin1Char(' ')));
}

QCoro::Task<QStringList> DesktopFilePicker::pick(QWidget *parent, FilePickRequest request)
{
    // Guarded, because a parent deleted during the wait takes the dialog along.
    QPointer<QFileDialog> dialog(new QFileDialog(parent, request.title));
    switch (request.kind) {
    case FilePickRequest::Kind::OpenOne:
        dialog->setFileMode(QFileDialog::ExistingFile);
        break;
    case FilePickRequest::Kind::OpenMany:
        dialog->setFileMode(QFileDialog::ExistingFiles);
        break;
    case FilePickRequest::Kind::Save:
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        if (!request.suggestedName.isEmpty()) dialog->selectFile(request.suggestedName);
        break;
    }
    // With no extensions no filter is set, so every file is offered.
    if (!request.extensions.isEmpty()) dialog->setNameFilter(nameFilterFor(request.extensions));
    const int result = co_await showDialog(dialog.data());
    QStringList picked;
    if (dialog) {
        // Any result other than Accepted, including a dialog destroyed during the wait, gives an
        // empty list.
        if (result == QDialog::Accepted) picked = dialog->selectedFiles();
        dialog->deleteLater();
    }
    // Keeps the one-path promise for OpenOne and Save even if the dialog returned more paths.
    if (request.kind != FilePickRequest::Kind::OpenMany && picked.size() > 1) picked = picked.mid(0, 1);
    co_return picked;
}

// The request is a named local: GCC 12 mishandles temporaries built inside a
// co_await expression.
QCoro::Task<std::optional<QString>> pickOneFile(QWidget *parent, QString title, QStringList extensions)
{
    const FilePickRequest request{FilePickRequest::Kind::OpenOne, title, extensions, {}};
    const QStringList picked = co_await FilePicker::instance()->pick(parent, request);
    // An empty list means the user cancelled, which becomes no value.
    if (picked.isEmpty()) co_return std::nullopt;
    co_return picked.first();
}

QCoro::Task<QStringList> pickFiles(QWidget *parent, QString title, QStringList extensions)
{
    const FilePickRequest request{FilePickRequest::Kind::OpenMany, title, extensions, {}};
    const QStringList picked = co_await FilePicker::instance()->pick(parent, request);
    co_return picked;
}

QCoro::Task<std::optional<QString>> pickSaveFile(QWidget *parent, QString title, QString suggestedName,
                                                 QStringList extensions)
{
    const FilePickRequest request{FilePickRequest::Kind::Save, title, extensions, suggestedName};
    const QStringList picked = co_await FilePicker::instance()->pick(parent, request);
    if (picked.isEmpty()) co_return std::nullopt;
    co_return picked.first();
}
