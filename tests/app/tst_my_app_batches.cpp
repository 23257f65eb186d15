/*
 * Checks how MyAppState answers a new shared batch, and a return to the foreground, depending on
 * how many upload pages are open. Before each test, the local-data environment variable points at
 * a temporary folder and an in-memory settings store is set with privacy accepted. The inbox and
 * the handoff are reset, the handoff gets a free port, and the upload page count is zeroed.
 * cleanup puts the built-in store back. A batch is a folder holding one empty file.
 */
#include "pages/upload/upload_page_widget.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/shared_inbox.h"
#include "services/windows_handoff.h"
#include "app/my_app.h"
#include "shell/nav/router.h"
#include "shell/shell_settings.h"
#include "support/free_port.h"
#include "support/services_test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// How the application object answers new batches and returns to the foreground.
class TestMyAppBatches : public QObject {
    Q_OBJECT

    QTemporaryDir local;
    // The store outlives every test, and setDefaultStore does not take ownership of it.
    MemoryShellSettings settings;
    // The home page at "/" reads the preferences: keep them out of the real home folder.
    ServicesTestEnv env;

    void makeBatch(const QString &name)
    {
        const QString folder = local.path() + "/Brannok/shared/orvanta-outbox/" + name;
        QDir().mkpath(folder);
        // Opening the file for writing creates it empty; it closes when f goes out of scope.
        QFile f(folder + "/a.jpg");
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

private Q_SLOTS:
    void init()
    {
        qputenv("LOCALAPPDATA", local.path().toUtf8());
        // Removes batches left by an earlier row, so each row starts with an empty outbox.
        QDir(local.path() + "/Brannok").removeRecursively();
        ShellSettings::setDefaultStore(&settings);
        // Written after the store is swapped, so the flag lands in memory and not in the real
        // preferences.
        settings.setBool("privacy_accepted", true);
        SharedInbox::resetForTesting();
        WindowsHandoff::resetForTesting();
        WindowsHandoff::setPortForTesting(freeTcpPort());
        UploadPageWidget::openCount = 0;
    }

    void cleanup()
    {
        WindowsHandoff::resetForTesting();
        ShellSettings::setDefaultStore(nullptr);
        UploadPageWidget::openCount = 0;
    }

    void batchEventPushesUploadOnlyWithoutAnOpenPage_data()
    {
        QTest::addColumn<int>("openPages");
        QTest::addColumn<bool>("pushed");
        QTest::newRow("none open") << 0 << true;
        QTest::newRow("one open") << 1 << false;
    }

    void batchEventPushesUploadOnlyWithoutAnOpenPage()
    {
        QFETCH(int, openPages);
        QFETCH(bool, pushed);
        MyAppState app([] { return Brightness::Light; });
        // The batch is opened only once the handoff is serving.
        QTRY_VERIFY(WindowsHandoff::isServing());
        const int depth = app.router()->depth();
        // Pretends openPages upload pages are open; with one open, the batch must not push
        // another.
        UploadPageWidget::openCount = openPages;
        makeBatch("b1");
        syncWait(SharedInbox::_open("b1"));
        // "none open" expects "/upload" and one more level; "one open" expects both unchanged.
        QCOMPARE(app.router()->location() == "/upload", pushed);
        QCOMPARE(app.router()->depth(), pushed ? depth + 1 : depth);
    }

    void returnToForeground_data()
    {
        QTest::addColumn<bool>("unclaimed");
        QTest::addColumn<int>("openPages");
        QTest::addColumn<bool>("pushed");
        QTest::addColumn<bool>("signalled");
        QTest::newRow("unclaimed, none open") << true << 0 << true << false;
        QTest::newRow("unclaimed, one open") << true << 1 << false << true;
        // With no batch waiting, a return neither pushes nor signals.
        QTest::newRow("nothing unclaimed") << false << 0 << false << false;
    }

    void returnToForeground()
    {
        QFETCH(bool, unclaimed);
        QFETCH(int, openPages);
        QFETCH(bool, pushed);
        QFETCH(bool, signalled);
        MyAppState app([] { return Brightness::Light; });
        if (unclaimed) makeBatch("b2");
        UploadPageWidget::openCount = openPages;
        const int depth = app.router()->depth();
        QSignalSpy events(SharedInbox::batches(), &SharedInboxEvents::received);
        // The activation at start is not a return.
        app.didChangeAppLifecycleState(Qt::ApplicationActive);
        // Going inactive and then active again is the return under test.
        app.didChangeAppLifecycleState(Qt::ApplicationInactive);
        QCoreApplication::processEvents();
        // Going inactive alone must push nothing.
        QCOMPARE(app.router()->depth(), depth);
        app.didChangeAppLifecycleState(Qt::ApplicationActive);
        // QTRY waits, since the push may come after queued work.
        QTRY_COMPARE(app.router()->depth(), pushed ? depth + 1 : depth);
        QCoreApplication::processEvents();
        if (pushed) QCOMPARE(app.router()->location(), QStringLiteral("/upload"));
        // An open page is signalled; the app's own listener then pushes nothing more.
        QCOMPARE(events.count(), signalled ? 1 : 0);
        // Depth is checked again after events have run, so a second push from the app's listener
        // would fail here.
        QCOMPARE(app.router()->depth(), pushed ? depth + 1 : depth);
    }
};

QTEST_MAIN(TestMyAppBatches)
#include "tst_my_app_batches.moc"
