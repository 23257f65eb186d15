// The image's annotations between the local store and the presentation
// states beside it: the load of both sets and the choice of one, the source
// banner and its commands, a presentation-state file opened directly, and
// the upload of the shown marks as a presentation state.
//
// Loads and scans belong to the open that started them: after every await
// they stop, touching nothing, once the page is gone or another file opened.

#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "pages/dicom_viewer/persistence/annotation_source_banner.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/persistence/gsps_logic.h"
#include "pages/gallery/local_files_logic.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "services/annotation_storage_service.h"
#include "services/clock.h"
#include "services/orthanc_service.h"
#include "services/pacs_server_manager.h"
#include "services/standard_folders.h"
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

// cleanPath over the absolute path gives one spelling per path, so "dir/./a.dcm" and "dir/a.dcm"
// compare equal when the opened file is excluded from a scan.
QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// A file's modification time as a number that changes when the file does.
// Read without QFileInfo::lastModified(), whose conversion to local time
// costs more than the listing itself on a folder of hundreds of files.
qint64 modifiedMs(const QFileInfo &file)
{
    std::error_code error;
    // toStdU16String hands std::filesystem the full Unicode path, so names outside ASCII are read
    // as they are.
    const auto time = std::filesystem::last_write_time(std::filesystem::path(file.filePath().toStdU16String()), error);
    // If std::filesystem fails, QFileInfo's time is used instead, still in milliseconds.
    if (error) return file.lastModified().toMSecsSinceEpoch();
    // The epoch of the filesystem clock is left to the implementation, so this number only serves
    // for comparison with itself and is never shown as a date.
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// The plug-in's answer for a file, remembered with the file's size and
// modification time as listed before the call.
QCoro::Task<std::optional<QString>> parseGspsAndRemember(DcmtkBridge *bridge, QString path, qint64 size, qint64 modified)
{
    // If parseGsps throws, the insert below is skipped, so a failure is never remembered and the
    // file is parsed again next time.
    std::optional<QString> answer = co_await bridge->parseGsps(path);
    // The answer is stored under the size and time listed before the call, not values read after
    // it.
    GspsLogic::GspsAnswerCache::instance().insert(path, size, modified, answer);
    co_return answer;
}

// Whether the file is the image ref names, and not itself a presentation
// state (two that name each other would open forever).
QCoro::Task<bool> isReferencedImage(DcmtkBridge *bridge, QString candidate, QString ref)
{
    const QString raw = co_await bridge->getDicomTag(candidate, QStringLiteral("SOPInstanceUID"));
    // An empty UID never matches, so a file without the tag is not taken as the image.
    const QString uid = LocalFilesLogic::tagValue(raw);
    if (uid.isEmpty() || uid != ref) co_return false;
    // The class is read only after the UID matches, which saves a call for every file that is not
    // the image.
    const QString sopClass = co_await bridge->getDicomTag(candidate, QStringLiteral("SOPClassUID"));
    co_return sopClass != QLatin1String("1.2.840.10008.5.1.4.1.1.11.1");
}

// Removes the work file on every way out of the upload.
struct WorkFile {
    QString path;
    // The destructor runs even when the work file was never written; removing a missing path just
    // fails without effect.
    ~WorkFile() { QFile::remove(path); }
};

QString textValue(const QVariant &value)
{
    // Only a string variant counts; a missing value or any other type gives an empty text, so the
    // message ends right after its prefix.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

qint64 countValue(const QVariant &value)
{
    // Only integer variants count; a missing value, a double or a string gives 0, which the upload
    // treats as nothing stored.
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
    // The QPointer notices if the dialog is deleted while it is awaited, for example with its
    // parent; deleteLater is only called if it still exists.
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("uploadSuccessDialog"));
    dialog->setWindowTitle(QStringLiteral("Upload Successful"));
    dialog->setMinimumWidth(380);
    dialog->setStyleSheet(QStringLiteral("QDialog#uploadSuccessDialog { background: #212121; }"));
    auto *layout = new QVBoxLayout(dialog.data());
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(14);
    QLabel *title = plainLabel(QStringLiteral("Upload Successful"), dialog.data());
    title->setObjectName(QStringLiteral("uploadSuccessTitle"));
    title->setStyleSheet(QStringLiteral("QLabel { color: white; font-size: 18px; font-weight: 500; }"));
    layout->addWidget(title);
    QLabel *body = plainLabel(QStringLiteral("Annotations uploaded to PACS.\n\nDelete local copy so future loads always "
                                             "fetch the latest from PACS?"),
                              dialog.data());
    body->setObjectName(QStringLiteral("uploadSuccessText"));
    body->setWordWrap(true);
    body->setStyleSheet(QStringLiteral("QLabel { color: rgba(255,255,255,179); font-size: 14px; }"));
    layout->addWidget(body);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *keep = new QPushButton(QStringLiteral("Keep Local"), dialog.data());
    keep->setObjectName(QStringLiteral("keepLocalButton"));
    keep->setFlat(true);
    keep->setStyleSheet(QStringLiteral("QPushButton { color: rgba(255,255,255,138); border: none; padding: 8px 12px; font-size: 14px; }"));
    auto *remove = new QPushButton(QStringLiteral("Delete Local"), dialog.data());
    remove->setObjectName(QStringLiteral("deleteLocalButton"));
    remove->setFlat(true);
    remove->setStyleSheet(QStringLiteral("QPushButton { color: #FFC107; border: none; padding: 8px 12px; font-size: 14px; font-weight: 500; }"));
    row->addWidget(keep);
    row->addWidget(remove);
    layout->addLayout(row);
    QDialog *raw = dialog.data();
    // The dialog is the context object, so both connections end when it is destroyed.
    QObject::connect(keep, &QPushButton::clicked, raw, [raw] { DialogActions::closeWithFalse(raw); });
    QObject::connect(remove, &QPushButton::clicked, raw, [raw] { DialogActions::closeWithTrue(raw); });
    // answerOf maps the closing result to true, false, or none when the dialog was closed another
    // way.
    const int result = co_await showDialog(raw);
    if (dialog) dialog->deleteLater();
    co_return DialogActions::answerOf(result);
}

}  // namespace

DrawnPathList DicomViewerWidgetState::_gspsAnnotationsToDrawnPaths(const QJsonArray &items)
{
    return GspsLogic::gspsAnnotationsToDrawnPaths(items);
}

quint32 DicomViewerWidgetState::_parseGspsColor(const QString &text)
{
    return GspsLogic::parseGspsColor(text);
}

std::optional<QDateTime> DicomViewerWidgetState::_parseDicomDateTime(const QString &date, const QString &time)
{
    return GspsLogic::parseDicomDateTime(date, time);
}

QCoro::Task<void> DicomViewerWidgetState::_loadAnnotationsWithDualSource(QString filePath)
{
    // current() compares the generation taken here with the live one. If file A is loading and
    // file B is opened meanwhile, the generation moves on and A's load returns at its next check
    // without writing any set.
    QPointer<DicomViewerWidgetState> self(this);
    const quint64 open = m_openGeneration;
    const auto current = [&] { return self && !self->m_disposed && self->m_openGeneration == open; };
    const std::optional<QString> uid = _model->sopInstanceUid;
    // With no SOP instance UID there is no key for the local store, so the load returns before
    // touching either set.
    if (!uid || uid->isEmpty()) co_return;

    AnnotationStorageService &store = AnnotationStorageService::instance();
    const QList<AnnotationData> rows = co_await store.loadAnnotations(*uid);
    if (!current()) co_return;
    DrawnPathList local;
    for (const AnnotationData &row : rows) local << drawnPathOf(row);
    std::optional<QDateTime> savedAt;
    // The save time is asked for only when local marks exist; an empty set leaves savedAt empty.
    if (!local.isEmpty()) {
        savedAt = co_await store.latestAnnotationTime(*uid);
        if (!current()) co_return;
    }
    // Both local fields are written only after every await has passed its check, so a stale open
    // never leaves half a set.
    _localPaths = local;
    _localSavedAt = savedAt;

    // The scan checks the open itself; this check also stops the decision and the banner for a
    // stale open.
    co_await _scanGspsSibling(filePath);
    if (!current()) co_return;

    const auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    qDebug().noquote() << QStringLiteral("[GSPS-decide] hasLocal=%1 (%2), hasGsps=%3 (%4), serverId=%5")
                              .arg(flag(!_localPaths.isEmpty()))
                              .arg(_localPaths.size())
                              .arg(flag(!_gspsPaths.isEmpty()))
                              .arg(_gspsPaths.size())
                              .arg(m_widget->serverId.value_or(QStringLiteral("null")));
    // decideSource gets only the two counts. When it picks no set, build() is called and
    // _showAnnotationSource is not.
    const std::optional<QString> source = GspsLogic::decideSource(_localPaths.size(), _gspsPaths.size());
    if (source)
        _showAnnotationSource(*source);
    else
        build();
}

void DicomViewerWidgetState::_showAnnotationSource(const QString &source)
{
    // The chosen set is assigned to the layer's marks. Selection and redo list are cleared because
    // they would otherwise apply to marks that are no longer shown.
    setState([&] {
        _annotationSource = source;
        m_annotations->layer().paths() = source == QLatin1String("gsps") ? _gspsPaths : _localPaths;
        m_annotations->layer().selection().clear();
        m_annotations->layer().redoStack().clear();
    });
}

QCoro::Task<void> DicomViewerWidgetState::_scanGspsSibling(QString filePath)
{
    QPointer<DicomViewerWidgetState> self(this);
    const quint64 open = m_openGeneration;
    const auto current = [&] { return self && !self->m_disposed && self->m_openGeneration == open; };
    const std::optional<QString> uid = _model->sopInstanceUid;
    if (!uid || uid->isEmpty()) co_return;
    // The bridge pointer is taken before any await, so the loop does not read it from an object
    // that may be gone.
    DcmtkBridge *bridge = _bridge;

    const QFileInfo file(filePath);
    const QString folderPath = file.absolutePath();
    const QDir folder(folderPath);
    if (!folder.exists()) {
        qDebug().noquote() << QStringLiteral("[GSPS-scan] directory does not exist: ") + folderPath;
        co_return;
    }
    // Hidden and system files are listed too, so none is skipped. Sorting by name keeps the order
    // of scan.add the same from one scan to the next.
    const QFileInfoList entries =
        folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    qDebug().noquote() << QStringLiteral("[GSPS-scan] scanning %1 files in ").arg(entries.size()) + folderPath +
                              QStringLiteral(" for sopUid=") + *uid;
    const QString opened = cleanAbsolute(filePath);
    GspsLogic::GspsAnswerCache &cache = GspsLogic::GspsAnswerCache::instance();
    GspsLogic::GspsAnswerCache::Listing listing;
    // Only regular files go into the listing; subfolders are neither parsed nor part of the
    // folder's cache key.
    for (const QFileInfo &entry : entries)
        if (entry.isFile())
            listing << GspsLogic::GspsAnswerCache::ListedFile{entry.filePath(), entry.size(), modifiedMs(entry)};
    GspsLogic::GspsScan scan(*uid);
    // findFolder is given the whole listing of paths, sizes and times; when it answers, no file in
    // the folder is parsed.
    if (const std::optional<GspsLogic::GspsAnswerCache::FolderStates> states = cache.findFolder(folderPath, listing)) {
        qDebug().noquote() << QStringLiteral("[GSPS-scan] folder unchanged since its last scan: %1 presentation state(s)")
                                  .arg(states->size());
        // The file scanned from was opened as an image, so it is none of them.
        for (const auto &[path, answer] : *states)
            if (cleanAbsolute(path) != opened) scan.add(answer);
    } else {
        GspsLogic::GspsAnswerCache::FolderStates found;
        // complete stays true only while no parse throws; a folder with any failure is not stored,
        // so it is read again next time.
        bool complete = true;
        for (const GspsLogic::GspsAnswerCache::ListedFile &listed : std::as_const(listing)) {
            const QString &path = listed.path;
            if (cleanAbsolute(path) == opened) continue;
            qDebug().noquote() << QStringLiteral("[GSPS-scan] trying: ") + path;
            // Most files of a folder are no presentation state: their answer is
            // taken from the cache without a call (the listing's sizes and times).
            std::optional<QString> answer;
            std::optional<QString> failure;
            // The outer optional says whether the cache knows the file; the inner one says whether
            // it is a presentation state. That keeps a cached "not one" apart from "not cached".
            if (const std::optional<std::optional<QString>> hit = cache.find(path, listed.size, listed.modifiedMs)) {
                answer = *hit;
            } else {
                try {
                    answer = co_await parseGspsAndRemember(bridge, path, listed.size, listed.modifiedMs);
                } catch (const std::exception &error) {
                    failure = QString::fromUtf8(error.what());
                }
                // The open is checked after every parse, whether it threw or not, because the
                // await may outlast the page or the open.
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
            // found gathers the answers for the folder cache; scan combines the same answers into
            // the marks and their creation time.
            found.append({path, *answer});
            scan.add(*answer);
        }
        // The listing and answers are moved into the cache; neither is used after this.
        if (complete) cache.insertFolder(folderPath, std::move(listing), std::move(found));
    }
    // These fields are written only when the scan ran to its end for the current open.
    _gspsPaths = scan.paths();
    _gspsCreatedAt = scan.createdAt();
    qDebug().noquote() << QStringLiteral("[GSPS-scan] result: %1 annotations loaded").arg(_gspsPaths.size());
}

void DicomViewerWidgetState::_buildAnnotationSourceBanner()
{
    // The banner is created once, in the page's banner place; later calls only give it a new
    // model.
    if (!m_sourceBanner) {
        AnnotationSourceBanner::Actions actions;
        actions.switchSource = [this] { _switchAnnotationSource(); };
        // Any menu value other than the two known ones is ignored.
        actions.menuChosen = [this](const QString &value) {
            if (value == QLatin1String("overwrite_local"))
                _overwriteLocalWithGsps();
            else if (value == QLatin1String("overwrite_gsps"))
                _overwriteGspsWithLocal();
        };
        m_sourceBanner = new AnnotationSourceBanner(std::move(actions), m_views.sourceBanner);
        m_views.sourceBanner->layout()->addWidget(m_sourceBanner);
    }
    // Before any source has been chosen, the banner keeps the model it last had.
    if (!_annotationSource) return;
    AnnotationSourceBanner::Model model;
    model.source = *_annotationSource;
    model.time = *_annotationSource == QLatin1String("gsps") ? _gspsCreatedAt : _localSavedAt;
    // bothSets needs both sets to be non-empty; otherwise the banner hides the switch and menu.
    model.bothSets = !_localPaths.isEmpty() && !_gspsPaths.isEmpty();
    m_sourceBanner->setModel(model);
}

void DicomViewerWidgetState::_switchAnnotationSource()
{
    // When no source is set yet, it counts as local shown, so a switch goes to the
    // presentation-state set.
    const bool gspsShown = _annotationSource == QStringLiteral("gsps");
    const DrawnPathList &other = gspsShown ? _localPaths : _gspsPaths;
    // With the other set empty, there is nothing to switch to and nothing changes.
    if (other.isEmpty()) return;
    _showAnnotationSource(gspsShown ? QStringLiteral("local") : QStringLiteral("gsps"));
}

void DicomViewerWidgetState::_overwriteLocalWithGsps()
{
    // Without presentation-state marks or a SOP instance UID, the local set is left as it is.
    if (_gspsPaths.isEmpty() || !_model->sopInstanceUid || _model->sopInstanceUid->isEmpty()) return;
    // The local set is replaced before it is shown, so the layer receives the copied marks.
    _localPaths = _gspsPaths;
    _showAnnotationSource(QStringLiteral("local"));
    // Setting the layer dirty and stopping the deferred save makes the save below write the new
    // marks at once.
    m_annotations->layer().setDirty(true);
    m_annotations->layer().stopSave();
    m_annotations->_saveAnnotationsNow();
    showMessage(m_widget, QStringLiteral("Local annotations replaced with PACS version"), MessageColour::Green);
}

QCoro::Task<void> DicomViewerWidgetState::_overwriteGspsWithLocal()
{
    // The upload needs local marks and an open file, which serves as its source image.
    if (_localPaths.isEmpty() || !_model->currentFilePath) co_return;
    co_await _uploadAnnotationsToGsps();
}

QCoro::Task<void> DicomViewerWidgetState::_handleGspsFile(QString path)
{
    QPointer<DicomViewerWidgetState> self(this);
    const quint64 open = m_openGeneration;
    const auto current = [&] { return self && !self->m_disposed && self->m_openGeneration == open; };
    DcmtkBridge *bridge = _bridge;
    const auto showText = [&](const QString &text) {
        setState([&] {
            _model->dicomInfo = text;
            _model->currentImage.reset();
            _model->isLoading = false;
        });
    };

    const std::optional<QString> answer = co_await bridge->parseGsps(path);
    if (!current()) co_return;
    // A missing answer and one that is not a JSON object both end with the same message.
    const std::optional<QJsonObject> object = answer ? GspsLogic::jsonObject(*answer) : std::nullopt;
    if (!object) {
        showText(QStringLiteral("This is a Presentation State file but could not be parsed."));
        co_return;
    }
    // A missing key gives an empty ref; no search runs, and the message below names an empty
    // image.
    const QString ref = object->value(QStringLiteral("referencedSOPInstanceUID")).toString();

    // The referenced image: beside the file, else in the series.
    const QString opened = cleanAbsolute(path);
    std::optional<QString> image;
    if (!ref.isEmpty()) {
        const QDir folder = QFileInfo(path).absoluteDir();
        if (folder.exists()) {
            // Only files whose names end in ".dcm" are tried (case-sensitive), and the opened file
            // itself is skipped.
            for (const QFileInfo &entry : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
                const QString candidate = entry.filePath();
                if (cleanAbsolute(candidate) == opened || !candidate.endsWith(QLatin1String(".dcm"))) continue;
                const bool found = co_await isReferencedImage(bridge, candidate, ref);
                if (!current()) co_return;
                if (found) {
                    image = candidate;
                    break;
                }
            }
        }
        if (!image) {
            // The series list is copied before the loop, so changes made to the model during an
            // await do not affect the iteration.
            const QStringList series = _model->seriesFiles;
            for (const QString &candidate : series) {
                if (cleanAbsolute(candidate) == opened) continue;
                const bool found = co_await isReferencedImage(bridge, candidate, ref);
                if (!current()) co_return;
                if (found) {
                    image = candidate;
                    break;
                }
            }
        }
    }
    if (!image) {
        showText(QStringLiteral("Presentation State references image ") + ref +
                 QStringLiteral(" which was not found locally."));
        co_return;
    }
    // The path is set before the load, so the page treats the image as the opened file.
    _model->currentFilePath = *image;
    co_await _loadDicomFile(*image);
}

QCoro::Task<void> DicomViewerWidgetState::_uploadAnnotationsToGsps()
{
    QPointer<DicomViewerWidgetState> self(this);
    // With no shown marks or no open file, there is nothing to upload.
    if (m_annotations->layer().paths().isEmpty() || !_model->currentFilePath) co_return;
    std::optional<PacsServer> server;
    // The server the page was opened from comes first; if it is unknown to the manager, the active
    // server is used.
    if (m_widget->serverId) server = PacsServerManager::instance().getById(*m_widget->serverId);
    if (!server) server = PacsServerManager::instance().activeServer();
    if (!server) {
        showMessage(m_widget, QStringLiteral("No PACS servers configured"), MessageColour::Orange);
        co_return;
    }
    // Everything the upload needs is taken now: the page may close meanwhile.
    DcmtkBridge *bridge = _bridge;
    const QString source = *_model->currentFilePath;
    const QString json = GspsLogic::annotationsJson(m_annotations->layer().paths());
    const std::optional<QString> shownSop = _model->sopInstanceUid;
    const quint64 open = m_openGeneration;
    // The name carries the clock's milliseconds; WorkFile removes the file when the block below
    // ends.
    const QString output = QDir(StandardFolders::temporary())
                               .filePath(QStringLiteral("gsps_%1.dcm").arg(Clock::instance().millisecondsSinceEpoch()));

    QPointer<ProgressDialog> progress(new ProgressDialog(m_widget, QStringLiteral("Creating & uploading GSPS...")));
    progress->setObjectName(QStringLiteral("gspsUploadProgress"));
    progress->open();
    std::optional<QString> failure;
    {
        // The guard and the work file are destroyed at the end of this block, before any result is
        // shown.
        ProgressDialogGuard guard(progress.data());
        const WorkFile work{output};
        try {
            const QVariantMap created = co_await bridge->createGsps(source, json, output);
            const QVariant success = created.value(QStringLiteral("success"));
            // Only a boolean true counts as success; a missing value or one of another type is a
            // failure.
            if (!(success.typeId() == QMetaType::Bool && success.toBool())) {
                failure = QStringLiteral("GSPS creation failed: ") + textValue(created.value(QStringLiteral("error")));
            } else {
                // The new state's UID keeps it out of the clean-up that follows its store.
                const QString newSopRaw = co_await bridge->getDicomTag(output, QStringLiteral("SOPInstanceUID"));
                const QString newSop = LocalFilesLogic::tagValue(newSopRaw);
                // TLS is set or cleared before each store, so a setting left from another server
                // is not reused.
                if (server->tlsEnabled)
                    co_await bridge->setTlsConfig(server->tlsCaFile, server->tlsCertFile, server->tlsKeyFile);
                else
                    co_await bridge->clearTlsConfig();
                const QStringList files{output};
                const QVariantMap result =
                    co_await bridge->storeFiles(server->aeTitle, server->calledAeTitle, files, server->host, server->port);
                const QString message = textValue(result.value(QStringLiteral("errorMessage")));
                // A store counts only when at least one file was stored and no error message came
                // back.
                if (countValue(result.value(QStringLiteral("successCount"))) > 0 && message.isEmpty()) {
                    // Only a stored state replaces the earlier ones.
                    const QUrl base = server->orthancBaseUrl();
                    // Removing the earlier states needs a usable base URL and the new UID, so that
                    // the new state is spared.
                    if (base.isValid() && !base.isEmpty() && !newSop.isEmpty()) {
                        const QString studyRaw = co_await bridge->getDicomTag(source, QStringLiteral("StudyInstanceUID"));
                        const QString sopRaw = co_await bridge->getDicomTag(source, QStringLiteral("SOPInstanceUID"));
                        const QString study = LocalFilesLogic::tagValue(studyRaw);
                        const QString sop = LocalFilesLogic::tagValue(sopRaw);
                        if (!study.isEmpty() && !sop.isEmpty()) {
                            const OrthancService orthanc(*server);
                            // Earlier states are removed only after the new one was stored, and
                            // only for the source image's study and SOP instance.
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
    // Once the page is gone, the progress dialog has still been disposed of, but no message is
    // shown.
    if (!self || m_disposed) co_return;
    if (failure) {
        showMessage(m_widget, *failure, MessageColour::Red);
        co_return;
    }

    const std::optional<bool> answer = co_await askDeleteLocal(m_widget);
    if (!self || m_disposed) co_return;
    // A closed dialog gives none and counts as Keep Local. shownSop was taken before the upload,
    // so the deletion targets the uploaded image even if another file was opened since.
    if (answer == true && shownSop && !shownSop->isEmpty()) {
        // The pending save would write back what is being deleted.
        if (m_openGeneration == open) {
            m_annotations->layer().stopSave();
            m_annotations->layer().setDirty(false);
            _localPaths.clear();
            _localSavedAt.reset();
        }
        std::optional<QString> deleteFailure;
        try {
            // The stored rows are deleted whatever is shown now, since they belong to the uploaded
            // image.
            co_await AnnotationStorageService::instance().deleteAnnotations(*shownSop);
        } catch (const std::exception &error) {
            deleteFailure = QString::fromUtf8(error.what());
        }
        if (!self || m_disposed) co_return;
        // build() runs after the sets were cleared, so the page reflects their removal whether or
        // not the deletion succeeded.
        build();
        if (deleteFailure)
            showMessage(m_widget, QStringLiteral("Local annotations not deleted: ") + *deleteFailure, MessageColour::Red);
        else
            showMessage(m_widget, QStringLiteral("Local annotations deleted"), MessageColour::Green);
        co_return;
    }
    // Keeping the local set only reports the upload, naming the server it went to.
    showMessage(m_widget, QStringLiteral("Annotations uploaded to ") + server->displayName(), MessageColour::Green);
}
