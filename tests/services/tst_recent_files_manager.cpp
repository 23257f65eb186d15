/*
 * Tests RecentFilesManager, which keeps a list of opened files with the newest first, saves it as
 * JSON text through a storage object under storageKey, and reads it back with load(). init() gives
 * each test a new MemoryRecentFilesStorage and a manager whose clock is a SteppingClock, so
 * timestamps are distinct and known in advance. Coroutine calls are run to completion with
 * syncWait. The cases cover duplicates, the 20-entry cap, paths inside a viewing cache that are
 * skipped, how the file name is taken from the path, clear() before any load, removal and reload,
 * the stored JSON shape, stored lists that are damaged, and persistence through
 * PreferencesRecentFilesStorage with a real file.
 */
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/preferences_store.h"
#include "services/recent_files_manager.h"
#include "services/standard_folders.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// A clock that moves one second per reading.
struct SteppingClock {
    // The start has a 250 ms part, so the stored form can be checked for fractional seconds.
    QDateTime next = QDateTime(QDate(2026, 3, 1), QTime(9, 30, 0, 250));
    // Returns the current value, then moves one second ahead. The first added file gets the start
    // time and the second gets one second later.
    QDateTime operator()()
    {
        const QDateTime now = next;
        next = next.addSecs(1);
        return now;
    }
};

QStringList pathsOf(const QList<RecentFile> &files)
{
    QStringList paths;
    for (const RecentFile &file : files) paths.append(file.filePath);
    return paths;
}
}  // namespace

class TestRecentFilesManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // init runs before every test function, so no test sees another's list or stored text.
        m_storage = std::make_shared<MemoryRecentFilesStorage>();
        // The storage is shared so the test can read what the manager wrote.
        m_manager = std::make_unique<RecentFilesManager>(m_storage, SteppingClock{});
    }

    void sameFileTwice_oneEntryAtFrontWithLaterTime();
    void twentyFirstFile_dropsOldest();
    void viewingCachePath_neverRecorded();
    void fileName_table_data();
    void fileName_table();
    void clearBeforeLoad_writesEmptyArray_thenStartsNewList();
    void removeFile_andReloadFromStore();
    void storedForm_isThreeTexts();
    void malformedStoredList_readsAsEmpty_data();
    void malformedStoredList_readsAsEmpty();
    void fileStorage_keepsListAcrossRuns();

private:
    std::shared_ptr<MemoryRecentFilesStorage> m_storage;
    std::unique_ptr<RecentFilesManager> m_manager;
};

void TestRecentFilesManager::sameFileTwice_oneEntryAtFrontWithLaterTime()
{
    syncWait(m_manager->addFile(QStringLiteral("/data/a.dcm")));
    syncWait(m_manager->addFile(QStringLiteral("/data/b.dcm")));
    // files() is newest first, so after b was added, last() is a's first entry.
    const QDateTime firstTime = m_manager->files().last().openedAt;
    syncWait(m_manager->addFile(QStringLiteral("/data/a.dcm")));

    const QList<RecentFile> files = m_manager->files();
    QCOMPARE(pathsOf(files), (QStringList{QStringLiteral("/data/a.dcm"), QStringLiteral("/data/b.dcm")}));
    // The stepping clock makes the second time strictly later. With a real clock the two adds
    // could fall in the same millisecond.
    QVERIFY(files.first().openedAt > firstTime);
    // What is stored is the list in memory.
    QCOMPARE(RecentFilesManager::decode(*m_storage->getString(RecentFilesManager::storageKey)), files);
}

void TestRecentFilesManager::twentyFirstFile_dropsOldest()
{
    // Adds /f/1.dcm through /f/21.dcm in that order.
    for (int i = 1; i <= 21; ++i) syncWait(m_manager->addFile(QStringLiteral("/f/%1.dcm").arg(i)));
    const QStringList paths = pathsOf(m_manager->files());
    // The cap of 20 drops only the oldest, /f/1.dcm. That leaves /f/21.dcm at the front and
    // /f/2.dcm at the end.
    QCOMPARE(paths.size(), 20);
    QCOMPARE(paths.first(), QStringLiteral("/f/21.dcm"));
    QCOMPARE(paths.last(), QStringLiteral("/f/2.dcm"));
    QVERIFY(!paths.contains(QStringLiteral("/f/1.dcm")));
    // The stored list is trimmed to the same 20 entries.
    QCOMPARE(RecentFilesManager::decode(*m_storage->getString(RecentFilesManager::storageKey)).size(), 20);
}

void TestRecentFilesManager::viewingCachePath_neverRecorded()
{
    syncWait(m_manager->addFile(QStringLiteral("/data/a.dcm")));
    const QString before = *m_storage->getString(RecentFilesManager::storageKey);
    // The write count shows that cache paths cause no save at all, not just a save of the same
    // text.
    const int writes = m_storage->writeCount();
    syncWait(m_manager->addFile(QStringLiteral("/home/u/DICOM Downloads/.viewing_cache/1.2.3/x.dcm")));
    // A path written with backslashes is recognised as a cache path too.
    syncWait(m_manager->addFile(QStringLiteral("C:\\app\\.viewing_cache\\y.dcm")));
    QCOMPARE(m_storage->writeCount(), writes);
    QCOMPARE(*m_storage->getString(RecentFilesManager::storageKey), before);
    QCOMPARE(pathsOf(m_manager->files()), QStringList{QStringLiteral("/data/a.dcm")});
}

void TestRecentFilesManager::fileName_table_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    // The name is the text after the last forward slash. A path with only backslashes stays whole,
    // a mixed path splits at its forward slash, and a trailing slash leaves an empty name.
    QTest::newRow("unix path") << "/data/scans/ct 1.dcm" << "ct 1.dcm";
    QTest::newRow("backslashes only") << "C:\\Scans\\mr.dcm" << "C:\\Scans\\mr.dcm";
    QTest::newRow("mixed") << "C:\\Scans/mr.dcm" << "mr.dcm";
    QTest::newRow("no folder") << "plain.dcm" << "plain.dcm";
    QTest::newRow("trailing slash") << "/data/" << "";
}

void TestRecentFilesManager::fileName_table()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    syncWait(m_manager->addFile(path));
    QCOMPARE(m_manager->files().first().fileName, name);
}

void TestRecentFilesManager::clearBeforeLoad_writesEmptyArray_thenStartsNewList()
{
    // A list stored before the manager has loaded anything.
    m_storage->setString(RecentFilesManager::storageKey,
                         RecentFilesManager::encode({RecentFile{QStringLiteral("/old.dcm"), QStringLiteral("old.dcm"),
                                                                QDateTime::currentDateTime()}}));
    // clear() before load stores an empty array but does not count as a load.
    syncWait(m_manager->clear());
    QVERIFY(!m_manager->loaded());
    QCOMPARE(*m_storage->getString(RecentFilesManager::storageKey), QStringLiteral("[]"));

    // The first add after clear loads the empty array, so the old entry does not come back.
    syncWait(m_manager->addFile(QStringLiteral("/new.dcm")));
    QVERIFY(m_manager->loaded());
    QCOMPARE(pathsOf(m_manager->files()), QStringList{QStringLiteral("/new.dcm")});
}

void TestRecentFilesManager::removeFile_andReloadFromStore()
{
    syncWait(m_manager->addFile(QStringLiteral("/a.dcm")));
    syncWait(m_manager->addFile(QStringLiteral("/b.dcm")));
    syncWait(m_manager->addFile(QStringLiteral("/c.dcm")));
    syncWait(m_manager->removeFile(QStringLiteral("/b.dcm")));
    // Removing a path that is not in the list is allowed.
    syncWait(m_manager->removeFile(QStringLiteral("/not-there.dcm")));

    // A new run reads the list back in stored order, once.
    RecentFilesManager next(m_storage);
    syncWait(next.load());
    QCOMPARE(pathsOf(next.files()), (QStringList{QStringLiteral("/c.dcm"), QStringLiteral("/a.dcm")}));
    QCOMPARE(next.files(), m_manager->files());
    m_storage->setString(RecentFilesManager::storageKey, QStringLiteral("[]"));
    // load() reads from storage only once. After the stored text becomes an empty array, a second
    // load keeps the two entries already in memory.
    syncWait(next.load());
    QCOMPARE(next.files().size(), 2);
}

void TestRecentFilesManager::storedForm_isThreeTexts()
{
    syncWait(m_manager->addFile(QStringLiteral("/data/a.dcm")));
    const QJsonArray array =
        QJsonDocument::fromJson(m_storage->getString(RecentFilesManager::storageKey)->toUtf8()).array();
    QCOMPARE(array.size(), 1);
    const QJsonObject entry = array.first().toObject();
    // QJsonObject keeps its keys sorted, so this checks that there are exactly these three keys
    // and no others.
    QCOMPARE(entry.keys(), (QStringList{QStringLiteral("fileName"), QStringLiteral("filePath"), QStringLiteral("openedAt")}));
    QCOMPARE(entry.value(QStringLiteral("filePath")).toString(), QStringLiteral("/data/a.dcm"));
    QCOMPARE(entry.value(QStringLiteral("fileName")).toString(), QStringLiteral("a.dcm"));
    // Local time, fractional seconds, no zone suffix.
    QCOMPARE(entry.value(QStringLiteral("openedAt")).toString(), QStringLiteral("2026-03-01T09:30:00.250"));

    // A time written with more digits and one with a zone are read too.
    const auto micro = RecentFile::fromJson({{"filePath", "/x"}, {"fileName", "x"}, {"openedAt", "2026-03-01T09:30:00.250123"}});
    QVERIFY(micro);
    QCOMPARE(micro->openedAt.time().msec(), 250);
    // An entry with no fileName and a time ending in Z still reads, so fileName is optional when
    // reading.
    QVERIFY(RecentFile::fromJson({{"filePath", "/x"}, {"openedAt", "2026-03-01T09:30:00Z"}}));
}

void TestRecentFilesManager::malformedStoredList_readsAsEmpty_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("paths");
    QTest::newRow("not json") << "{oops" << QStringList();
    QTest::newRow("an object") << R"({"filePath": "/a"})" << QStringList();
    // Trace: 1 is not an object, one entry's filePath is a number, one entry's time is not a time.
    // Only /ok survives.
    QTest::newRow("bad entries skipped")
        << R"([1, {"filePath": 5, "openedAt": "2026-01-01T00:00:00.000"}, {"filePath": "/ok", "fileName": "ok", "openedAt": "2026-01-01T00:00:00.000"}, {"filePath": "/bad-time", "openedAt": "yesterday"}])"
        << QStringList{"/ok"};
    QTest::newRow("duplicates keep the first")
        << R"([{"filePath": "/a", "openedAt": "2026-01-02T00:00:00.000"}, {"filePath": "/a", "openedAt": "2026-01-01T00:00:00.000"}])"
        << QStringList{"/a"};
}

void TestRecentFilesManager::malformedStoredList_readsAsEmpty()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, paths);
    m_storage->setString(RecentFilesManager::storageKey, stored);
    // Only text that is not an array logs the warning. Bad entries inside an array are skipped
    // without a log line.
    if (!stored.startsWith(QLatin1Char('[')))
        QTest::ignoreMessage(QtWarningMsg, "recent files: the stored list is unreadable; starting a new one");
    syncWait(m_manager->load());
    QCOMPARE(pathsOf(m_manager->files()), paths);
    // The next change writes a readable list.
    syncWait(m_manager->addFile(QStringLiteral("/next.dcm")));
    // The new path goes to the front, followed by whatever the load kept, and the result is what
    // gets stored.
    QCOMPARE(pathsOf(RecentFilesManager::decode(*m_storage->getString(RecentFilesManager::storageKey))),
             QStringList{QStringLiteral("/next.dcm")} + paths);
}

void TestRecentFilesManager::fileStorage_keepsListAcrossRuns()
{
    QTemporaryDir dir;
    // The standard folders point into a temporary folder. resetInstance drops the singleton so its
    // next use opens the preferences file there.
    StandardFolders::redirectTo(dir.path());
    PreferencesStore::resetInstance();
    {
        // The scope ends this manager before the store is reset and read from the file.
        RecentFilesManager manager(std::make_shared<PreferencesRecentFilesStorage>());
        syncWait(manager.addFile(QStringLiteral("/a.dcm")));
        syncWait(manager.addFile(QStringLiteral("/b.dcm")));
    }
    PreferencesStore::resetInstance();  // read back from the file
    RecentFilesManager again(std::make_shared<PreferencesRecentFilesStorage>());
    syncWait(again.load());
    // Reset before the check, so the singleton does not keep pointing into the temporary folder if
    // the comparison fails and returns early.
    PreferencesStore::resetInstance();
    QCOMPARE(pathsOf(again.files()), (QStringList{QStringLiteral("/b.dcm"), QStringLiteral("/a.dcm")}));
}

QTEST_GUILESS_MAIN(TestRecentFilesManager)
#include "tst_recent_files_manager.moc"
