#include "pages/gallery/local_files_logic.h"

#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "services/annotation_storage_service.h"
#include "services/standard_folders.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <deque>
#include <exception>

namespace LocalFilesLogic {

QString downloadsFolder()
{
    return StandardFolders::documents() + QStringLiteral("/DICOM Downloads");
}

namespace {
struct Walk {
    QStringList files;
    std::optional<QString> error;
    // Canonical paths of the folders on the way down, so that a link back to
    // one of them ends there.
    QStringList ancestors;

    void visit(const QString &dirPath)
    {
        if (error) return;
        QDir dir(dirPath);
        const QFileInfo self(dirPath);
        if (!self.isReadable() || !self.isExecutable()) {
            error = QStringLiteral("Cannot list folder \"%1\": permission denied").arg(dirPath);
            return;
        }
        const QString canonical = self.canonicalFilePath();
        if (ancestors.contains(canonical)) return;
        ancestors.append(canonical);
        const QFileInfoList entries =
            dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        for (const QFileInfo &entry : entries) {
            if (error) break;
            if (entry.fileName().startsWith(QLatin1Char('.'))) continue;
            const QString path = dirPath + QLatin1Char('/') + entry.fileName();
            // QFileInfo follows links: a link to a folder is a folder, a
            // dangling link is neither and is dropped.
            if (entry.isDir())
                visit(path);
            else if (entry.isFile())
                files << path;
        }
        ancestors.removeLast();
    }
};
}  // namespace

Listing listFiles(const QString &folder)
{
    Listing listing;
    const QFileInfo info(folder);
    if (!info.exists()) return listing;
    if (!info.isDir()) {
        listing.error = QStringLiteral("\"%1\" is not a folder").arg(folder);
        return listing;
    }
    Walk walk;
    walk.visit(folder);
    if (walk.error) {
        listing.error = walk.error;
        return listing;
    }
    listing.files = std::move(walk.files);
    std::sort(listing.files.begin(), listing.files.end());
    return listing;
}

QCoro::Task<Listing> listFilesInBackground(QString folder)
{
    // A named future: GCC 12 mishandles temporaries inside a co_await.
    QFuture<Listing> listing = QtConcurrent::run([folder] { return listFiles(folder); });
    Listing result = co_await listing;
    co_return result;
}

QString fileName(const QString &path)
{
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

QString displayName(const QString &path)
{
    const QString name = fileName(path);
    if (name.contains(QLatin1Char('.'))) return name;
    const QString parentPath = path.left(path.size() - name.size() - 1);
    if (path.size() == name.size() || parentPath.isEmpty()) return name;
    const QString parent = fileName(parentPath);
    return parent.isEmpty() ? name : parent + QLatin1Char('/') + name;
}

FileIcon fileIcon(const QString &path)
{
    const QString lower = path.toLower();
    auto endsWithAny = [&](std::initializer_list<const char *> ends) {
        return std::any_of(ends.begin(), ends.end(), [&](const char *end) { return lower.endsWith(QLatin1String(end)); });
    };
    if (endsWithAny({".dcm", ".dicom"})) return FileIcon::MedicalInformation;
    if (endsWithAny({".mp4", ".avi", ".mov"})) return FileIcon::VideoCamera;
    if (endsWithAny({".jpg", ".jpeg", ".png", ".bmp"})) return FileIcon::Image;
    return FileIcon::File;
}

QString relativePath(const QString &path, const QString &folder)
{
    for (const QChar separator : {QLatin1Char('/'), QLatin1Char('\\')}) {
        const QString prefix = folder.endsWith(separator) ? folder : folder + separator;
        if (path.startsWith(prefix) && path.size() > prefix.size()) return path.mid(prefix.size());
    }
    return path;
}

void BadgeScan::addPresentationState(const QString &path, const std::optional<QString> &referencedUid)
{
    m_gspsFiles.insert(path);
    if (referencedUid && !referencedUid->isEmpty()) m_reference.insert(*referencedUid, path);
}

void BadgeScan::addImage(const QString &path, const QString &sopInstanceUid)
{
    if (sopInstanceUid.isEmpty()) return;
    m_owner.insert(sopInstanceUid, path);
    if (m_annotated.contains(sopInstanceUid)) m_locallyAnnotated.insert(path);
}

void BadgeScan::addFacts(const QString &path, const BadgeFacts &facts)
{
    switch (facts.outcome) {
    case BadgeFacts::Outcome::Malformed:
        qDebug().noquote() << QStringLiteral("local files: no badges for ") + path + QStringLiteral(": ") + facts.problem;
        return;
    case BadgeFacts::Outcome::Unreadable:
        // Neither a class nor a UID: the file gives no badge and takes none.
        return;
    case BadgeFacts::Outcome::Read:
        break;
    }
    if (facts.sopClassUid != presentationStateClass) {
        addImage(path, facts.sopInstanceUid);
        return;
    }
    // Found as a presentation state even when its content is unreadable.
    if (facts.referenceProblem)
        qDebug().noquote() << QStringLiteral("local files: unreadable presentation state ") + path + QStringLiteral(": ") +
                                  *facts.referenceProblem;
    addPresentationState(path, facts.referencedSopInstanceUid);
}

QSet<QString> BadgeScan::gspsAnnotatedFiles() const
{
    QSet<QString> files;
    for (auto it = m_reference.cbegin(); it != m_reference.cend(); ++it)
        if (const auto owner = m_owner.constFind(it.key()); owner != m_owner.cend()) files.insert(owner.value());
    return files;
}

namespace {
// A part of the list and what the plug-in said of it, or why it said nothing.
struct Batch {
    QStringList files;
    QList<BadgeFacts> facts;
    std::optional<QString> failure;
};

QCoro::Task<Batch> readBatch(QStringList files)
{
    Batch batch{files, {}, {}};
    try {
        batch.facts = co_await DcmtkBridge::instance().readBadgeFacts(files);
    } catch (const std::exception &e) {
        batch.failure = QString::fromUtf8(e.what());
    }
    co_return batch;
}

// Small enough that the first badges show soon, large enough that each call
// keeps the plug-in's pool busy; a few calls out hide the round trips.
constexpr qsizetype batchSize = 200;
constexpr size_t batchesOut = 3;
}  // namespace

QCoro::Task<BadgeScan> scanBadges(QStringList files, std::function<void(const BadgeScan &)> onBatch)
{
    // The first calls go out while the store is read.
    std::deque<QCoro::Task<Batch>> out;
    qsizetype next = 0;
    auto sendMore = [&] {
        while (out.size() < batchesOut && next < files.size()) {
            out.push_back(readBatch(files.mid(next, batchSize)));
            next += batchSize;
        }
    };
    sendMore();
    // The files' own facts do not hang on the store: an unreadable store
    // costs only the "Local annotations" badges.
    QSet<QString> annotated;
    try {
        annotated = co_await AnnotationStorageService::instance().allAnnotatedSopUids();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("local files: annotation store unreadable, no local-annotation badges: ") +
                                  QString::fromUtf8(e.what());
    }
    BadgeScan scan(std::move(annotated));
    // Taken in listing order, whatever order the answers come in, so that
    // a later file with the same UID still takes over.
    while (!out.empty()) {
        QCoro::Task<Batch> task = std::move(out.front());
        out.pop_front();
        const Batch batch = co_await task;
        sendMore();
        for (qsizetype i = 0; i < batch.files.size(); ++i) {
            if (batch.failure) {
                qDebug().noquote() << QStringLiteral("local files: no badges for ") + batch.files.at(i) +
                                          QStringLiteral(": ") + *batch.failure;
                continue;
            }
            scan.addFacts(batch.files.at(i), batch.facts.at(i));
        }
        if (onBatch && !out.empty()) onBatch(scan);
    }
    co_return scan;
}

QStringList visibleFiles(const QStringList &localFiles, const QSet<QString> &gspsFiles)
{
    QStringList visible;
    for (const QString &path : localFiles)
        if (!gspsFiles.contains(path)) visible << path;
    return visible;
}

void Selection::toggle(const QString &path)
{
    if (files.remove(path)) {
        if (files.isEmpty()) mode = false;
    } else {
        files.insert(path);
    }
}

void Selection::selectAll(const QStringList &localFiles)
{
    if (files.size() == localFiles.size()) {
        files.clear();
        return;
    }
    for (const QString &path : localFiles) files.insert(path);
}

void Selection::exit()
{
    mode = false;
    files.clear();
}

bool isDeletable(const QString &path, const QString &folder)
{
    const QFileInfo info(path);
    if (!info.isFile()) return false;
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString target = info.canonicalFilePath();
    if (root.isEmpty() || target.isEmpty()) return false;
    // The link itself must lie inside too: its target alone says nothing
    // about where the link was found.
    const QString linkDir = QFileInfo(info.absolutePath()).canonicalFilePath();
    const QString prefix = root + QLatin1Char('/');
    return target.startsWith(prefix) && (linkDir == root || linkDir.startsWith(prefix));
}

int deleteFiles(const QStringList &paths, const QString &folder)
{
    int deleted = 0;
    for (const QString &path : paths)
        if (isDeletable(path, folder) && QFile::remove(path)) ++deleted;
    return deleted;
}

Outcome sendOutcome(const StoreResult &result, const QString &serverName)
{
    const qint64 sent = result.stored;
    const qint64 failed = result.failed;
    const QString &message = result.errorMessage;
    if (failed == 0 && message.isEmpty())
        return {QStringLiteral("Sent %1 file(s) to ").arg(sent) + serverName, MessageColour::Green};
    QString text = QStringLiteral("%1 sent, %2 failed").arg(sent).arg(failed);
    if (!message.isEmpty()) text += QStringLiteral(": ") + message;
    return {text, MessageColour::Orange};
}

Outcome sendFailure(const QString &error)
{
    return {QStringLiteral("0 sent, 0 failed: ") + error, MessageColour::Orange};
}

}  // namespace LocalFilesLogic
