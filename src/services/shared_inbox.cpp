/*
 * Finds batches of captured files placed in an "orvanta-outbox" folder under the shared root that
 * WindowsHandoff provides, and hands their file lists to the viewer. A batch named at launch goes
 * through _open, which stores its files as pending and emits received. The viewer then takes them
 * with takePending, or claimLatest returns the pending files first and otherwise claims the folder
 * whose name sorts last by writing a ".claimed" marker into it. All state is static and shared by
 * these calls: the launch batch, the last opened id, the last claimed folder, the pending files
 * and their folder, and the folders already taken.
 */
#include "services/shared_inbox.h"

#include "services/orvanta_annotations.h"
#include "services/safe_path.h"
#include "services/windows_handoff.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

std::optional<QString> SharedInbox::_launchBatch;
std::optional<QString> SharedInbox::_lastOpenedBatch;
std::optional<QString> SharedInbox::_lastClaimedFolder;
QStringList SharedInbox::_pending;
QString SharedInbox::_pendingFolder;
// Canonical paths of folders whose pending files were taken, so claimLatest and hasUnclaimedBatch
// skip them without a marker on disk.
QSet<QString> SharedInbox::_takenById;

namespace {
void log(const QString &line) { qDebug().noquote() << QStringLiteral("shared inbox: ") + line; }

QString canonical(const QString &path)
{
    const QString c = QFileInfo(path).canonicalFilePath();
    // Falls back to the absolute path when the path does not exist, because canonicalFilePath is
    // empty then.
    return c.isEmpty() ? QFileInfo(path).absoluteFilePath() : c;
}
}  // namespace

SharedInboxEvents *SharedInbox::batches()
{
    // Created once and never deleted, so connections to it stay valid for the whole process.
    static auto *events = new SharedInboxEvents();
    return events;
}

void SharedInbox::adoptLaunchArgs(const QStringList &arguments)
{
    _launchBatch = WindowsHandoff::batchFromLaunchArgs(arguments);
    if (_launchBatch) log(QStringLiteral("launched on batch ") + *_launchBatch);
}

QCoro::Task<void> SharedInbox::init()
{
    // The handoff server is started before the launch batch is opened.
    co_await WindowsHandoff::serve();
    if (_launchBatch) co_await _open(*_launchBatch);
}

bool SharedInbox::isAcceptableBatchId(const QString &id)
{
    // The id must already be a usable single folder name, so separators, ":", control characters,
    // a trailing dot or space, and "." or ".." are refused rather than rewritten.
    if (id.isEmpty() || id.size() > 255) return false;
    if (id == QLatin1String(".") || id == QLatin1String("..")) return false;
    if (id.endsWith(QLatin1Char('.')) || id.endsWith(QLatin1Char(' '))) return false;
    for (const QChar c : id) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':')) return false;
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
    }
    // Windows device names, also with an extension ("CON.txt").
    return !SafePath::isReservedDeviceName(id);
}

QStringList SharedInbox::capturesOf(const QString &folder)
{
    QStringList out;
    const QDir dir(folder);
    const auto entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : entries) {
        const QString path = dir.path() + QLatin1Char('/') + info.fileName();
        // Skips the ".claimed" marker (and any name ending that way) and annotation sidecars,
        // leaving only capture files.
        if (path.endsWith(QLatin1String(".claimed")) || OrvantaAnnotations::isSidecar(path)) continue;
        out << path;
    }
    // Sorted so a batch's files come in a stable order by path.
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<QString> SharedInbox::outboxPath(const QString &root)
{
    return root + QStringLiteral("/orvanta-outbox");
}

bool SharedInbox::isBatchFolder(const QString &outbox, const QString &id)
{
    if (!isAcceptableBatchId(id)) return false;
    const QFileInfo info(outbox + QLatin1Char('/') + id);
    // The folder's canonical parent must be the canonical outbox, so a link that resolves outside
    // it is refused.
    return info.isDir() && QFileInfo(info.canonicalFilePath()).path() == canonical(outbox);
}

bool SharedInbox::holdsBatch(const QString &id)
{
    const auto root = WindowsHandoff::sharedRoot();
    // Asks sharedRoot directly instead of awaiting ensureSharedRoot as _open does.
    return root && isBatchFolder(*outboxPath(*root), id);
}

QCoro::Task<void> SharedInbox::_open(QString id)
{
    // Only the last id is remembered: opening A, then B, then A again handles A twice.
    if (_lastOpenedBatch && *_lastOpenedBatch == id) {
        log(QStringLiteral("batch %1 already handled").arg(id));
        co_return;
    }
    // Recorded before the first await, so a second call for the same id that arrives in the
    // meantime returns at once.
    _lastOpenedBatch = id;
    const auto root = co_await WindowsHandoff::ensureSharedRoot();
    if (!root) {
        log(QStringLiteral("no container for batch ") + id);
        co_return;
    }
    const QString outbox = *outboxPath(*root);
    const QString folder = outbox + QLatin1Char('/') + id;
    if (!isBatchFolder(outbox, id)) {
        log(QStringLiteral("batch folder missing at ") + folder);
        co_return;
    }
    const QStringList captures = capturesOf(folder);
    if (captures.isEmpty()) {
        log(QStringLiteral("batch %1 is empty").arg(id));
        co_return;
    }
    log(QStringLiteral("batch %1 has %2 file(s)").arg(id, QString::number(captures.size())));
    // Replaces any earlier pending batch that was not taken.
    _pending = captures;
    _pendingFolder = canonical(folder);
    Q_EMIT batches()->received();
}

void SharedInbox::notifyPending() { Q_EMIT batches()->received(); }

QStringList SharedInbox::takePending()
{
    const QStringList files = std::exchange(_pending, {});
    // The folder is recorded as taken only when files were actually handed out.
    if (!files.isEmpty() && !_pendingFolder.isEmpty()) _takenById.insert(_pendingFolder);
    _pendingFolder.clear();
    log(QStringLiteral("claimed %1 file(s) from the event").arg(files.size()));
    return files;
}

bool SharedInbox::isTakenOrClaimed(const QString &folder)
{
    // Compared as given, while taken folders are compared canonically; the marker file on disk
    // then covers claims that outlive this process.
    if (_lastClaimedFolder && *_lastClaimedFolder == folder) return true;
    if (_takenById.contains(canonical(folder))) return true;
    return QFileInfo::exists(folder + QStringLiteral("/.claimed"));
}

QCoro::Task<QStringList> SharedInbox::claimLatest()
{
    const QStringList pending = takePending();
    if (!pending.isEmpty()) co_return pending;
    const auto root = co_await WindowsHandoff::ensureSharedRoot();
    if (!root) {
        log(QStringLiteral("no container to scan"));
        co_return QStringList();
    }
    const QString outbox = *outboxPath(*root);
    if (!QFileInfo(outbox).isDir()) {
        log(QStringLiteral("no outbox at ") + outbox);
        co_return QStringList();
    }
    QStringList folders;
    for (const QString &name : QDir(outbox).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        folders << outbox + QLatin1Char('/') + name;
    // Reverse name order, so the folder whose name sorts last is tried first.
    std::sort(folders.begin(), folders.end(), std::greater<QString>());
    log(QStringLiteral("outbox holds %1 folder(s)").arg(folders.size()));
    for (const QString &folder : std::as_const(folders)) {
        if (isTakenOrClaimed(folder)) continue;
        const QStringList captures = capturesOf(folder);
        if (captures.isEmpty()) continue;
        QFile marker(folder + QStringLiteral("/.claimed"));
        // A marker that cannot be written is only logged. The folder is still claimed, and
        // _lastClaimedFolder keeps this process from claiming it twice.
        if (!marker.open(QIODevice::WriteOnly))
            log(QStringLiteral("could not mark %1: %2").arg(folder, marker.errorString()));
        marker.close();
        _lastClaimedFolder = folder;
        log(QStringLiteral("claiming %1 with %2 file(s)").arg(folder, QString::number(captures.size())));
        co_return captures;
    }
    log(QStringLiteral("nothing left to claim"));
    co_return QStringList();
}

QCoro::Task<bool> SharedInbox::hasUnclaimedBatch()
{
    // Applies the same tests as claimLatest without claiming anything, so folder order does not
    // matter here.
    if (!_pending.isEmpty()) co_return true;
    const auto root = co_await WindowsHandoff::ensureSharedRoot();
    if (!root) co_return false;
    const QString outbox = *outboxPath(*root);
    if (!QFileInfo(outbox).isDir()) co_return false;
    for (const QString &name : QDir(outbox).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString folder = outbox + QLatin1Char('/') + name;
        if (!isTakenOrClaimed(folder) && !capturesOf(folder).isEmpty()) co_return true;
    }
    co_return false;
}

void SharedInbox::resetForTesting()
{
    // Clears every static so each test starts as a fresh process would; the events object is kept.
    _launchBatch.reset();
    _lastOpenedBatch.reset();
    _lastClaimedFolder.reset();
    _pending.clear();
    _pendingFolder.clear();
    _takenById.clear();
}
