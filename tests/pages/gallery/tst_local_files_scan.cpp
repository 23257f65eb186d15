// The listing and the badge scan on real files with the real plug-in: the
// rows, the hidden presentation state and both badges.

#include "pages/gallery/local_files_logic.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "support/local_files_fixtures.h"
#include "support/services_test_env.h"

#include <QFile>
#include <QtTest>

#include <memory>

using namespace LocalFilesLogic;

class TestLocalFilesScan : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { dcmtk_plugin::registerPlugin(); }
    void init() { m_env = std::make_unique<ServicesTestEnv>(); }
    void cleanup() { m_env.reset(); }

    void listing_andBadges_onRealFiles();

private:
    std::unique_ptr<ServicesTestEnv> m_env;
};

void TestLocalFilesScan::listing_andBadges_onRealFiles()
{
    const local_files_fixtures::LocalFilesSet set = local_files_fixtures::build(downloadsFolder());
    QVERIFY(set.ok);
    // Not DICOM at all: the scan skips it without a badge.
    const QString text = set.folder + QStringLiteral("/notes.txt");
    QFile f(text);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("plain text");
    f.close();

    const Listing listing = syncWait(listFilesInBackground(downloadsFolder()));
    QVERIFY(!listing.error);
    QCOMPARE(listing.files, QStringList({set.ct, set.gsps, set.multiFrame, set.mr, text}));

    const BadgeScan scan = syncWait(scanBadges(listing.files));
    QCOMPARE(scan.gspsFiles(), QSet<QString>{set.gsps});
    QCOMPARE(scan.gspsAnnotatedFiles(), QSet<QString>{set.ct});
    QCOMPARE(scan.locallyAnnotatedFiles(), QSet<QString>{set.mr});
    QCOMPARE(visibleFiles(listing.files, scan.gspsFiles()), QStringList({set.ct, set.multiFrame, set.mr, text}));
}

QTEST_MAIN(TestLocalFilesScan)
#include "tst_local_files_scan.moc"
