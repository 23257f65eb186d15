/*
 * Drives the share button's export. The image road asks for a format on a bottom sheet, takes a
 * snapshot of what is shown, renders and encodes it on a dedicated worker pool, writes an
 * owner-only file in the temporary folder and hands it to the share sheet. The video road has the
 * bridge plug-in extract an MP4 from the DICOM file and shares that, reusing an earlier extraction
 * only when its record still matches. A running flag keeps a second export out and is cleared by
 * ExportRun on every exit. After each await the code checks the QPointer to itself and that the
 * page is still shown; a file written for a page that is gone is deleted, and failures become a
 * red message only while the page is visible.
 */
#include "pages/dicom_viewer/export/viewer_export.h"

#include "pages/dicom_viewer/kit/dicom_viewer_model.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "services/clock.h"
#include "services/standard_folders.h"
#include "shell/app_style.h"
#include "shell/app_theme.h"
#include "shell/bottom_sheet.h"
#include "shell/clickable.h"
#include "shell/progress_dialog.h"
#include "shell/share_sheet.h"
#include "shell/transient_message.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMediaPlayer>
#include <QPointer>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <exception>

using namespace ExportLogic;

namespace {

// One tile of the format sheet: the title over its subtitle; a click closes
// the sheet with the tile's value.
class FormatTileRow : public QFrame {
public:
    // The object name carries the tile's value, so each tile is named after the format it selects.
    FormatTileRow(const FormatTile &tile, const AppTheme &theme, QWidget *parent) : QFrame(parent), m_value(tile.value)
    {
        setObjectName(QStringLiteral("formatTile_") + tile.value);
        setCursor(Qt::PointingHandCursor);
        // Hovers in the theme's shade: the sheet is the shell's, in the theme.
        setProperty("theme", QString::fromLatin1(theme.brightness() == Brightness::Dark ? "dark" : "light"));
        AppStyle::setLook(this, "viewerFormatTile");
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(12, 8, 12, 8);
        column->setSpacing(2);
        auto *title = new QLabel(tile.title, this);
        // Plain text, so a title or subtitle is never read as rich text.
        title->setTextFormat(Qt::PlainText);
        QFont f = title->font();
        f.setPixelSize(15);
        f.setWeight(QFont::Medium);
        title->setFont(f);
        auto *subtitle = new QLabel(tile.subtitle, this);
        subtitle->setTextFormat(Qt::PlainText);
        QFont g = subtitle->font();
        g.setPixelSize(12);
        subtitle->setFont(g);
        QPalette dim = subtitle->palette();
        dim.setColor(QPalette::WindowText, theme.secondaryText());
        subtitle->setPalette(dim);
        column->addWidget(title);
        column->addWidget(subtitle);
        // A click goes through choose(), which ends the enclosing sheet with this tile's value.
        Clickable::attach(this, [this] { choose(); }, tile.title);
    }
    // Does nothing outside a bottom sheet; otherwise the awaited sheet result becomes the value
    // string, e.g. a tile valued "pdf" that formatOf turns into Format::pdf.
    void choose()
    {
        if (BottomSheet *sheet = BottomSheet::of(this)) sheet->close(m_value);
    }

private:
    QString m_value;
};

// Clears the running flag on every way out, also when the page went first.
struct ExportRun {
    // A QPointer, so the destructor skips the write once the exporter is destroyed, because the
    // flag lives inside it.
    QPointer<ViewerExport> exporter;
    // Points at the exporter's m_exportRunning.
    bool *flag;
    ~ExportRun()
    {
        if (exporter) *flag = false;
    }
};

// Removes a work file or folder on every way out.
struct RemoveOnExit {
    QString path;
    bool folder = false;
    // Runs on co_return, on a throw and at the normal end alike; a folder goes with all its
    // contents.
    ~RemoveOnExit()
    {
        if (folder)
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
};

// Only a real boolean true counts: a missing key or a string "true" gives false.
bool succeeded(const QVariantMap &reply)
{
    const QVariant success = reply.value(QStringLiteral("success"));
    return success.typeId() == QMetaType::Bool && success.toBool();
}

// A reply without an "error" key gives an empty string.
QString errorOf(const QVariantMap &reply)
{
    return reply.value(QStringLiteral("error")).toString();
}

// Runs file work on a worker; the future holds its failure's message.
// A plain function, awaited through a named future: this compiler freed a
// lambda handed to a coroutine within a co_await expression twice.
template <typename Work>
QFuture<std::optional<QString>> onWorker(Work work)
{
    // Exceptions never cross the future: an ExportError keeps its own message, any other
    // std::exception gives what(), and an empty result means the work succeeded.
    return QtConcurrent::run(ViewerExport::workers(), [work = std::move(work)]() -> std::optional<QString> {
        try {
            work();
        } catch (const ExportError &error) {
            return error.message();
        } catch (const std::exception &error) {
            return QString::fromUtf8(error.what());
        }
        return std::nullopt;
    });
}

// A progress dialog over the page's window; it goes with the page.
QPointer<ProgressDialog> openProgress(QWidget *page, const QString &name, const QString &message)
{
    // Parented to the window rather than the page; the connection below finishes it when the page
    // is destroyed, and finishing deletes it, so callers test the QPointer before use.
    QPointer<ProgressDialog> progress(new ProgressDialog(page->window(), message));
    progress->setObjectName(name);
    QObject::connect(page, &QObject::destroyed, progress.data(), &ProgressDialog::finish);
    QObject::connect(progress.data(), &QDialog::finished, progress.data(), &QObject::deleteLater);
    progress->open();
    return progress;
}

// The specific types are tried first; a PlatformException without a message falls back to its
// code.
QString reasonOf(const std::exception &error)
{
    if (const auto *e = dynamic_cast<const ExportError *>(&error)) return e->message();
    if (const auto *e = dynamic_cast<const ShareError *>(&error)) return e->message();
    if (const auto *e = dynamic_cast<const PlatformException *>(&error))
        return e->message().value_or(e->code());
    return QString::fromUtf8(error.what());
}

}  // namespace

// Created on the first call to workers() and shared by every exporter.
Q_GLOBAL_STATIC(QThreadPool, exportWorkers)

QThreadPool *ViewerExport::workers()
{
    return exportWorkers();
}

ViewerExport::ViewerExport(const ViewerContext &context, Hooks hooks, QObject *parent)
    : QObject(parent), m_ctx(context), m_hooks(std::move(hooks))
{
}

// pageShown alone is not enough: the page widget must also exist and be visible.
bool ViewerExport::_pageVisible() const
{
    return m_ctx.pageShown() && m_ctx.page && m_ctx.page->isVisible();
}

void ViewerExport::_runShare()
{
    // The button does nothing while an export runs.
    if (m_exportRunning) return;
    // Both roads also test the running flag themselves.
    if (m_ctx.m().isVideo)
        _exportVideo();
    else
        _exportImage();
}

ExportLogic::Snapshot ViewerExport::_exportSnapshot() const
{
    const DicomViewerModel &m = m_ctx.m();
    Snapshot s;
    // Without a current image the snapshot's image stays null, and render then returns null.
    if (m.currentImage) s.image = *m.currentImage;
    s.frame = m.currentFrame;
    s.totalFrames = m.totalFrames;
    s.filePath = m.currentFilePath;
    // Absent info is parsed as an empty text.
    s.tags = tagsOf(m.dicomInfo.value_or(QString()));
    s.studyInstanceUid = m.studyInstanceUid;
    s.invert = m.invert;
    s.rotationTurns = m.rotationTurns;
    s.flipHorizontal = m.flipHorizontal;
    s.flipVertical = m.flipVertical;
    s.pixelSpacingRow = m.pixelSpacingRow;
    s.pixelSpacingCol = m.pixelSpacingCol;
    // Each shown mark is copied into a new DrawnPath, and null entries are skipped, so edits after
    // this point leave the export unchanged.
    const DrawnPathList shown = m_hooks.shownMarks();
    for (const DrawnPathPtr &path : shown)
        if (path) s.paths << std::make_shared<DrawnPath>(*path);
    // The window's width, not the page's, matching render's sizing of overlays as if the image
    // filled the window.
    s.windowWidth = m_ctx.page->window()->width();
    return s;
}

QCoro::Task<QVariant> ViewerExport::_showExportFormatSheet()
{
    const AppTheme theme = AppTheme::of(m_ctx.page);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("exportFormatSheet"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *title = new QLabel(QStringLiteral("Export Format"), content);
    title->setTextFormat(Qt::PlainText);
    QFont f = title->font();
    f.setPixelSize(18);
    f.setBold(true);
    title->setFont(f);
    title->setContentsMargins(12, 0, 12, 8);
    QPalette ink = title->palette();
    ink.setColor(QPalette::WindowText, theme.primaryText());
    title->setPalette(ink);
    column->addWidget(title);
    // The tile list depends on whether a source file exists, since the bundle copies it.
    for (const FormatTile &tile : formatTiles(m_ctx.m().currentFilePath.has_value()))
        column->addWidget(new FormatTileRow(tile, theme, content));
    // The task is started but not yet awaited, so the sheet can be found from its content and tied
    // to the page first.
    QCoro::Task<QVariant> shown = showBottomSheet(m_ctx.page, content);
    // The sheet belongs to the window: it goes with the page, unanswered.
    if (BottomSheet *sheet = BottomSheet::of(content))
        connect(m_ctx.page, &QObject::destroyed, sheet, [sheet] { sheet->close(); });
    co_return co_await std::move(shown);
}

QCoro::Task<void> ViewerExport::_exportImage()
{
    // Returns at once with no frame or while another export runs.
    if (!m_ctx.m().currentImage || m_exportRunning) co_return;
    QPointer<ViewerExport> self(this);
    // Set before the first await, so a second tap during the sheet returns at once.
    m_exportRunning = true;
    const ExportRun run{self, &m_exportRunning};

    const QVariant choice = co_await _showExportFormatSheet();
    // An invalid or null choice means the sheet closed without a tile, as when the page was
    // destroyed.
    if (!self || !m_ctx.pageShown() || !choice.isValid() || choice.isNull()) co_return;
    const Format format = formatOf(choice.toString());
    // Taken after the choice, so the file shows what was on screen when the format was picked.
    const Snapshot snapshot = _exportSnapshot();

    try {
        // The window stays served while the frame is rendered and encoded:
        // seconds for a large frame, so both run on a worker.
        QPointer<ProgressDialog> progress;
        // The bundle opens its own dialog, so none opens here for ZIP.
        if (format != Format::zip)
            progress = openProgress(m_ctx.page, QStringLiteral("exportProgress"), progressText(format));
        const ProgressDialogGuard progressCloses(progress.data());
        // The snapshot is captured by value, so the worker reads its own copy.
        QFuture<QImage> rendering = QtConcurrent::run(workers(), [snapshot] { return render(snapshot); });
        QImage rendered = co_await rendering;
        // The worker that writes holds the only copy and frees it.
        rendering = QFuture<QImage>();
        if (!self || !m_ctx.pageShown()) co_return;
        // A null render means there was no image to draw.
        if (rendered.isNull()) {
            if (_pageVisible()) showMessage(m_ctx.page, QStringLiteral("Failed to encode image"));
            co_return;
        }
        const QDir temp(StandardFolders::temporary());
        // One timestamp names every file of this export; e.g. frame 3 at ms 5000 as PNG gives
        // "dicom_frame_3_5000.png".
        const qint64 ms = Clock::instance().millisecondsSinceEpoch();
        const QString path = temp.filePath(exportFileName(format, snapshot.frame, ms));
        switch (format) {
        case Format::png:
        case Format::jpeg: {
            QFuture<std::optional<QString>> writing = onWorker(
                [image = std::move(rendered), format, path] { writeOwnerOnly(path, encode(image, format)); });
            const std::optional<QString> failure = co_await writing;
            // Rethrown so the catch below shows "Export failed: " with the worker's message.
            if (failure) throw ExportError(*failure);
            // Nobody is left to share it.
            if (!self || !m_ctx.pageShown()) {
                QFile::remove(path);
                co_return;
            }
            break;
        }
        case Format::pdf:
            co_await _exportAsPdf(std::move(rendered), path, snapshot);
            if (!self || !m_ctx.pageShown()) {
                QFile::remove(path);
                co_return;
            }
            break;
        case Format::dicom: {
            // Shares the final file's timestamp.
            const QString intermediate = temp.filePath(intermediateJpegName(ms));
            QFuture<std::optional<QString>> writing = onWorker([image = std::move(rendered), intermediate] {
                writeOwnerOnly(intermediate, encode(image, Format::jpeg));
            });
            const std::optional<QString> failure = co_await writing;
            if (failure) throw ExportError(*failure);
            // Removal is guaranteed only from here, once the write has succeeded.
            const RemoveOnExit intermediateGoes{intermediate};
            if (!self || !m_ctx.pageShown()) co_return;
            // The plug-in leaves its objects readable by all: it writes into a
            // folder of ours, and the object moves out once narrowed.
            const QString privateFolder = temp.filePath(QStringLiteral("velmora_dicom_%1").arg(ms));
            // Throws into the catch below if the folder cannot be made.
            makeOwnerFolder(privateFolder);
            const RemoveOnExit privateGoes{privateFolder, true};
            // Written inside the private folder under the final name, then renamed into place.
            const QString written = QDir(privateFolder).filePath(QFileInfo(path).fileName());
            const Tags &tags = snapshot.tags;
            // Absent tags go as empty strings, the modality defaults to "SC", and the frame goes
            // as frame + 1, so frame 0 is sent as 1.
            const QVariantMap reply = co_await m_ctx.bridge->convertImageToDicom(
                intermediate, written, tags.patientId.value_or(QString()), tags.patientName.value_or(QString()),
                tags.studyDescription.value_or(QString()), QStringLiteral("Velmora Export"), dicomComment(snapshot),
                tags.modality.value_or(QStringLiteral("SC")), snapshot.studyInstanceUid.value_or(QString()),
                snapshot.frame + 1, QString());
            if (!self) co_return;
            if (!succeeded(reply)) {
                if (_pageVisible())
                    showMessage(m_ctx.page, QStringLiteral("DICOM conversion failed: ") + errorOf(reply),
                                MessageColour::Red);
                co_return;
            }
            // Narrowed before the rename, so the file never sits at the shared path with wider
            // permissions.
            makeOwnerOnly(written);
            // QFile::rename does not replace an existing file, so a name already taken fails here.
            if (!QFile::rename(written, path)) throw ExportError(QStringLiteral("Cannot write ") + path);
            break;
        }
        case Format::zip: {
            // Shared only once written for a page still shown; otherwise the
            // bundle has cleared up after itself.
            QCoro::Task<bool> bundling =
                _exportAsZipBundle(std::move(rendered), path, snapshot.hasAnnotations(), snapshot);
            // False covers both a page that went away and a bundle that cleaned up; either ends
            // quietly.
            const bool written = co_await std::move(bundling);
            if (!written) co_return;
            break;
        }
        }
        // The file is written: the share sheet comes without the dialog.
        if (progress) progress->finish();
        QList<SharedFile> files;
        files << SharedFile{path, mimeTypeOf(format)};
        // Awaited inside the try, so a share failure is reported like a write failure.
        co_await ShareSheet::instance()->share(m_ctx.page, files, shareOrigin(m_ctx.page));
    } catch (const std::exception &error) {
        // self is tested first, because _pageVisible reads members.
        if (self && _pageVisible())
            showMessage(m_ctx.page, QStringLiteral("Export failed: ") + reasonOf(error), MessageColour::Red);
    }
}

// Parameters are taken by value so the coroutine frame owns them across the await; the time is
// read on the UI thread before the worker starts.
QCoro::Task<void> ViewerExport::_exportAsPdf(QImage image, QString path, Snapshot snapshot)
{
    const QDateTime when = Clock::instance().now();
    // The report embeds the frame losslessly: a large one takes seconds.
    QFuture<std::optional<QString>> writing = onWorker([image = std::move(image), path, snapshot, when] {
        writeOwnerOnly(path, pdfReport(image, snapshot, when));
    });
    const std::optional<QString> failure = co_await writing;
    if (failure) throw ExportError(*failure);
}

QCoro::Task<bool> ViewerExport::_exportAsZipBundle(QImage image, QString zipPath, bool includeAnnotations,
                                                   Snapshot snapshot)
{
    QPointer<ViewerExport> self(this);
    const QDir temp(StandardFolders::temporary());
    // The work folder gets its own fresh timestamp.
    const QString workPath = temp.filePath(bundleFolderName(Clock::instance().millisecondsSinceEpoch()));
    makeOwnerFolder(workPath);
    // Removes the work folder and every copy in it on any exit, including a throw.
    const RemoveOnExit workGoes{workPath, true};
    const QDir work(workPath);
    const QString original = work.filePath(QStringLiteral("original.dcm"));
    const QString burnin = work.filePath(QStringLiteral("burnin.jpg"));
    const QString annotated = work.filePath(QStringLiteral("annotated.dcm"));

    // Originals run to hundreds of megabytes: the copy, the encode and the
    // archive run on a worker while the window stays served.
    QPointer<ProgressDialog> progress =
        openProgress(m_ctx.page, QStringLiteral("zipBundleProgress"), progressText(Format::zip));
    const ProgressDialogGuard progressCloses(progress.data());

    const std::optional<QString> source = snapshot.filePath;
    QFuture<std::optional<QString>> copying = onWorker([source, image = std::move(image), original, burnin] {
        // Without a source path the archive simply lacks original.dcm.
        if (source) copyOwnerOnly(*source, original);
        writeOwnerOnly(burnin, encode(image, Format::jpeg));
    });
    const std::optional<QString> notCopied = co_await copying;
    // The page check comes before the throw, so a failure for a page that is gone stays silent.
    if (!self || !m_ctx.pageShown()) co_return false;
    if (notCopied) throw ExportError(*notCopied);
    // bundleComment sees no marks when annotations are excluded; the snapshot itself keeps them.
    Snapshot counted = snapshot;
    if (!includeAnnotations) counted.paths.clear();
    const Tags &tags = snapshot.tags;
    const QVariantMap reply = co_await m_ctx.bridge->convertImageToDicom(
        burnin, annotated, tags.patientId.value_or(QString()), tags.patientName.value_or(QString()),
        tags.studyDescription.value_or(QString()), QStringLiteral("Velmora Annotated Export"), bundleComment(counted),
        tags.modality.value_or(QStringLiteral("SC")), snapshot.studyInstanceUid.value_or(QString()),
        snapshot.frame + 1, QString());
    if (!self || !m_ctx.pageShown()) co_return false;
    // A failed conversion does not stop the bundle; any partial annotated.dcm is removed so it is
    // not archived.
    if (!succeeded(reply)) {
        qDebug().noquote() << QStringLiteral("DICOM conversion for bundle failed: ") + errorOf(reply);
        QFile::remove(annotated);
    }
    QList<QPair<QString, QString>> entries;
    // Only existing files are archived, in this order; with no source and a failed conversion the
    // archive holds burnin.jpg alone.
    const QStringList files{original, burnin, annotated};
    for (const QString &file : files)
        if (QFileInfo::exists(file)) entries << qMakePair(QFileInfo(file).fileName(), file);
    QFuture<std::optional<QString>> archiving =
        onWorker([zipPath, entries, workPath, original] {
            // The work folder serves as scratch, so a half-built archive goes with it.
            writeZip(zipPath, entries, workPath);
            // The copy of a large original takes a while to delete too.
            QFile::remove(original);
        });
    const std::optional<QString> notArchived = co_await archiving;
    const bool pageGone = !self || !m_ctx.pageShown();
    // A failed archive leaves nothing of its own; a file already at the name
    // is someone else's and stays.
    if (notArchived) {
        if (pageGone) co_return false;
        throw ExportError(*notArchived);
    }
    // Nobody is left to share it.
    if (pageGone) {
        QFile::remove(zipPath);
        co_return false;
    }
    co_return true;
}

// The record holds the source path, the modification time and the size, so a later export can tell
// whether the file at that name is still this one.
void ViewerExport::_noteExtractedVideo(const QString &dicomPath, const QString &videoPath)
{
    if (!QFileInfo::exists(videoPath)) return;
    // The plug-in leaves the MP4 readable by all; narrowed as soon as it lands.
    QFile::setPermissions(videoPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QFileInfo info(videoPath);
    m_extractedVideos.insert(videoPath, ExtractedVideo{dicomPath, info.lastModified(), info.size()});
}

QCoro::Task<void> ViewerExport::_exportVideo()
{
    // Needs a player, a source file and no export running.
    if (!m_hooks.hasVideoPlayer() || !m_ctx.m().currentFilePath || m_exportRunning) co_return;
    QPointer<ViewerExport> self(this);
    m_exportRunning = true;
    const ExportRun run{self, &m_exportRunning};
    const DicomViewerModel &m = m_ctx.m();
    const QString source = *m.currentFilePath;
    const QString mimeType =
        m.videoMimeType && !m.videoMimeType->isEmpty() ? *m.videoMimeType : QStringLiteral("video/mp4");
    const QString target = QDir(StandardFolders::temporary()).filePath(videoFileName(source));

    // Reused only when this page extracted it from the same file and it is
    // still the file it wrote: names repeat across series and instances.
    const QFileInfo present(target);
    const auto known = m_extractedVideos.constFind(target);
    // All five conditions must hold; e.g. an MP4 of the same name from another series has a
    // different source path and is extracted again.
    bool ready = present.exists() && known != m_extractedVideos.cend() && known->dicomPath == source &&
                 known->modified == present.lastModified() && known->size == present.size();
    if (!ready) {
        // The stale record and file go first, so the check below sees only a file the bridge has
        // just written.
        m_extractedVideos.remove(target);
        QFile::remove(target);
        std::optional<QVariantMap> reply;
        try {
            // On a throw the reply stays empty and counts as a failed extraction.
            reply = co_await m_ctx.bridge->extractVideo(source, target);
        } catch (const std::exception &error) {
            // A malformed reply or a missing plug-in is a failed extraction too.
            qDebug().noquote() << QStringLiteral("Error extracting video: ") + reasonOf(error);
        }
        if (!self || !m_ctx.pageShown()) co_return;
        // The reply's contents are not inspected: any reply plus an existing file counts as
        // extracted.
        ready = reply.has_value() && QFileInfo::exists(target);
        if (ready) _noteExtractedVideo(source, target);
    }
    if (!ready) {
        if (_pageVisible()) showMessage(m_ctx.page, QStringLiteral("Failed to extract video"), MessageColour::Red);
        co_return;
    }
    try {
        // Narrowed again for a reused file too, and the record is refreshed to the file's current
        // stamp and size.
        makeOwnerOnly(target);
        _noteExtractedVideo(source, target);
        QList<SharedFile> files;
        files << SharedFile{target, mimeType};
        co_await ShareSheet::instance()->share(m_ctx.page, files, shareOrigin(m_ctx.page));
    } catch (const std::exception &error) {
        if (self && _pageVisible())
            showMessage(m_ctx.page, QStringLiteral("Export failed: ") + reasonOf(error), MessageColour::Red);
    }
}
