// The local-files rules without a screen: the listing of real folders
// (depth, links, hidden components, a link loop, an unreadable folder),
// names and icons, the badge computation, the badge scan over a scripted
// plug-in with reads and the annotation store failing, the selection, the
// guarded deletion and the send messages.

#include "pages/gallery/local_files_logic.h"
#include "plugins/dcmtk_bridge/bridge_text.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/annotation_storage_service.h"
#include "support/badge_facts_script.h"
#include "support/fake_channel_handler.h"
#include "support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace LocalFilesLogic;

namespace {
// Makes any missing parent folders, then writes the single byte "x" so the file exists. The path
// is printed if it cannot be opened.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write("x");
}
}  // namespace

class TestLocalFilesLogic : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void listing_depthLinksHiddenLoop();
    void listing_missingFolder_isEmpty_unreadable_isError();
    void displayName_table_data();
    void displayName_table();
    void fileIcon_table_data();
    void fileIcon_table();
    void relativePath_andTagValue();
    void badges_data();
    void badges();
    void scan_readFailures_keepTheOtherFacts_data();
    void scan_readFailures_keepTheOtherFacts();
    void selection_rules();
    void deletion_staysInsideFolder();
    void sendOutcome_table_data();
    void sendOutcome_table();
};

void TestLocalFilesLogic::listing_depthLinksHiddenLoop()
{
    // The temporary folder and everything in it are removed when tmp goes out of scope.
    QTemporaryDir tmp;
    // The folder's own path may hold a dot component.
    const QString root = tmp.path() + QStringLiteral("/.config/DICOM Downloads");
    const QString outside = tmp.path() + QStringLiteral("/outside");
    // Files at the top, three folders down, inside a hidden folder, a hidden file in a plain
    // folder, and two files outside that the folder reaches only through links.
    touch(root + QStringLiteral("/b.dcm"));
    touch(root + QStringLiteral("/a/deep/er/IM0001"));
    touch(root + QStringLiteral("/.hidden/c.dcm"));
    touch(root + QStringLiteral("/sub/.x"));
    touch(outside + QStringLiteral("/linked.dcm"));
    touch(outside + QStringLiteral("/dir/in-linked-dir.dcm"));
    // Links inside the folder to a file outside, to a folder outside, and to a file that does not
    // exist.
    QVERIFY(QFile::link(outside + QStringLiteral("/linked.dcm"), root + QStringLiteral("/ext.dcm")));
    QVERIFY(QFile::link(outside + QStringLiteral("/dir"), root + QStringLiteral("/extdir")));
    QVERIFY(QFile::link(outside + QStringLiteral("/gone.dcm"), root + QStringLiteral("/dangling.dcm")));
    // A loop: a folder that links back to the top.
    QVERIFY(QFile::link(root, root + QStringLiteral("/a/loop")));

    // The expected files are at any depth, in path order. Files reached through links keep their
    // path inside the folder. The hidden folder, the hidden file, the dangling link and the loop
    // add nothing, and the loop does not stop the walk from ending.
    const Listing listing = listFiles(root);
    // On failure the listing's error text is printed; an empty string is printed when there is
    // none.
    QVERIFY2(!listing.error, qPrintable(listing.error.value_or(QString())));
    QCOMPARE(listing.files, QStringList({root + QStringLiteral("/a/deep/er/IM0001"), root + QStringLiteral("/b.dcm"),
                                         root + QStringLiteral("/ext.dcm"),
                                         root + QStringLiteral("/extdir/in-linked-dir.dcm")}));
}

void TestLocalFilesLogic::listing_missingFolder_isEmpty_unreadable_isError()
{
    QTemporaryDir tmp;
    // A folder that does not exist lists as empty, not as an error.
    const Listing missing = listFiles(tmp.path() + QStringLiteral("/DICOM Downloads"));
    QVERIFY(!missing.error);
    QVERIFY(missing.files.isEmpty());

    // A file where the folder should be cannot be listed.
    touch(tmp.path() + QStringLiteral("/plain"));
    // A plain file given as the folder gives an error and no files.
    const Listing notFolder = listFiles(tmp.path() + QStringLiteral("/plain"));
    QVERIFY(notFolder.error);
    QVERIFY(notFolder.files.isEmpty());

    if (::geteuid() == 0) return;  // root reads every folder
    const QString root = tmp.path() + QStringLiteral("/dl");
    touch(root + QStringLiteral("/locked/a.dcm"));
    // The owner keeps only write permission, so the folder can be neither read nor entered.
    QFile::setPermissions(root + QStringLiteral("/locked"), QFileDevice::WriteOwner);
    const Listing locked = listFiles(root);
    // Permissions are restored before any check, so the temporary folder can still be deleted if a
    // check fails.
    QFile::setPermissions(root + QStringLiteral("/locked"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // One unreadable folder fails the whole listing: the error names the folder, and no partial
    // list of the other files is returned.
    QVERIFY(locked.error);
    QVERIFY(locked.error->contains(QStringLiteral("locked")));
    QVERIFY(locked.files.isEmpty());
}

void TestLocalFilesLogic::displayName_table_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    // A file name with a dot is shown alone; a name without one is shown with its parent folder,
    // joined by "/".
    QTest::newRow("dotted name") << QStringLiteral("/d/DICOM Downloads/1.2.3/a.DCM") << QStringLiteral("a.DCM");
    QTest::newRow("no dot: parent too") << QStringLiteral("/d/DICOM Downloads/1.2.840.99/IM0001")
                                        << QStringLiteral("1.2.840.99/IM0001");
    // Backslashes count as separators, alone or mixed with slashes, and the result always uses
    // "/".
    QTest::newRow("backslashes") << QStringLiteral("C:\\Docs\\DICOM Downloads\\1.2.840.99\\IM0001")
                                 << QStringLiteral("1.2.840.99/IM0001");
    QTest::newRow("mixed separators") << QStringLiteral("C:\\Docs/series\\IM7") << QStringLiteral("series/IM7");
    // With no parent, or only the root as parent, just the name is shown; ".x" counts as a dotted
    // name.
    QTest::newRow("no parent") << QStringLiteral("IM0001") << QStringLiteral("IM0001");
    QTest::newRow("root parent") << QStringLiteral("/IM0001") << QStringLiteral("IM0001");
    QTest::newRow("dot file") << QStringLiteral("/d/x/.x") << QStringLiteral(".x");
}

void TestLocalFilesLogic::displayName_table()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(displayName(path), name);
}

void TestLocalFilesLogic::fileIcon_table_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("icon");
    // Extensions match whatever their case (DCM, MOV), and only the last extension counts, so
    // "a.dcm.bak" is a plain file. A name without a dot is a plain file too.
    QTest::newRow("a.DCM") << QStringLiteral("/x/a.DCM") << int(FileIcon::MedicalInformation);
    QTest::newRow(".dicom") << QStringLiteral("/x/a.dicom") << int(FileIcon::MedicalInformation);
    QTest::newRow("IM0001") << QStringLiteral("/x/1.2.840.99/IM0001") << int(FileIcon::File);
    QTest::newRow(".MOV") << QStringLiteral("C:\\x\\clip.MOV") << int(FileIcon::VideoCamera);
    QTest::newRow(".avi") << QStringLiteral("/x/clip.avi") << int(FileIcon::VideoCamera);
    QTest::newRow(".jpeg") << QStringLiteral("/x/p.jpeg") << int(FileIcon::Image);
    QTest::newRow(".bmp") << QStringLiteral("/x/p.bmp") << int(FileIcon::Image);
    QTest::newRow("dcm inside the name") << QStringLiteral("/x/a.dcm.bak") << int(FileIcon::File);
}

void TestLocalFilesLogic::fileIcon_table()
{
    QFETCH(QString, path);
    QFETCH(int, icon);
    QCOMPARE(int(fileIcon(path)), icon);
}

void TestLocalFilesLogic::relativePath_andTagValue()
{
    const QString folder = QStringLiteral("/d/DICOM Downloads");
    // A path inside the folder is given relative to it, without a leading separator.
    QCOMPARE(relativePath(folder + QStringLiteral("/1.2/IM1"), folder), QStringLiteral("1.2/IM1"));
    // A sibling folder whose name begins with the folder's name is not inside it, so its path
    // comes back whole.
    QCOMPARE(relativePath(QStringLiteral("/d/DICOM Downloads2/x.dcm"), folder), QStringLiteral("/d/DICOM Downloads2/x.dcm"));
    // Backslash paths are cut the same way and keep their backslashes in the result.
    QCOMPARE(relativePath(QStringLiteral("C:\\D\\DICOM Downloads\\a\\b.dcm"), QStringLiteral("C:\\D\\DICOM Downloads")),
             QStringLiteral("a\\b.dcm"));
    // tagValue turns a reply beginning with "Error: " into an empty string; other replies pass
    // through, including "Errors: none", which lacks that exact prefix.
    QCOMPARE(BridgeText::tagValue(QStringLiteral("Error: Failed to open file")), QString());
    QCOMPARE(BridgeText::tagValue(QStringLiteral("1.2.3")), QStringLiteral("1.2.3"));
    QCOMPARE(BridgeText::tagValue(QStringLiteral("Errors: none")), QStringLiteral("Errors: none"));
}

namespace {
// One file the scan met: a presentation state with the image it refers to
// (none: its content was unreadable), or an image with its SOP Instance UID.
struct Met {
    QString path;
    bool presentationState = false;
    // nullopt is a state whose content could not be read; an empty string is a readable reference
    // that names nothing.
    std::optional<QString> referencedUid;
    // Only images use sop; states leave it empty.
    QString sop;
};
}  // namespace
// Declaring the metatype lets QList<Met> serve as a QTest column type.
Q_DECLARE_METATYPE(QList<Met>)

void TestLocalFilesLogic::badges_data()
{
    // The columns are the files in the order the scan meets them, the SOP UIDs that have stored
    // annotations, and then the expected state files, locally annotated files and files badged by
    // a state.
    QTest::addColumn<QList<Met>>("files");
    QTest::addColumn<QStringList>("annotated");
    QTest::addColumn<QStringList>("gsps");
    QTest::addColumn<QStringList>("local");
    QTest::addColumn<QStringList>("gspsAnnotated");
    // pr makes a state that names ref; image makes an image with its SOP UID.
    auto pr = [](const QString &path, const QString &ref) {
        return Met{path, true, ref, {}};
    };
    auto image = [](const QString &path, const QString &sop) { return Met{path, false, std::nullopt, sop}; };

    // The state goes into the state files, and so is hidden, and it badges the image whose UID it
    // names.
    QTest::newRow("state hides itself and badges its image")
        << QList<Met>{image("/a.dcm", "1.1"), pr("/pr.dcm", "1.1")} << QStringList() << QStringList{"/pr.dcm"}
        << QStringList() << QStringList{"/a.dcm"};
    // Order does not matter: a state met before its image still badges it.
    QTest::newRow("state before its image") << QList<Met>{pr("/0pr.dcm", "1.1"), image("/a.dcm", "1.1")}
                                            << QStringList() << QStringList{"/0pr.dcm"} << QStringList()
                                            << QStringList{"/a.dcm"};
    // Two images share UID 1.1; the one met later gets the state badge.
    QTest::newRow("later owner wins") << QList<Met>{image("/a.dcm", "1.1"), image("/b.dcm", "1.1"), pr("/pr.dcm", "1.1")}
                                      << QStringList() << QStringList{"/pr.dcm"} << QStringList()
                                      << QStringList{"/b.dcm"};
    // Of the annotated UIDs, 1.1 marks a.dcm as locally annotated and 9.9 matches no file. The
    // state also badges a.dcm, so one image can carry both badges.
    QTest::newRow("both badges") << QList<Met>{image("/a.dcm", "1.1"), image("/b.dcm", "2.2"), pr("/pr.dcm", "1.1")}
                                 << QStringList{"1.1", "9.9"} << QStringList{"/pr.dcm"} << QStringList{"/a.dcm"}
                                 << QStringList{"/a.dcm"};
    // A state naming a UID that no listed file has is still hidden and badges nothing.
    QTest::newRow("state of an unlisted image") << QList<Met>{image("/a.dcm", "1.1"), pr("/pr.dcm", "7.7")}
                                                << QStringList() << QStringList{"/pr.dcm"} << QStringList()
                                                << QStringList();
    // A state with unreadable content (nullopt) or an empty reference stays hidden and badges
    // nothing.
    QTest::newRow("unreadable state stays hidden")
        << QList<Met>{image("/a.dcm", "1.1"), Met{"/pr.dcm", true, std::nullopt, {}},
                      Met{"/pr2.dcm", true, std::nullopt, {}}, pr("/pr3.dcm", "")}
        << QStringList() << QStringList{"/pr.dcm", "/pr2.dcm", "/pr3.dcm"} << QStringList() << QStringList();
    // An image whose UID could not be read: its "Error: " text is no UID, so
    // neither an error-keyed annotation nor a state with that text attaches.
    QTest::newRow("error value") << QList<Met>{image("/bad.dcm", BridgeText::tagValue("Error: Failed to open file")),
                                               pr("/pr.dcm", "")}
                                 << QStringList{"Error: Failed to open file", ""} << QStringList{"/pr.dcm"}
                                 << QStringList() << QStringList();
}

void TestLocalFilesLogic::badges()
{
    QFETCH(QList<Met>, files);
    QFETCH(QStringList, annotated);
    QFETCH(QStringList, gsps);
    QFETCH(QStringList, local);
    QFETCH(QStringList, gspsAnnotated);
    // The scan is seeded with the annotated UIDs, then fed each file in the order met.
    BadgeScan scan(QSet<QString>(annotated.begin(), annotated.end()));
    for (const Met &m : files) {
        if (m.presentationState)
            scan.addPresentationState(m.path, m.referencedUid);
        else
            scan.addImage(m.path, m.sop);
    }
    // The sets have no order, so they are sorted before comparing; the expected columns are
    // written in sorted order.
    auto sorted = [](const QSet<QString> &set) {
        QStringList list(set.begin(), set.end());
        list.sort();
        return list;
    };
    QCOMPARE(sorted(scan.gspsFiles()), gsps);
    QCOMPARE(sorted(scan.locallyAnnotatedFiles()), local);
    QCOMPARE(sorted(scan.gspsAnnotatedFiles()), gspsAnnotated);
    QStringList all;
    for (const Met &m : files) all << m.path;
    // visibleFiles drops the state files. The size check shows that nothing else is dropped when
    // the paths are unique.
    QStringList visible = visibleFiles(all, scan.gspsFiles());
    for (const QString &path : gsps) QVERIFY(!visible.contains(path));
    QCOMPARE(visible.size(), all.size() - gsps.size());
}

namespace {
// What the scripted plug-in answers for one file: a value, or "!error" (a
// read that failed) or "!raise" (a value of the wrong kind).
struct Scripted {
    QString path;
    // "!error" here stands for a file the plug-in could not read at all, so none of its facts come
    // back.
    QString sopClass;
    QString sop;
    QString referencedUid;  // the image a state names
};

// Sorts a set so it can be compared with a column written in order.
QStringList sortedList(const QSet<QString> &set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}
}  // namespace
Q_DECLARE_METATYPE(QList<Scripted>)

void TestLocalFilesLogic::scan_readFailures_keepTheOtherFacts_data()
{
    // Whether the annotation store can be opened for this row.
    QTest::addColumn<bool>("storeReadable");
    QTest::addColumn<QList<Scripted>>("files");
    QTest::addColumn<QStringList>("gsps");
    QTest::addColumn<QStringList>("local");
    QTest::addColumn<QStringList>("gspsAnnotated");
    // The class that marks a file as a presentation state, taken from LocalFilesLogic.
    const QString ps = presentationStateClass;
    const QString ct = QStringLiteral("1.2.840.10008.5.1.4.1.1.2");
    // /a.dcm has a stored annotation; /pr.dcm marks /b.dcm.
    const QList<Scripted> plain{{"/a.dcm", ct, "1.1", {}}, {"/b.dcm", ct, "2.2", {}}, {"/pr.dcm", ps, {}, "2.2"}};

    QTest::newRow("store read") << true << plain << QStringList{"/pr.dcm"} << QStringList{"/a.dcm"}
                                << QStringList{"/b.dcm"};
    // Only the store's part goes: the state stays hidden, its image marked.
    QTest::newRow("store unreadable") << false << plain << QStringList{"/pr.dcm"} << QStringList()
                                      << QStringList{"/b.dcm"};
    // Each failing file loses its own facts and no other's.
    QList<Scripted> failing = plain;
    // Inserting at 1 and 2 puts the failing files between /a.dcm and /b.dcm, so a failure mid-list
    // must leave the files after it untouched.
    failing.insert(1, {"/x-no-class.dcm", "!error", "!error", {}});
    // "!raise" for the UID makes the script answer an integer where a string is expected.
    failing.insert(2, {"/y-no-uid.dcm", ct, "!raise", {}});
    // A state whose class cannot be read is not known as one: listed, and
    // the image it names gets no badge from it.
    failing << Scripted{"/pr-no-class.dcm", "!raise", {}, "1.1"};
    // A state whose content cannot be read is still a state.
    failing << Scripted{"/pr-no-content.dcm", ps, {}, "!raise"};
    // pr-no-content counts as a state but names no image. pr-no-class is not a state, so a.dcm
    // (UID 1.1) gets only its local badge. Only /pr.dcm badges /b.dcm.
    QTest::newRow("file reads fail") << true << failing << QStringList{"/pr-no-content.dcm", "/pr.dcm"}
                                     << QStringList{"/a.dcm"} << QStringList{"/b.dcm"};
    // With the store also failing, only the local badges go; the state facts are as in the
    // previous row.
    QTest::newRow("file reads and store fail") << false << failing << QStringList{"/pr-no-content.dcm", "/pr.dcm"}
                                               << QStringList() << QStringList{"/b.dcm"};
}

void TestLocalFilesLogic::scan_readFailures_keepTheOtherFacts()
{
    QFETCH(bool, storeReadable);
    QFETCH(QList<Scripted>, files);
    QFETCH(QStringList, gsps);
    QFETCH(QStringList, local);
    QFETCH(QStringList, gspsAnnotated);

    QTemporaryDir tmp;
    if (storeReadable) {
        // The store is pointed at a fresh folder, and one annotation with two points is saved for
        // UID 1.1; syncWait blocks until the save ends.
        AnnotationStorageService::setDatabaseDirectoryForTesting(tmp.filePath(QStringLiteral("store")));
        AnnotationData mark;
        mark.sopInstanceUid = QStringLiteral("1.1");
        mark.points = {QPointF(1, 1), QPointF(2, 2)};
        syncWait(AnnotationStorageService::instance().saveAnnotations(mark.sopInstanceUid, {mark}));
    } else {
        // A file where the store's folder should be.
        touch(tmp.filePath(QStringLiteral("blocked")));
        // A path under a regular file, so the store's folder cannot be made there.
        AnnotationStorageService::setDatabaseDirectoryForTesting(tmp.filePath(QStringLiteral("blocked/store")));
    }

    // Indexes the scripted answers by path; paths keeps the order in which the scan is given them.
    QHash<QString, Scripted> byPath;
    QStringList paths;
    for (const Scripted &f : files) {
        byPath.insert(f.path, f);
        paths << f.path;
    }
    // One read a file: the class, the UID, and for a state the image it
    // names; "!error" for the class is a file the plug-in could not
    // read, "!raise" a value of the wrong kind.
    FakeChannelHandler fake;
    // scriptBy answers each readBadgeFacts call by path. A path missing from byPath gets a
    // default-built Scripted with empty fields.
    fake.scriptBy(QStringLiteral("readBadgeFacts"), badge_facts_script::by([&](const QString &path) {
        const Scripted f = byPath.value(path);
        // Gives qint64 7 for "!raise", a value of the wrong kind, and the string itself otherwise.
        auto value = [](const QString &v) { return v == QLatin1String("!raise") ? QVariant(qint64(7)) : QVariant(v); };
        // A class of "!error" turns the whole answer into a map with only an error entry and no
        // facts.
        if (f.sopClass == QLatin1String("!error")) return QVariantMap{{QStringLiteral("error"), QStringLiteral("unreadable")}};
        QVariantMap entry{{QStringLiteral("sopClassUID"), value(f.sopClass)},
                          {QStringLiteral("sopInstanceUID"), f.sop == QLatin1String("!error") ? QVariant(QString()) : value(f.sop)}};
        // Only a state gets a reference: an integer for "!raise", the UID when one is set, and no
        // entry when it is empty.
        if (f.sopClass == presentationStateClass) {
            if (f.referencedUid == QLatin1String("!raise"))
                entry.insert(QStringLiteral("referencedSOPInstanceUID"), qint64(7));
            else if (!f.referencedUid.isEmpty())
                entry.insert(QStringLiteral("referencedSOPInstanceUID"), f.referencedUid);
        }
        return entry;
    }));

    // Collects the log lines written during the scan, for the store message checked at the end.
    LogCapture log;
    std::optional<BadgeScan> scan;
    // An exception from the scan fails the test. The store folder is reset first, because QFAIL
    // returns at once.
    try {
        scan = syncWait(scanBadges(paths));
    } catch (const std::exception &e) {
        AnnotationStorageService::setDatabaseDirectoryForTesting(QString());
        QFAIL(qPrintable(QStringLiteral("the scan raised: ") + QString::fromUtf8(e.what())));
    }
    // The testing folder is also reset on the normal path, before any comparison can return early.
    AnnotationStorageService::setDatabaseDirectoryForTesting(QString());
    QCOMPARE(sortedList(scan->gspsFiles()), gsps);
    QCOMPARE(sortedList(scan->locallyAnnotatedFiles()), local);
    QCOMPARE(sortedList(scan->gspsAnnotatedFiles()), gspsAnnotated);
    const QString storeLine = QStringLiteral("local files: annotation store unreadable, no local-annotation badges: ");
    // The store-unreadable line is logged exactly when the store could not be read, and not
    // otherwise.
    QCOMPARE(log.containsPrefix(storeLine), !storeReadable);
}

void TestLocalFilesLogic::selection_rules()
{
    const QStringList files = {"/a", "/b", "/pr"};
    Selection s;
    // The mode is set by hand; toggle adds a path that is absent and removes one that is present.
    s.mode = true;
    s.toggle("/a");
    s.toggle("/b");
    QCOMPARE(s.files, QSet<QString>({"/a", "/b"}));
    // Removing one of two selected paths keeps the mode on.
    s.toggle("/a");
    QVERIFY(s.mode);
    s.toggle("/b");
    QVERIFY(!s.mode);  // the last one unselected ends the mode
    QVERIFY(s.files.isEmpty());

    s.mode = true;
    s.toggle("/a");
    s.selectAll(files);  // hidden presentation states included
    QCOMPARE(s.files, QSet<QString>({"/a", "/b", "/pr"}));
    s.selectAll(files);  // all selected: deselect all, mode stays
    QVERIFY(s.files.isEmpty());
    QVERIFY(s.mode);
    s.selectAll(files);
    // exit turns the mode off and clears the selection, here after a full select.
    s.exit();
    QVERIFY(!s.mode);
    QVERIFY(s.files.isEmpty());
}

void TestLocalFilesLogic::deletion_staysInsideFolder()
{
    QTemporaryDir tmp;
    const QString root = tmp.path() + QStringLiteral("/DICOM Downloads");
    const QString outside = tmp.path() + QStringLiteral("/outside");
    touch(root + QStringLiteral("/a.dcm"));
    touch(root + QStringLiteral("/sub/b.dcm"));
    touch(outside + QStringLiteral("/keep.dcm"));
    touch(outside + QStringLiteral("/dir/keep2.dcm"));
    // Inside the folder, links to a file and to a folder outside it. Outside, a link that points
    // back to a file inside.
    QVERIFY(QFile::link(outside + QStringLiteral("/keep.dcm"), root + QStringLiteral("/link.dcm")));
    QVERIFY(QFile::link(outside + QStringLiteral("/dir"), root + QStringLiteral("/linkdir")));
    // A link from outside into the folder is no way in either.
    QVERIFY(QFile::link(root + QStringLiteral("/a.dcm"), outside + QStringLiteral("/into.dcm")));

    // The paths are two real files inside, a file link, a file reached through a folder link, a
    // path that climbs out with "..", a link from outside, a folder, and a missing file.
    const QStringList paths = {root + QStringLiteral("/a.dcm"),        root + QStringLiteral("/sub/b.dcm"),
                               root + QStringLiteral("/link.dcm"),     root + QStringLiteral("/linkdir/keep2.dcm"),
                               root + QStringLiteral("/sub/../../outside/keep.dcm"),
                               outside + QStringLiteral("/into.dcm"), root + QStringLiteral("/sub"),
                               root + QStringLiteral("/missing.dcm")};
    // Only a.dcm and sub/b.dcm are deleted, so the count is 2. Every other path is left in place
    // and gives no error.
    QCOMPARE(deleteFiles(paths, root), 2);
    QVERIFY(!QFile::exists(root + QStringLiteral("/a.dcm")));
    QVERIFY(!QFile::exists(root + QStringLiteral("/sub/b.dcm")));
    // The folder sub stays, even though it was given as a path to delete.
    QVERIFY(QDir(root + QStringLiteral("/sub")).exists());
    // The files outside survive, and link.dcm itself is not removed either.
    QVERIFY(QFile::exists(outside + QStringLiteral("/keep.dcm")));
    QVERIFY(QFile::exists(outside + QStringLiteral("/dir/keep2.dcm")));
    QVERIFY(QFileInfo(root + QStringLiteral("/link.dcm")).isSymLink());
}

void TestLocalFilesLogic::sendOutcome_table_data()
{
    QTest::addColumn<QVariantMap>("result");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("colour");
    const int green = int(MessageColour::Green), orange = int(MessageColour::Orange);
    // Everything sent gives green text: "Sent N file(s) to" and the destination.
    QTest::newRow("all sent") << QVariantMap{{"successCount", qint64(2)}, {"failCount", qint64(0)}, {"errorMessage", ""}}
                              << "Sent 2 file(s) to Ward" << green;
    // Missing counts read as 0, and the result still counts as everything sent.
    QTest::newRow("counts absent") << QVariantMap() << "Sent 0 file(s) to Ward" << green;
    // Any failure turns the text orange as "x sent, y failed", with the message added after ": "
    // when one is given.
    QTest::newRow("some failed") << QVariantMap{{"successCount", qint64(1)}, {"failCount", qint64(1)}}
                                 << "1 sent, 1 failed" << orange;
    QTest::newRow("message") << QVariantMap{{"successCount", qint64(1)}, {"failCount", qint64(1)},
                                            {"errorMessage", "a.txt: not DICOM"}}
                             << "1 sent, 1 failed: a.txt: not DICOM" << orange;
    // An error map from the bridge without counts gives "0 sent, 0 failed" plus its message.
    QTest::newRow("bridge failure map") << QVariantMap{{"error", qint64(1)}, {"errorMessage", "Association rejected"}}
                                        << "0 sent, 0 failed: Association rejected" << orange;
}

void TestLocalFilesLogic::sendOutcome_table()
{
    QFETCH(QVariantMap, result);
    QFETCH(QString, text);
    QFETCH(int, colour);
    // storeResultOf converts the raw map first; "Ward" is the destination named in the text.
    const Outcome outcome = sendOutcome(DcmtkBridge::storeResultOf(result), QStringLiteral("Ward"));
    QCOMPARE(outcome.text, text);
    QCOMPARE(int(outcome.colour), colour);
    // sendFailure gives zero counts followed by the message; only its text is checked.
    QCOMPARE(sendFailure(QStringLiteral("boom")).text, QStringLiteral("0 sent, 0 failed: boom"));
}

// The moc include supplies the Q_OBJECT code for the test class declared in this .cpp.
QTEST_MAIN(TestLocalFilesLogic)
#include "tst_local_files_logic.moc"
