/*
 * Tests AnnotationStorageService, a SQLite store of annotations keyed by SOP instance UID or by an
 * MPR slice key, through its coroutine API driven with syncWait. Every test gets a fresh temporary
 * folder with a store over it. RawDb opens the same file through the sqlite3 C API to build old,
 * newer or broken fixtures and to look at user_version, columns, indexes and raw values behind the
 * store. The cases cover first creation at version 3, round trips, per-image replacement,
 * timestamps, MPR keys, rollback, save-time validation, upgrades, leaving foreign files alone and
 * error propagation.
 */
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/annotation_storage_service.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <cmath>
#include <memory>

namespace {
// Direct access to the database file, for fixtures and for looking behind the store.
class RawDb {
public:
    explicit RawDb(const QString &path)
    {
        // sqlite3_open creates the file when it is absent, so a RawDb can be opened before the
        // store has touched the path; any failure aborts the test run through qFatal.
        if (sqlite3_open(path.toUtf8().constData(), &_db) != SQLITE_OK)
            qFatal("cannot open %s", qPrintable(path));
    }
    ~RawDb() { sqlite3_close(_db); }

    void exec(const QString &sql)
    {
        char *error = nullptr;
        // On failure SQLite hands back an allocated message that must be released with
        // sqlite3_free before qFatal stops the run.
        if (sqlite3_exec(_db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            const QString message = QString::fromUtf8(error);
            sqlite3_free(error);
            qFatal("fixture SQL failed: %s", qPrintable(message));
        }
    }

    // Reads only column 0 of every row, mapping SQLite storage classes: INTEGER to qint64, FLOAT
    // to double, NULL to an invalid QVariant, anything else read as UTF-8 text. If preparation
    // fails the statement stays null, the loop is skipped and an empty list comes back.
    QVariantList column(const QString &sql)
    {
        QVariantList values;
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(_db, sql.toUtf8().constData(), -1, &st, nullptr);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            switch (sqlite3_column_type(st, 0)) {
            case SQLITE_INTEGER: values.append(qint64(sqlite3_column_int64(st, 0))); break;
            case SQLITE_FLOAT: values.append(sqlite3_column_double(st, 0)); break;
            case SQLITE_NULL: values.append(QVariant()); break;
            default:
                values.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))));
            }
        }
        sqlite3_finalize(st);
        return values;
    }
    // Returns the first row's value, or an invalid QVariant when the query yields no rows.
    QVariant scalar(const QString &sql)
    {
        const QVariantList values = column(sql);
        return values.isEmpty() ? QVariant() : values.first();
    }
    QStringList columnNames()
    {
        QStringList names;
        for (const QVariant &v : column(QStringLiteral("SELECT name FROM pragma_table_info('annotations')")))
            names.append(v.toString());
        return names;
    }
    QStringList indexNames()
    {
        QStringList names;
        // SQLite's automatic indexes are filtered out and the rest sorted by name, so the result
        // does not depend on creation order.
        for (const QVariant &v : column(QStringLiteral(
                 "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'annotations' "
                 "AND name NOT LIKE 'sqlite_%' ORDER BY name")))
            names.append(v.toString());
        return names;
    }

private:
    sqlite3 *_db = nullptr;
};

// The version 3 schema as a freshly created file declares it, in order.
const QStringList currentColumns{"id",         "sop_instance_uid", "study_instance_uid", "tool",
                                 "color_value", "stroke_width",    "points_json",        "text",
                                 "font_size",  "mpr_plane",        "mpr_slice_index",    "created_at",
                                 "updated_at"};

AnnotationData annotation(const QString &uid, AnnotationTool tool, QList<QPointF> points,
                          std::optional<QString> text = std::nullopt)
{
    // All fixture fields are fixed, including a createdAt of 14:05:09.120, so exact equality after
    // a round trip and the stored text "2025-03-07T14:05:09.120" can both be checked.
    return AnnotationData{
        .sopInstanceUid = uid,
        .studyInstanceUid = QStringLiteral("1.2.3"),
        .tool = tool,
        .colorValue = 0xFF2196F3u,
        .strokeWidth = 3,
        .points = std::move(points),
        .text = std::move(text),
        .createdAt = QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9, 120)),
        .mprPlane = std::nullopt,
        .mprSliceIndex = std::nullopt,
    };
}

// A table as the first two schema versions left it, with one row.
void writeOldDatabase(const QString &path, int version, bool withFontSize)
{
    // Version 1 has neither MPR columns nor idx_mpr, and withFontSize adds a nullable font_size.
    // The row stores colour -14575885, which is 0xFF2196F3 minus 2^32, so a correct load gives
    // back 0xFF2196F3; its microsecond timestamps are expected to load as 123 ms.
    RawDb db(path);
    QString columns = QStringLiteral(
        "id INTEGER PRIMARY KEY AUTOINCREMENT, sop_instance_uid TEXT NOT NULL, study_instance_uid TEXT, "
        "tool INTEGER NOT NULL, color_value INTEGER NOT NULL, stroke_width REAL NOT NULL, "
        "points_json TEXT NOT NULL, text TEXT");
    if (withFontSize) columns += QStringLiteral(", font_size REAL");
    if (version >= 2) columns += QStringLiteral(", mpr_plane INTEGER, mpr_slice_index INTEGER");
    columns += QStringLiteral(", created_at TEXT NOT NULL, updated_at TEXT NOT NULL");
    db.exec(QStringLiteral("CREATE TABLE annotations (%1)").arg(columns));
    db.exec(QStringLiteral("CREATE INDEX idx_sop_uid ON annotations(sop_instance_uid)"));
    if (version >= 2)
        db.exec(QStringLiteral(
            "CREATE INDEX idx_mpr ON annotations(study_instance_uid, mpr_plane, mpr_slice_index)"));
    // A negative colour, as a signed writer would have stored it, and six-digit fractions.
    db.exec(QStringLiteral(
        "INSERT INTO annotations (sop_instance_uid, study_instance_uid, tool, color_value, stroke_width, "
        "points_json, text, created_at, updated_at) VALUES ('1.9.1', NULL, 1, -14575885, 2.0, "
        "'[{\"x\":1.5,\"y\":2.5},{\"x\":3,\"y\":4}]', NULL, '2024-01-02T03:04:05.123456', "
        "'2024-01-02T03:04:06.000001')"));
    // user_version is the schema version the store reads to decide which upgrades to run.
    db.exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
}
}  // namespace

class TestAnnotationStorageService : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<AnnotationStorageService> _store;

    QString dbPath() const { return _dir->filePath(AnnotationStorageService::databaseFileName()); }

private Q_SLOTS:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        // The store only gets a folder; the database file appears inside it on first use.
        _store = std::make_unique<AnnotationStorageService>(_dir->path());
    }
    void cleanup()
    {
        // The store is destroyed before the temporary folder, so its file is released before the
        // folder is deleted.
        _store.reset();
        _dir.reset();
    }

    void newFileGetsTheCurrentSchema()
    {
        // No file exists before the first call, so the version 3 schema checked below must have
        // been created by that call.
        QVERIFY(!QFile::exists(dbPath()));
        QCOMPARE(syncWait(_store->allAnnotatedSopUids()), QSet<QString>());
        QCOMPARE(_store->databasePath(), dbPath());
        RawDb raw(dbPath());
        QCOMPARE(raw.scalar("PRAGMA user_version").toLongLong(), 3);
        QCOMPARE(raw.columnNames(), currentColumns);
        QCOMPARE(raw.indexNames(), (QStringList{"idx_mpr", "idx_sop_uid"}));
    }

    void everyToolAndFieldRoundTrips()
    {
        QList<AnnotationData> list;
        // Each tool is used once; i = 0 gives colour 0xFFFFFFFF, above the signed 32-bit range,
        // and odd i get text with an accented letter, quotes and SQL fragments.
        for (int i = 0; i < annotationToolCount; ++i) {
            AnnotationData a = annotation(QStringLiteral("1.2.3.4"), *annotationToolAt(i),
                                          {QPointF(i, 0.5), QPointF(100.25, -7)});
            a.colorValue = 0xFFFFFFFFu - quint32(i);
            a.strokeWidth = 1.5 + i;
            a.fontSize = 10 + i;
            if (i % 2) a.text = QStringLiteral("t\u00e9xt '%1' \"; DROP TABLE annotations; --").arg(i);
            // One annotation with no study UID covers the nullable column.
            if (i == 3) a.studyInstanceUid.reset();
            list.append(a);
        }
        syncWait(_store->saveAnnotations(QStringLiteral("1.2.3.4"), list));
        QCOMPARE(syncWait(_store->loadAnnotations(QStringLiteral("1.2.3.4"))), list);
        QVERIFY(syncWait(_store->hasAnnotations(QStringLiteral("1.2.3.4"))));
        QVERIFY(!syncWait(_store->hasAnnotations(QStringLiteral("1.2.3.5"))));
        QCOMPARE(syncWait(_store->allAnnotatedSopUids()), QSet<QString>{QStringLiteral("1.2.3.4")});
        // Stored unsigned.
        QCOMPARE(RawDb(dbPath()).scalar("SELECT MAX(color_value) FROM annotations").toLongLong(),
                 qint64(0xFFFFFFFFu));
    }

    void savesReplaceOnlyTheirImage()
    {
        const auto a = annotation("1.1", AnnotationTool::line, {QPointF(0, 0), QPointF(1, 1)});
        const auto b = annotation("1.2", AnnotationTool::arrow, {QPointF(2, 2), QPointF(3, 3)});
        // Each save replaces the image's whole set: two rows, then one, leaves exactly one.
        syncWait(_store->saveAnnotations("1.1", {a, a}));
        syncWait(_store->saveAnnotations("1.2", {b}));
        syncWait(_store->saveAnnotations("1.1", {a}));
        QCOMPARE(syncWait(_store->loadAnnotations("1.1")).size(), 1);

        // An empty list clears the image, and latestAnnotationTime then returns no value.
        syncWait(_store->saveAnnotations("1.1", {}));
        QVERIFY(syncWait(_store->loadAnnotations("1.1")).isEmpty());
        QVERIFY(!syncWait(_store->latestAnnotationTime("1.1")));
        QCOMPARE(syncWait(_store->loadAnnotations("1.2")), QList<AnnotationData>{b});

        syncWait(_store->deleteAnnotations("1.2"));
        QVERIFY(!syncWait(_store->hasAnnotations("1.2")));
        // A UID is a bound value, never SQL.
        auto c = b;
        c.sopInstanceUid = QStringLiteral("1.3");
        syncWait(_store->saveAnnotations("1.3", {c}));
        // A UID containing quotes matches no row and deletes nothing, so "1.3" survives.
        QVERIFY(syncWait(_store->loadAnnotations("x' OR '1'='1")).isEmpty());
        syncWait(_store->deleteAnnotations("x' OR '1'='1"));
        QVERIFY(syncWait(_store->hasAnnotations("1.3")));
    }

    void resaveKeepsCreatedAtAndRenewsUpdatedAt()
    {
        const QString uid = QStringLiteral("1.5");
        syncWait(_store->saveAnnotations(uid, {annotation(uid, AnnotationTool::circle, {QPointF(1, 2), QPointF(3, 4)})}));
        RawDb raw(dbPath());
        const QString firstUpdate = raw.scalar("SELECT updated_at FROM annotations").toString();
        const auto latest = syncWait(_store->latestAnnotationTime(uid));
        QVERIFY(latest);
        // The latest time equals the parsed updated_at text, so it comes from updated_at rather
        // than created_at.
        QCOMPARE(*latest, *parseAnnotationTime(firstUpdate));

        // Timestamps carry milliseconds, so a short wait makes the second updated_at differ from
        // the first.
        QTest::qWait(5);
        const QList<AnnotationData> loaded = syncWait(_store->loadAnnotations(uid));
        syncWait(_store->saveAnnotations(uid, loaded));
        QCOMPARE(raw.scalar("SELECT created_at FROM annotations").toString(),
                 QStringLiteral("2025-03-07T14:05:09.120"));
        const QString secondUpdate = raw.scalar("SELECT updated_at FROM annotations").toString();
        // ISO strings of equal length compare in time order, so plain string comparison is enough
        // here.
        QVERIFY2(secondUpdate > firstUpdate, qPrintable(firstUpdate + " / " + secondUpdate));
        QVERIFY(*syncWait(_store->latestAnnotationTime(uid)) > *latest);
    }

    void mprRowsAreKeyedBySlice()
    {
        // For study "1.2.3", plane 0, slice 41, the key is "mpr:1.2.3:0:41", as the check further
        // down confirms.
        auto mark = annotation(AnnotationData::mprKey("1.2.3", 0, 41), AnnotationTool::ruler,
                               {QPointF(0.1, 0.2), QPointF(0.3, 0.4)});
        mark.mprPlane = 0;
        mark.mprSliceIndex = 41;
        auto other = mark;
        other.sopInstanceUid = AnnotationData::mprKey("1.2.3", 2, 17);
        other.mprPlane = 2;
        other.mprSliceIndex = 17;
        // Saving {mark, mark} and then {mark} on the same slice leaves one row, while slice 2:17
        // is unaffected.
        syncWait(_store->saveMprAnnotations("1.2.3", 0, 41, {mark, mark}));
        syncWait(_store->saveMprAnnotations("1.2.3", 2, 17, {other}));
        syncWait(_store->saveMprAnnotations("1.2.3", 0, 41, {mark}));

        QCOMPARE(syncWait(_store->loadMprAnnotations("1.2.3", 0, 41)), QList<AnnotationData>{mark});
        // Slices are reported as "plane:slice" strings for the study.
        QCOMPARE(syncWait(_store->allAnnotatedMprSlices("1.2.3")), (QSet<QString>{"0:41", "2:17"}));
        QVERIFY(syncWait(_store->allAnnotatedMprSlices("1.2.4")).isEmpty());
        // MPR rows are not found by loading the study UID as if it were an image UID.
        QVERIFY(syncWait(_store->loadAnnotations("1.2.3")).isEmpty());
        QVERIFY(syncWait(_store->allAnnotatedSopUids()).contains("mpr:1.2.3:0:41"));

        // A 2D row of the same study is no slice.
        syncWait(_store->saveAnnotations("1.2.3.9", {annotation("1.2.3.9", AnnotationTool::line, {QPointF(), QPointF(1, 1)})}));
        // The 2D row shares study "1.2.3" but has no plane, so the slice count stays 2.
        QCOMPARE(syncWait(_store->allAnnotatedMprSlices("1.2.3")).size(), 2);

        syncWait(_store->saveMprAnnotations("1.2.3", 0, 41, {}));
        QCOMPARE(syncWait(_store->allAnnotatedMprSlices("1.2.3")), QSet<QString>{"2:17"});
    }

    void failedInsertRollsTheSaveBack()
    {
        const auto kept = annotation("1.7", AnnotationTool::rectangle, {QPointF(1, 1), QPointF(5, 5)});
        syncWait(_store->saveAnnotations("1.7", {kept}));
        // The trigger aborts any insert whose text is "boom", which fails the second insert of the
        // next save.
        RawDb(dbPath()).exec(QStringLiteral(
            "CREATE TRIGGER refuse BEFORE INSERT ON annotations WHEN NEW.text = 'boom' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END"));

        const auto good = annotation("1.7", AnnotationTool::line, {QPointF(), QPointF(2, 2)});
        const auto bad = annotation("1.7", AnnotationTool::text, {QPointF(3, 3)}, QStringLiteral("boom"));
        QVERIFY_THROWS_EXCEPTION(AnnotationStorageError,
                                 syncWait(_store->saveAnnotations("1.7", {good, bad})));
        // The old row is still there, so the delete and the first insert were undone together with
        // the failing insert.
        QCOMPARE(syncWait(_store->loadAnnotations("1.7")), QList<AnnotationData>{kept});
        // The store is usable after the failure.
        syncWait(_store->saveAnnotations("1.7", {good}));
        QCOMPARE(syncWait(_store->loadAnnotations("1.7")), QList<AnnotationData>{good});
    }

    // A value its own load would refuse is not written; the stored set stays.
    void unreadableValueIsRefusedAtSave()
    {
        const auto kept = annotation("1.9", AnnotationTool::rectangle, {QPointF(1, 1), QPointF(5, 5)});
        syncWait(_store->saveAnnotations("1.9", {kept}));
        // A NaN coordinate is placed after a valid annotation, so the rejection must happen before
        // the stored set is touched.
        auto bad = annotation("1.9", AnnotationTool::line, {QPointF(), QPointF(std::nan(""), 2)});
        QVERIFY_THROWS_EXCEPTION(std::exception, syncWait(_store->saveAnnotations("1.9", {kept, bad})));
        QCOMPARE(syncWait(_store->loadAnnotations("1.9")), QList<AnnotationData>{kept});
    }

    void brokenRowFailsItsLoad()
    {
        syncWait(_store->saveAnnotations("1.8", {annotation("1.8", AnnotationTool::line, {QPointF(), QPointF(1, 1)})}));
        // Changes the tool code behind the store; the load must throw AnnotationFormatError
        // instead of returning the row.
        RawDb(dbPath()).exec(QStringLiteral("UPDATE annotations SET tool = 12"));
        QVERIFY_THROWS_EXCEPTION(AnnotationFormatError, syncWait(_store->loadAnnotations("1.8")));
    }

    void oldFilesAreUpgradedInPlace_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("withFontSize");
        QTest::newRow("version 1") << 1 << false;
        QTest::newRow("version 2") << 2 << false;
        QTest::newRow("version 2 with font_size") << 2 << true;
    }
    // The old file is upgraded on first use: tool 1 reads as line, the negative colour as
    // 0xFF2196F3, and font size as 16.
    void oldFilesAreUpgradedInPlace()
    {
        QFETCH(int, version);
        QFETCH(bool, withFontSize);
        writeOldDatabase(dbPath(), version, withFontSize);

        const QList<AnnotationData> rows = syncWait(_store->loadAnnotations("1.9.1"));
        QCOMPARE(rows.size(), 1);
        const AnnotationData &a = rows.first();
        QCOMPARE(a.tool, AnnotationTool::line);
        QCOMPARE(a.colorValue, 0xFF2196F3u);
        QCOMPARE(a.fontSize, 16.0);  // the column's default, or NULL in a file that had it
        QCOMPARE(a.points, (QList<QPointF>{QPointF(1.5, 2.5), QPointF(3, 4)}));
        QCOMPARE(a.createdAt, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 123)));
        QVERIFY(!a.mprPlane && !a.studyInstanceUid);

        RawDb raw(dbPath());
        QCOMPARE(raw.scalar("PRAGMA user_version").toLongLong(), 3);
        // An upgraded table may order its columns differently from a fresh one, so only the sorted
        // sets are compared.
        QStringList columns = raw.columnNames();
        QCOMPARE(columns.size(), currentColumns.size());
        std::sort(columns.begin(), columns.end());
        QStringList expected = currentColumns;
        std::sort(expected.begin(), expected.end());
        QCOMPARE(columns, expected);
        QCOMPARE(raw.indexNames(), (QStringList{"idx_mpr", "idx_sop_uid"}));

        // The upgraded file takes the new fields.
        auto mark = annotation(AnnotationData::mprKey("1.2.3", 1, 4), AnnotationTool::angle,
                               {QPointF(0, 0), QPointF(1, 0), QPointF(1, 1)});
        mark.mprPlane = 1;
        mark.mprSliceIndex = 4;
        mark.fontSize = 30;
        // The columns added by the upgrade accept an MPR save with font size 30 and return it
        // unchanged.
        syncWait(_store->saveMprAnnotations("1.2.3", 1, 4, {mark}));
        QCOMPARE(syncWait(_store->loadMprAnnotations("1.2.3", 1, 4)), QList<AnnotationData>{mark});
    }

    void newerFileIsOpenedAsItIs()
    {
        {
            RawDb raw(dbPath());
            raw.exec(QStringLiteral("CREATE TABLE annotations (%1)").arg(QStringLiteral(
                "id INTEGER PRIMARY KEY AUTOINCREMENT, sop_instance_uid TEXT NOT NULL, "
                "study_instance_uid TEXT, tool INTEGER NOT NULL, color_value INTEGER NOT NULL, "
                "stroke_width REAL NOT NULL, points_json TEXT NOT NULL, text TEXT, "
                "font_size REAL NOT NULL DEFAULT 16, mpr_plane INTEGER, mpr_slice_index INTEGER, "
                "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, layer TEXT")));
            // Version 5 and the extra "layer" column are newer than the store's 3; both must be
            // left as they are while reads and writes still work.
            raw.exec(QStringLiteral("PRAGMA user_version = 5"));
        }
        const auto a = annotation("2.1", AnnotationTool::freehand, {QPointF(), QPointF(1, 2), QPointF(3, 1)});
        syncWait(_store->saveAnnotations("2.1", {a}));
        QCOMPARE(syncWait(_store->loadAnnotations("2.1")), QList<AnnotationData>{a});
        RawDb raw(dbPath());
        QCOMPARE(raw.scalar("PRAGMA user_version").toLongLong(), 5);
        QVERIFY(raw.columnNames().contains("layer"));
    }

    void folderErrorsReachTheCaller()
    {
        // A file where the folder should be.
        const QString blocked = _dir->filePath(QStringLiteral("blocked"));
        // A regular file named "blocked" makes "blocked/sub" impossible to create.
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        AnnotationStorageService store(blocked + QStringLiteral("/sub"));
        // A second call failing with the same error shows the failed open is retried rather than
        // remembered.
        QVERIFY_THROWS_EXCEPTION(AnnotationStorageError, syncWait(store.hasAnnotations("1")));
        // The next call tries again and fails the same way, not with a stale handle.
        QVERIFY_THROWS_EXCEPTION(AnnotationStorageError, syncWait(store.allAnnotatedSopUids()));
    }

    void fileThatIsNoDatabaseIsLeftAlone()
    {
        // 4096 bytes of 'g' are not a SQLite file; both calls must throw and leave the bytes
        // unchanged.
        const QByteArray garbage(4096, 'g');
        QFile file(dbPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(garbage);
        file.close();
        QVERIFY_THROWS_EXCEPTION(AnnotationStorageError, syncWait(_store->loadAnnotations("1")));
        QVERIFY_THROWS_EXCEPTION(AnnotationStorageError,
                                 syncWait(_store->saveAnnotations("1", {})));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), garbage);
    }

    void callsBeforeTheFirstOpenShareOneDatabase()
    {
        const auto a = annotation("3.1", AnnotationTool::text, {QPointF(4, 4)}, QStringLiteral("hi"));
        // All three tasks start before the database has been opened; load and has must still see
        // the save, so they are served in call order on one database.
        auto save = _store->saveAnnotations("3.1", {a});
        auto load = _store->loadAnnotations("3.1");
        auto has = _store->hasAnnotations("3.1");
        syncWait(std::move(save));
        QCOMPARE(syncWait(std::move(load)), QList<AnnotationData>{a});
        QVERIFY(syncWait(std::move(has)));
    }

    void processWideStoreFollowsTheTestFolder()
    {
        // The process-wide instance must use the redirected folder and remain one object across
        // calls to instance().
        AnnotationStorageService::setDatabaseDirectoryForTesting(_dir->path());
        QCOMPARE(AnnotationStorageService::instance().databasePath(), dbPath());
        QCOMPARE(&AnnotationStorageService::instance(), &AnnotationStorageService::instance());
        AnnotationStorageService::setDatabaseDirectoryForTesting(QString());
    }
};

QTEST_GUILESS_MAIN(TestAnnotationStorageService)
#include "tst_annotation_storage_service.moc"
