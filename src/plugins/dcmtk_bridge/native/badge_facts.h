#pragma once

// `readBadgeFacts`: what the local files' badges need of each file of a
// list, the files read in parallel, one read a file. The reply is a list
// with one map per path, in the order asked:
//   {"filePath", "sopClassUID", "sopInstanceUID"[, "referencedSOPInstanceUID"]}
// for a file read ("referencedSOPInstanceUID" only for a presentation state,
// as parseGsps gives it), {"filePath", "error"} for one that could not be.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QThreadPool;

namespace dcmtk_plugin {
class PluginHost;

struct FileBadgeFacts {
    QString filePath;
    std::optional<QString> error;  // the file could not be read
    QString sopClassUid;
    QString sopInstanceUid;
    std::optional<QString> referencedSopInstanceUid;
};

// One read of the file: the values getDicomTag and parseGsps would give.
FileBadgeFacts readBadgeFactsOf(const QString &filePath);

// Every file on the pool's threads, lowered below the UI thread, in the
// order given. The calling thread waits: it must not be one of the pool's.
QList<FileBadgeFacts> readBadgeFacts(const QStringList &filePaths, QThreadPool *pool);

// Registers readBadgeFacts on the CPU pool, its files read on a pool of
// their own.
void registerBadgeFactsOperations(PluginHost &host);

}  // namespace dcmtk_plugin
