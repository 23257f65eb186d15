/*
 * Finds, chooses between, shows and uploads an image's annotations from two sources: the local
 * store keyed by the image's SOP instance UID, and presentation-state files in the opened file's
 * folder. _loadAnnotationsWithDualSource reads the local rows and their latest time.
 * _scanGspsSibling then parses the folder's files through the bridge, reusing cached answers per
 * file and per unchanged folder, and GspsLogic::decideSource picks which set to show. The banner
 * switches between the sets or overwrites one with the other. _uploadAnnotationsToGsps creates a
 * presentation state from the shown marks, stores it on a PACS server, removes earlier ones and
 * may delete the local copy. The loading coroutines note the open generation on entry and stop
 * after any await once their object is gone, the page is hidden or another file has been opened.
 */
#include "pages/dicom_viewer/persistence/annotation_persistence.h"

#include "pages/dicom_viewer/kit/dicom_viewer_model.h"
#include "pages/dicom_viewer/persistence/annotation_source_banner.h"
#include "pages/dicom_viewer/persistence/gsps_logic.h"
#include "plugins/dcmtk_bridge/bridge_text.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "services/annotation_storage_service.h"
#include "services/clock.h"
#include "services/orthanc_service.h"
#include "services/pacs_server_manager.h"
#include "services/standard_folders.h"
#include "shell/app_style.h"
#include "shell/dialog_actions.h"
#include "shell/dialogs.h"
#include "shell/plain_text.h"
#include "shell/progress_dialog.h"
#include "shell/transient_message.h"

#include <QDebug>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>

namespace {

QString cleanAbsolute(const QString &path)
{
    // Absolute and cleaned, so one file spelt two ways, relative or with "..", compares equal.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// A file's modification time as a number that changes when the file does.
// Read without QFileInfo::lastModified(), whose conversion to local time
// costs more than the listing itself on a folder of hundreds of files.
qint64 modifiedMs(const QFileInfo &file)
{
    std::error_code error;
    // The UTF-16 path keeps non-ASCII names readable. Only when the filesystem call fails is
    // QFileInfo's slower local-time conversion used.
    const auto time = std::filesystem::last_write_time(std::filesystem::path(file.filePath().toStdU16String()), error);
    if (error) return file.lastModified().toMSecsSinceEpoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// The plug-in's answer for a file, remembered with the file's size and
// modification time as listed before the call.
QCoro::Task<std::optional<QString>> parseGspsAndRemember(DcmtkBridge *bridge, QString path, qint64 size, qint64 modified)
{
    // The answer is cached even when it is none, so a file that is no presentation state is not
    // parsed again while its size and time stay the same. If parseGsps throws, nothing is cached
    // and the exception reaches the caller.
    std::optional<QString> answer = co_await bridge->parseGsps(path);
    GspsLogic::GspsAnswerCache::instance().insert(path, size, modified, answer);
    co_return answer;
}

// Whether the file is the image ref names, and not itself a presentation
// state (two that name each other would open forever).
QCoro::Task<bool> isReferencedImage(DcmtkBridge *bridge, QString candidate, QString ref)
{
    // The SOP class is read only after the UID is non-empty and equal to ref; any class other than
    // the one compared counts as the image.
    const QString raw = co_await bridge->getDicomTag(candidate, QStringLiteral("SOPInstanceUID"));
    const QString uid = BridgeText::tagValue(raw);
    if (uid.isEmpty() || uid != ref) co_return false;
    const QString sopClass = co_await bridge->getDicomTag(candidate, QStringLiteral("SOPClassUID"));
    co_return sopClass != QLatin1String("1.2.840.10008.5.1.4.1.1.11.1");
}

// Removes the work file on every way out of the upload.
struct WorkFile {
    // The destructor runs when the upload's inner scope ends, including on an exception, and when
    // the coroutine frame is destroyed mid-await.
    QString path;
    ~WorkFile() { QFile::remove(path); }
};

QString textValue(const QVariant &value)
{
    // Only a real string counts; a number or a missing value gives empty text.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

qint64 countValue(const QVariant &value)
{
    // Only Int and LongLong values count; a double, a string such as "1" or a missing value gives
    // 0.
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
        return value.value<qint64>();
    default:
        return 0;
    }
}

// The question after a stored presentation state, on the viewer's dark grey:
// true for "Delete Local", false for "Keep Local", none when closed.
QCoro::Task<std::optional<bool>> askDeleteLocal(QWidget *parent)
{
    // A QPointer, because the dialog may be destroyed while the await is pending; it is then not
    // deleted again. The button lambdas use the raw pointer with the dialog as context, so they go
    // with it.
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("uploadSuccessDialog"));
    dialog->setWindowTitle(QStringLiteral("Upload Successful"));
    dialog->setMinimumWidth(380);
    AppStyle::setLook(dialog.data(), "viewerDialog");
    auto *layout = new QVBoxLayout(dialog.data());
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(14);
    QLabel *title = plainLabel(QStringLiteral("Upload Successful"), dialog.data());
    title->setObjectName(QStringLiteral("uploadSuccessTitle"));
    AppStyle::setLook(title, "viewerDialogTitle");
    layout->addWidget(title);
    QLabel *body = plainLabel(QStringLiteral("Annotations uploaded to PACS.\n\nDelete local copy so future loads always "
                                             "fetch the latest from PACS?"),
                              dialog.data());
    body->setObjectName(QStringLiteral("uploadSuccessText"));
    body->setWordWrap(true);
    AppStyle::setLook(body, "viewerDialogText");
    layout->addWidget(body);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *keep = new QPushButton(QStringLiteral("Keep Local"), dialog.data());
    keep->setObjectName(QStringLiteral("keepLocalButton"));
    keep->setFlat(true);
    AppStyle::setLook(keep, "viewerDialogButton");
    auto *remove = new QPushButton(QStringLiteral("Delete Local"), dialog.data());
    remove->setObjectName(QStringLiteral("deleteLocalButton"));
    remove->setFlat(true);
    AppStyle::setLook(remove, "viewerDialogAction");
    row->addWidget(keep);
    row->addWidget(remove);
    layout->addLayout(row);
    QDialog *raw = dialog.data();
    QObject::connect(keep, &QPushButton::clicked, raw, [raw] { DialogActions::closeWithFalse(raw); });
    QObject::connect(remove, &QPushButton::clicked, raw, [raw] { DialogActions::closeWithTrue(raw); });
    const int result = co_await showDialog(raw);
    if (dialog) dialog->deleteLater();
    co_return DialogActions::answerOf(result);
}

}  // namespace

AnnotationPersistence::AnnotationPersistence(const ViewerContext &context, Hooks hooks,
                                             std::optional<QString> serverId, QObject *parent)
    : QObject(parent), m_ctx(context), m_hooks(std::move(hooks)), m_serverId(std::move(serverId))
{
}

bool AnnotationPersistence::isCurrent(quint64 open) const
{
    // Current means the page is shown and no later open has changed the generation.
    return m_ctx.pageShown() && m_ctx.openGeneration() == open;
}

// Called per open, so the previous image's sets, times and source do not carry over to the next
// one.
void AnnotationPersistence::resetForOpen()
{
    _annotationSource.reset();
    _localPaths.clear();
    _gspsPaths.clear();
    _localSavedAt.reset();
    _gspsCreatedAt.reset();
}

void AnnotationPersistence::noteLocalEdit(const DrawnPathList &shown)
{
    // After an edit the shown marks are the local set, stamped now, and the banner reports local
    // with that time.
    _annotationSource = QStringLiteral("local");
    _localPaths = shown;
    _localSavedAt = QDateTime::currentDateTime();
}

QCoro::Task<void> AnnotationPersistence::_loadAnnotationsWithDualSource(QString filePath)
{
    QPointer<AnnotationPersistence> self(this);
    const quint64 open = m_ctx.openGeneration();
    // Captures self and open by reference and is checked after every await below.
    const auto current = [&] { return self && self->isCurrent(open); };
    const std::optional<QString> uid = m_ctx.m().sopInstanceUid;
    // Without a UID there is no local lookup and no scan, and nothing is shown or rebuilt.
    if (!uid || uid->isEmpty()) co_return;

    AnnotationStorageService &store = AnnotationStorageService::instance();
    const QList<AnnotationData> rows = co_await store.loadAnnotations(*uid);
    if (!current()) co_return;
    DrawnPathList local;
    for (const AnnotationData &row : rows) local << drawnPathOf(row);
    std::optional<QDateTime> savedAt;
    // The latest time is read only when rows exist; an empty local set keeps savedAt empty.
    if (!local.isEmpty()) {
        savedAt = co_await store.latestAnnotationTime(*uid);
        if (!current()) co_return;
    }
    // Stored only after both awaits passed the current check, so a stale load never writes over a
    // newer open's set.
    _localPaths = local;
    _localSavedAt = savedAt;

    co_await _scanGspsSibling(filePath);
    if (!current()) co_return;

    const auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    qDebug().noquote() << QStringLiteral("[GSPS-decide] hasLocal=%1 (%2), hasGsps=%3 (%4), serverId=%5")
                              .arg(flag(!_localPaths.isEmpty()))
                              .arg(_localPaths.size())
                              .arg(flag(!_gspsPaths.isEmpty()))
                              .arg(_gspsPaths.size())
                              .arg(m_serverId.value_or(QStringLiteral("null")));
    // decideSource gets only the two counts; when it returns none, no source is set and the page
    // is only rebuilt.
    const std::optional<QString> source = GspsLogic::decideSource(_localPaths.size(), _gspsPaths.size());
    if (source)
        _showAnnotationSource(*source);
    else
        m_ctx.rebuild();
}

void AnnotationPersistence::_showAnnotationSource(const QString &source)
{
    // The source and the shown marks change inside one setState call, so the banner's source and
    // the drawn marks agree.
    m_ctx.setState([&] {
        _annotationSource = source;
        m_hooks.showMarks(source == QLatin1String("gsps") ? _gspsPaths : _localPaths);
    });
}

QCoro::Task<void> AnnotationPersistence::_scanGspsSibling(QString filePath)
{
    QPointer<AnnotationPersistence> self(this);
    const quint64 open = m_ctx.openGeneration();
    const auto current = [&] { return self && self->isCurrent(open); };
    const std::optional<QString> uid = m_ctx.m().sopInstanceUid;
    if (!uid || uid->isEmpty()) co_return;
    DcmtkBridge *bridge = m_ctx.bridge;

    const QFileInfo file(filePath);
    const QString folderPath = file.absolutePath();
    const QDir folder(folderPath);
    if (!folder.exists()) {
        qDebug().noquote() << QStringLiteral("[GSPS-scan] directory does not exist: ") + folderPath;
        co_return;
    }
    // Hidden and system entries are included, sorted by name; the opened file is left out later by
    // its cleaned path.
    const QFileInfoList entries =
        folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    qDebug().noquote() << QStringLiteral("[GSPS-scan] scanning %1 files in ").arg(entries.size()) + folderPath +
                              QStringLiteral(" for sopUid=") + *uid;
    const QString opened = cleanAbsolute(filePath);
    GspsLogic::GspsAnswerCache &cache = GspsLogic::GspsAnswerCache::instance();
    GspsLogic::GspsAnswerCache::Listing listing;
    // Only regular files are listed, each with size and modification time; the listing is both the
    // folder cache's key and the source of per-file cache keys.
    for (const QFileInfo &entry : entries)
        if (entry.isFile())
            listing << GspsLogic::GspsAnswerCache::ListedFile{entry.filePath(), entry.size(), modifiedMs(entry)};
    GspsLogic::GspsScan scan(*uid);
    // findFolder gives the stored states only when the listing matches the stored one; then no
    // file is parsed at all.
    if (const std::optional<GspsLogic::GspsAnswerCache::FolderStates> states = cache.findFolder(folderPath, listing)) {
        qDebug().noquote() << QStringLiteral("[GSPS-scan] folder unchanged since its last scan: %1 presentation state(s)")
                                  .arg(states->size());
        // The file scanned from was opened as an image, so it is none of them.
        for (const auto &[path, answer] : *states)
            if (cleanAbsolute(path) != opened) scan.add(answer);
    } else {
        GspsLogic::GspsAnswerCache::FolderStates found;
        bool complete = true;
        for (const GspsLogic::GspsAnswerCache::ListedFile &listed : std::as_const(listing)) {
            const QString &path = listed.path;
            if (cleanAbsolute(path) == opened) continue;
            qDebug().noquote() << QStringLiteral("[GSPS-scan] trying: ") + path;
            // Most files of a folder are no presentation state: their answer is
            // taken from the cache without a call (the listing's sizes and times).
            std::optional<QString> answer;
            std::optional<QString> failure;
            // The outer optional empty means no cached answer for this size and time; an empty
            // inner one is a cached "not a presentation state".
            if (const std::optional<std::optional<QString>> hit = cache.find(path, listed.size, listed.modifiedMs)) {
                answer = *hit;
            } else {
                try {
                    answer = co_await parseGspsAndRemember(bridge, path, listed.size, listed.modifiedMs);
                } catch (const std::exception &error) {
                    failure = QString::fromUtf8(error.what());
                }
                // Checked only after a real bridge call; cache hits never await.
                if (!current()) co_return;
            }
            if (failure) {
                // One unreadable answer costs that file, not the image's marks;
                // the folder is read again next time.
                qDebug().noquote() << QStringLiteral("[GSPS-scan]   skipping malformed GSPS: ") + *failure;
                complete = false;
                continue;
            }
            if (!answer) {
                qDebug().noquote() << QStringLiteral("[GSPS-scan]   not a GSPS");
                continue;
            }
            found.append({path, *answer});
            scan.add(*answer);
        }
        // The folder is stored only when every file got an answer. An unchanged folder then skips
        // this loop next time.
        if (complete) cache.insertFolder(folderPath, std::move(listing), std::move(found));
    }
    _gspsPaths = scan.paths();
    _gspsCreatedAt = scan.createdAt();
    qDebug().noquote() << QStringLiteral("[GSPS-scan] result: %1 annotations loaded").arg(_gspsPaths.size());
}

void AnnotationPersistence::syncBanner(QWidget *place)
{
    // The banner's place shows only when a source is chosen and at least one set has marks.
    place->setVisible(_annotationSource && (!_localPaths.isEmpty() || !_gspsPaths.isEmpty()));
    // The banner is made on the first call and added to the place's layout; later calls only
    // refresh its model. Menu values other than the two named are ignored.
    if (!m_sourceBanner) {
        AnnotationSourceBanner::Actions actions;
        actions.switchSource = [this] { _switchAnnotationSource(); };
        actions.menuChosen = [this](const QString &value) {
            if (value == QLatin1String("overwrite_local"))
                _overwriteLocalWithGsps();
            else if (value == QLatin1String("overwrite_gsps"))
                _overwriteGspsWithLocal();
        };
        m_sourceBanner = new AnnotationSourceBanner(std::move(actions), place);
        place->layout()->addWidget(m_sourceBanner);
    }
    _buildAnnotationSourceBanner();
}

void AnnotationPersistence::_buildAnnotationSourceBanner()
{
    if (!m_sourceBanner || !_annotationSource) return;
    AnnotationSourceBanner::Model model;
    model.source = *_annotationSource;
    // The time shown is the state's creation time for "gsps" and the local save time otherwise;
    // bothSets is true only when both sets have marks.
    model.time = *_annotationSource == QLatin1String("gsps") ? _gspsCreatedAt : _localSavedAt;
    model.bothSets = !_localPaths.isEmpty() && !_gspsPaths.isEmpty();
    m_sourceBanner->setModel(model);
}

void AnnotationPersistence::_switchAnnotationSource()
{
    // With no source set, gspsShown is false and the switch goes to the presentation-state set. An
    // empty other set means nothing happens.
    const bool gspsShown = _annotationSource == QStringLiteral("gsps");
    const DrawnPathList &other = gspsShown ? _localPaths : _gspsPaths;
    if (other.isEmpty()) return;
    _showAnnotationSource(gspsShown ? QStringLiteral("local") : QStringLiteral("gsps"));
}

void AnnotationPersistence::_overwriteLocalWithGsps()
{
    // Needs presentation-state marks and a UID. The marks are copied into the local set, shown as
    // local and saved at once through the hook.
    if (_gspsPaths.isEmpty() || !m_ctx.m().sopInstanceUid || m_ctx.m().sopInstanceUid->isEmpty()) return;
    _localPaths = _gspsPaths;
    _showAnnotationSource(QStringLiteral("local"));
    m_hooks.saveMarksNow();
    showMessage(m_ctx.page, QStringLiteral("Local annotations replaced with PACS version"), MessageColour::Green);
}

QCoro::Task<void> AnnotationPersistence::_overwriteGspsWithLocal()
{
    // Only a local set and a current file are checked here; the upload itself sends the marks
    // returned by shownMarks.
    if (_localPaths.isEmpty() || !m_ctx.m().currentFilePath) co_return;
    co_await _uploadAnnotationsToGsps();
}

QCoro::Task<void> AnnotationPersistence::_handleGspsFile(QString path)
{
    QPointer<AnnotationPersistence> self(this);
    const quint64 open = m_ctx.openGeneration();
    const auto current = [&] { return self && self->isCurrent(open); };
    DcmtkBridge *bridge = m_ctx.bridge;
    // Replaces the image with an explanatory text and ends loading.
    const auto showText = [&](const QString &text) {
        m_ctx.setState([&] {
            m_ctx.m().dicomInfo = text;
            m_ctx.m().currentImage.reset();
            m_ctx.m().isLoading = false;
        });
    };

    const std::optional<QString> answer = co_await bridge->parseGsps(path);
    if (!current()) co_return;
    // No answer, or one that is no JSON object, gives the "could not be parsed" text.
    const std::optional<QJsonObject> object = answer ? GspsLogic::jsonObject(*answer) : std::nullopt;
    if (!object) {
        showText(QStringLiteral("This is a Presentation State file but could not be parsed."));
        co_return;
    }
    const QString ref = object->value(QStringLiteral("referencedSOPInstanceUID")).toString();

    // The referenced image: beside the file, else in the series.
    const QString opened = cleanAbsolute(path);
    std::optional<QString> image;
    if (!ref.isEmpty()) {
        // The opened file's folder first, then the series it came with.
        QStringList candidates;
        // Candidates are the folder's ".dcm" files by name, then the series files; the first match
        // wins, at one or two tag reads each.
        const QDir folder = QFileInfo(path).absoluteDir();
        if (folder.exists())
            for (const QFileInfo &entry : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
                if (entry.filePath().endsWith(QLatin1String(".dcm"))) candidates << entry.filePath();
        candidates << m_ctx.m().seriesFiles;
        for (const QString &candidate : candidates) {
            // The opened file itself is skipped, so a presentation state never matches itself.
            if (cleanAbsolute(candidate) == opened) continue;
            const bool found = co_await isReferencedImage(bridge, candidate, ref);
            if (!current()) co_return;
            if (found) {
                image = candidate;
                break;
            }
        }
    }
    if (!image) {
        showText(QStringLiteral("Presentation State references image ") + ref +
                 QStringLiteral(" which was not found locally."));
        co_return;
    }
    // The path is set before openFile is awaited.
    m_ctx.m().currentFilePath = *image;
    co_await m_hooks.openFile(*image);
}

QCoro::Task<void> AnnotationPersistence::_uploadAnnotationsToGsps()
{
    QPointer<AnnotationPersistence> self(this);
    const DrawnPathList shown = m_hooks.shownMarks();
    if (shown.isEmpty() || !m_ctx.m().currentFilePath) co_return;
    // The server comes from the stored id, else from the active server; an unknown id also falls
    // back to the active one.
    std::optional<PacsServer> server;
    if (const std::optional<QString> serverId = m_serverId)
        server = PacsServerManager::instance().getById(*serverId);
    if (!server) server = PacsServerManager::instance().activeServer();
    if (!server) {
        showMessage(m_ctx.page, QStringLiteral("No PACS servers configured"), MessageColour::Orange);
        co_return;
    }
    // Everything the upload needs is taken now: the page may close meanwhile.
    DcmtkBridge *bridge = m_ctx.bridge;
    const QString source = *m_ctx.m().currentFilePath;
    const QString json = GspsLogic::annotationsJson(shown);
    const std::optional<QString> shownSop = m_ctx.m().sopInstanceUid;
    const quint64 open = m_ctx.openGeneration();
    // The work file is named after the clock in milliseconds, as "gsps_<milliseconds>.dcm", in the
    // temporary folder.
    const QString output = QDir(StandardFolders::temporary())
                               .filePath(QStringLiteral("gsps_%1.dcm").arg(Clock::instance().millisecondsSinceEpoch()));

    QPointer<ProgressDialog> progress(new ProgressDialog(m_ctx.page, QStringLiteral("Creating & uploading GSPS...")));
    progress->setObjectName(QStringLiteral("gspsUploadProgress"));
    progress->open();
    std::optional<QString> failure;
    {
        // The guard and the work file end with this scope, so the progress dialog is closed and
        // the file removed before any message or question.
        ProgressDialogGuard guard(progress.data());
        const WorkFile work{output};
        try {
            const QVariantMap created = co_await bridge->createGsps(source, json, output);
            const QVariant success = created.value(QStringLiteral("success"));
            // Only a boolean true counts as created; a missing value or a string "true" is a
            // failure with the reply's error text.
            if (!(success.typeId() == QMetaType::Bool && success.toBool())) {
                failure = QStringLiteral("GSPS creation failed: ") + textValue(created.value(QStringLiteral("error")));
            } else {
                // The new state's UID keeps it out of the clean-up that follows its store.
                const QString newSopRaw = co_await bridge->getDicomTag(output, QStringLiteral("SOPInstanceUID"));
                const QString newSop = BridgeText::tagValue(newSopRaw);
                const QStringList files{output};
                // The store runs under the server's TLS settings. The lambda captures files and
                // server by reference, and both live in this scope across the await.
                auto sending = bridge->callUnderTls(
                    server->tls(), [&] { return bridge->storeFiles(server->peer(), files); });
                const std::optional<QVariantMap> stored = co_await sending;
                const QVariantMap result = stored.value_or(QVariantMap());
                const QString message = textValue(result.value(QStringLiteral("errorMessage")));
                // Success needs a count above 0 and no error message; no reply gives an empty map
                // and "Upload failed".
                if (countValue(result.value(QStringLiteral("successCount"))) > 0 && message.isEmpty()) {
                    // Only a stored state replaces the earlier ones.
                    const QUrl base = server->orthancBaseUrl();
                    // Earlier states are removed only with a valid base URL and the new UID known,
                    // which is passed on so the new state is kept.
                    if (base.isValid() && !base.isEmpty() && !newSop.isEmpty()) {
                        const QString studyRaw = co_await bridge->getDicomTag(source, QStringLiteral("StudyInstanceUID"));
                        const QString sopRaw = co_await bridge->getDicomTag(source, QStringLiteral("SOPInstanceUID"));
                        const QString study = BridgeText::tagValue(studyRaw);
                        const QString sop = BridgeText::tagValue(sopRaw);
                        if (!study.isEmpty() && !sop.isEmpty()) {
                            const OrthancService orthanc(*server);
                            co_await orthanc.deleteExistingGsps(study, sop, newSop);
                        }
                    }
                } else {
                    failure = message.isEmpty() ? QStringLiteral("Upload failed") : QStringLiteral("Upload failed: ") + message;
                }
            }
        } catch (const std::exception &error) {
            failure = QStringLiteral("Upload failed: ") + QString::fromUtf8(error.what());
        }
    }
    if (progress) progress->deleteLater();
    // Once the object is gone or the page hidden, nothing further is shown.
    if (!self || !m_ctx.pageShown()) co_return;
    if (failure) {
        showMessage(m_ctx.page, *failure, MessageColour::Red);
        co_return;
    }

    const std::optional<bool> answer = co_await askDeleteLocal(m_ctx.page);
    if (!self || !m_ctx.pageShown()) co_return;
    // Only "Delete Local" with a known UID deletes; "Keep Local" or closing the dialog shows the
    // uploaded message.
    if (answer == true && shownSop && !shownSop->isEmpty()) {
        // The pending save would write back what is being deleted.
        if (m_ctx.openGeneration() == open) {
            m_hooks.markClean();
            _localPaths.clear();
            _localSavedAt.reset();
        }
        std::optional<QString> deleteFailure;
        try {
            co_await AnnotationStorageService::instance().deleteAnnotations(*shownSop);
        } catch (const std::exception &error) {
            deleteFailure = QString::fromUtf8(error.what());
        }
        if (!self || !m_ctx.pageShown()) co_return;
        // The page rebuilds whether or not the deletion failed.
        m_ctx.rebuild();
        if (deleteFailure)
            showMessage(m_ctx.page, QStringLiteral("Local annotations not deleted: ") + *deleteFailure,
                        MessageColour::Red);
        else
            showMessage(m_ctx.page, QStringLiteral("Local annotations deleted"), MessageColour::Green);
        co_return;
    }
    showMessage(m_ctx.page, QStringLiteral("Annotations uploaded to ") + server->displayName(), MessageColour::Green);
}
