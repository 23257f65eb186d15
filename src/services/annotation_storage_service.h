#pragma once

// The local annotation store: one SQLite database, one row an annotation.
// Statements run one at a time on a worker thread of the store's own, which
// opens the database on first use; every result comes back on the thread
// that called (the UI thread). A set of annotations is always replaced whole.

#include "models/annotation_data.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// An error of SQLite, of the folder or of the file.
class AnnotationStorageError : public std::runtime_error {
public:
    explicit AnnotationStorageError(const QString &what);
};

class AnnotationStorageService {
public:
    static constexpr int schemaVersion = 3;
    static QString databaseFileName() { return QStringLiteral("velmora_annotations.db"); }

    // The process-wide store, created on first use.
    static AnnotationStorageService &instance();
    // Points the process-wide store at another folder (empty: the default,
    // the application-support folder) and drops the current instance, so the
    // next instance() opens the database there.
    static void setDatabaseDirectoryForTesting(const QString &directory);

    // An empty directory means the application-support folder.
    explicit AnnotationStorageService(QString databaseDirectory = {});
    ~AnnotationStorageService();
    AnnotationStorageService(const AnnotationStorageService &) = delete;
    AnnotationStorageService &operator=(const AnnotationStorageService &) = delete;

    QString databasePath() const;

    QCoro::Task<QSet<QString>> allAnnotatedSopUids();
    QCoro::Task<QList<AnnotationData>> loadAnnotations(QString sopInstanceUid);
    QCoro::Task<void> saveAnnotations(QString sopInstanceUid, QList<AnnotationData> annotations);
    QCoro::Task<std::optional<QDateTime>> latestAnnotationTime(QString sopInstanceUid);
    QCoro::Task<QList<AnnotationData>> loadMprAnnotations(QString studyInstanceUid, int plane,
                                                          int sliceIndex);
    QCoro::Task<void> saveMprAnnotations(QString studyInstanceUid, int plane, int sliceIndex,
                                         QList<AnnotationData> annotations);
    // Texts plane + ":" + slice.
    QCoro::Task<QSet<QString>> allAnnotatedMprSlices(QString studyInstanceUid);
    QCoro::Task<void> deleteAnnotations(QString sopInstanceUid);
    QCoro::Task<bool> hasAnnotations(QString sopInstanceUid);

    class Database;  // the open handle; lives on the worker

private:
    class Worker;
    std::unique_ptr<Worker> _worker;
    QString _directory;
};
