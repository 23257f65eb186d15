// The gallery's local files on real files with the real plug-in: the rows
// and both badges, what an unreadable annotation store leaves of them, the
// hidden presentation state in "Select all" and in the deletion, a link out
// of the folder that survives, the empty and error views, a file from the
// real receiver, and the pick source.

#include "pages/gallery/gallery_page_widget.h"
#include "pages/gallery/local/local_files_view.h"
#include "pages/gallery/local_files_logic.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/annotation_storage_service.h"
#include "services/pacs_server_manager.h"
#include "services/standard_folders.h"
#include "shell/nav/router.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "shell/press_gestures.h"
#include "support/local_files_fixtures.h"
#include "support/local_rows.h"
#include "support/net_fixtures.h"
#include "support/recording_share_sheet.h"
#include "support/scripted_file_picker.h"
#include "support/settings_pages_env.h"

#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace local_files_fixtures;

namespace {
// Runs the gallery's local list on real DICOM fixture files with the registered plug-in. It covers
// which files are listed and which become rows, the local and GSPS badges, an unreadable
// annotation store, selection and deletion around a symlink to a file outside the folder, the row
// menu's view, share and delete, the empty and error views, a file received by the store SCP, and
// the pick source. initTestCase registers the plug-in once; each test gets a fresh environment
// with no server list loaded, a scripted picker and a recording share sheet, and cleanup stops the
// store SCP first.
const QRgb green = 0xFF4CAF50;

template <typename T>
T *shown(QWidget *root, const char *name)
{
    for (T *w : root->findChildren<T *>(QString::fromLatin1(name)))
        if (w->isVisible()) return w;
    return nullptr;
}

// The paths of the shown rows, in list order.
QStringList rowPaths(QWidget *page)
{
    return shownPaths(page);
}

// Answers the open question dialog with the button of that text.
void answer(QWidget *window, const QString &button, QString *text = nullptr)
{
    QDialog *dialog = nullptr;
    // Retried until a visible dialog appears; on a timeout QTRY_VERIFY returns from answer without
    // clicking.
    QTRY_VERIFY((dialog = [&]() -> QDialog * {
        for (QDialog *d : window->findChildren<QDialog *>())
            if (d->isVisible()) return d;
        return nullptr;
    }()));
    if (text) {
        // All label texts are joined with "|" so a test can search the whole dialog with one
        // contains.
        QStringList texts;
        for (QLabel *l : dialog->findChildren<QLabel *>()) texts << l->text();
        *text = texts.join(QLatin1Char('|'));
    }
    // The button's text must match exactly; the first match is clicked.
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->text() == button) {
            b->click();
            return;
        }
    // Reached only when no button in the dialog has that text.
    QFAIL("no such button");
}
}  // namespace

class TestGalleryLocalFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { dcmtk_plugin::registerPlugin(); }
    void init()
    {
        m_env = std::make_unique<SettingsPagesEnv>();
        AnnotationStorageService::setDatabaseDirectoryForTesting(StandardFolders::applicationSupport());
        // The server list is left unloaded: no PACS server at all.
        m_picker = std::make_unique<ScriptedFilePicker>();
        m_share = std::make_unique<RecordingShareSheet>();
    }
    void cleanup()
    {
        syncWait(DcmtkBridge::instance().stopStoreSCP());
        m_share.reset();
        m_picker.reset();
        m_env.reset();
    }

    void rows_badges_andHiddenFiles();
    void storeUnreadable_stateStaysHidden_gspsBadgeStays();
    void selectAll_includesHiddenState_deleteKeepsLinkedFile();
    void rowActions_viewShareDelete_noSendWithoutServer();
    void missingFolder_emptyView_pickCancelledCloses();
    void listingError_retryShowsList();
    void receivedFile_listedAfterRefresh();
    void pickSource_opensViewerAbove_orCloses();

private:
    // Unlike the fake tests, this does not wait for the listing; callers use settled with the
    // count they expect.
    GalleryPageWidget *openLocal(const QString &source = QStringLiteral("local"))
    {
        m_env->window()->resize(900, 800);
        return qobject_cast<GalleryPageWidget *>(
            m_env->push(QStringLiteral("Gallery"), {{QStringLiteral("source"), source}}));
    }
    // Waits for the listing and the badge scan of the page.
    static bool settled(GalleryPageWidget *page, int files)
    {
        // False after 5 s if loading is still set or the count differs.
        return QTest::qWaitFor(
            [&] { return !page->state()->_model->isLoading && page->state()->_model->localFiles.size() == files; }, 5000);
    }

    std::unique_ptr<SettingsPagesEnv> m_env;
    std::unique_ptr<ScriptedFilePicker> m_picker;
    std::unique_ptr<RecordingShareSheet> m_share;
};

void TestGalleryLocalFiles::rows_badges_andHiddenFiles()
{
    const LocalFilesSet set = build(LocalFilesLogic::downloadsFolder());
    QVERIFY(set.ok);
    // The CT also has a stored annotation: it shows both badges.
    AnnotationData mark;
    mark.sopInstanceUid = set.ctSop;
    mark.points = {QPointF(1, 1), QPointF(3, 3)};
    syncWait(AnnotationStorageService::instance().saveAnnotations(set.ctSop, {mark}));

    GalleryPageWidget *page = openLocal();
    QVERIFY(settled(page, 4));
    // The model lists all four files in this order, the GSPS object included, while the rows leave
    // it out once the scan has marked it.
    QCOMPARE(page->state()->_model->localFiles, QStringList({set.ct, set.gsps, set.multiFrame, set.mr}));
    QTRY_COMPARE(page->state()->local()->_gspsFiles, QSet<QString>{set.gsps});
    QTRY_COMPARE(rowPaths(page), QStringList({set.ct, set.multiFrame, set.mr}));

    // A badge is painted where the row has it.
    auto has = [&](const QString &path, const char *badge) {
        const LocalRow row = localRow(page, path);
        if (!row) return false;
        const LocalFileDelegate::Parts at = row.parts();
        return !(QLatin1String(badge) == QLatin1String("localBadge") ? at.localBadge : at.gspsBadge).isNull();
    };
    QVERIFY(has(set.ct, "localBadge"));
    QVERIFY(has(set.ct, "gspsBadge"));
    QVERIFY(has(set.mr, "localBadge"));
    QVERIFY(!has(set.mr, "gspsBadge"));
    // The multi-frame file has neither badge.
    QVERIFY(!has(set.multiFrame, "localBadge") && !has(set.multiFrame, "gspsBadge"));
    QCOMPARE(localRow(page, set.ct).toolTipAt(localRow(page, set.ct).parts().gspsBadge),
             QStringLiteral("GSPS annotations (DICOM)"));
    QCOMPARE(localRow(page, set.mr).toolTipAt(localRow(page, set.mr).parts().localBadge),
             QStringLiteral("Local annotations"));
    // Subtitles are relative to the folder.
    QCOMPARE(localRow(page, set.mr).subtitle(), QStringLiteral("mr/MR_small.dcm"));
}

void TestGalleryLocalFiles::storeUnreadable_stateStaysHidden_gspsBadgeStays()
{
    const LocalFilesSet set = build(LocalFilesLogic::downloadsFolder());
    QVERIFY(set.ok);
    // The MR's stored annotation is out of reach: a file where the store's
    // folder should be.
    const QString blocked = StandardFolders::applicationSupport() + QStringLiteral("/blocked");
    QFile file(blocked);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The store's folder would lie under a plain file, so it can be neither created nor read.
    AnnotationStorageService::setDatabaseDirectoryForTesting(blocked + QStringLiteral("/store"));

    GalleryPageWidget *page = openLocal();
    QVERIFY(settled(page, 4));
    // The GSPS object stays hidden and the CT keeps its GSPS badge, while no row gets a local
    // badge.
    QTRY_COMPARE(rowPaths(page), QStringList({set.ct, set.multiFrame, set.mr}));
    QTRY_VERIFY(!localRow(page, set.ct).parts().gspsBadge.isNull());
    QCOMPARE(localRow(page, set.ct).toolTipAt(localRow(page, set.ct).parts().gspsBadge),
             QStringLiteral("GSPS annotations (DICOM)"));
    QVERIFY(localRow(page, set.mr).parts().localBadge.isNull());
    QVERIFY(localRow(page, set.ct).parts().localBadge.isNull());
}

void TestGalleryLocalFiles::selectAll_includesHiddenState_deleteKeepsLinkedFile()
{
    const LocalFilesSet set = build(LocalFilesLogic::downloadsFolder());
    QVERIFY(set.ok);
    // The temporary folder and external.dcm are removed when the test ends.
    QTemporaryDir outside;
    const QString external = outside.filePath(QStringLiteral("external.dcm"));
    QVERIFY(QFile::copy(pydicomFile(QStringLiteral("CT_small.dcm")), external));
    const QString link = set.folder + QStringLiteral("/linked.dcm");
    // A symlink in the folder to the outside file makes the fifth listed file.
    QVERIFY(QFile::link(external, link));

    GalleryPageWidget *page = openLocal();
    QVERIFY(settled(page, 5));
    QTRY_COMPARE(page->state()->local()->_gspsFiles, QSet<QString>{set.gsps});
    QTRY_VERIFY(localRow(page, set.mr));
    // Press-and-hold on the MR's card enters selection with that one file selected.
    localRow(page, set.mr).pressAndHold(localRow(page, set.mr).onCard({60, 30}));
    QTRY_VERIFY(page->state()->local()->_selectionMode);
    QCOMPARE(shown<QLabel>(page, "appBarTitle")->text(), QStringLiteral("1 selected"));
    QVERIFY(!shown<QToolButton>(page, "sendSelected"));  // no active server
    QCOMPARE(shown<QToolButton>(page, "selectAll")->toolTip(), QStringLiteral("Select all"));
    // Waits until the CT's row paints a checkbox, so the rows are known to be in selection mode.
    QTRY_VERIFY(localRow(page, set.ct) && !localRow(page, set.ct).parts().checkbox.isNull());

    shown<QToolButton>(page, "selectAll")->click();
    QCOMPARE(page->state()->local()->_selectedFiles.size(), 5);  // the hidden state counted
    QVERIFY(page->state()->local()->_selectedFiles.contains(set.gsps));
    QCOMPARE(shown<QLabel>(page, "appBarTitle")->text(), QStringLiteral("5 selected"));
    QCOMPARE(shown<QToolButton>(page, "selectAll")->toolTip(), QStringLiteral("Deselect all"));

    // The dialog counts 5, but the message reports 4 deleted: the four real files go, and the link
    // and its target stay.
    shown<QToolButton>(page, "deleteSelected")->click();
    QString text;
    answer(m_env->window(), QStringLiteral("Delete"), &text);
    QVERIFY2(text.contains(QStringLiteral("Delete 5 selected file(s)? This cannot be undone.")), qPrintable(text));
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("Deleted 4 file(s)"));
    QCOMPARE(m_env->messageColour(), green);
    QVERIFY(!page->state()->local()->_selectionMode);
    for (const QString &gone : {set.ct, set.gsps, set.mr, set.multiFrame}) QVERIFY(!QFile::exists(gone));
    // The link out of the folder stays, and so does what it points at.
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(QFile::exists(external));
    // After the delete the listing holds only the link.
    QTRY_COMPARE(page->state()->_model->localFiles, QStringList{link});
}

void TestGalleryLocalFiles::rowActions_viewShareDelete_noSendWithoutServer()
{
    const LocalFilesSet set = build(LocalFilesLogic::downloadsFolder());
    QVERIFY(set.ok);
    GalleryPageWidget *page = openLocal();
    QVERIFY(settled(page, 4));
    QTRY_VERIFY(localRow(page, set.multiFrame));

    // A tap opens the viewer with this one file.
    localRow(page, set.multiFrame).click(localRow(page, set.multiFrame).onCard({60, 20}));
    auto *viewer = qobject_cast<DicomViewerWidget *>(m_env->router()->currentPage());
    QVERIFY(viewer);
    // The viewer gets the single path and no list of paths.
    QCOMPARE(viewer->filePath, std::optional<QString>(set.multiFrame));
    QVERIFY(!viewer->filePaths);
    m_env->router()->pop();
    QTRY_COMPARE(m_env->router()->currentPage(), page);

    // Waits up to 2 s for the row, then opens its menu; nullptr if the row never appears.
    auto openMenu = [&](const QString &path) -> QMenu * {
        if (!QTest::qWaitFor([&] { return bool(localRow(page, path)); }, 2000)) return nullptr;
        return localRow(page, path).menu();
    };
    auto labels = [](QMenu *menu) {
        QStringList out;
        for (QAction *a : menu->actions()) out << a->text();
        return out;
    };
    QMenu *menu = openMenu(set.ct);
    QCOMPARE(labels(menu), QStringList({QStringLiteral("View"), QStringLiteral("Share / Save to Photos"),
                                        QStringLiteral("Delete")}));
    // Index 1 is the share action; the file goes out with the type "application/dicom".
    menu->actions().at(1)->trigger();
    QTRY_COMPARE(m_share->requests().size(), 1);
    QCOMPARE(m_share->requests().first().files, (QList<SharedFile>{{set.ct, QStringLiteral("application/dicom")}}));

    // With an active server the menu offers the send.
    PacsServer server;
    server.id = QStringLiteral("pacs_a");
    server.name = QStringLiteral("Active");
    syncWait(PacsServerManager::instance().addServer(server));
    syncWait(PacsServerManager::instance().setActiveServer(server.id));
    QVERIFY(labels(openMenu(set.ct)).contains(QStringLiteral("Send to PACS")));

    // Delete: cancelled keeps it; confirmed removes it and lists again.
    menu = openMenu(set.mr);
    // Delete is the last action in the menu, and the dialog names the file.
    menu->actions().last()->trigger();
    QString text;
    answer(m_env->window(), QStringLiteral("Cancel"), &text);
    QVERIFY2(text.contains(QStringLiteral("Delete \"MR_small.dcm\"?")), qPrintable(text));
    // A short wait before checking that the cancelled delete left the file in place.
    QTest::qWait(20);
    QVERIFY(QFile::exists(set.mr));
    menu = openMenu(set.mr);
    menu->actions().last()->trigger();
    answer(m_env->window(), QStringLiteral("Delete"));
    QTRY_VERIFY(!page->state()->_model->localFiles.contains(set.mr));
    QVERIFY(!QFile::exists(set.mr));
}

void TestGalleryLocalFiles::missingFolder_emptyView_pickCancelledCloses()
{
    // In a fresh environment the downloads folder does not exist, and the page shows the empty
    // view, not an error.
    QVERIFY(!QFileInfo::exists(LocalFilesLogic::downloadsFolder()));
    GalleryPageWidget *page = openLocal();
    QTRY_VERIFY(shown<QWidget>(page, "localEmpty"));
    QWidget *empty = shown<QWidget>(page, "localEmpty");
    QCOMPARE(empty->findChild<QLabel *>(QStringLiteral("messageText"))->text(), QStringLiteral("No DICOM files found"));
    QCOMPARE(empty->findChild<QLabel *>(QStringLiteral("hintText"))->text(),
             QStringLiteral("Download files from a PACS server or pick a file to view"));
    QVERIFY(!page->state()->_model->error);
    QPointer<GalleryPageWidget> guard(page);
    // The pick button asks for one file with no extension filter; with no answer set, nothing is
    // chosen and the page closes.
    shown<QPushButton>(page, "pickFileButton")->click();
    QTRY_VERIFY(!guard);
    QCOMPARE(m_picker->requests().size(), 1);
    QCOMPARE(m_picker->requests().first().kind, FilePickRequest::Kind::OpenOne);
    QVERIFY(m_picker->requests().first().extensions.isEmpty());
}

void TestGalleryLocalFiles::listingError_retryShowsList()
{
    // A file where the folder should be cannot be listed.
    const QString folder = LocalFilesLogic::downloadsFolder();
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    GalleryPageWidget *page = openLocal();
    QTRY_VERIFY(shown<QWidget>(page, "localError"));
    QVERIFY(shown<QWidget>(page, "localError")
                ->findChild<QLabel *>(QStringLiteral("messageText"))
                ->text()
                .startsWith(QStringLiteral("Error loading files: ")));
    // The blocking file is replaced by a real folder holding one MR file, so Retry lists it and
    // clears the error.
    QVERIFY(QFile::remove(folder));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(pydicomFile(QStringLiteral("MR_small.dcm")), folder + QStringLiteral("/MR_small.dcm")));
    shown<QPushButton>(page, "retryButton")->click();
    QTRY_COMPARE(rowPaths(page), QStringList{folder + QStringLiteral("/MR_small.dcm")});
    QVERIFY(!page->state()->_model->error);
}

void TestGalleryLocalFiles::receivedFile_listedAfterRefresh()
{
    const QString folder = LocalFilesLogic::downloadsFolder();
    GalleryPageWidget *page = openLocal();
    QTRY_VERIFY(shown<QWidget>(page, "localEmpty"));

    // The store SCP listens on a free port and writes into the downloads folder, and the storescu
    // tool sends a CT to it; the tool's output is shown on failure.
    const quint16 port = net_fixtures::freePort();
    syncWait(DcmtkBridge::instance().startStoreSCP(QStringLiteral("VELMORA_SCP"), port, folder));
    QVERIFY(net_fixtures::waitForPort(port, 5000));
    QString output;
    QVERIFY2(net_fixtures::runTool(QStringLiteral("storescu"),
                                   {QStringLiteral("-aec"), QStringLiteral("VELMORA_SCP"), QStringLiteral("127.0.0.1"),
                                    QString::number(port), pydicomFile(QStringLiteral("CT_small.dcm"))},
                                   20000, &output),
             qPrintable(output));
    // Clicking Refresh lists the one received file under the folder and shows it as a row.
    shown<QToolButton>(page, "localRefresh")->click();
    QTRY_COMPARE_WITH_TIMEOUT(page->state()->_model->localFiles.size(), 1, 5000);
    QVERIFY(page->state()->_model->localFiles.first().startsWith(folder + QLatin1Char('/')));
    QTRY_COMPARE(rowPaths(page), page->state()->_model->localFiles);
}

void TestGalleryLocalFiles::pickSource_opensViewerAbove_orCloses()
{
    const QString file = pydicomFile(QStringLiteral("MR_small.dcm"));
    m_picker->answer({file});
    // The depth before the push, so the pick page and the viewer opened above it show as two more.
    const int before = m_env->router()->depth();
    GalleryPageWidget *page = openLocal(QStringLiteral("pick"));
    QTRY_COMPARE(m_env->router()->depth(), before + 2);
    auto *viewer = qobject_cast<DicomViewerWidget *>(m_env->router()->currentPage());
    QVERIFY(viewer);
    QCOMPARE(viewer->filePath, std::optional<QString>(file));
    // Back from the viewer: the pick page's empty list, never scanned.
    QDir().mkpath(LocalFilesLogic::downloadsFolder());
    QFile::copy(file, LocalFilesLogic::downloadsFolder() + QStringLiteral("/x.dcm"));
    m_env->router()->pop();
    QTRY_COMPARE(m_env->router()->currentPage(), page);
    QTRY_VERIFY(shown<QWidget>(page, "localEmpty"));
    QVERIFY(page->state()->_model->localFiles.isEmpty());

    // "Open file" cancelled: the page closes.
    QPointer<GalleryPageWidget> guard(page);
    // With nothing chosen this time, "Open file" closes the page and the depth returns to its
    // starting value.
    shown<QToolButton>(page, "openFile")->click();
    QTRY_VERIFY(!guard);
    QCOMPARE(m_env->router()->depth(), before);
}

QTEST_MAIN(TestGalleryLocalFiles)
#include "tst_gallery_local_files.moc"
