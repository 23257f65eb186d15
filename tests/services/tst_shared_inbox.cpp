/*
 * Tests SharedInbox, which finds batches of captures in outbox subfolders under LOCALAPPDATA,
 * opens one by id or claims one by scanning, and reports through log lines and the received
 * signal. init() points LOCALAPPDATA at a new temporary folder and resets SharedInbox. makeBatch
 * builds a batch folder with one-byte files and, if asked, a .claimed marker. A scan that claims a
 * batch writes that marker. A batch opened by id is kept as pending instead, handed out by
 * takePending or the next claimLatest, and never marked. The last test adds WindowsHandoff: a
 * batch named in the launch arguments is opened only once the listener is up.
 */
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/shared_inbox.h"
#include "services/windows_handoff.h"
#include "support/free_port.h"
#include "support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestSharedInbox : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> local;
    QString outbox;

    // Each file holds one byte. With claimed set, an empty .claimed file is added, which a scan
    // treats as already taken.
    void makeBatch(const QString &name, const QStringList &files, bool claimed = false)
    {
        QDir().mkpath(outbox + "/" + name);
        for (const auto &f : files) {
            QFile file(outbox + "/" + name + "/" + f);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        if (claimed) QFile(outbox + "/" + name + "/.claimed").open(QIODevice::WriteOnly);
    }

private Q_SLOTS:
    void init()
    {
        local = std::make_unique<QTemporaryDir>();
        // The outbox is found through LOCALAPPDATA, so every test works inside its own temporary
        // folder.
        qputenv("LOCALAPPDATA", local->path().toUtf8());
        outbox = local->path() + "/Brannok/shared/orvanta-outbox";
        QDir().mkpath(outbox);
        // Clears remembered ids and any pending batch, so one test's opens do not leak into the
        // next.
        SharedInbox::resetForTesting();
    }

    void capturesLeaveOutMarkersSidecarsAndSubfolders()
    {
        // Trace: the marker, the .json sidecar and the nested folder are left out. That leaves
        // three captures, returned in name order.
        makeBatch("b1", {"photo2.jpg", "photo1.jpg", "photo1.jpg.orvanta.json", "clip.mp4"}, true);
        QDir().mkpath(outbox + "/b1/nested");
        QFile(outbox + "/b1/nested/inner.jpg").open(QIODevice::WriteOnly);
        QCOMPARE(SharedInbox::capturesOf(outbox + "/b1"),
                 (QStringList{outbox + "/b1/clip.mp4", outbox + "/b1/photo1.jpg", outbox + "/b1/photo2.jpg"}));
    }

    void openDeliversOnceAndAnnounces()
    {
        makeBatch("b1", {"a.jpg", "b.jpg"});
        QSignalSpy spy(SharedInbox::batches(), &SharedInboxEvents::received);
        LogCapture log;
        // The first open of an id logs its count and emits received once.
        syncWait(SharedInbox::_open("b1"));
        QCOMPARE(spy.count(), 1);
        QVERIFY(log.contains("shared inbox: batch b1 has 2 file(s)"));
        // A second open of the same id only logs that it was handled already.
        syncWait(SharedInbox::_open("b1"));
        QCOMPARE(spy.count(), 1);
        QVERIFY(log.contains("shared inbox: batch b1 already handled"));
        // Pending files are handed out once. The second call gets none but still logs its count of
        // 0.
        QCOMPARE(SharedInbox::takePending().size(), 2);
        QVERIFY(log.contains("shared inbox: claimed 2 file(s) from the event"));
        QVERIFY(SharedInbox::takePending().isEmpty());
        QVERIFY(log.contains("shared inbox: claimed 0 file(s) from the event"));
        // Delivered by id: no marker.
        QVERIFY(!QFile::exists(outbox + "/b1/.claimed"));
    }

    void openRefusesWhatIsNotABatchFolder_data()
    {
        QTest::addColumn<QString>("id");
        // Every row names something that is not a plain subfolder of the outbox: path steps,
        // separators, a drive colon, a control character, a trailing dot or blank, a reserved
        // device name, an over-long name, a missing name, and a file.
        QTest::newRow("parent") << "..";
        QTest::newRow("self") << ".";
        QTest::newRow("slash") << "x/../b1";
        QTest::newRow("backslash") << "x\\b1";
        QTest::newRow("colon") << "c:b1";
        QTest::newRow("control") << "b\x01";
        QTest::newRow("trailing dot") << "b1.";
        QTest::newRow("trailing blank") << "b1 ";
        QTest::newRow("device name") << "NUL.txt";
        QTest::newRow("too long") << QString(256, 'a');
        QTest::newRow("missing") << "nope";
        QTest::newRow("a file") << "file.jpg";
    }

    void openRefusesWhatIsNotABatchFolder()
    {
        QFETCH(QString, id);
        makeBatch("b1", {"a.jpg"});
        QFile(outbox + "/file.jpg").open(QIODevice::WriteOnly);
        // A real folder with the 256-character name exists, so the too-long row is refused for its
        // length, not because it is missing.
        QDir().mkpath(outbox + "/" + QString(256, 'a'));
        QSignalSpy spy(SharedInbox::batches(), &SharedInboxEvents::received);
        LogCapture log;
        syncWait(SharedInbox::_open(id));
        QCOMPARE(spy.count(), 0);
        // Every kind of refusal logs the same "missing" line, naming the joined path.
        QVERIFY2(log.contains("shared inbox: batch folder missing at " + outbox + "/" + id), qPrintable(log.lines().join(" | ")));
    }

    void openThroughALinkOutOfTheOutboxIsRefused()
    {
        QTemporaryDir elsewhere;
        QFile(elsewhere.path() + "/secret.jpg").open(QIODevice::WriteOnly);
        // A link inside the outbox that leads to a folder outside it. Opening through it yields
        // nothing.
        QVERIFY(QFile::link(elsewhere.path(), outbox + "/linked"));
        LogCapture log;
        syncWait(SharedInbox::_open("linked"));
        QVERIFY(log.contains("shared inbox: batch folder missing at " + outbox + "/linked"));
        QVERIFY(SharedInbox::takePending().isEmpty());
    }

    void openEmptyBatch()
    {
        // A batch holding only a sidecar and a marker has no captures.
        makeBatch("b1", {"photo1.jpg.orvanta.json"}, true);
        LogCapture log;
        syncWait(SharedInbox::_open("b1"));
        QVERIFY(log.contains("shared inbox: batch b1 is empty"));
    }

    void claimLatestTakesNewestUnclaimedFirst()
    {
        // b-001 is already marked and b-004 has only a sidecar. The first claim returns b-003
        // although b-002 was created after it.
        makeBatch("b-001", {"a.jpg"}, true);
        makeBatch("b-003", {"c.jpg"});
        makeBatch("b-002", {"b.jpg"});
        makeBatch("b-004", {"only.orvanta.json"});
        LogCapture log;
        QCOMPARE(syncWait(SharedInbox::claimLatest()), QStringList{outbox + "/b-003/c.jpg"});
        // The folder count includes all four folders, marked or not.
        QVERIFY(log.contains("shared inbox: outbox holds 4 folder(s)"));
        QVERIFY(log.contains("shared inbox: claiming " + outbox + "/b-003 with 1 file(s)"));
        QVERIFY(QFile::exists(outbox + "/b-003/.claimed"));
        QCOMPARE(syncWait(SharedInbox::claimLatest()), QStringList{outbox + "/b-002/b.jpg"});
        // Once b-003 and b-002 are marked, nothing unclaimed is left.
        QVERIFY(!syncWait(SharedInbox::hasUnclaimedBatch()));
        QVERIFY(syncWait(SharedInbox::claimLatest()).isEmpty());
        QVERIFY(log.contains("shared inbox: nothing left to claim"));
    }

    // A "%1" in a batch id or folder is text, not a place for the count.
    void logLinesKeepPercentSigns()
    {
        makeBatch("b%1x", {"a.jpg"});
        LogCapture log;
        syncWait(SharedInbox::_open("b%1x"));
        QVERIFY2(log.contains("shared inbox: batch b%1x has 1 file(s)"), qPrintable(log.lines().join('\n')));
        // The id was just handled by opening it, so a reset lets the scan offer it again.
        SharedInbox::resetForTesting();
        QCOMPARE(syncWait(SharedInbox::claimLatest()), QStringList{outbox + "/b%1x/a.jpg"});
        QVERIFY(log.contains("shared inbox: claiming " + outbox + "/b%1x with 1 file(s)"));
    }

    void claimLatestPrefersThePendingBatch()
    {
        makeBatch("b-009", {"z.jpg"});
        makeBatch("b-001", {"a.jpg"});
        // Opening by id makes b-001 the pending batch.
        syncWait(SharedInbox::_open("b-001"));
        QVERIFY(syncWait(SharedInbox::hasUnclaimedBatch()));
        // The pending batch comes before b-009, which the scan would otherwise offer.
        QCOMPARE(syncWait(SharedInbox::claimLatest()), QStringList{outbox + "/b-001/a.jpg"});
        // A batch taken by id is not offered again by a scan, and gets no marker.
        QCOMPARE(syncWait(SharedInbox::claimLatest()), QStringList{outbox + "/b-009/z.jpg"});
        QVERIFY(syncWait(SharedInbox::claimLatest()).isEmpty());
        QVERIFY(!QFile::exists(outbox + "/b-001/.claimed"));
    }

    void aFailedMarkerStillClaimsOnce()
    {
        makeBatch("b1", {"a.jpg"});
        // Write permission is removed, so the .claimed marker cannot be created.
        QFile::setPermissions(outbox + "/b1", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // Some users can write despite the permissions, and then the marker would succeed and the
        // case could not be tested.
        if (QFile(outbox + "/b1/probe").open(QIODevice::WriteOnly)) QSKIP("running as a user that ignores permissions");
        LogCapture log;
        QCOMPARE(syncWait(SharedInbox::claimLatest()).size(), 1);
        QVERIFY(log.containsPrefix("shared inbox: could not mark " + outbox + "/b1: "));
        // Without a marker the claim is still remembered in memory and not offered twice.
        QVERIFY(syncWait(SharedInbox::claimLatest()).isEmpty());
        // Write permission is restored so the temporary folder can be deleted.
        QFile::setPermissions(outbox + "/b1", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void noOutboxOrNoLocalAppData()
    {
        QDir(outbox).removeRecursively();
        LogCapture log;
        QVERIFY(syncWait(SharedInbox::claimLatest()).isEmpty());
        QVERIFY(log.contains("shared inbox: no outbox at " + outbox));
        QVERIFY(!syncWait(SharedInbox::hasUnclaimedBatch()));

        // With LOCALAPPDATA unset there is no folder to look in. Claiming, opening and checking
        // all return nothing and log why.
        qunsetenv("LOCALAPPDATA");
        QVERIFY(syncWait(SharedInbox::claimLatest()).isEmpty());
        QVERIFY(log.contains("windows handoff: LOCALAPPDATA is not set"));
        QVERIFY(log.contains("shared inbox: no container to scan"));
        syncWait(SharedInbox::_open("b1"));
        QVERIFY(log.contains("shared inbox: no container for batch b1"));
        QVERIFY(!syncWait(SharedInbox::hasUnclaimedBatch()));
    }

    void sharedRootIsCreatedWhenMissing()
    {
        // The whole shared tree is removed, and ensureSharedRoot must create it again.
        QDir(local->path() + "/Brannok").removeRecursively();
        const auto root = syncWait(WindowsHandoff::ensureSharedRoot());
        QVERIFY(root.has_value());
        QVERIFY(QFileInfo(*root).isDir());
    }

    void launchBatchIsAdoptedAndOpenedAfterTheListener()
    {
        makeBatch("b7", {"a.jpg"});
        LogCapture log;
        // Adopting only records the batch and logs it. Nothing is opened yet.
        SharedInbox::adoptLaunchArgs({"velmora://open?batch=b7"});
        QVERIFY(log.contains("shared inbox: launched on batch b7"));
        WindowsHandoff::resetForTesting();
        // A free port keeps this listener from colliding with anything else.
        WindowsHandoff::setPortForTesting(freeTcpPort());
        QSignalSpy spy(SharedInbox::batches(), &SharedInboxEvents::received);
        // init() starts the listener and then opens the adopted batch, emitting received once.
        syncWait(SharedInbox::init());
        QVERIFY(WindowsHandoff::isServing());
        QCOMPARE(spy.count(), 1);
        // Stops the listener so later tests start without one.
        WindowsHandoff::resetForTesting();
    }
};

QTEST_GUILESS_MAIN(TestSharedInbox)
#include "tst_shared_inbox.moc"
