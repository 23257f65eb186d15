/*
 * Imports local DICOM files into the PACS server the hooks name. The app-bar button starts
 * _importLocalFileToPacs, which picks files, shows a progress dialog, applies the server's TLS
 * once and finds the temporary folder. It then passes each file to importOneFile, which reads its
 * tags, builds the upload values from them and the browser's selection, and sends a video as MP4
 * or any file as one JPEG frame through uploadFrame. After the counts are reported, the hooks
 * restore the browser's TLS and query again. Each coroutine keeps a QPointer to itself and stops
 * after any await that outlives the importer.
 */
#include "pages/gallery/pacs/pacs_import.h"

#include "models/frame_reply.h"
#include "models/pacs_results.h"
#include "pages/gallery/kit/gallery_views.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "services/clock.h"
#include "services/standard_folders.h"
#include "shell/file_picker.h"
#include "shell/icons.h"
#include "shell/progress_dialog.h"
#include "shell/transient_message.h"

#include <QDebug>
#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QPointer>
#include <QToolButton>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <stdexcept>

namespace {
// A work file, removed when its attempt ends whichever way it ends.
struct WorkFile {
    QString path;
    ~WorkFile()
    {
        // An empty path names no file, so nothing is removed.
        if (!path.isEmpty()) QFile::remove(path);
    }
};
}  // namespace

// The bridge is bound by reference from the context, so the context must carry a bridge for the
// importer's whole life.
PacsImport::PacsImport(const GalleryContext &context, Hooks hooks, QObject *parent)
    : QObject(parent), m_context(context), m_hooks(std::move(hooks)), _bridge(*context.bridge)
{
}

// The encoding runs on a worker; a page gone meanwhile sends nothing more.
QCoro::Task<bool> PacsImport::uploadFrame(QString path, QString jpeg, ImportLogic::ImportValues values,
                                          QString seriesDescription, PacsServer server)
{
    QPointer<PacsImport> self(this);
    const QVariantMap reply = co_await _bridge.extractImage(path, 0, 0.0, 0.0);
    if (!self) co_return false;
    const FrameReply frame = FrameReply::parse(reply);
    // A frame that cannot be extracted returns false without throwing, so the run counts the file
    // as failed.
    if (frame.failed()) co_return false;
    const QByteArray data = frame.bytes;
    const qint64 width = frame.width;
    const qint64 height = frame.height;
    // The JPEG is removed when this coroutine ends, after the upload or on a throw.
    WorkFile work{jpeg};
    // The worker gets its own copies of the pixels, size and path. An empty string back means the
    // JPEG was written; any other text is the failure.
    QFuture<QString> writing =
        QtConcurrent::run([data, width, height, jpeg] { return ImportLogic::writeFrameJpeg(data, width, height, jpeg); });
    const QString failure = co_await writing;
    // The throw reaches importOneFile's catch, which logs it and counts the file as failed.
    if (!failure.isEmpty()) throw std::runtime_error(failure.toStdString());
    if (!self) co_return false;
    DcmtkBridge &bridge = self->_bridge;
    // The last callable tells the bridge whether the importer still exists.
    auto sending = bridge.callUnderTls(
        server.tls(),
        [&] {
            return bridge.uploadImage(server.peer(), jpeg, values.birthDate, values.patientId, values.patientName,
                                      seriesDescription, values.studyDescription, values.studyUid);
        },
        [self] { return bool(self); });
    const std::optional<QVariantMap> result = co_await sending;
    // A missing reply counts as a failed upload, the same as a reply that was not stored.
    co_return result && UploadResult::from(*result).storedForImport();
}

void PacsImport::addImportAction(QHBoxLayout *row)
{
    QToolButton *button =
        GalleryViews::iconButton(Icon::FileOpen, Qt::white, QStringLiteral("Import local file"), m_context.appBar);
    button->setObjectName(QStringLiteral("importLocalFile"));
    // The task is not awaited; the import runs on its own once the button is clicked.
    connect(button, &QToolButton::clicked, this, [this] { _importLocalFileToPacs(); });
    row->addWidget(button);
}

QCoro::Task<> PacsImport::_importLocalFileToPacs()
{
    QPointer<PacsImport> self(this);
    const std::optional<PacsServer> chosen = m_hooks.server();
    if (!chosen) {
        showMessage(page(), QStringLiteral("No PACS server"), MessageColour::Orange);
        co_return;
    }
    const PacsServer server = *chosen;
    const QString title = QStringLiteral("Import local file");
    // A cancelled picker gives an empty list and ends the import silently.
    const QStringList files = co_await pickFiles(page(), title);
    if (!self || files.isEmpty()) co_return;
    const QString name = server.displayName();
    // The dialog is held through a QPointer, so one deleted with its page meanwhile is seen as
    // gone below.
    QPointer<ProgressDialog> progress(new ProgressDialog(
        page(), QStringLiteral("Importing %1 file(s) to ").arg(files.size()) + name + QStringLiteral("...")));
    progress->setObjectName(QStringLiteral("importProgress"));
    progress->open();
    int imported = 0;
    int failed = 0;
    std::optional<QString> fatal;
    {
        ProgressDialogGuard guard(progress.data());
        QString temp;
        // A failure here stops the run before any file is tried. For example, an empty temporary
        // folder gives "Import error: No temporary folder" in red.
        try {
            // The server's TLS files are checked once for the whole run; each
            // upload applies them again with its own call.
            const PeerTls tls = server.tls();
            co_await _bridge.applyTls(tls);
            temp = StandardFolders::temporary();
            if (temp.isEmpty() || !QDir(temp).exists()) throw std::runtime_error("No temporary folder");
        } catch (const std::exception &e) {
            fatal = QString::fromUtf8(e.what());
        }
        // Each file tried counts once, as imported or failed; the loop ends early only if the
        // importer is gone.
        for (int i = 0; !fatal && self && i < files.size(); ++i) {
            const bool done = co_await importOneFile(files.at(i), temp, server);
            if (done) ++imported;
            else ++failed;
        }
    }
    if (progress) progress->deleteLater();
    if (!self) co_return;
    if (fatal) {
        showMessage(page(), QStringLiteral("Import error: ") + *fatal, MessageColour::Red);
        co_return;
    }
    const ImportLogic::Outcome outcome = ImportLogic::importOutcome(imported, failed, name);
    showMessage(page(), outcome.text, outcome.colour);
    // Nothing was stored, so the lists shown are left as they are.
    if (imported == 0) co_return;

    // The run left this server's TLS applied, and the plug-in's TLS is process-wide, so the
    // browser's is set again before the query. A failure is only logged and the query still runs.
    try {
        co_await m_hooks.applyServerTls();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("[Import] TLS before the refresh failed: ") + QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    m_hooks.requery();
}

QCoro::Task<bool> PacsImport::importOneFile(QString path, QString tempFolder, PacsServer server)
{
    QPointer<PacsImport> self(this);
    try {
        QStringList raw;
        // The tags are read in the order of tagNames, the order fileTags expects.
        for (const char *tag : ImportLogic::tagNames) {
            const QString value = co_await _bridge.getDicomTag(path, QString::fromLatin1(tag));
            if (!self) co_return false;
            raw << value;
        }
        const ImportLogic::FileTags tags = ImportLogic::fileTags(raw);
        // The values join the browser's selection, the file's tags and the current time.
        const ImportLogic::ImportValues values =
            ImportLogic::importValues(m_hooks.selection(), tags, Clock::instance().millisecondsSinceEpoch());
        const QString folder = tempFolder + QLatin1Char('/');

        if (ImportLogic::isVideo(tags.sopClassUid, tags.transferSyntaxUid)) {
            {
                WorkFile mp4{folder + ImportLogic::videoWorkName(Clock::instance().millisecondsSinceEpoch())};
                const std::optional<QVariantMap> extracted = co_await _bridge.extractVideo(path, mp4.path);
                if (!self) co_return false;
                // The extraction counts only if it answered and the file exists.
                if (extracted && QFile::exists(mp4.path)) {
                    auto sending = _bridge.callUnderTls(
                        server.tls(),
                        [&] {
                            return _bridge.uploadVideo(server.peer(), values.birthDate, values.patientId,
                                                       values.patientName, values.seriesDescription,
                                                       values.studyDescription, mp4.path);
                        },
                        [self] { return bool(self); });
                    const std::optional<QVariantMap> result = co_await sending;
                    if (result && UploadResult::from(*result).storedForImport()) co_return true;
                    // A failed video upload falls through to a first-frame JPEG, but not when the
                    // importer is gone.
                    if (!self) co_return false;
                    qDebug().noquote() << QStringLiteral("[Import] uploadVideo failed, falling back to first-frame image");
                }
            }
            const QString jpeg = folder + ImportLogic::frameWorkName(Clock::instance().millisecondsSinceEpoch());
            const bool done =
                co_await uploadFrame(path, jpeg, values, values.seriesDescription + ImportLogic::videoFrameSuffix, server);
            co_return done;
        }
        const QString jpeg = folder + ImportLogic::imageWorkName(Clock::instance().millisecondsSinceEpoch());
        const bool done = co_await uploadFrame(path, jpeg, values, values.seriesDescription, server);
        co_return done;
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("[Import] Error processing ") + path + QStringLiteral(": ") +
                                  QString::fromUtf8(e.what());
    }
    co_return false;
}
