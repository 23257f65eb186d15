/*
 * Stores annotations in a local SQLite file and serves them to coroutines without blocking the
 * caller. Each public method wraps its SQL in a job, and Worker queues that job onto its own
 * thread. The first job opens the file through Database::open, which creates or upgrades the
 * schema, and later jobs reuse that handle. Statement and Transaction tie SQLite statements and
 * transactions to C++ scopes, so an exception finalizes or rolls back. Results and errors travel
 * back through a QPromise/QFuture pair that the calling coroutine awaits, and one shared instance
 * sits behind a mutex until a post routine drops it.
 */
#include "services/annotation_storage_service.h"

#include "services/standard_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFuture>
#include <QMutex>
#include <QPromise>
#include <QStandardPaths>
#include <QThread>
#include <QCoro/QCoroFuture>

#include <sqlite3.h>

#include <type_traits>

AnnotationStorageError::AnnotationStorageError(const QString &what)
    : std::runtime_error(what.toStdString())
{
}

namespace {
// Every SQLite, folder or file failure in this file leaves through here as an
// AnnotationStorageError, which the worker stores in the waiting future.
[[noreturn]] void fail(const QString &what) { throw AnnotationStorageError(what); }

QString sqliteMessage(sqlite3 *db)
{
    // A null handle means SQLite could not even allocate a connection, so there is no connection
    // to ask for a message.
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

// One prepared statement; finalized on every way out.
class Statement {
public:
    Statement(sqlite3 *db, const QString &sql) : _db(db)
    {
        const QByteArray text = sql.toUtf8();
        // The byte length is passed so SQLite reads exactly the UTF-8 text; the tail pointer is
        // ignored, so only the first statement in sql is prepared.
        if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &_stmt, nullptr) != SQLITE_OK)
            fail(QStringLiteral("SQLite could not prepare \"%1\": %2").arg(sql, sqliteMessage(db)));
    }
    ~Statement() { sqlite3_finalize(_stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    void bind(const QVariantList &values)
    {
        // SQLite parameters are numbered from 1, so values[0] fills the first ?.
        for (int i = 0; i < values.size(); ++i) bindOne(i + 1, values.at(i));
    }

    // True while a row is ready.
    bool step()
    {
        const int rc = sqlite3_step(_stmt);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        // Any other result code, such as a busy timeout or a constraint failure, throws; fail
        // never returns, so no value is needed after it.
        fail(QStringLiteral("SQLite failed: %1").arg(sqliteMessage(_db)));
    }

    QVariantMap row() const
    {
        QVariantMap map;
        // Keys are the result column names, so an alias such as cnt or latest becomes the key; two
        // columns with one name keep only the later value.
        const int n = sqlite3_column_count(_stmt);
        for (int i = 0; i < n; ++i)
            map.insert(QString::fromUtf8(sqlite3_column_name(_stmt, i)), column(i));
        return map;
    }

    QVariant column(int i) const
    {
        switch (sqlite3_column_type(_stmt, i)) {
        case SQLITE_INTEGER:
            return qint64(sqlite3_column_int64(_stmt, i));
        case SQLITE_FLOAT:
            return sqlite3_column_double(_stmt, i);
        case SQLITE_TEXT: {
            // The text first, then its length in that encoding.
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(_stmt, i));
            return QString::fromUtf8(text, sqlite3_column_bytes(_stmt, i));
        }
        case SQLITE_BLOB:
            return QByteArray(static_cast<const char *>(sqlite3_column_blob(_stmt, i)),
                              sqlite3_column_bytes(_stmt, i));
        // SQLITE_NULL comes back as a null QVariant, which bindOne writes back as NULL.
        default:
            return QVariant();
        }
    }

private:
    void bindOne(int index, const QVariant &v)
    {
        int rc = SQLITE_OK;
        // Null is tested first, so a null QVariant of any type is stored as SQL NULL rather than
        // as 0 or empty text.
        if (v.isNull()) {
            rc = sqlite3_bind_null(_stmt, index);
        } else {
            switch (v.typeId()) {
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
            // A bool is stored as the integer 0 or 1.
            case QMetaType::Bool:
                rc = sqlite3_bind_int64(_stmt, index, v.toLongLong());
                break;
            case QMetaType::Double:
                rc = sqlite3_bind_double(_stmt, index, v.toDouble());
                break;
            case QMetaType::QByteArray: {
                const QByteArray bytes = v.toByteArray();
                // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because the local
                // array is destroyed when this case ends.
                rc = sqlite3_bind_blob(_stmt, index, bytes.constData(), int(bytes.size()),
                                       SQLITE_TRANSIENT);
                break;
            }
            // Every other type, QString included, is stored as its toString() text.
            default: {
                const QByteArray text = v.toString().toUtf8();
                rc = sqlite3_bind_text(_stmt, index, text.constData(), int(text.size()),
                                       SQLITE_TRANSIENT);
                break;
            }
            }
        }
        if (rc != SQLITE_OK) fail(QStringLiteral("SQLite could not bind a value: %1").arg(sqliteMessage(_db)));
    }

    sqlite3 *_db;
    sqlite3_stmt *_stmt = nullptr;
};

// Rolls back unless committed.
class Transaction {
public:
    // BEGIN IMMEDIATE takes the write lock at once, so a second connection waits here, up to the
    // busy timeout, instead of failing partway through the writes.
    explicit Transaction(sqlite3 *db) : _db(db) { run("BEGIN IMMEDIATE"); }
    ~Transaction()
    {
        // The result is ignored because this may run during an exception; if commit() itself
        // threw, _done is still false and this rolls back.
        if (!_done) sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit()
    {
        run("COMMIT");
        _done = true;
    }

private:
    void run(const char *sql)
    {
        if (sqlite3_exec(_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(QStringLiteral("SQLite failed on %1: %2").arg(QLatin1String(sql), sqliteMessage(_db)));
    }
    sqlite3 *_db;
    bool _done = false;
};

// The full version-3 schema for a new file; migrate() brings older files to the same columns with
// ALTER TABLE.
const char *const createTableSql =
    "CREATE TABLE annotations ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "sop_instance_uid TEXT NOT NULL, "
    "study_instance_uid TEXT, "
    "tool INTEGER NOT NULL, "
    "color_value INTEGER NOT NULL, "
    "stroke_width REAL NOT NULL, "
    "points_json TEXT NOT NULL, "
    "text TEXT, "
    "font_size REAL NOT NULL DEFAULT 16, "
    "mpr_plane INTEGER, "
    "mpr_slice_index INTEGER, "
    "created_at TEXT NOT NULL, "
    "updated_at TEXT NOT NULL)";
const char *const createSopIndexSql = "CREATE INDEX idx_sop_uid ON annotations(sop_instance_uid)";
const char *const createMprIndexSql =
    "CREATE INDEX idx_mpr ON annotations(study_instance_uid, mpr_plane, mpr_slice_index)";

// MPR rows match on the key AnnotationData::mprKey builds, stored in sop_instance_uid, plus the
// plane and slice columns; the three values bind in this order.
const char *const mprWhere = "sop_instance_uid = ? AND mpr_plane = ? AND mpr_slice_index = ?";
}  // namespace

// The open handle. Touched only on the worker thread (and by the destructor
// once that thread has ended).
class AnnotationStorageService::Database {
public:
    explicit Database(sqlite3 *db) : _db(db) {}
    ~Database() { sqlite3_close_v2(_db); }
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    static std::unique_ptr<Database> open(const QString &directory)
    {
        if (directory.isEmpty()) fail(QStringLiteral("No application-support folder is known"));
        if (!QDir().mkpath(directory)) fail(QStringLiteral("Could not create the folder %1").arg(directory));
        const QString path = QDir(directory).filePath(databaseFileName());

        sqlite3 *handle = nullptr;
        const int rc = sqlite3_open_v2(path.toUtf8().constData(), &handle,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                       nullptr);
        // sqlite3_open_v2 usually returns a handle even when it fails, and that handle still has
        // to be closed. Wrapping it first lets the error message be read before the destructor
        // closes it.
        auto db = std::make_unique<Database>(handle);  // closes the handle on a failure below
        if (rc != SQLITE_OK)
            fail(QStringLiteral("Could not open %1: %2").arg(path, sqliteMessage(handle)));
        // A statement waits up to 5000 ms for a lock held by another connection before it fails as
        // busy.
        sqlite3_busy_timeout(handle, 5000);
        // A failure here throws out of open, so no half-upgraded handle is kept; the worker tries
        // open again on its next job.
        db->migrate();
        return db;
    }

    QList<QVariantMap> query(const QString &sql, const QVariantList &values = {})
    {
        Statement st(_db, sql);
        st.bind(values);
        QList<QVariantMap> rows;
        while (st.step()) rows.append(st.row());
        return rows;
    }

    void execute(const QString &sql, const QVariantList &values = {})
    {
        Statement st(_db, sql);
        st.bind(values);
        // Stepping to SQLITE_DONE runs the statement fully, and any rows it yields are discarded.
        while (st.step()) {
        }
    }

    // Deletes the rows that the where clause selects and inserts the list in
    // its order, all in one transaction.
    void replace(const QString &where, const QVariantList &whereValues,
                 const QList<AnnotationData> &annotations)
    {
        Transaction tx(_db);
        // The DELETE runs even for an empty list, so saving nothing clears the whole set.
        execute(QStringLiteral("DELETE FROM annotations WHERE ") + where, whereValues);
        for (const AnnotationData &a : annotations) {
            const AnnotationRow row = a.toMap();
            QStringList columns, marks;
            QVariantList values;
            // Columns and values come from one iteration, so each ? lines up with its column in
            // whatever order the row lists them.
            for (const auto &[column, value] : row) {
                columns.append(column);
                marks.append(QStringLiteral("?"));
                values.append(value);
            }
            execute(QStringLiteral("INSERT INTO annotations (%1) VALUES (%2)")
                        .arg(columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
                    values);
        }
        // If any insert throws, commit is skipped and the transaction's destructor rolls back the
        // delete as well.
        tx.commit();
    }

private:
    int userVersion()
    {
        const auto rows = query(QStringLiteral("PRAGMA user_version"));
        return rows.isEmpty() ? 0 : int(rows.first().value(QStringLiteral("user_version")).toLongLong());
    }

    void run(const char *sql) { execute(QString::fromUtf8(sql)); }

    // A new file gets the schema; an older one is upgraded in place; a newer
    // one is left as it is.
    void migrate()
    {
        // Reading the version and changing the schema in one immediate transaction keeps two
        // connections from upgrading the same file at once.
        Transaction tx(_db);
        const int version = userVersion();
        // A file at or above this schema version is left unchanged; committing the empty
        // transaction only releases the lock.
        if (version >= schemaVersion) {
            tx.commit();
            return;
        }
        // Version 0 is taken to be a new file, so the table is created with every column and index
        // at once.
        if (version == 0) {
            run(createTableSql);
            run(createSopIndexSql);
            run(createMprIndexSql);
        } else {
            // Example: a version-1 file gains the two MPR columns and their index here, then
            // font_size below, and ends at version 3.
            if (version < 2) {
                run("ALTER TABLE annotations ADD COLUMN mpr_plane INTEGER");
                run("ALTER TABLE annotations ADD COLUMN mpr_slice_index INTEGER");
                run(createMprIndexSql);
            }
            if (version < 3) {
                // Some version-2 files already have the column.
                try {
                    run("ALTER TABLE annotations ADD COLUMN font_size REAL NOT NULL DEFAULT 16");
                } catch (const AnnotationStorageError &) {
                }
            }
        }
        // Set inside the same transaction, so the version changes only together with the columns
        // it describes.
        run("PRAGMA user_version = 3");
        tx.commit();
    }

    sqlite3 *_db;
};

// One thread with an event loop; jobs run on it in the order they were posted.
class AnnotationStorageService::Worker {
public:
    // The context object is moved to the thread before the thread starts, so every call queued to
    // it runs there, one after another.
    explicit Worker(QString directory) : _directory(std::move(directory))
    {
        _thread.setObjectName(QStringLiteral("annotation-store"));
        _context->moveToThread(&_thread);
        _thread.start();
    }

    ~Worker()
    {
        // quit lets the running job finish, and wait blocks until the thread has ended, so the
        // database can then be closed from this thread.
        _thread.quit();
        _thread.wait();
        // Jobs still queued are dropped with the context's posted events; each
        // fails its caller rather than leaving it waiting.
        _context.reset();
        _database.reset();
    }

    template <typename R, typename F>
    QFuture<R> submit(F job)
    {
        // The guard is shared by this call and the queued lambda; whichever copy dies last decides
        // whether the promise still needs finishing.
        auto guard = std::make_shared<Guard<R>>();
        guard->promise.start();
        QFuture<R> future = guard->promise.future();
        // A queued call to an object living on the worker thread posts an event, so the job runs
        // there after every job posted before it.
        QMetaObject::invokeMethod(
            _context.get(),
            [this, guard, job = std::move(job)]() mutable {
                try {
                    // The database opens on the first job. If opening throws, that job fails and
                    // _database stays null, so the next job tries again.
                    if (!_database) _database = Database::open(_directory);
                    if constexpr (std::is_void_v<R>) {
                        job(*_database);
                    } else {
                        guard->promise.addResult(job(*_database));
                    }
                } catch (...) {
                    // Any exception, one from open included, is stored in the promise and rethrown
                    // to the awaiting coroutine.
                    guard->promise.setException(std::current_exception());
                }
                guard->promise.finish();
                // Set after finish so the guard's destructor does not finish the promise a second
                // time.
                guard->finished = true;
            },
            Qt::QueuedConnection);
        return future;
    }

private:
    template <typename R>
    struct Guard {
        QPromise<R> promise;
        bool finished = false;
        ~Guard()
        {
            // finished is false here only when the lambda was destroyed without running, as when
            // its posted event is dropped at shutdown.
            if (finished) return;
            promise.setException(std::make_exception_ptr(
                AnnotationStorageError(QStringLiteral("The annotation store was closed"))));
            promise.finish();
        }
    };

    QString _directory;
    QThread _thread;
    // Held by pointer so the destructor can delete it, and the jobs queued to it, after the thread
    // has stopped.
    std::unique_ptr<QObject> _context = std::make_unique<QObject>();
    std::unique_ptr<Database> _database;
};

namespace {
// Guards g_directory and g_instance together, so a folder change and the creation of an instance
// never interleave.
QMutex g_instanceMutex;
QString g_directory;
std::unique_ptr<AnnotationStorageService> g_instance;

QSet<QString> firstColumnTexts(const QList<QVariantMap> &rows, const QString &column)
{
    QSet<QString> set;
    // A NULL value becomes an empty string in the set.
    for (const QVariantMap &row : rows) set.insert(row.value(column).toString());
    return set;
}

QList<AnnotationData> annotationsOf(const QList<QVariantMap> &rows)
{
    QList<AnnotationData> list;
    list.reserve(rows.size());
    for (const QVariantMap &row : rows) list.append(AnnotationData::fromMap(row));
    return list;
}
}  // namespace

AnnotationStorageService &AnnotationStorageService::instance()
{
    QMutexLocker lock(&g_instanceMutex);
    if (!g_instance) {
        // Built on the folder last given to setDatabaseDirectoryForTesting, which is empty unless
        // one was set.
        g_instance = std::make_unique<AnnotationStorageService>(g_directory);
        // Stop the worker with the application, not in static destruction.
        static bool routineAdded = false;
        // A post routine needs a QCoreApplication; without one none is added yet, and a later
        // first creation made once an application exists adds it.
        if (!routineAdded && QCoreApplication::instance()) {
            routineAdded = true;
            qAddPostRoutine([] {
                QMutexLocker lock(&g_instanceMutex);
                // Destroying the service destroys its Worker, which stops the thread and closes
                // the database.
                g_instance.reset();
            });
        }
    }
    return *g_instance;
}

void AnnotationStorageService::setDatabaseDirectoryForTesting(const QString &directory)
{
    QMutexLocker lock(&g_instanceMutex);
    g_directory = directory;
    // Dropping the instance stops its worker, and the next instance() builds a new one on the new
    // folder.
    g_instance.reset();
}

// An empty folder is resolved to the application-support folder here, so databasePath() and the
// worker both see the resolved path.
AnnotationStorageService::AnnotationStorageService(QString databaseDirectory)
    : _directory(databaseDirectory.isEmpty() ? StandardFolders::applicationSupport()
                                             : std::move(databaseDirectory))
{
    // The worker gets its own copy of the folder and opens nothing until the first job.
    _worker = std::make_unique<Worker>(_directory);
}

AnnotationStorageService::~AnnotationStorageService() = default;

QString AnnotationStorageService::databasePath() const
{
    return QDir(_directory).filePath(databaseFileName());
}

QCoro::Task<QSet<QString>> AnnotationStorageService::allAnnotatedSopUids()
{
    // The job runs on the worker thread; co_await resumes this coroutine with its result, or
    // rethrows what the job threw.
    const auto future = _worker->submit<QSet<QString>>([](Database &db) {
        return firstColumnTexts(
            db.query(QStringLiteral("SELECT DISTINCT sop_instance_uid FROM annotations")),
            QStringLiteral("sop_instance_uid"));
    });
    co_return co_await future;
}

QCoro::Task<QList<AnnotationData>> AnnotationStorageService::loadAnnotations(QString sopInstanceUid)
{
    // The id is copied into the job because the job runs later on another thread.
    const auto future = _worker->submit<QList<AnnotationData>>([sopInstanceUid](Database &db) {
        // ORDER BY id returns rows in insertion order, and replace inserts in list order, so a
        // load gives back the list as it was saved.
        return annotationsOf(db.query(
            QStringLiteral("SELECT * FROM annotations WHERE sop_instance_uid = ? ORDER BY id ASC"),
            {sopInstanceUid}));
    });
    co_return co_await future;
}

QCoro::Task<void> AnnotationStorageService::saveAnnotations(QString sopInstanceUid,
                                                            QList<AnnotationData> annotations)
{
    const auto future = _worker->submit<void>([sopInstanceUid, annotations](Database &db) {
        // Replaces every annotation of the instance with the list in one transaction; an empty
        // list deletes them all.
        db.replace(QStringLiteral("sop_instance_uid = ?"), {sopInstanceUid}, annotations);
    });
    co_await future;
}

QCoro::Task<std::optional<QDateTime>> AnnotationStorageService::latestAnnotationTime(
    QString sopInstanceUid)
{
    const auto future = _worker->submit<std::optional<QDateTime>>(
        [sopInstanceUid](Database &db) -> std::optional<QDateTime> {
            // MAX over no rows still yields one row whose value is NULL, which is read as no time.
            const auto rows = db.query(
                QStringLiteral(
                    "SELECT MAX(updated_at) as latest FROM annotations WHERE sop_instance_uid = ?"),
                {sopInstanceUid});
            const QVariant latest = rows.isEmpty() ? QVariant() : rows.first().value(QStringLiteral("latest"));
            if (latest.isNull() || latest.toString().isEmpty()) return std::nullopt;
            return parseAnnotationTime(latest.toString());
        });
    co_return co_await future;
}

QCoro::Task<QList<AnnotationData>> AnnotationStorageService::loadMprAnnotations(
    QString studyInstanceUid, int plane, int sliceIndex)
{
    // Example: plane 1 and slice 40 bind the key mprKey makes from them, then 1 and 40, filling
    // mprWhere's three ? in order.
    const QVariantList values{AnnotationData::mprKey(studyInstanceUid, plane, sliceIndex),
                              qint64(plane), qint64(sliceIndex)};
    const auto future = _worker->submit<QList<AnnotationData>>([values](Database &db) {
        return annotationsOf(db.query(QStringLiteral("SELECT * FROM annotations WHERE %1 ORDER BY id ASC")
                                          .arg(QLatin1String(mprWhere)),
                                      values));
    });
    co_return co_await future;
}

QCoro::Task<void> AnnotationStorageService::saveMprAnnotations(QString studyInstanceUid, int plane,
                                                               int sliceIndex,
                                                               QList<AnnotationData> annotations)
{
    const QVariantList values{AnnotationData::mprKey(studyInstanceUid, plane, sliceIndex),
                              qint64(plane), qint64(sliceIndex)};
    const auto future = _worker->submit<void>([values, annotations](Database &db) {
        db.replace(QLatin1String(mprWhere), values, annotations);
    });
    co_await future;
}

QCoro::Task<QSet<QString>> AnnotationStorageService::allAnnotatedMprSlices(QString studyInstanceUid)
{
    const auto future = _worker->submit<QSet<QString>>([studyInstanceUid](Database &db) {
        // Rows without a plane are left out by the query; a plane whose slice is NULL is skipped
        // below.
        const auto rows = db.query(
            QStringLiteral("SELECT DISTINCT mpr_plane, mpr_slice_index FROM annotations "
                           "WHERE study_instance_uid = ? AND mpr_plane IS NOT NULL"),
            {studyInstanceUid});
        QSet<QString> slices;
        for (const QVariantMap &row : rows) {
            const QVariant slice = row.value(QStringLiteral("mpr_slice_index"));
            if (slice.isNull()) continue;  // a plane without a slice names no slice
            // Example: plane 2, slice 57 is stored as "2:57".
            slices.insert(QStringLiteral("%1:%2")
                              .arg(row.value(QStringLiteral("mpr_plane")).toLongLong())
                              .arg(slice.toLongLong()));
        }
        return slices;
    });
    co_return co_await future;
}

QCoro::Task<void> AnnotationStorageService::deleteAnnotations(QString sopInstanceUid)
{
    const auto future = _worker->submit<void>([sopInstanceUid](Database &db) {
        db.execute(QStringLiteral("DELETE FROM annotations WHERE sop_instance_uid = ?"), {sopInstanceUid});
    });
    co_await future;
}

QCoro::Task<bool> AnnotationStorageService::hasAnnotations(QString sopInstanceUid)
{
    const auto future = _worker->submit<bool>([sopInstanceUid](Database &db) {
        const auto rows = db.query(
            QStringLiteral("SELECT COUNT(*) as cnt FROM annotations WHERE sop_instance_uid = ?"),
            {sopInstanceUid});
        // COUNT always returns one row; the empty check only guards the read.
        return !rows.isEmpty() && rows.first().value(QStringLiteral("cnt")).toLongLong() > 0;
    });
    co_return co_await future;
}
