/*
 * Tests PreferencesStore, a singleton that keeps string, flag and integer entries apart and saves
 * them to one file. Each test builds its own ServicesTestEnv. It writes through instance() and
 * then checks either the file on disk or what instance() reads after env.restart(), which makes
 * the store load from disk again. The cases cover where the file lives, kinds that never mix,
 * content that is unreadable or of the wrong type, a writer killed partway through a save, and a
 * save that cannot land.
 */
#include "services/preferences_store.h"
#include "services/standard_folders.h"
#include "support/services_test_env.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

class TestPreferencesStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void livesInTheApplicationSupportFolder();
    void keepsKindsApartAcrossARestart();
    void malformedFileReadsAsEmptyAndNextSaveWorks_data();
    void malformedFileReadsAsEmptyAndNextSaveWorks();
    void entriesOfTheWrongKindAreDropped();
    void crashMidWriteLeavesThePreviousFile();
    void failedWriteThrows();
};

void TestPreferencesStore::livesInTheApplicationSupportFolder()
{
    ServicesTestEnv env;
    // The file only exists once something has been set. The prefix check adds a separator after
    // the root, so a sibling folder whose name merely starts with the root's name would not pass.
    PreferencesStore::instance().setString(QStringLiteral("k"), QStringLiteral("v"));
    QVERIFY(PreferencesStore::instance().filePath().startsWith(env.root() + QLatin1Char('/')));
    QVERIFY(QFile::exists(env.preferencesPath()));
}

void TestPreferencesStore::keepsKindsApartAcrossARestart()
{
    ServicesTestEnv env;
    auto &prefs = PreferencesStore::instance();
    prefs.setString(QStringLiteral("text"), QStringLiteral("42"));
    prefs.setBool(QStringLiteral("flag"), false);
    prefs.setInt(QStringLiteral("number"), 42);
    // 2^62 + 1 needs 63 significant bits. The nearest double is 2^62 itself, so the last digit
    // would be lost if the value were stored as a double.
    prefs.setInt(QStringLiteral("big"), (qint64(1) << 62) + 1);  // beyond a double's precision
    prefs.setString(QStringLiteral("replaced"), QStringLiteral("was text"));
    // The same key set again with another kind replaces the entry instead of adding a second one.
    // The reads after the restart expect only the integer 7.
    prefs.setInt(QStringLiteral("replaced"), 7);
    prefs.setString(QStringLiteral("gone"), QStringLiteral("x"));
    // Removal has to reach the file too, not just memory.
    prefs.remove(QStringLiteral("gone"));

    // After this every check reads what was saved to disk, so nothing is passing only because it
    // is still in memory.
    env.restart();
    auto &again = PreferencesStore::instance();
    QCOMPARE(again.getString(QStringLiteral("text")), std::optional<QString>(QStringLiteral("42")));
    // Reads are strict about kind: the text "42" is never offered as the integer 42, and false is
    // never offered as text.
    QCOMPARE(again.getInt(QStringLiteral("text")), std::nullopt);
    QCOMPARE(again.getBool(QStringLiteral("flag")), std::optional<bool>(false));
    QCOMPARE(again.getString(QStringLiteral("flag")), std::nullopt);
    QCOMPARE(again.getInt(QStringLiteral("number")), std::optional<qint64>(42));
    QCOMPARE(again.getBool(QStringLiteral("number")), std::nullopt);
    QCOMPARE(again.getInt(QStringLiteral("big")), std::optional<qint64>((qint64(1) << 62) + 1));
    QCOMPARE(again.getInt(QStringLiteral("replaced")), std::optional<qint64>(7));
    QCOMPARE(again.getString(QStringLiteral("replaced")), std::nullopt);
    QVERIFY(!again.containsKey(QStringLiteral("gone")));
}

void TestPreferencesStore::malformedFileReadsAsEmptyAndNextSaveWorks_data()
{
    QTest::addColumn<QByteArray>("content");
    // Each row is something the loader cannot use: cut-off JSON, a valid array where an object is
    // needed, bytes that are not valid text, and a zero-length file.
    QTest::newRow("truncated") << QByteArray(R"({"strings": {"a": "b")");
    QTest::newRow("not an object") << QByteArray("[1, 2, 3]");
    // The length is passed explicitly because the literal starts with a NUL byte. Without it, the
    // array would stop at that byte and hold nothing.
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe garbage", 12);
    QTest::newRow("empty") << QByteArray();
}

void TestPreferencesStore::malformedFileReadsAsEmptyAndNextSaveWorks()
{
    QFETCH(QByteArray, content);
    ServicesTestEnv env;
    // The bad file is in place before instance() is first used, so the store's first load meets
    // it.
    env.writePreferencesFile(content);
    auto &prefs = PreferencesStore::instance();
    // The truncated row has "a" inside its strings section, and even that part must not be read.
    QVERIFY(!prefs.containsKey(QStringLiteral("a")));

    // A save must still work after a failed load. It is checked after a restart so the value
    // really reached the new file.
    prefs.setString(QStringLiteral("after"), QStringLiteral("saved"));
    env.restart();
    QCOMPARE(PreferencesStore::instance().getString(QStringLiteral("after")),
             std::optional<QString>(QStringLiteral("saved")));
    // What could not be read is kept aside, not overwritten unseen.
    QFile aside(env.preferencesPath() + QStringLiteral(".unreadable"));
    QVERIFY(aside.open(QIODevice::ReadOnly));
    // The set-aside copy matches the original byte for byte, including the empty row, whose copy
    // is an empty file.
    QCOMPARE(aside.readAll(), content);
}

void TestPreferencesStore::entriesOfTheWrongKindAreDropped()
{
    ServicesTestEnv env;
    // Each section holds values of the wrong type next to one valid value: a number where text
    // belongs, the text "true" where a flag belongs, 1.5 and "3" where integers belong.
    env.writePreferencesFile(R"({"strings": {"s": 5, "ok": "yes"},
                                "flags": {"f": "true", "on": true},
                                "integers": {"i": 1.5, "j": "3", "n": 12}})");
    const auto &prefs = PreferencesStore::instance();
    // Bad entries are dropped one at a time. Their valid neighbours in the same section still
    // load, as the last three checks show.
    QVERIFY(!prefs.containsKey(QStringLiteral("s")));
    QVERIFY(!prefs.containsKey(QStringLiteral("f")));
    QVERIFY(!prefs.containsKey(QStringLiteral("i")));
    QVERIFY(!prefs.containsKey(QStringLiteral("j")));
    QCOMPARE(prefs.getString(QStringLiteral("ok")), std::optional<QString>(QStringLiteral("yes")));
    QCOMPARE(prefs.getBool(QStringLiteral("on")), std::optional<bool>(true));
    QCOMPARE(prefs.getInt(QStringLiteral("n")), std::optional<qint64>(12));
}

void TestPreferencesStore::crashMidWriteLeavesThePreviousFile()
{
#ifdef Q_OS_UNIX
    ServicesTestEnv env;
    PreferencesStore::instance().setString(QStringLiteral("kept"), QStringLiteral("before"));
    QFile before(env.preferencesPath());
    QVERIFY(before.open(QIODevice::ReadOnly));
    // The exact saved bytes, kept for a byte-for-byte comparison after the child's cut-off write.
    const QByteArray original = before.readAll();
    before.close();

    // The child is killed by the kernel (SIGXFSZ) in the middle of writing a
    // value that does not fit under its file-size limit: a real crash mid-write.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // The default action for SIGXFSZ ends the process. Restoring it means the child dies from
        // the signal even if the test process had it ignored, where the write would otherwise just
        // fail.
        signal(SIGXFSZ, SIG_DFL);
        rlimit limit{};
        // 4096 bytes is far below the 64 Ki characters written next, so the write crosses the
        // limit partway through.
        limit.rlim_cur = limit.rlim_max = 4096;
        setrlimit(RLIMIT_FSIZE, &limit);
        // A store opened directly on the same path, not the parent's singleton, so the child
        // writes the very file the parent checks afterwards.
        PreferencesStore store(env.preferencesPath());
        store.setString(QStringLiteral("kept"), QString(64 * 1024, QLatin1Char('x')));
        // _exit leaves without running destructors or exit handlers of the copied parent state.
        _exit(0);  // not reached when the write is cut
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    // A normal exit would mean the limit never cut the write, and the rest of the test would prove
    // nothing.
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ, "the writer was not cut mid-write");

    QFile after(env.preferencesPath());
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), original);
    env.restart();
    // Beyond the bytes being equal, a freshly loaded store still sees the old value.
    QCOMPARE(PreferencesStore::instance().getString(QStringLiteral("kept")),
             std::optional<QString>(QStringLiteral("before")));
#else
    QSKIP("needs fork and a file-size limit");
#endif
}

void TestPreferencesStore::failedWriteThrows()
{
    ServicesTestEnv env;
    // A folder where the file should be: the write cannot replace it.
    QVERIFY(QDir().mkpath(env.preferencesPath()));
    // The folder is already there when the fresh store makes its first save.
    env.restart();
    // The exception has to come out of setBool itself rather than being caught inside the store.
    QVERIFY_THROWS_EXCEPTION(PreferencesError,
                             PreferencesStore::instance().setBool(QStringLiteral("x"), true));
}

QTEST_GUILESS_MAIN(TestPreferencesStore)
#include "tst_preferences_store.moc"
