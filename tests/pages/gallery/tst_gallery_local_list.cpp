// The local files' list as a model, a delegate and a list: the rows and
// roles made from odd input, the row's size against what it paints at many
// widths, the keys of a desktop list on the page, the place a change or a
// batch of badges keeps, and the page closed while the Delete question is
// open.

#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/gallery/gallery_page_widget.h"
#include "pages/gallery/gallery_style.h"
#include "pages/gallery/local/local_file_delegate.h"
#include "pages/gallery/local/local_file_list.h"
#include "pages/gallery/local/local_file_model.h"
#include "pages/gallery/local/local_files_view.h"
#include "pages/gallery/local_files_logic.h"
#include "models/annotation_data.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/annotation_storage_service.h"
#include "services/standard_folders.h"
#include "shell/nav/router.h"
#include "shell/theme_controller.h"
#include "support/badge_facts_script.h"
#include "support/fake_channel_handler.h"
#include "support/local_rows.h"
#include "support/settings_pages_env.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

#include <memory>

namespace {
// Root folder that the pure model and delegate tests hand to LocalFileModel; the data rows show
// that a path under it gets a subtitle relative to it, while a path elsewhere keeps its whole
// path.
const QString folder = QStringLiteral("/data/DICOM Downloads");

// Joins with a single slash and never checks the name, so in("mr/MR.small.DCM") gives "/data/DICOM
// Downloads/mr/MR.small.DCM".
QString in(const QString &name)
{
    return folder + QLatin1Char('/') + name;
}

// Builds the set form the model's constructor takes; duplicates in the list collapse and list
// order is lost, which the hidden, badge and selection sets do not depend on.
QSet<QString> setOf(const QStringList &paths)
{
    return QSet<QString>(paths.cbegin(), paths.cend());
}

// Creates any missing parent folders first, then writes one byte so the file exists and is not
// empty. A failed open is recorded by QVERIFY but only returns from this helper, so the calling
// test goes on to its own checks.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
}

// The open question dialog of the window, if any.
QDialog *openDialog(QWidget *window)
{
    // Returns the first visible dialog under the window, so a hidden dialog left over as a child
    // is skipped; nullptr when none is shown, which the QTRY loops wait for.
    for (QDialog *d : window->findChildren<QDialog *>())
        if (d->isVisible()) return d;
    return nullptr;
}

// Joins every label's text with '|', so a contains() check finds the title or the body without
// knowing which label holds which.
QString dialogText(QDialog *dialog)
{
    QStringList texts;
    for (QLabel *l : dialog->findChildren<QLabel *>()) texts << l->text();
    return texts.join(QLatin1Char('|'));
}

// Matches the button text exactly, so "Delete" does not match "Delete file?"; click() is void, so
// returning it just ends the search. With no match the test fails, though only this helper
// returns.
void press(QDialog *dialog, const QString &button)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->text() == button) return b->click();
    QFAIL("no such button");
}

// Action texts in menu order; a null menu gives an empty list, so the caller's comparison fails
// instead of dereferencing null.
QStringList labels(QMenu *menu)
{
    QStringList out;
    if (menu)
        for (QAction *a : menu->actions()) out << a->text();
    return out;
}
}  // namespace

// The first three tests build a model or a list straight from data; the rest drive the Gallery
// page in the env that init builds before every test function, the pure ones included.
class TestGalleryLocalList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void model_rowsAndRoles_data();
    void model_rowsAndRoles();
    void delegate_sizeIsWhatItPaints_data();
    void delegate_sizeIsWhatItPaints();
    void delegate_badgesNarrowTheTitle();

    // Runs before each test function, so each one starts with its own env, fake channel and the
    // same four files.
    void init();
    void cleanup();
    void keys_arrowsMove_enterOpensThisFile();
    void keys_spaceTogglesInSelection_theCurrentRowStays();
    void tapInSelection_keepsTheScrollPlace();
    void keys_deleteAsks_cancelKeeps();
    void keys_menuKeyOpensTheRowMenu_data();
    void keys_menuKeyOpensTheRowMenu();
    void deleteQuestion_pageClosedWhileOpen();
    void rowMenu_staysOpenWhileTheBadgeScanAnswers();
    void badges_showBeforeTheLastBatchAnswers();
    void badgeBatch_keepsTheRowsInViewAndTheCurrentRow();
    void delete_keepsTheScrollPlace();
    void themeSwitch_keepsTheCurrentRowAndFocus();

private:
    // Sizes the window, pushes the Gallery page and waits up to three seconds for the model to
    // list exactly files entries. Returns nullptr on a timeout so the caller's QVERIFY stops the
    // test; the extra 20 ms lets the badge scan's reply land before rows are looked at.
    GalleryPageWidget *openLocal(int files)
    {
        m_env->window()->resize(900, 800);
        auto *page = qobject_cast<GalleryPageWidget *>(m_env->push(QStringLiteral("Gallery")));
        if (!QTest::qWaitFor([&] { return page->state()->_model->localFiles.size() == files; }, 3000)) return nullptr;
        QTest::qWait(20);  // the badge scan's answer
        return page;
    }
    // Files go under "more/" with numbers padded to two digits, so i = 7 gives "more/f07.dcm"; at
    // 100 or more the number simply grows to three digits.
    void addFiles(int count)
    {
        for (int i = 0; i < count; ++i)
            touch(LocalFilesLogic::downloadsFolder() + QStringLiteral("/more/f%1.dcm").arg(i, 2, 10, QLatin1Char('0')));
    }
    // Tab from the window until the list has the focus, as a keyboard user does.
    static bool tabInto(QWidget *window, QWidget *list)
    {
        // At most 20 Tabs, ending early once the list has the focus; the return value tells
        // whether Tab order reached it at all.
        for (int i = 0; i < 20 && !list->hasFocus(); ++i) QTest::keyClick(window, Qt::Key_Tab);
        return list->hasFocus();
    }
    // Looks the row up by its full path under the downloads folder; the returned LocalRow tests
    // false when no shown row has that path, as the hidden-file checks rely on.
    LocalRow rowOf(GalleryPageWidget *page, const QString &name) const
    {
        return localRow(page, LocalFilesLogic::downloadsFolder() + QLatin1Char('/') + name);
    }

    // Reset in cleanup, the fake before the env.
    std::unique_ptr<SettingsPagesEnv> m_env;
    std::unique_ptr<FakeChannelHandler> m_fake;
};

// Each row gives the model's inputs (files, hidden, annotated, gsps, selected, selecting), the
// paths expected as rows in order, and then what one row, picked by its path, must report for each
// role.
void TestGalleryLocalList::model_rowsAndRoles_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("hidden");
    QTest::addColumn<QStringList>("annotated");
    QTest::addColumn<QStringList>("gsps");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<bool>("selecting");
    QTest::addColumn<QStringList>("shown");
    // The row looked at, by its path, and what it should say.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<Icon>("icon");
    QTest::addColumn<bool>("localBadge");
    QTest::addColumn<bool>("gspsBadge");
    QTest::addColumn<bool>("isSelected");

    // A subfolder name with no dot: both title and subtitle are the path relative to the folder,
    // and the icon is the plain file icon.
    const QString im = in(QStringLiteral("1.2.840.99/IM0001"));
    QTest::newRow("a name without a dot, in a folder")
        << QStringList{im} << QStringList{} << QStringList{} << QStringList{} << QStringList{} << false
        << QStringList{im} << im << "1.2.840.99/IM0001" << "1.2.840.99/IM0001" << Icon::File << false << false << false;
    // With dots in the name the title is just the file name, the subtitle keeps "mr/", and ".DCM"
    // in capitals gets the medical icon.
    const QString dotted = in(QStringLiteral("mr/MR.small.DCM"));
    QTest::newRow("a name with dots keeps only its name")
        << QStringList{dotted} << QStringList{} << QStringList{} << QStringList{} << QStringList{} << false
        << QStringList{dotted} << dotted << "MR.small.DCM" << "mr/MR.small.DCM" << Icon::MedicalInformation << false
        << false << false;
    // Outside the folder there is nothing to cut, so the subtitle is the whole path; ".MOV" gets
    // the video icon.
    const QString outside = QStringLiteral("/elsewhere/clip.MOV");
    QTest::newRow("a file outside the folder shows its whole path")
        << QStringList{outside} << QStringList{} << QStringList{} << QStringList{} << QStringList{} << false
        << QStringList{outside} << outside << "clip.MOV" << outside << Icon::Videocam << false << false << false;
    // ps is hidden, so only a and b are rows, in input order; a is named in both badge sets and
    // shows both badges.
    const QString a = in(QStringLiteral("a.dcm")), ps = in(QStringLiteral("ps.dcm")), b = in(QStringLiteral("b.jpeg"));
    QTest::newRow("hidden presentation states are not listed; both badges")
        << QStringList{a, ps, b} << QStringList{ps} << QStringList{a, ps} << QStringList{a} << QStringList{} << false
        << QStringList{a, b} << a << "a.dcm" << "a.dcm" << Icon::MedicalInformation << true << true << false;
    // The badge sets name the hidden ps and the other file a, never b, so b's row must show
    // neither badge.
    QTest::newRow("a badge set naming a hidden state or another file")
        << QStringList{a, ps, b} << QStringList{ps} << QStringList{ps} << QStringList{ps, a} << QStringList{} << false
        << QStringList{a, b} << b << "b.jpeg" << "b.jpeg" << Icon::Picture << false << false << false;
    // The selected set also names the hidden ps, which has no row; b is shown as selected.
    QTest::newRow("selected in selection mode")
        << QStringList{a, ps, b} << QStringList{ps} << QStringList{} << QStringList{} << QStringList{b, ps} << true
        << QStringList{a, b} << b << "b.jpeg" << "b.jpeg" << Icon::Picture << false << false << true;
    // In selection mode a row not in the set reports not selected even while another row is.
    QTest::newRow("not selected beside a selected one")
        << QStringList{a, b} << QStringList{} << QStringList{} << QStringList{} << QStringList{b} << true
        << QStringList{a, b} << a << "a.dcm" << "a.dcm" << Icon::MedicalInformation << false << false << false;
    // No rows at all; the empty path ends the test after the row check, so the remaining columns
    // are never read.
    QTest::newRow("every file hidden: no rows")
        << QStringList{ps} << QStringList{ps} << QStringList{} << QStringList{} << QStringList{} << false
        << QStringList{} << QString() << QString() << QString() << Icon::File << false << false << false;
}

// Builds the model alone, with no view, and reads everything through data() roles.
void TestGalleryLocalList::model_rowsAndRoles()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, hidden);
    QFETCH(QStringList, annotated);
    QFETCH(QStringList, gsps);
    QFETCH(QStringList, selected);
    QFETCH(bool, selecting);
    QFETCH(QStringList, shown);
    QFETCH(QString, path);

    // Two groups: the listing (files, hidden, annotated, gsps, root folder) and the selection
    // (selected set, mode flag).
    const LocalFileModel model({files, setOf(hidden), setOf(annotated), setOf(gsps), folder},
                               {setOf(selected), selecting});
    QStringList rows;
    // PathRole per row in row order, so the comparison checks both which files are rows and their
    // order.
    for (int i = 0; i < model.rowCount(); ++i) rows << model.index(i).data(LocalFileModel::PathRole).toString();
    QCOMPARE(rows, shown);
    // Only the every-file-hidden case has an empty path; there is no row to inspect.
    if (path.isEmpty()) return;

    // rowOf maps a path back to its row; an invalid index means the expected row is missing.
    const QModelIndex index = model.index(model.rowOf(path));
    QVERIFY(index.isValid());
    // QTEST compares against the column of that name in the current data row.
    QTEST(index.data(LocalFileModel::DisplayNameRole).toString(), "title");
    QTEST(index.data(LocalFileModel::SubtitleRole).toString(), "subtitle");
    QTEST(index.data(LocalFileModel::IconRole).value<Icon>(), "icon");
    QTEST(index.data(LocalFileModel::LocalBadgeRole).toBool(), "localBadge");
    QTEST(index.data(LocalFileModel::GspsBadgeRole).toBool(), "gspsBadge");
    QTEST(index.data(LocalFileModel::SelectedRole).toBool(), "isSelected");
    // The selection-mode flag is the same on every row, so it is compared with the input instead
    // of a per-row column.
    QCOMPARE(index.data(LocalFileModel::SelectionModeRole).toBool(), selecting);
}

// Each case is painted at every width from 220 to 1400; badges puts the path in both badge sets,
// and selecting turns on selection mode.
void TestGalleryLocalList::delegate_sizeIsWhatItPaints_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("badges");
    QTest::addColumn<bool>("selecting");
    // Long enough to need two lines at every width tested, so the second line gets cut.
    const QString longName = QStringLiteral(
        "Chest CT with contrast, arterial and portal venous phases, reconstructed 1.25 mm soft tissue kernel, "
        "series 0004 of study 2024-01-02 from the emergency department scanner number two.dcm");
    // Short enough to stay on one line at every width.
    QTest::newRow("one line") << "CT_small.dcm" << false << false;
    QTest::newRow("one line, badges") << "CT_small.dcm" << true << false;
    QTest::newRow("two lines, cut") << longName << false << false;
    QTest::newRow("two lines, badges") << longName << true << false;
    QTest::newRow("two lines, selection mode") << longName << true << true;
    // One line in a wide row, two in a narrow one: every width between
    // is where the height and the painting could part.
    const QString medium = QStringLiteral("Chest CT with contrast, arterial and portal venous phases.dcm");
    QTest::newRow("wraps when narrow") << medium << false << false;
    QTest::newRow("wraps when narrow, badges") << medium << true << false;
    QTest::newRow("wraps when narrow, selection mode") << medium << true << true;
    // 240 characters with no space, so the title cannot break at a word.
    QTest::newRow("one long word") << QString(QStringLiteral("IM").repeated(120)) << false << false;
}

// For each width the row's height comes from sizeHint, then the delegate's parts are laid out in a
// rect of exactly that height, and their geometry must agree with that height.
void TestGalleryLocalList::delegate_sizeIsWhatItPaints()
{
    QFETCH(QString, name);
    QFETCH(bool, badges);
    QFETCH(bool, selecting);
    const QString path = in(name);
    // The same set serves as annotated and gsps, so badges on means both badges or neither.
    const QSet<QString> marked = badges ? QSet<QString>{path} : QSet<QString>{};
    LocalFileList view(new LocalFileModel({{path}, {}, marked, marked, folder}, {{}, selecting}), AppTheme::of(nullptr));
    const QModelIndex index = view.fileModel()->index(0);
    // The title's line height; a title of n lines must be exactly n of these tall.
    const int lineHeight = QFontMetrics(GalleryStyle::rowFont(15, 500)).height();
    // Shown, so that the viewport takes each width at once.
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    int oneLine = 0;
    // From a narrow window to a wide one: the title wraps at the width it
    // is painted in, and the row is as tall as what it paints.
    for (int width = 220; width <= 1400; ++width) {
        // The viewport must take the full window width, so width is the width the delegate lays
        // out in.
        view.resize(width, 400);
        QCOMPARE(view.viewport()->width(), width);
        QStyleOptionViewItem option;
        option.widget = &view;
        // sizeHint gets only the widget and no rect yet, so it must find the width by itself;
        // parts then gets the same width plus the height it returned.
        const int height = view.itemDelegate()->sizeHint(option, index).height();
        option.rect = QRect(0, 0, width, height);
        const LocalFileDelegate::Parts at = LocalFileDelegate::parts(index, option);
        const int lines = int(at.titleLines.size());
        // The title is never more than two lines, even for the 240-character word.
        QVERIFY(lines == 1 || lines == 2);
        QCOMPARE(at.title.height(), lines * lineHeight);
        // The title on top, the subtitle at the bottom: the card's padding
        // above and below, the same gap between them in every row.
        QCOMPARE(at.title.top() - at.card.top(), 1 + 10);
        QCOMPARE(at.card.bottom() - at.subtitle.bottom(), 3 + 10);
        QCOMPARE(at.subtitle.top() - at.title.bottom() - 1, 8);
        // The card is 6 px shorter than the row: a 90 px row holds an 84 px card.
        QCOMPARE(at.card.height(), height - 6);
        // A two-line height is checked only when a narrower width already gave one line, and must
        // then be exactly one line taller than it.
        if (lines == 1) oneLine = height;
        else if (oneLine) QCOMPARE(height, oneLine + lineHeight);
        // The second line ends in an ellipsis when the text goes on.
        if (lines == 2 && at.titleLines.join(QString()).size() < name.size())
            QVERIFY(at.titleLines.last().endsWith(QChar(0x2026)));
        // Side by side, left to right, inside the card.
        QVERIFY(at.leading.right() < at.title.left());
        // right walks left to right: each badge must start past the previous box's right edge and
        // share the title's top.
        int right = at.title.right();
        for (const QRect &badge : {at.localBadge, at.gspsBadge}) {
            // A badge rect is null exactly when the file has no badges.
            QCOMPARE(badge.isNull(), !badges);
            if (badge.isNull()) continue;
            QCOMPARE(badge.top(), at.title.top());
            QVERIFY(badge.left() > right);
            right = badge.right();
        }
        // The last box, title or badge, must not pass the subtitle's right edge.
        QVERIFY(right <= at.subtitle.right());
        // A checkbox only in selection mode, the menu button only outside it; the subtitle must
        // end before the card edge or before the menu button.
        QCOMPARE(at.checkbox.isNull(), !selecting);
        QCOMPARE(at.menu.isNull(), selecting);
        QVERIFY(at.subtitle.right() < (selecting ? at.card.right() : at.menu.left()));
    }
}

// Adds " w" up to 200 times, building both lists afresh each time, until the badged title wraps
// while the plain one still fits.
void TestGalleryLocalList::delegate_badgesNarrowTheTitle()
{
    // Words are added until the title fits beside nothing but no longer
    // beside both badges: the badges take its room, it wraps.
    const AppTheme theme = AppTheme::of(nullptr);
    QString name = QStringLiteral("CT");
    for (int words = 0; words < 200; ++words) {
        const QString path = in(name);
        // plain has no badge sets; marked names the path in both, so only the badges differ.
        LocalFileList plain(new LocalFileModel({{path}, {}, {}, {}, folder}, {{}, false}), theme);
        LocalFileList marked(new LocalFileModel({{path}, {}, {path}, {path}, folder}, {{}, false}), theme);
        for (LocalFileList *view : {&plain, &marked}) {
            view->resize(800, 400);
            view->show();
        }
        // Both lists get the same 800 px width and the same option; only the widget changes
        // between the two parts() calls.
        QCOMPARE(plain.viewport()->width(), 800);
        QStyleOptionViewItem option;
        option.widget = &plain;
        option.rect = QRect(0, 0, plain.viewport()->width(), 200);
        const LocalFileDelegate::Parts alone = LocalFileDelegate::parts(plain.fileModel()->index(0), option);
        option.widget = &marked;
        const LocalFileDelegate::Parts beside = LocalFileDelegate::parts(marked.fileModel()->index(0), option);
        // Holds on every pass: the plain title wrapping first would mean the badges made no
        // difference.
        QVERIFY(alone.titleLines.size() == 1);
        if (beside.titleLines.size() == 2) {
            // The badges took their room from the title, and the last badge still ends inside the
            // subtitle's width.
            QVERIFY(beside.title.width() < alone.title.width());
            QVERIFY(beside.gspsBadge.right() <= beside.subtitle.right());
            // And the taller row is what the list lays out.
            QCOMPARE(marked.itemDelegate()->sizeHint(option, marked.fileModel()->index(0)).height(),
                     plain.itemDelegate()->sizeHint(option, plain.fileModel()->index(0)).height() +
                         QFontMetrics(GalleryStyle::rowFont(15, 500)).height());
            return;
        }
        // A one-letter word adds little width, so the step where the badged title wraps is not
        // skipped.
        name += QStringLiteral(" w");
    }
    QFAIL("no title wrapped beside the badges alone");
}

void TestGalleryLocalList::init()
{
    // The env is built before the annotation database is pointed at the application support
    // folder; every test starts with an empty set of stored annotations there.
    m_env = std::make_unique<SettingsPagesEnv>();
    AnnotationStorageService::setDatabaseDirectoryForTesting(StandardFolders::applicationSupport());
    m_fake = std::make_unique<FakeChannelHandler>();
    // getDicomTag answers with an empty string, and the badge scan finds nothing unless a test
    // scripts it again.
    m_fake->replyWith(QStringLiteral("getDicomTag"), QString());
    m_fake->scriptBy(QStringLiteral("readBadgeFacts"), badge_facts_script::nothingToBadge());
    // The four files that openLocal(4) waits for; a, b and c sit at the top, IM0001 in the sub
    // folder.
    for (const char *name : {"a.dcm", "b.dcm", "c.dcm", "sub/IM0001"})
        touch(LocalFilesLogic::downloadsFolder() + QLatin1Char('/') + QLatin1String(name));
    // Keys and the focus go to the active window.
    m_env->window()->activateWindow();
    // Fails the test if the window never becomes active, since key clicks would then be lost.
    QVERIFY(QTest::qWaitForWindowActive(m_env->window()));
}

void TestGalleryLocalList::cleanup()
{
    // The fake goes first, while the env it was built next to still exists.
    m_fake.reset();
    m_env.reset();
}

void TestGalleryLocalList::keys_arrowsMove_enterOpensThisFile()
{
    // Four rows: Down, End, Up and Home walk 0 → 1 → 3 → 2 → 0.
    GalleryPageWidget *page = openLocal(4);
    QVERIFY(page);
    LocalFileList *list = shownLocalList(page);
    QVERIFY(list);
    // Tab focus only, so the focus is set with TabFocusReason to match a keyboard user.
    QCOMPARE(list->focusPolicy(), Qt::TabFocus);
    list->setFocus(Qt::TabFocusReason);
    QCOMPARE(list->currentIndex().row(), 0);
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentIndex().row(), 1);
    QTest::keyClick(list, Qt::Key_End);
    QCOMPARE(list->currentIndex().row(), 3);
    QTest::keyClick(list, Qt::Key_Up);
    QCOMPARE(list->currentIndex().row(), 2);
    QTest::keyClick(list, Qt::Key_Home);
    QCOMPARE(list->currentIndex().row(), 0);
    // Space outside selection mode neither opens nor selects.
    QTest::keyClick(list, Qt::Key_Space);
    QTest::qWait(20);
    // Still on the Gallery page and still not in selection mode after Space.
    QCOMPARE(m_env->router()->currentPage(), page);
    QVERIFY(!page->state()->local()->_selectionMode);

    const LocalRow b = rowOf(page, QStringLiteral("b.dcm"));
    const QString path = b.path();
    // Return on b's row opens the viewer for that one file: filePath is set, and filePaths, the
    // list form, stays empty.
    b.key(Qt::Key_Return);
    auto *viewer = qobject_cast<DicomViewerWidget *>(m_env->router()->currentPage());
    QVERIFY(viewer);
    QCOMPARE(viewer->filePath, std::optional<QString>(path));
    QVERIFY(!viewer->filePaths);
}

void TestGalleryLocalList::keys_spaceTogglesInSelection_theCurrentRowStays()
{
    // Rows are found by path each time because every selection change builds the list again.
    GalleryPageWidget *page = openLocal(4);
    QVERIFY(page);
    LocalFilesView *local = page->state()->local();
    // Each change builds the list again: rows are looked up afresh.
    const QString a = rowOf(page, QStringLiteral("a.dcm")).path();
    const QString b = rowOf(page, QStringLiteral("b.dcm")).path();
    const QString c = rowOf(page, QStringLiteral("c.dcm")).path();
    // A press and hold on a's card, 60, 30 inside it, enters selection mode with a alone selected.
    rowOf(page, QStringLiteral("a.dcm")).pressAndHold(rowOf(page, QStringLiteral("a.dcm")).onCard({60, 30}));
    QTRY_VERIFY(local->_selectionMode);
    QCOMPARE(local->_selectedFiles, QSet<QString>{a});

    // The checkbox is the row's: it toggles.
    const LocalRow third = rowOf(page, QStringLiteral("c.dcm"));
    QVERIFY(!third.parts().checkbox.isNull());
    // The checkbox toggles c directly, giving {a, c}.
    third.click(third.parts().checkbox.center());
    QTRY_COMPARE(local->_selectedFiles, (QSet<QString>{a, c}));

    shownLocalList(page)->setFocus(Qt::TabFocusReason);
    // Space on b adds it; b is row 1, so the rebuilt list must still have row 1 current.
    rowOf(page, QStringLiteral("b.dcm")).key(Qt::Key_Space);
    QCOMPARE(local->_selectedFiles, (QSet<QString>{a, b, c}));
    // The list built for the change keeps the row and the focus: the next
    // keys go on from there.
    LocalFileList *list = shownLocalList(page);
    QTRY_VERIFY(list && list->hasFocus());
    QCOMPARE(list->currentIndex().row(), 1);
    // Up moves to a, row 0, and Space removes it, leaving {b, c}.
    QTest::keyClick(list, Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Space);
    QCOMPARE(local->_selectedFiles, (QSet<QString>{b, c}));
    // Enter in selection mode is the tap: a toggle, not the viewer.
    QTRY_VERIFY((list = shownLocalList(page)) && list->hasFocus());
    // Return on a toggles it back: {a, b, c}, and the page does not change.
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(local->_selectedFiles, (QSet<QString>{a, b, c}));
    QCOMPARE(m_env->router()->currentPage(), page);
    // No menu and no single delete in selection mode.
    QTRY_VERIFY((list = shownLocalList(page)) && list->hasFocus());
    // Neither key has an effect in selection mode: no popup, no dialog, all three stay selected.
    QTest::keyClick(list, Qt::Key_Menu);
    QTest::keyClick(list, Qt::Key_Delete);
    QTest::qWait(20);
    QVERIFY(!QApplication::activePopupWidget());
    QVERIFY(!openDialog(m_env->window()));
    QCOMPARE(local->_selectedFiles.size(), 3);
}

void TestGalleryLocalList::tapInSelection_keepsTheScrollPlace()
{
    // 44 rows in all, enough to scroll the list.
    for (int i = 0; i < 40; ++i)
        touch(LocalFilesLogic::downloadsFolder() + QStringLiteral("/more/f%1.dcm").arg(i, 2, 10, QLatin1Char('0')));
    GalleryPageWidget *page = openLocal(44);
    QVERIFY(page);
    // Selection mode is turned on through setState, not by a press, so no row is selected yet.
    page->state()->setState([&] { page->state()->local()->_selectionMode = true; });
    LocalFileList *list = nullptr;
    QTRY_VERIFY((list = shownLocalList(page)) && list->verticalScrollBar()->maximum() > 0);
    // Far down, where a list built from the top would not stand.
    const LocalRow far = rowOf(page, QStringLiteral("more/f20.dcm"));
    // The row must be in the list shown now, the one whose scroll place is compared later.
    QCOMPARE(far.view.data(), list);
    far.onCard({});  // scrolls the row into view, at the bottom
    // The row higher up: scrolling it into view again would not put it there.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + list->viewport()->height() / 3);
    const QPoint at = far.onCard({60, 20});
    const int place = list->verticalScrollBar()->value();
    QVERIFY(place > 0);
    const QString path = far.path();
    far.click(at);
    QVERIFY(page->state()->local()->_selectedFiles.contains(path));
    // The tap toggles in place: the same list object is still shown and returns to the same scroll
    // value.
    QCOMPARE(shownLocalList(page), list);
    QTRY_COMPARE(shownLocalList(page)->verticalScrollBar()->value(), place);
}

void TestGalleryLocalList::keys_deleteAsks_cancelKeeps()
{
    GalleryPageWidget *page = openLocal(4);
    QVERIFY(page);
    // A file in a subfolder, so the question must quote its relative path.
    const LocalRow im = rowOf(page, QStringLiteral("sub/IM0001"));
    QVERIFY(im);
    const QString path = im.path();
    im.key(Qt::Key_Delete);
    QDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = openDialog(m_env->window())));
    QVERIFY2(dialogText(dialog).contains(QStringLiteral("Delete file?")), qPrintable(dialogText(dialog)));
    // The name in the question is the relative path, quoted.
    QVERIFY2(dialogText(dialog).contains(QStringLiteral("Delete \"sub/IM0001\"?")), qPrintable(dialogText(dialog)));
    press(dialog, QStringLiteral("Cancel"));
    QTRY_VERIFY(!openDialog(m_env->window()));
    QTest::qWait(20);
    // Cancel leaves the file on disk and all four rows in the model.
    QVERIFY(QFile::exists(path));
    QCOMPARE(page->state()->_model->localFiles.size(), 4);
}

void TestGalleryLocalList::keys_menuKeyOpensTheRowMenu_data()
{
    // Both combinations must open the same row menu.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier);
    QTest::newRow("shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
}

void TestGalleryLocalList::keys_menuKeyOpensTheRowMenu()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    GalleryPageWidget *page = openLocal(4);
    QVERIFY(page);
    const LocalRow a = rowOf(page, QStringLiteral("a.dcm"));
    // The key goes to a's row; the menu is expected to be the active popup straight away.
    a.key(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    // No server: no "Send to PACS".
    QCOMPARE(labels(menu), QStringList({QStringLiteral("View"), QStringLiteral("Share / Save to Photos"),
                                        QStringLiteral("Delete")}));
    // Below the row's button, as the press on the button drops it.
    const QRect button = a.parts().menu;
    // Mapped to global coordinates; QRect bottom is inclusive, so +1 is the first pixel below the
    // button.
    QCOMPARE(menu->geometry().top(), a.view->viewport()->mapToGlobal(button.bottomLeft()).y() + 1);
    menu->close();
}

void TestGalleryLocalList::deleteQuestion_pageClosedWhileOpen()
{
    GalleryPageWidget *page = openLocal(4);
    QVERIFY(page);
    const LocalRow b = rowOf(page, QStringLiteral("b.dcm"));
    // The path is kept now, since the row cannot be reached once the page is gone.
    const QString path = b.path();
    b.key(Qt::Key_Delete);
    QTRY_VERIFY(openDialog(m_env->window()));
    // The QPointer turns null when the page is destroyed, which the pop is expected to cause.
    QPointer<GalleryPageWidget> guard(page);
    m_env->router()->pop();
    QTRY_VERIFY(!guard);
    // The dialog went with the page; its await touches nothing of it, and
    // nothing is deleted.
    QTRY_VERIFY(!openDialog(m_env->window()));
    // Time for any delete that would follow the dialog to run; the file must remain and no message
    // appear.
    QTest::qWait(50);
    QVERIFY(QFile::exists(path));
    QVERIFY(m_env->messageText().isEmpty());
}

void TestGalleryLocalList::rowMenu_staysOpenWhileTheBadgeScanAnswers()
{
    // The scan's first question is held: the list is shown, the badges not.
    m_fake->hold(QStringLiteral("readBadgeFacts"));
    m_env->window()->resize(900, 800);
    auto *page = qobject_cast<GalleryPageWidget *>(m_env->push(QStringLiteral("Gallery")));
    QTRY_COMPARE(page->state()->_model->localFiles.size(), 4);
    QTRY_COMPARE(m_fake->heldCount(), 1);
    const LocalRow a = rowOf(page, QStringLiteral("a.dcm"));
    // A press alone on the menu button opens the row menu.
    QTest::mousePress(a.view->viewport(), Qt::LeftButton, {}, a.parts().menu.center());
    QPointer<QMenu> menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    // Stops holding new calls and releases the held one.
    m_fake->hold(QStringLiteral("readBadgeFacts"), false);
    m_fake->release();
    // The one call over the four files answered: the scan is done.
    QTRY_COMPARE(m_fake->heldCount(), 0);
    // One call covered all four files.
    QCOMPARE(m_fake->callCount(QStringLiteral("readBadgeFacts")), 1);
    QTest::qWait(50);
    // After the answer the menu still exists, is visible, and is still the active popup.
    QVERIFY(menu);
    QVERIFY(menu->isVisible());
    QCOMPARE(QApplication::activePopupWidget(), menu.data());
    menu->close();
}

void TestGalleryLocalList::badges_showBeforeTheLastBatchAnswers()
{
    // 404 files: the scan asks in three parts. In the first, a.dcm has a
    // stored annotation and b.dcm is a presentation state of c.dcm; in the
    // last, sub/IM0001 has a stored annotation.
    for (int i = 0; i < 400; ++i)
        touch(LocalFilesLogic::downloadsFolder() + QStringLiteral("/more/f%1.dcm").arg(i, 3, 10, QLatin1Char('0')));
    // Shadows the file-level folder: here the real downloads folder with a trailing slash.
    const QString folder = LocalFilesLogic::downloadsFolder() + QLatin1Char('/');
    const QString last = folder + QStringLiteral("sub/IM0001");
    // A uid from the path's hash; the same path gives the same uid within a run, which links the
    // scripted facts to the saved annotations.
    auto uidOf = [](const QString &path) { return QStringLiteral("1.2.%1").arg(qHash(path)); };
    // Saves an annotation with two points for a.dcm and for IM0001; syncWait blocks until each
    // save finishes.
    for (const QString &path : {folder + QStringLiteral("a.dcm"), last}) {
        AnnotationData mark;
        mark.sopInstanceUid = uidOf(path);
        mark.points = {QPointF(1, 1), QPointF(2, 2)};
        syncWait(AnnotationStorageService::instance().saveAnnotations(mark.sopInstanceUid, {mark}));
    }
    // b.dcm answers as a presentation state that references c.dcm's uid; every other file answers
    // with one fixed class and its own uid.
    m_fake->scriptBy(QStringLiteral("readBadgeFacts"), badge_facts_script::by([&](const QString &path) {
        if (path == folder + QStringLiteral("b.dcm"))
            return QVariantMap{{QStringLiteral("sopClassUID"), LocalFilesLogic::presentationStateClass},
                               {QStringLiteral("sopInstanceUID"), QStringLiteral("9.9")},
                               {QStringLiteral("referencedSOPInstanceUID"), uidOf(folder + QStringLiteral("c.dcm"))}};
        return QVariantMap{{QStringLiteral("sopClassUID"), QStringLiteral("1.2.840.10008.5.1.4.1.1.2")},
                           {QStringLiteral("sopInstanceUID"), uidOf(path)}};
    }));
    // Holds every call, so the three calls of the scan wait for release.
    m_fake->hold(QStringLiteral("readBadgeFacts"));
    GalleryPageWidget *page = openLocal(404);
    QVERIFY(page);
    QTRY_COMPARE(m_fake->heldCount(), 3);
    // Every part answers but the one with the last file.
    auto holdsLast = [&](const QVariantMap &values) {
        // Whether a held call's filePaths list includes IM0001.
        return values.value(QStringLiteral("filePaths")).toList().contains(last);
    };
    // Releases the held call that does not hold IM0001: index 1 when the first one does, otherwise
    // index 0, until only that one is left.
    while (m_fake->heldCount() > 1) {
        const QList<QVariantMap> held = m_fake->heldValues();
        const int other = holdsLast(held.at(0)) ? 1 : 0;
        m_fake->release(other);
    }
    QVERIFY(holdsLast(m_fake->heldValues().at(0)));
    // After the other parts answered: a's badge is painted, b's row is gone as a hidden state, and
    // c has its presentation-state badge, while IM0001 has no badge yet.
    QTRY_VERIFY(rowOf(page, QStringLiteral("a.dcm")) && !rowOf(page, QStringLiteral("a.dcm")).parts().localBadge.isNull());
    QTRY_VERIFY(!rowOf(page, QStringLiteral("b.dcm")));
    QVERIFY(!rowOf(page, QStringLiteral("c.dcm")).parts().gspsBadge.isNull());
    QVERIFY(!rowOf(page, QStringLiteral("sub/IM0001")).data(LocalFileModel::LocalBadgeRole).toBool());
    QCOMPARE(m_fake->heldCount(), 1);

    // The last part answers: IM0001 gains its badge, and the earlier badges and b's absence are
    // kept.
    m_fake->release();
    QTRY_VERIFY(rowOf(page, QStringLiteral("sub/IM0001")).data(LocalFileModel::LocalBadgeRole).toBool());
    QVERIFY(!rowOf(page, QStringLiteral("a.dcm")).parts().localBadge.isNull());
    QVERIFY(!rowOf(page, QStringLiteral("c.dcm")).parts().gspsBadge.isNull());
    QVERIFY(!rowOf(page, QStringLiteral("b.dcm")));
}

void TestGalleryLocalList::badgeBatch_keepsTheRowsInViewAndTheCurrentRow()
{
    // 404 files. The scan's first part finds two presentation states and a
    // stored annotation far above where the list stands, and an annotation
    // on a row in view; the user holds a current row there meanwhile.
    for (int i = 0; i < 400; ++i)
        touch(LocalFilesLogic::downloadsFolder() + QStringLiteral("/more/f%1.dcm").arg(i, 3, 10, QLatin1Char('0')));
    const QString folder = LocalFilesLogic::downloadsFolder() + QLatin1Char('/');
    // Same hash-based uid as the test above; the saved annotation and the scripted fact match only
    // through it.
    auto uidOf = [](const QString &path) { return QStringLiteral("1.2.%1").arg(qHash(path)); };
    // f005 is far above where the list will stand; f152 is near the rows in view.
    for (const QString &path : {folder + QStringLiteral("more/f005.dcm"), folder + QStringLiteral("more/f152.dcm")}) {
        AnnotationData mark;
        mark.sopInstanceUid = uidOf(path);
        mark.points = {QPointF(1, 1), QPointF(2, 2)};
        syncWait(AnnotationStorageService::instance().saveAnnotations(mark.sopInstanceUid, {mark}));
    }
    // Two presentation states; both reference c.dcm, so they are hidden once known.
    const QSet<QString> states{folder + QStringLiteral("more/f010.dcm"), folder + QStringLiteral("more/f011.dcm")};
    m_fake->scriptBy(QStringLiteral("readBadgeFacts"), badge_facts_script::by([&](const QString &path) {
        if (states.contains(path))
            return QVariantMap{{QStringLiteral("sopClassUID"), LocalFilesLogic::presentationStateClass},
                               {QStringLiteral("sopInstanceUID"), uidOf(path)},
                               {QStringLiteral("referencedSOPInstanceUID"), uidOf(folder + QStringLiteral("c.dcm"))}};
        return QVariantMap{{QStringLiteral("sopClassUID"), QStringLiteral("1.2.840.10008.5.1.4.1.1.2")},
                           {QStringLiteral("sopInstanceUID"), uidOf(path)}};
    }));
    m_fake->hold(QStringLiteral("readBadgeFacts"));
    GalleryPageWidget *page = openLocal(404);
    QVERIFY(page);
    // All three calls of the scan are held before the list is positioned.
    QTRY_COMPARE(m_fake->heldCount(), 3);
    LocalFileList *list = shownLocalList(page);
    QVERIFY(list);
    LocalFileModel *model = list->fileModel();
    // All rows are laid out before visualRect is read for a row far down.
    list->layOutAll();
    // Far down, the top row scrolled partly past; the current row below it.
    QScrollBar *bar = list->verticalScrollBar();
    const QModelIndex far = model->index(model->rowOf(folder + QStringLiteral("more/f150.dcm")));
    // visualRect is relative to the viewport, so adding its top and 10 puts f150's top 10 px above
    // the viewport: topY must be -10.
    bar->setValue(bar->value() + list->visualRect(far).top() + 10);
    const QPoint topPoint(list->viewport()->width() / 2, 0);
    const QString topFile = list->indexAt(topPoint).data(LocalFileModel::PathRole).toString();
    const int topY = list->visualRect(list->indexAt(topPoint)).top();
    QCOMPARE(topY, -10);
    const QString current = folder + QStringLiteral("more/f153.dcm");
    // The current row is f153, just below the row on top.
    list->setCurrentIndex(model->index(model->rowOf(current)));

    // The part with the states answers.
    const QList<QVariantMap> held = m_fake->heldValues();
    int first = -1;
    for (int i = 0; i < held.size(); ++i)
        if (held.at(i).value(QStringLiteral("filePaths")).toList().contains(*states.cbegin())) first = i;
    QVERIFY(first >= 0);
    m_fake->release(first);
    // 404 minus the two hidden states: two rows above the view drop out.
    QTRY_COMPARE(model->rowCount(), 402);
    auto badged = [&](const QString &name) {
        return model->index(model->rowOf(folder + name)).data(LocalFileModel::LocalBadgeRole).toBool();
    };
    // Both annotations from the same part show: f152 near the view and f005 above it.
    QTRY_VERIFY(badged(QStringLiteral("more/f152.dcm")));
    QVERIFY(badged(QStringLiteral("more/f005.dcm")));
    // The same file is on top at the same -10 offset, and the current row is unchanged, although
    // rows above it were removed.
    QCOMPARE(list->indexAt(topPoint).data(LocalFileModel::PathRole).toString(), topFile);
    QCOMPARE(list->visualRect(list->indexAt(topPoint)).top(), topY);
    QCOMPARE(list->currentIndex().data(LocalFileModel::PathRole).toString(), current);
    // Stops holding and releases the rest, so no call is still waiting when cleanup runs.
    m_fake->hold(QStringLiteral("readBadgeFacts"), false);
    while (m_fake->heldCount() > 0) m_fake->release();
}

void TestGalleryLocalList::delete_keepsTheScrollPlace()
{
    addFiles(40);
    GalleryPageWidget *page = openLocal(44);
    QVERIFY(page);
    LocalFileList *list = shownLocalList(page);
    // Scrolling f30 into view puts the list far from the top.
    rowOf(page, QStringLiteral("more/f30.dcm")).onCard({});  // far from the top
    const LocalRow victim = rowOf(page, QStringLiteral("more/f29.dcm"));
    const QString gone = victim.path();
    // Its menu's "Delete", then the question's.
    QTest::mousePress(victim.view->viewport(), Qt::LeftButton, {}, victim.parts().menu.center());
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    // Found by object name, not text, then clicked at its place in the menu.
    QAction *remove = menu->findChild<QAction *>(QStringLiteral("deleteAction"));
    QVERIFY(remove);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(remove).center());
    QDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = openDialog(m_env->window())));
    // Read while the question is open, after any scrolling the menu and dialog caused.
    const int place = list->verticalScrollBar()->value();
    QVERIFY(place > 0);
    press(dialog, QStringLiteral("Delete"));
    // One file fewer in the model and on disk.
    QTRY_COMPARE(page->state()->_model->localFiles.size(), 43);
    QVERIFY(!QFile::exists(gone));
    // Waits for a list to be shown again, then 50 ms for any late scrolling, before comparing the
    // scroll value.
    QTRY_VERIFY(shownLocalList(page));
    QTest::qWait(50);
    QCOMPARE(shownLocalList(page)->verticalScrollBar()->value(), place);
}

void TestGalleryLocalList::themeSwitch_keepsTheCurrentRowAndFocus()
{
    // The system is reported as light, and the mode is set to light; waiting past the fade lets
    // the page start in a settled theme.
    ThemeController theme([] { return Brightness::Light; });
    theme.setThemeMode(ThemeMode::Light);
    QTest::qWait(ThemeController::themeFadeMs + 100);
    GalleryPageWidget *page = openLocal(4);
    QVERIFY(page);
    LocalFileList *list = shownLocalList(page);
    // Tabs in as a keyboard user does, then two Downs make a row other than the first current.
    QVERIFY(tabInto(m_env->window(), list));
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    const int row = list->currentIndex().row();
    QVERIFY(row > 0);
    theme.setThemeMode(ThemeMode::Dark);
    // Waits until the page reads the dark theme.
    QTRY_COMPARE(AppTheme::of(page).brightness(), Brightness::Dark);
    QTest::qWait(50);
    QWidget *focused = QApplication::focusWidget();
    // The focus must be on whichever list is shown now; on failure the message names the focused
    // widget.
    QVERIFY2(focused == shownLocalList(page), focused ? qPrintable(focused->objectName()) : "none");
    QCOMPARE(shownLocalList(page)->currentIndex().row(), row);
    // The next key goes on from there.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(shownLocalList(page)->currentIndex().row(), row + 1);
    // Sets light mode again before the local controller goes away.
    theme.setThemeMode(ThemeMode::Light);
}

// The test class is declared in this file, so its moc output is included here for QTEST_MAIN.
QTEST_MAIN(TestGalleryLocalList)
#include "tst_gallery_local_list.moc"
