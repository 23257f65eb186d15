#pragma once

// The local-files source without widgets: the folder and its listing, the
// rows' names and icons, the annotation badges, the selection, the guarded
// deletion and the reading of a C-STORE result.

#include "models/badge_facts_reply.h"
#include "models/pacs_results.h"
#include "shell/transient_message.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace LocalFilesLogic {

// Grayscale Softcopy Presentation State Storage.
inline const QString presentationStateClass = QStringLiteral("1.2.840.10008.5.1.4.1.1.11.1");

// "DICOM Downloads" in the documents folder.
QString downloadsFolder();

// What one listing found: the files, or the reason it failed. A missing
// folder is no failure; it lists nothing.
struct Listing {
    QStringList files;
    std::optional<QString> error;
};
// Every file below the folder at any depth, links followed (a link back to a
// folder on the way is not entered again), sorted by text. A path with a
// component below the folder that begins with "." is left out. Blocking:
// run it off the UI thread.
Listing listFiles(const QString &folder);
// listFiles on a worker thread, awaited on the UI thread.
QCoro::Task<Listing> listFilesInBackground(QString folder);

// The last component, split at "/" or "\".
QString fileName(const QString &path);
// The name; a name without a dot is prefixed with its parent folder's name.
QString displayName(const QString &path);

enum class FileIcon { MedicalInformation, VideoCamera, Image, File };
FileIcon fileIcon(const QString &path);

// The path below the folder, or the whole path when it does not lie below it.
QString relativePath(const QString &path, const QString &folder);

// The badge scan's findings, gathered file by file in listing order.
class BadgeScan {
public:
    explicit BadgeScan(QSet<QString> annotatedSopUids) : m_annotated(std::move(annotatedSopUids)) {}

    // A presentation state with the image it refers to first (none or empty: none).
    void addPresentationState(const QString &path, const std::optional<QString> &referencedUid);
    // Any other file with its SOP Instance UID (a later file with the same
    // UID takes over the earlier one's presentation states).
    void addImage(const QString &path, const QString &sopInstanceUid);
    // A file by what the plug-in read of it: a presentation state by its
    // class, else an image; an unreadable file adds nothing, a malformed
    // entry is logged.
    void addFacts(const QString &path, const BadgeFacts &facts);

    QSet<QString> gspsFiles() const { return m_gspsFiles; }
    QSet<QString> locallyAnnotatedFiles() const { return m_locallyAnnotated; }
    // The owners of the UIDs that some presentation state refers to.
    QSet<QString> gspsAnnotatedFiles() const;

private:
    QSet<QString> m_annotated;
    QSet<QString> m_gspsFiles;
    QSet<QString> m_locallyAnnotated;
    QHash<QString, QString> m_owner;      // SOP Instance UID -> path
    QHash<QString, QString> m_reference;  // referenced UID -> presentation state
};

// Reads what the badges need, in batches of the list read in parallel by
// the plug-in, with the UIDs that have stored annotations, and takes the
// files in listing order: the SOP class; for a presentation state the image
// it refers to, else its SOP Instance UID. A file whose reading fails is
// skipped; a store that cannot be read is logged and marks no file as
// locally annotated. onBatch sees the findings so far after each batch but
// the last (whose findings are the result).
QCoro::Task<BadgeScan> scanBadges(QStringList files, std::function<void(const BadgeScan &)> onBatch = {});

// The rows shown: localFiles without the hidden presentation states.
QStringList visibleFiles(const QStringList &localFiles, const QSet<QString> &gspsFiles);

// The selection of the list and its mode.
struct Selection {
    QSet<QString> files;
    bool mode = false;

    // Unselects a selected file (the mode ends with the last one), or selects.
    void toggle(const QString &path);
    // With every entry of localFiles selected (by count), empties the
    // selection and keeps the mode; otherwise selects them all.
    void selectAll(const QStringList &localFiles);
    void exit();
};

// Deletes the files that lie inside the folder (canonical paths compared,
// so a link out of it is never followed to its target, nor deleted); files
// only, nothing recursive. The number deleted.
int deleteFiles(const QStringList &paths, const QString &folder);
// Whether the path names a file whose canonical path lies inside the folder.
bool isDeletable(const QString &path, const QString &folder);

// A message for the user and its colour.
struct Outcome {
    QString text;
    MessageColour colour;
};
// The message of a storeFiles result.
Outcome sendOutcome(const StoreResult &result, const QString &serverName);
// The message of a send whose TLS call or storeFiles raised.
Outcome sendFailure(const QString &error);

}  // namespace LocalFilesLogic
