/*
 * Runs the upload page's send step. It builds the multi-frame switch, the Upload button with its
 * icon, spinner and text, and a thin progress bar, and redraws them from the shared page model in
 * refresh. A click enters _upload, which checks the files and patient ID, may ask about a demo
 * server, then takes one of two roads. _runMultiframe writes every picture as a frame off the GUI
 * thread and sends one object, while _runPerFile sends each file in turn. Both roads walk the list
 * through m_runPosition, which fileRemoved and filesCleared adjust while a run awaits, and both
 * report each step by setting the model and emitting changed.
 */
#include "pages/upload/upload_run.h"

#include "models/pacs_results.h"
#include "pages/upload/upload_form.h"
#include "pages/upload/upload_images.h"
#include "pages/upload/upload_spinner.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "services/clock.h"
#include "services/orvanta_annotations.h"
#include "services/standard_folders.h"
#include "shell/app_style.h"
#include "shell/app_theme.h"
#include "shell/dialog_actions.h"
#include "shell/dialogs.h"
#include "shell/error_text.h"
#include "shell/icons.h"
#include "shell/nav/navigator.h"
#include "shell/nav/router.h"
#include "shell/plain_text.h"
#include "shell/toggle_switch.h"
#include "shell/transient_message.h"

#include <QCoro/QCoroFuture>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <utility>

using namespace UploadLogic;

namespace {
const QColor orange = QColor::fromRgba(0xFFFF9800);

// The work files of one attempt go on every way out of it.
struct WorkFiles {
    // Each temporary file is appended as soon as it exists, so a later early return, co_return or
    // throw still removes it when this goes out of scope.
    QStringList paths;
    ~WorkFiles()
    {
        for (const QString &path : std::as_const(paths)) QFile::remove(path);
    }
};

// The marks the sibling app left with a stored picture, under its new UID.
QCoro::Task<int> importDrawnMarks(QString path, UploadResult result)
{
    // With no stored SOP instance UID there is nothing to attach marks to, and video files are
    // skipped; both count as zero marks.
    if (result.sopInstanceUid.isEmpty() || isVideoFile(path)) co_return 0;
    std::optional<QString> study;
    // An empty study UID is passed as no study at all rather than as an empty string.
    if (!result.studyInstanceUid.isEmpty()) study = result.studyInstanceUid;
    try {
        co_return co_await OrvantaAnnotations::importFor(path, result.sopInstanceUid, study);
    } catch (...) {
        co_return 0;
    }
}
}  // namespace

// The form is held by reference and read only when a run starts, so it must outlive this section;
// the column stacks the switch row, an extra 4 pixels, the button and the bar.
UploadRun::UploadRun(const UploadContext &context, const UploadForm &form, QWidget *parent)
    : UploadSection(context, parent), m_form(form)
{
    QVBoxLayout *column = this->column();
    column->addWidget(makeMultiframeRow());
    column->addSpacing(4);
    column->addWidget(makeUploadButton());
    column->addWidget(makeProgress());
}

QWidget *UploadRun::makeMultiframeRow()
{
    m_multiframeRow = new QWidget(this);
    m_multiframeRow->setObjectName(QStringLiteral("multiframeRow"));
    auto *mr = new QHBoxLayout(m_multiframeRow);
    mr->setContentsMargins(0, 4, 0, 4);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_multiframeTitle = plainLabel(QStringLiteral("Upload as multi-frame"), m_multiframeRow);
    texts->addWidget(m_multiframeTitle);
    m_multiframeSubtitle = plainLabel(QString(), m_multiframeRow);
    m_multiframeSubtitle->setObjectName(QStringLiteral("multiframeSubtitle"));
    texts->addWidget(m_multiframeSubtitle);
    mr->addLayout(texts, 1);
    m_multiframeSwitch = new ToggleSwitch(m_multiframeRow);
    m_multiframeSwitch->setObjectName(QStringLiteral("multiframeSwitch"));
    // The click only writes the model and announces the change; the switch shows the new value
    // when the page's refresh calls setValue from asMultiframe.
    connect(m_multiframeSwitch, &ToggleSwitch::changeRequested, this, [this](bool wanted) {
        model().asMultiframe = wanted;
        Q_EMIT changed();
    });
    mr->addWidget(m_multiframeSwitch);
    return m_multiframeRow;
}

QPushButton *UploadRun::makeUploadButton()
{
    m_uploadButton = new QPushButton(this);
    m_uploadButton->setObjectName(QStringLiteral("uploadButton"));
    AppStyle::setLook(m_uploadButton, "uploadButton");
    m_uploadButton->setFixedHeight(48);
    m_uploadButton->setCursor(Qt::PointingHandCursor);
    // The button's own layout centres the icon or spinner and the text between two stretches; the
    // children ignore the mouse so a click on them lands on the button.
    auto *ub = new QHBoxLayout(m_uploadButton);
    ub->setContentsMargins(12, 0, 12, 0);
    ub->setSpacing(8);
    ub->addStretch(1);
    m_uploadIcon = new QLabel(m_uploadButton);
    m_uploadIcon->setPixmap(Icons::pixmap(Icon::Upload, Qt::white, 20));
    m_uploadIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    ub->addWidget(m_uploadIcon);
    m_uploadSpinner = new UploadSpinner(m_uploadButton, 18);
    m_uploadSpinner->colour = Qt::white;
    m_uploadSpinner->setObjectName(QStringLiteral("uploadSpinner"));
    m_uploadSpinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    ub->addWidget(m_uploadSpinner);
    m_uploadText = plainLabel(QString(), m_uploadButton);
    m_uploadText->setObjectName(QStringLiteral("uploadButtonText"));
    m_uploadText->setAttribute(Qt::WA_TransparentForMouseEvents);
    ub->addWidget(m_uploadText);
    ub->addStretch(1);
    // The returned task is not awaited here; _upload's own guard stops a second run while one is
    // going.
    connect(m_uploadButton, &QPushButton::clicked, this, [this] { _upload(); });
    return m_uploadButton;
}

QProgressBar *UploadRun::makeProgress()
{
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("uploadProgress"));
    AppStyle::setLook(m_progress, "uploadProgress");
    // A range of 0 to 1000 gives per-mille steps: refresh multiplies the progress fraction by
    // 1000, so 0.25 shows as 250.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    return m_progress;
}

void UploadRun::restyle(const AppTheme &theme)
{
    applyTextStyle(m_multiframeTitle, theme.bodyMedium());
    applyTextStyle(m_multiframeSubtitle, TextStyleHelper::override(theme.bodySmall(), theme.secondaryText()));
    m_multiframeSwitch->setOnColour(theme.primary());
    applyTextStyle(m_uploadText, TextStyleHelper::override(theme.titleSmall(), QColor(Qt::white)));
}

void UploadRun::refresh()
{
    const UploadPageModel &m = model();
    const int n = int(m.selectedFiles.size());
    // The row shows only when multiframeOffered accepts the current files, and its subtitle names
    // their count, so five files read "Combine 5 images".
    m_multiframeRow->setVisible(multiframeOffered(m.selectedFiles));
    m_multiframeSubtitle->setText(QStringLiteral("Combine %1 images into a single DICOM instance").arg(n));
    m_multiframeSwitch->setValue(m.asMultiframe);

    // While uploading, the button is disabled and swaps its icon for the spinner, and the text
    // changes from the file count to the step in progress.
    m_uploadButton->setEnabled(!m.isUploading);
    m_uploadIcon->setVisible(!m.isUploading);
    m_uploadSpinner->setVisible(m.isUploading);
    m_uploadText->setText(m.isUploading ? uploadingText(m.uploadIndex, n) : uploadButtonText(n));
    // The bar hides when no run is going or the list is empty, for example after the list is
    // cleared during a run.
    m_progress->setVisible(m.isUploading && n > 0);
    m_progress->setValue(int(progressOf(m.uploadIndex, n) * 1000));
}

void UploadRun::fileRemoved(int index)
{
    // A negative position means no run is walking the list, so there is nothing to adjust.
    if (m_runPosition < 0) return;
    // A frame read for a file that left the list does not go into the object.
    if (m_readingFrames) {
        // Frames exist only for entries before the position, so an index below m_frames.size()
        // names one of them; an index past the position has no frame yet and changes nothing.
        if (index < m_frames.size())
            m_frames.removeAt(index);
        else if (index == m_runPosition)
            m_readingDropped = true;
    }
    // Both run loops increment the position after each step, so the value left here is what the
    // next step starts from.
    m_runPosition = positionAfterRemoval(m_runPosition, index);
}

void UploadRun::filesCleared()
{
    // Setting -1 ends either loop: the next increment gives 0, which fails the bound on the now
    // empty list.
    if (m_runPosition >= 0) m_runPosition = -1;
    m_frames.clear();
    // A frame being read when the list was cleared is marked dropped so its result is discarded;
    // with no multi-frame read going, the flag is simply reset.
    m_readingDropped = m_readingFrames;
}

// ---- the questions ----

QCoro::Task<std::optional<bool>> UploadRun::_confirmDemoServer()
{
    // Held through a QPointer because the dialog is a child of this section and can be deleted
    // with it while the question is awaited.
    QPointer<QDialog> dialog(new QDialog(this));
    dialog->setObjectName(QStringLiteral("demoServerDialog"));
    dialog->setWindowTitle(QStringLiteral("Demo Server"));
    dialog->setMinimumWidth(360);
    const AppTheme theme = AppTheme::of(this);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    auto *titleRow = new QHBoxLayout;
    auto *icon = new QLabel(dialog);
    icon->setPixmap(Icons::pixmap(Icon::Warning, orange, 26));
    titleRow->addWidget(icon);
    QLabel *title = plainLabel(QStringLiteral("Demo Server"), dialog);
    applyTextStyle(title, theme.titleLarge());
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);
    QLabel *body = plainLabel(QStringLiteral("This server is for testing purposes only.\n\nDo not upload any private "
                                             "data such as real patient names, dates of birth, or other protected "
                                             "health information."),
                              dialog);
    body->setWordWrap(true);
    applyTextStyle(body, theme.bodyMedium());
    layout->addWidget(body);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    QPushButton *go = buttons->addButton(QStringLiteral("Continue"), QDialogButtonBox::AcceptRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    go->setObjectName(QStringLiteral("confirmButton"));
    QDialog *raw = dialog.data();
    // The raw dialog is the connection context, so these connections end when the dialog is
    // destroyed.
    connect(cancel, &QPushButton::clicked, raw, [raw] { DialogActions::closeWithFalse(raw); });
    connect(go, &QPushButton::clicked, raw, [raw] { DialogActions::closeWithTrue(raw); });
    layout->addWidget(buttons);
    // answerOf turns the dialog's result code into yes, no or no answer; _upload treats anything
    // but yes as a cancel.
    const int result = co_await showDialog(raw);
    // The dialog is deleted only if it still exists; a parent deleted during the wait has already
    // taken it.
    if (dialog) dialog->deleteLater();
    co_return DialogActions::answerOf(result);
}

QCoro::Task<void> UploadRun::_showSummary(QString title, QStringList lines, QString footer)
{
    QPointer<QDialog> dialog(new QDialog(this));
    dialog->setObjectName(QStringLiteral("uploadSummaryDialog"));
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(360);
    const AppTheme theme = AppTheme::of(this);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    QLabel *heading = plainLabel(title, dialog);
    heading->setObjectName(QStringLiteral("summaryTitle"));
    applyTextStyle(heading, theme.titleLarge());
    layout->addWidget(heading);
    auto *scroll = new QScrollArea(dialog);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The list area reserves 44 pixels per line for up to five lines and then scrolls: 3 lines
    // give 132, 8 lines give 220, never above 360.
    scroll->setMinimumHeight(int(qMin<qsizetype>(lines.size(), 5)) * 44);
    scroll->setMaximumHeight(360);
    dialog->resize(440, dialog->sizeHint().height());
    auto *list = new QWidget(scroll);
    auto *lv = new QVBoxLayout(list);
    lv->setContentsMargins(0, 0, 0, 0);
    for (const QString &line : std::as_const(lines)) {
        QLabel *label = plainLabel(QStringLiteral("\u2022 ") + line, list);
        label->setObjectName(QStringLiteral("summaryLine"));
        label->setWordWrap(true);
        QFont font = label->font();
        font.setPointSize(13);
        label->setFont(font);
        lv->addWidget(label);
    }
    lv->addStretch(1);
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);
    // The footer is optional; an empty string leaves its line out entirely.
    if (!footer.isEmpty()) {
        QLabel *kept = plainLabel(footer, dialog);
        kept->setObjectName(QStringLiteral("summaryKept"));
        kept->setWordWrap(true);
        applyTextStyle(kept, TextStyleHelper::override(theme.bodySmall(), theme.secondaryText()));
        layout->addWidget(kept);
    }
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("okButton"));
    connect(ok, &QPushButton::clicked, dialog.data(), &QDialog::accept);
    layout->addWidget(buttons);
    co_await showDialog(dialog.data());
    if (dialog) dialog->deleteLater();
}

// ---- the run ----

QCoro::Task<void> UploadRun::_upload()
{
    UploadPageModel &m = model();
    // _upload is public, so this guard stops a second run even when called while the button is
    // disabled.
    if (m.isUploading) co_return;
    if (m.selectedFiles.isEmpty()) {
        showMessage(this, QStringLiteral("Select at least one file"));
        co_return;
    }
    // Only the patient ID is required here, and whitespace alone counts as empty.
    if (m.patientIdController->text().trimmed().isEmpty()) {
        showMessage(this, QStringLiteral("Patient ID is required"));
        co_return;
    }
    // Checked after every await from here on, since the page can be closed while the question is
    // open.
    QPointer<UploadRun> self(this);
    // isUploading is set before the question, so the button is already disabled while it is shown.
    m.isUploading = true;
    m.uploadIndex = 0;
    Q_EMIT changed();

    const std::optional<PacsServer> target = server();
    // With no server the question is skipped; the missing server is reported after the form is
    // read.
    if (target && target->isDemoServer()) {
        const std::optional<bool> go = co_await _confirmDemoServer();
        if (!self) co_return;
        // Closing the dialog without an answer cancels just as Cancel does, and the page returns
        // to idle.
        if (go != true) {
            m.isUploading = false;
            Q_EMIT changed();
            co_return;
        }
        // "Clear all" stays active behind the question.
        if (m.selectedFiles.isEmpty()) {
            m.isUploading = false;
            Q_EMIT changed();
            showMessage(this, QStringLiteral("Select at least one file"));
            co_return;
        }
    }

    // The form's values are read once, here, so edits made during the run do not reach it.
    const RunValues asked = runValuesFor(m_form.values());
    if (!target) {
        showMessage(this, QStringLiteral("No PACS server configured"));
        m.isUploading = false;
        Q_EMIT changed();
        co_return;
    }
    // The multi-frame road is given its retry values here, while the per-file road derives them
    // itself because it also needs the asked values for numbering and for recording the next
    // retry.
    if (roadFor(m.asMultiframe, m.selectedFiles) == Road::Multiframe)
        co_await _runMultiframe(*target, retryValues(asked, m_retry));
    else
        co_await _runPerFile(*target, asked);
}

QCoro::Task<void> UploadRun::_runMultiframe(PacsServer server, RunValues values)
{
    QPointer<UploadRun> self(this);
    UploadPageModel &m = model();
    WorkFiles work;
    // One folder and timestamp serve the whole attempt and are shared by every frame's file name.
    const QString folder = StandardFolders::temporary();
    const qint64 ms = Clock::instance().millisecondsSinceEpoch();
    // Empty until the first kept frame; every later frame is handed that size.
    std::optional<QSize> size;
    m_frames.clear();
    // From here on fileRemoved keeps m_frames in step with the list.
    m_readingFrames = true;
    try {
        for (m_runPosition = 0; m_runPosition < m.selectedFiles.size(); ++m_runPosition) {
            const int i = m_runPosition;
            m.uploadIndex = i;
            Q_EMIT changed();
            const QString path = m.selectedFiles.at(i);
            // Named by the frame's place among those written: a removal during
            // the run moves the list position back, never the count.
            const int frameIndex = int(work.paths.size());
            // Reset before each read; fileRemoved sets it if this entry leaves while the pool
            // thread is working on it.
            m_readingDropped = false;
            // The picture is decoded and written on a pool thread; the lambda captures copies, so
            // changes to the list cannot reach it.
            QFuture<UploadImages::Frame> writing = QtConcurrent::run([path, frameIndex, size, folder, ms] {
                return UploadImages::writeFrame(path, frameIndex, size, folder, ms);
            });
            const UploadImages::Frame frame = co_await writing;
            // The written file is recorded for removal before any other check, so a dropped or
            // failed frame still leaves no file behind.
            if (!frame.path.isEmpty()) work.paths << frame.path;
            if (!self) co_return;
            if (m_readingDropped) continue;  // the file left the list while it was read
            // Errors are checked only for entries still in the list; the message counts from 1, so
            // a failure at i = 2 reads "Cannot decode image 3".
            if (frame.undecodable)
                throw std::runtime_error(QStringLiteral("Exception: Cannot decode image %1").arg(i + 1).toStdString());
            if (!frame.error.isEmpty())
                throw std::runtime_error((QStringLiteral("Exception: ") + frame.error).toStdString());
            // Only a kept frame sets the size, so a dropped first file does not fix it.
            if (!size) size = frame.size;
            m_frames << frame.path;
        }
        // Until the object goes out, a file that leaves the list takes its
        // frame with it.
        QStringList frames;
        // Ends the reading state and takes the frames, leaving m_frames empty; after this,
        // fileRemoved no longer touches them.
        const auto objectMade = [this] {
            m_readingFrames = false;
            m_runPosition = -1;
            return std::exchange(m_frames, {});
        };
        DcmtkBridge *bridge = m_context.bridge;
        // The send lambda takes the frames only when it runs, so removals made before then still
        // count; the second lambda, passed with it, holds only while the page, the list and the
        // frames all remain.
        auto sending = bridge->callUnderTls(
            server.tls(),
            [&] {
                frames = objectMade();
                return bridge->uploadMultiframe(server.peer(), values.imageName, frames, values.birthDate,
                                                values.patientId, values.patientName, values.seriesDescription,
                                                values.targetSeriesUid, values.studyDescription,
                                                values.targetStudyUid);
            },
            [&, self] { return self && !m.selectedFiles.isEmpty() && !m_frames.isEmpty(); });
        const std::optional<QVariantMap> sent = co_await sending;
        if (!self) co_return;
        // Called again for when the send lambda never ran: it still ends the reading state and
        // drops any frames left.
        objectMade();
        // Cleared before the object went out: its frames are of files no longer chosen.
        if (!sent) {
            m.isUploading = false;
            Q_EMIT changed();
            co_return;
        }
        const UploadResult result = UploadResult::from(*sent);
        // The index is set to the full count so the bar ends full before the message.
        m.uploadIndex = int(m.selectedFiles.size());
        m.isUploading = false;
        Q_EMIT changed();
        // A stored object leaves the page; a refused store keeps the files for another try.
        if (result.storedForRun()) {
            showMessage(this, QStringLiteral("Multi-frame upload successful (%1 frames)").arg(frames.size()),
                        MessageColour::Green);
            safePop(this);
        } else {
            showMessage(this, QStringLiteral("Multi-frame upload failed: ") + result.errorText(), MessageColour::Red);
        }
    } catch (const std::exception &e) {
        // The text is taken before the self check while the exception is still in hand, and all
        // run state is reset so a new run can start.
        const QString text = errorText(e);
        if (!self) co_return;
        m_readingFrames = false;
        m_frames.clear();
        m_runPosition = -1;
        m.isUploading = false;
        Q_EMIT changed();
        showMessage(this, QStringLiteral("Multi-frame upload error: ") + text, MessageColour::Red);
    }
}

QCoro::Task<void> UploadRun::_runPerFile(PacsServer server, RunValues asked)
{
    QPointer<UploadRun> self(this);
    UploadPageModel &m = model();
    DcmtkBridge *bridge = m_context.bridge;
    const QString folder = StandardFolders::temporary();
    // The retry values send the files to where the last run went; asked stays as given, for
    // numbering and for the next retry record.
    const RunValues values = retryValues(asked, m_retry);
    // Files and instances are numbered by the steps taken, not by list
    // position: a removal during the run moves the position back, and a
    // retry into the same series numbers after the first run.
    const int firstInstance = firstNumber(asked, m_retry);
    // steps counts every step, found or not, so n is 1-based and matches the messages: the second
    // step reports "File 2" and uses instance firstInstance + 1.
    int steps = 0;
    int succeeded = 0, failed = 0, marksKept = 0;
    QStringList errors, storedPaths;
    QString targetStudy = values.targetStudyUid;
    QString targetSeries = values.targetSeriesUid;
    for (m_runPosition = 0; m_runPosition < m.selectedFiles.size(); ++m_runPosition) {
        const int n = ++steps;
        const int instanceNumber = firstInstance + n - 1;
        const QString path = m.selectedFiles.at(m_runPosition);
        // A missing file fails its step without reaching the server, and progress still moves on.
        if (!QFileInfo::exists(path)) {
            errors << QStringLiteral("File %1: not found").arg(n);
            ++failed;
            m.uploadIndex = m_runPosition + 1;
            Q_EMIT changed();
            continue;
        }
        std::optional<UploadResult> stored;
        try {
            UploadResult result;
            // Videos are sent on their own and take no study, series or instance number from this
            // run.
            if (isVideoFile(path)) {
                auto sending = bridge->callUnderTls(
                    server.tls(),
                    [&] {
                        return bridge->uploadVideo(server.peer(), values.birthDate, values.patientId,
                                                   values.patientName, values.seriesDescription,
                                                   values.studyDescription, path);
                    },
                    [self] { return bool(self); });
                const std::optional<QVariantMap> sent = co_await sending;
                if (!sent) co_return;  // the page went before it was sent
                result = UploadResult::from(*sent);
            } else {
                // Scoped to this branch, so a temporary JPEG is removed once its send is done or
                // has thrown.
                WorkFiles work;
                const qint64 ms = Clock::instance().millisecondsSinceEpoch();
                // ensureJpeg runs on a pool thread; workFile tells whether it made a new file that
                // must be removed.
                QFuture<UploadImages::Prepared> preparing =
                    QtConcurrent::run([path, folder, ms] { return UploadImages::ensureJpeg(path, folder, ms); });
                const UploadImages::Prepared jpeg = co_await preparing;
                if (jpeg.workFile) work.paths << jpeg.path;
                // The work file is listed before this check, so leaving here still removes it.
                if (!self) co_return;
                if (!jpeg.error.isEmpty())
                    throw std::runtime_error((QStringLiteral("Exception: ") + jpeg.error).toStdString());
                auto sending = bridge->callUnderTls(
                    server.tls(),
                    [&] {
                        return bridge->uploadImage(server.peer(), jpeg.path, values.birthDate, values.patientId,
                                                   values.patientName, values.seriesDescription,
                                                   values.studyDescription, targetStudy, instanceNumber,
                                                   targetSeries);
                    },
                    [self] { return bool(self); });
                const std::optional<QVariantMap> sent = co_await sending;
                if (!sent) co_return;  // the page went before it was sent
                result = UploadResult::from(*sent);
                // Later pictures join the study and series made for the first.
                if (targetStudy.isEmpty())
                    targetStudy = result.studyInstanceUid;
                if (targetSeries.isEmpty())
                    targetSeries = result.seriesInstanceUid;
            }
            // A result that was not stored counts as a failure, reported with the server's text
            // under its step number.
            if (result.storedForRun()) {
                stored = result;
            } else {
                ++failed;
                errors << QStringLiteral("File %1: ").arg(n) + result.errorText();
            }
        } catch (const std::exception &e) {
            // Exceptions from preparing or sending are caught per file, so one bad file does not
            // stop the rest.
            ++failed;
            errors << QStringLiteral("File %1: ").arg(n) + errorText(e);
        }
        if (stored) {
            ++succeeded;
            storedPaths << path;
            // Runs even when the page has gone: it only fills the local store.
            marksKept += co_await importDrawnMarks(path, *stored);
        }
        if (!self) co_return;
        // qMax keeps the index at zero or above when the position was moved below 0; after the
        // list is cleared, -1 gives 0.
        m.uploadIndex = qMax(0, m_runPosition + 1);
        Q_EMIT changed();
    }
    // The run is over, so later list changes no longer move a position.
    m_runPosition = -1;
    m.isUploading = false;
    Q_EMIT changed();
    if (failed > 0) {
        // Only the files that failed stay, and a retry goes where this run went.
        m_retry = RetryTarget{asked, targetStudy, targetSeries, firstInstance + steps - 1};
        // The stored files are signalled before the summary, and the kept count in its footer is
        // read after the signal.
        Q_EMIT storedLeaveList(storedPaths);
        const QString title = summaryTitle(succeeded, failed);
        co_await _showSummary(title, errors, keptForRetryText(int(model().selectedFiles.size())));
        co_return;
    }
    // On full success the message reports the stored files and the marks imported with them, and
    // the page is left.
    showMessage(this, allUploadedMessage(succeeded, marksKept), MessageColour::Green);
    safePop(this);
}
