// The viewer's app bar, menus, action keys, deck and info sheet: the rules
// as tables, and the page's widgets following them.

#include "pages/dicom_viewer/deck_actions.h"
#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/viewer_app_bar.h"
#include "pages/dicom_viewer/viewer_layout.h"
#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/video/video_view.h"
#include "pages/dicom_viewer/viewer_commands.h"
#include "plugins/adaptive_viewport/display_features.h"
#include "services/annotation_storage_service.h"
#include "services/recent_files_manager.h"
#include "shell/bottom_sheet.h"
#include "shell/nav/router.h"
#include "shell/theme_controller.h"
#include "support/fake_channel_handler.h"
#include "support/viewer_harness.h"
#include "support/video_fixtures.h"

#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest>

using namespace ViewerCommands;

namespace {
// Checks the viewer's command rules in two ways. First, hand-built DicomViewerModel values go
// through the pure ViewerCommands functions and DeckActionPanel::formFor, and the results are
// compared with data tables. Second, a ViewerHarness opens a real DicomViewerWidget, and its app
// bar, command menus, deck panel and info sheet are clicked and checked against the same rules.
// Each test gets a fresh harness in init and loses it in cleanup, so no page state carries over
// between tests. Page-side model changes go through state->setState so the widgets rebuild, and
// screenshots are written only when VELMORA_SCREENSHOT_DIR is set.
QImage testImage(int w = 64, int h = 48)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(qRgba(90, 90, 90, 255));
    return image;
}

// Does nothing unless VELMORA_SCREENSHOT_DIR is set. The short wait lets pending paints land
// before the grab, and the file is written as <dir>/<name>.png.
void saveShot(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QTest::qWait(50);
    widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The states the tables are read in.
enum class Shown { image, video, view3d, transformed };

// Every state starts from the same base: an image, a file path and three series files, which alone
// make 3D possible. Video then drops the image, 3D adds volume 7 and the 3D flag, and the
// transformed state sets a rotation, a vertical flip and invert together.
void setUp(DicomViewerModel &m, Shown shown)
{
    m.currentImage = testImage();
    m.currentFilePath = QStringLiteral("/data/series/IM0001.dcm");
    m.seriesFiles = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    switch (shown) {
    case Shown::image:
        break;
    case Shown::video:
        m.isVideo = true;
        m.currentImage.reset();
        break;
    case Shown::view3d:
        m.volumeId = 7;
        m.is3dMode = true;
        break;
    case Shown::transformed:
        m.rotationTurns = 1;
        m.flipVertical = true;
        m.invert = true;
        break;
    }
}

// Reduces menu entries to their texts so whole menus compare as one string list.
QStringList textsOf(const QList<MenuEntry> &entries)
{
    QStringList texts;
    for (const MenuEntry &e : entries) texts << e.text;
    return texts;
}

// Reduces deck entries to their labels, in order, for list comparison.
QStringList labelsOf(const QList<DeckEntry> &entries)
{
    QStringList labels;
    for (const DeckEntry &e : entries) labels << e.label;
    return labels;
}
}  // namespace

// Tests are data-driven where a `_data` slot exists; QtTest runs the test slot once per row added
// there.
class TestViewerCommands : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void threeDPossible_data();
    void threeDPossible();
    void menusAndDeck_perState_data();
    void menusAndDeck_perState();
    void colours_followTheFlags();
    void actionKeys();
    void formFor_data();
    void formFor();
    void deckPanel_forms();
    void appBar_compactWideAndTabletop();
    void appBar_followsTheWindowWhateverShows_data();
    void appBar_followsTheWindowWhateverShows();
    void appBar_shareEnabled();
    void menus_onThePage();
    void deck_onThePage();
    void infoSheet_data();
    void infoSheet();
    void screenshots();

private:
    // Opens the harness's empty viewer page and returns its state; the model starts blank.
    DicomViewerWidgetState *open();
    // Finds an app bar button by object name anywhere under the page. It returns null if no such
    // button exists.
    QToolButton *control(const QString &name) const
    {
        return m_page->findChild<QToolButton *>(name);
    }
    // Tooltips of the app bar buttons that would be visible, in child order, leaving out the back
    // button.
    QStringList shownControls() const;

    // Owns the window and page for one test; m_fake points into it and is cleared in cleanup after
    // the harness dies.
    std::unique_ptr<ViewerHarness> m_env;
    FakeChannelHandler *m_fake = nullptr;  // the harness's
    QPointer<DicomViewerWidget> m_page;
};

void TestViewerCommands::init()
{
    // The harness writes the opened page into m_page through the pointer given here. The QPointer
    // becomes null once that page is deleted.
    m_env = std::make_unique<ViewerHarness>(ViewerHarness::Channel::fake, &m_page);
    m_fake = &m_env->fake();
}

void TestViewerCommands::cleanup()
{
    // Destroying the harness tears down the window and page, so the fake it owned is gone as well.
    m_env.reset();
    m_fake = nullptr;
}

DicomViewerWidgetState *TestViewerCommands::open()
{
    return m_env->openEmpty();
}

QStringList TestViewerCommands::shownControls() const
{
    QStringList names;
    // isVisibleTo is measured against the app bar, so buttons count as shown even before the
    // window itself is on screen.
    for (QToolButton *button : m_page->state()->viewerLayout().views().appBar->findChildren<QToolButton *>())
        if (button->isVisibleTo(m_page->state()->viewerLayout().views().appBar) && button->objectName() != QLatin1String("viewerBack"))
            names << button->toolTip();
    return names;
}

void TestViewerCommands::threeDPossible_data()
{
    QTest::addColumn<qint64>("frames");
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("volume");
    QTest::addColumn<bool>("video");
    QTest::addColumn<bool>("possible");
    // Two frames and two files is not enough: the counts are not added together. Three frames,
    // three files or a volume each suffice alone, and video rules 3D out even at 300 frames.
    QTest::newRow("2 frames, 2 files") << qint64(2) << 2 << false << false << false;
    QTest::newRow("3 frames") << qint64(3) << 0 << false << false << true;
    QTest::newRow("3 files") << qint64(1) << 3 << false << false << true;
    QTest::newRow("a volume") << qint64(1) << 0 << true << false << true;
    QTest::newRow("video of 300 frames") << qint64(300) << 0 << false << true << false;
}

void TestViewerCommands::threeDPossible()
{
    QFETCH(qint64, frames);
    QFETCH(int, files);
    QFETCH(bool, volume);
    QFETCH(bool, video);
    QFETCH(bool, possible);
    DicomViewerModel m;
    m.totalFrames = frames;
    for (int i = 0; i < files; ++i) m.seriesFiles << QString::number(i);
    if (volume) m.volumeId = 1;
    m.isVideo = video;
    // The rule itself, then each place that offers 3D (More menu, deck, wide bar) must agree with
    // it.
    QCOMPARE(ViewerCommands::threeDPossible(m), possible);
    // Every place offers the 3D entry alike.
    QCOMPARE(textsOf(moreMenu(m)).contains(QStringLiteral("3D View")), possible);
    QCOMPARE(labelsOf(deckEntries(m)).contains(QStringLiteral("3D View")), possible);
    const auto controls = appBarControls(m, BarForm::wide, false);
    // Bar controls are indexed by their BarControl value, not by visible position.
    QCOMPARE(controls[int(BarControl::view3d)].shown, possible);
}

void TestViewerCommands::menusAndDeck_perState_data()
{
    QTest::addColumn<int>("shown");
    QTest::addColumn<QStringList>("wide");
    QTest::addColumn<QStringList>("transform");
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<QStringList>("deck");
    // The same four transforms appear in the More menu after Invert. The deck uses shorter labels
    // and adds its own Reset.
    const QStringList transforms{"Rotate 90\u00B0 CW", "Rotate 90\u00B0 CCW", "Flip Horizontal", "Flip Vertical"};
    const QStringList moreViews{"Invert", "Rotate 90\u00B0 CW", "Rotate 90\u00B0 CCW", "Flip Horizontal", "Flip Vertical"};
    const QStringList deckViews{"Invert", "Rotate left", "Rotate right", "Flip H", "Flip V", "Reset"};
    // An image in the wide bar shows all eight controls. The deck opens with Annotate and W/L
    // before the view tiles.
    QTest::newRow("image") << int(Shown::image)
                           << QStringList{"Share Image", "Invert", "Transform", "Window/Level", "3D View", "Annotate",
                                          "Fullscreen", "DICOM Info"}
                           << transforms << moreViews + QStringList{"Window/Level", "3D View", "Fullscreen", "DICOM Info"}
                           << QStringList{"Annotate", "W/L"} + deckViews + QStringList{"3D View", "Full screen", "Info"};
    // For video, Invert, Transform, Window/Level and 3D vanish from the bar, the More menu and the
    // deck. The Transform menu itself still lists its four entries.
    QTest::newRow("video") << int(Shown::video)
                           << QStringList{"Share Video", "Annotate", "Fullscreen", "DICOM Info"} << transforms
                           << QStringList{"Fullscreen", "DICOM Info"}
                           << QStringList{"Annotate", "Full screen", "Info"};
    // The More menu keeps "3D View" in 3D; the bar and the deck read "Exit 3D".
    QTest::newRow("3D") << int(Shown::view3d)
                        << QStringList{"Share Image", "Invert", "Transform", "Window/Level", "Exit 3D", "Annotate",
                                       "Fullscreen", "DICOM Info"}
                        << transforms << moreViews + QStringList{"Window/Level", "3D View", "Fullscreen", "DICOM Info"}
                        << QStringList{"Annotate", "W/L"} + deckViews + QStringList{"Exit 3D", "Full screen", "Info"};
    // "Reset Transforms" appears in both menus only here, where a rotation and flip are set. The
    // deck's "Reset" label is present in every image state.
    QTest::newRow("transform set") << int(Shown::transformed)
                                   << QStringList{"Share Image", "Invert", "Transform", "Window/Level", "3D View",
                                                  "Annotate", "Fullscreen", "DICOM Info"}
                                   << transforms + QStringList{"Reset Transforms"}
                                   << moreViews + QStringList{"Reset Transforms", "Window/Level", "3D View",
                                                              "Fullscreen", "DICOM Info"}
                                   << QStringList{"Annotate", "W/L"} + deckViews +
                                          QStringList{"3D View", "Full screen", "Info"};
}

void TestViewerCommands::menusAndDeck_perState()
{
    QFETCH(int, shown);
    QFETCH(QStringList, wide);
    QFETCH(QStringList, transform);
    QFETCH(QStringList, more);
    QFETCH(QStringList, deck);
    DicomViewerModel m;
    setUp(m, Shown(shown));
    QStringList bar;
    // Only shown controls are collected, so the list reflects what a wide bar displays for this
    // model.
    for (const BarControlState &c : appBarControls(m, BarForm::wide, true))
        if (c.shown) bar << c.tooltip;
    QCOMPARE(bar, wide);
    QCOMPARE(textsOf(transformMenu(m)), transform);
    QCOMPARE(textsOf(moreMenu(m)), more);
    const QList<DeckEntry> entries = deckEntries(m);
    QCOMPARE(labelsOf(entries), deck);
    // "Reset" has a callback only while a transform is set, also with invert on.
    for (const DeckEntry &e : entries)
        if (e.label == QLatin1String("Reset")) QCOMPARE(!e.key.isEmpty(), Shown(shown) == Shown::transformed);
}

void TestViewerCommands::colours_followTheFlags()
{
    DicomViewerModel m;
    // Flip horizontal and window/level are added on top of the transformed state, so several flags
    // are on at once.
    setUp(m, Shown::transformed);
    m.flipHorizontal = true;
    m.wlMode = true;
    const QList<MenuEntry> transform = transformMenu(m);
    QCOMPARE(transform[2].color, amber);  // Flip Horizontal
    QCOMPARE(transform[3].color, amber);  // Flip Vertical
    // Rotate stays white though rotationTurns is 1; only the flip entries turn amber for being
    // set.
    QCOMPARE(transform[0].color, white);
    // The Reset entry is dimmed to white70 and carries "reset", the Transform menu's own value,
    // not "reset_transform".
    QCOMPARE(transform[4].color, white70);
    QCOMPARE(transform[4].value, QStringLiteral("reset"));
    for (const MenuEntry &e : transform) QVERIFY(e.icon.has_value());
    const QList<MenuEntry> more = moreMenu(m);
    QCOMPARE(more[0].color, amber);  // Invert, with its icon
    QVERIFY(more[0].icon.has_value());
    // In the More menu only Invert has an icon; the transforms listed after it have none.
    QVERIFY(!more[1].icon.has_value());
    QCOMPARE(more[5].value, QStringLiteral("reset_transform"));
    QCOMPARE(more[6].color, amber);  // Window/Level
    QStringList values;
    for (const MenuEntry &e : more) values << e.value;
    // The More menu's values double as action keys for _handleCompactTopBarAction; Reset appears
    // because a transform is set, giving ten entries.
    QCOMPARE(values, (QStringList{"invert", "rotate_cw", "rotate_ccw", "flip_h", "flip_v", "reset_transform", "wl", "mip",
                                  "fullscreen", "info"}));
    // The first flag outranks the second: false gives white30 even when the second is true; true,
    // true gives amber; true, false gives white.
    QCOMPARE(tileColor(false, true), white30);
    QCOMPARE(tileColor(true, true), amber);
    QCOMPARE(tileColor(true, false), white);
    const auto bar = appBarControls(m, BarForm::wide, false);
    // Invert and Window/Level are on, so their bar controls turn amber; 3D is possible but not
    // entered, so it stays plain.
    QVERIFY(bar[int(BarControl::invert)].amber);
    QVERIFY(bar[int(BarControl::windowLevel)].amber);
    QVERIFY(!bar[int(BarControl::view3d)].amber);
}

void TestViewerCommands::actionKeys()
{
    DicomViewerWidgetState *state = open();
    QVERIFY(state);
    DicomViewerModel &m = *state->_model;
    // The page opens empty, so an image is set first for the transform keys to act on.
    state->setState([&] { m.currentImage = testImage(); });
    // Turns wrap modulo four: four clockwise turns return to 0, and one counter-clockwise turn
    // from 0 gives 3.
    for (int i = 0; i < 4; ++i) state->appBar()._handleCompactTopBarAction(QStringLiteral("rotate_cw"));
    QCOMPARE(m.rotationTurns, 0);
    state->appBar()._handleCompactTopBarAction(QStringLiteral("rotate_ccw"));
    QCOMPARE(m.rotationTurns, 3);
    state->appBar()._handleCompactTopBarAction(QStringLiteral("flip_h"));
    state->appBar()._handleCompactTopBarAction(QStringLiteral("flip_v"));
    state->appBar()._handleCompactTopBarAction(QStringLiteral("invert"));
    QVERIFY(m.flipHorizontal && m.flipVertical && m.invert);
    state->appBar()._handleCompactTopBarAction(QStringLiteral("reset_transform"));
    QCOMPARE(m.rotationTurns, 0);
    QVERIFY(!m.flipHorizontal && !m.flipVertical);
    QVERIFY(m.invert);  // reset keeps the inversion
    // The Transform menu's "reset" is no action key.
    state->appBar()._handleCompactTopBarAction(QStringLiteral("flip_h"));
    // Neither "reset" nor an unknown key is handled here, so the flip set just before survives
    // both.
    state->appBar()._handleCompactTopBarAction(QStringLiteral("reset"));
    state->appBar()._handleCompactTopBarAction(QStringLiteral("nonsense"));
    QVERIFY(m.flipHorizontal);
    state->appBar()._handleCompactTopBarAction(QStringLiteral("wl"));
    QVERIFY(m.wlMode);
    // The second call toggles Window/Level back off, and the same holds for fullscreen below,
    // leaving the model as it was.
    state->appBar()._handleCompactTopBarAction(QStringLiteral("wl"));
    state->appBar()._handleCompactTopBarAction(QStringLiteral("fullscreen"));
    QVERIFY(m.isFullscreen);
    state->appBar()._handleCompactTopBarAction(QStringLiteral("fullscreen"));
    // "mip" enters 3D when a volume stands, and leaves it again.
    state->setState([&] { m.volumeId = 7; });
    state->appBar()._handleCompactTopBarAction(QStringLiteral("mip"));
    QVERIFY(m.is3dMode);
    state->appBar()._handleCompactTopBarAction(QStringLiteral("mip"));
    QVERIFY(!m.is3dMode);
    // The volume is removed again so later steps run without 3D being possible.
    state->setState([&] { m.volumeId.reset(); });
    // The Transform menu's own values.
    applyTransformValue(m, QStringLiteral("reset"));
    QVERIFY(!m.flipHorizontal);
    applyTransformValue(m, QStringLiteral("invert"));
    QVERIFY(m.invert);
}

void TestViewerCommands::formFor_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QSizeF>("size");
    QTest::addColumn<int>("form");
    QTest::addColumn<int>("iconTiles");
    // Eleven actions at five per row make rows of 5, 5 and 1. Height 200 fits those three labelled
    // rows (188 needed); at 187 the panel falls back to icons.
    QTest::newRow("400 x 200: 5 per row, 3 rows need 188") << 11 << QSizeF(400, 200) << int(DeckForm::labelled) << 0;
    QTest::newRow("400 x 187") << 11 << QSizeF(400, 187) << int(DeckForm::icons) << 0;
    // Seven icons per row gives rows of 7 and 4, which need 100 of the 150 available.
    QTest::newRow("400 x 150: 7 per row, 2 rows need 100") << 11 << QSizeF(400, 150) << int(DeckForm::icons) << 0;
    // At 40 high only one row fits: of seven slots, one goes to More, leaving six icon tiles.
    QTest::newRow("400 x 40: slots 7") << 11 << QSizeF(400, 40) << int(DeckForm::menu) << 6;
    // Under 100 wide there is a single slot, taken by More, so no icon tiles are shown.
    QTest::newRow("99 wide: one slot") << 11 << QSizeF(99, 40) << int(DeckForm::menu) << 0;
    // With no actions the labelled form is kept whatever the size.
    QTest::newRow("none") << 0 << QSizeF(10, 10) << int(DeckForm::labelled) << 0;
    // One action on a 70-wide panel, narrower than a 76-wide tile, still chooses icons rather than
    // labelled.
    QTest::newRow("narrower than a tile") << 1 << QSizeF(70, 300) << int(DeckForm::icons) << 0;
}

void TestViewerCommands::formFor()
{
    QFETCH(int, count);
    QFETCH(QSizeF, size);
    QFETCH(int, form);
    QFETCH(int, iconTiles);
    QCOMPARE(int(DeckActionPanel::formFor(count, size)), form);
    // The icon count is only meaningful in menu form, so it is checked only there.
    if (DeckForm(form) == DeckForm::menu) QCOMPARE(DeckActionPanel::menuRowVisible(count, size.width()), iconTiles);
}

void TestViewerCommands::deckPanel_forms()
{
    QWidget host;
    host.setStyleSheet(QStringLiteral("background: black;"));
    auto *panel = new DeckActionPanel(&host);
    // An empty panel asks for no space at all.
    QCOMPARE(panel->sizeHint(), QSize(0, 0));  // no actions: an empty box
    QList<DeckAction> actions;
    QStringList tapped;
    for (int i = 0; i < 11; ++i) {
        const QString label = QStringLiteral("A%1").arg(i);
        std::function<void()> tap;
        // A3 gets no callback, which leaves its tile disabled.
        if (i != 3) tap = [&tapped, label] { tapped << label; };
        // The last field marks A1 active, which colours it amber.
        actions << DeckAction{Icon::Info, label, tap, i == 1};
    }
    panel->setActions(actions);
    // Counts direct children the panel would show, so tiles hidden on a form change are not
    // counted.
    const auto visibleOf = [&](auto *) {
        int n = 0;
        for (QWidget *w : panel->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (w->isVisibleTo(panel)) ++n;
        return n;
    };
    host.resize(400, 200);
    panel->setGeometry(0, 0, 400, 200);
    host.show();
    // 400 by 200 holds three labelled rows, so every action gets a labelled tile.
    QCOMPARE(panel->form(), DeckForm::labelled);
    QCOMPARE(panel->findChildren<LabelledTile *>().size(), 11);
    LabelledTile *active = panel->findChild<LabelledTile *>(QStringLiteral("deckTile_A1"));
    QCOMPARE(active->color(), QColor::fromRgba(amber));
    LabelledTile *disabled = panel->findChild<LabelledTile *>(QStringLiteral("deckTile_A3"));
    QVERIFY(!disabled->isEnabled());
    QCOMPARE(disabled->color(), QColor::fromRgba(white30));
    // Centred: the first run of five spans 5 * 76 + 4 * 4 = 396 of 400, the third holds one.
    QCOMPARE(panel->findChild<LabelledTile *>(QStringLiteral("deckTile_A0"))->pos(), QPoint(2, 6));
    QCOMPARE(panel->findChild<LabelledTile *>(QStringLiteral("deckTile_A10"))->pos(), QPoint(162, 134));
    QTest::mouseClick(panel->findChild<LabelledTile *>(QStringLiteral("deckTile_A2")), Qt::LeftButton);
    QCOMPARE(tapped, QStringList{QStringLiteral("A2")});
    saveShot(&host, QStringLiteral("deck_labelled"));

    // The panel re-chooses its form once events are processed after a resize.
    panel->setGeometry(0, 0, 400, 150);
    QCoreApplication::processEvents();
    QCOMPARE(panel->form(), DeckForm::icons);
    QCOMPARE(visibleOf(panel), 11);
    QCOMPARE(panel->findChild<IconTile *>(QStringLiteral("deckIcon_A5"))->toolTip(), QStringLiteral("A5"));
    saveShot(&host, QStringLiteral("deck_icons"));

    panel->setGeometry(0, 0, 400, 40);
    QCoreApplication::processEvents();
    QCOMPARE(panel->form(), DeckForm::menu);
    // At 40 high the first six actions A0 to A5 get icons, and the remaining five go to the More
    // menu.
    QCOMPARE(visibleOf(panel), 7);  // six icon tiles and More
    QVERIFY(panel->moreButton());
    QCOMPARE(panel->moreButton()->toolTip(), QStringLiteral("More"));
    saveShot(&host, QStringLiteral("deck_menu"));
    QTest::mouseClick(panel->moreButton(), Qt::LeftButton);
    QTRY_VERIFY(panel->openMenu() && panel->openMenu()->isVisible());
    QList<CommandMenuRow *> rows = commandRows(panel->openMenu());
    QCOMPARE(rows.size(), 5);
    // Overflow begins at A6, the first action without an icon slot.
    QCOMPARE(rows.first()->text(), QStringLiteral("A6"));
    rows.last()->choose();
    QCOMPARE(tapped.last(), QStringLiteral("A10"));
    // Choosing a row runs the action's callback and then closes the menu.
    QTRY_VERIFY(!panel->openMenu());

    // Under 100 wide: only More, every action in its menu; the disabled one greyed.
    panel->setGeometry(0, 0, 90, 40);
    QCoreApplication::processEvents();
    // At 90 wide only the More button stays visible.
    QCOMPARE(visibleOf(panel), 1);
    QTest::mouseClick(panel->moreButton(), Qt::LeftButton);
    QTRY_VERIFY(panel->openMenu());
    rows = commandRows(panel->openMenu());
    QCOMPARE(rows.size(), 11);
    QVERIFY(!rows[3]->choosable());
    // A3 has no callback, so choosing it taps nothing and the count stays at A2 and A10.
    rows[3]->choose();
    QCOMPARE(tapped.size(), 2);
    QCOMPARE(rows[3]->color(), QColor::fromRgba(white30));
    QCOMPARE(rows[1]->color(), QColor::fromRgba(amber));
    QCOMPARE(rows[0]->color(), QColor::fromRgba(white));
    panel->openMenu()->close();

    // Clearing the actions shrinks the hint back to zero and hides every tile.
    panel->setActions({});
    QCOMPARE(panel->sizeHint(), QSize(0, 0));
    QCoreApplication::processEvents();
    QCOMPARE(visibleOf(panel), 0);
}

void TestViewerCommands::appBar_compactWideAndTabletop()
{
    auto features = std::make_unique<FixedDisplayFeatures>();
    FixedDisplayFeatures *source = features.get();
    // The fixed feature source is installed before the page opens so the page reads folds from it.
    // The raw pointer stays to change the features later.
    DisplayFeatureSource::setInstance(std::move(features));
    DicomViewerWidgetState *state = open();
    state->setState([&] { setUp(*state->_model, Shown::image); });
    auto *title = state->viewerLayout().views().appBar->findChild<QLabel *>(QStringLiteral("viewerTitle"));

    // Width 559 is compact and 560 is wide; the bar changes at exactly that width.
    m_env->window()->resize(559, 800);
    QTRY_COMPARE(m_page->window()->width(), 559);
    state->build();
    // In compact form only Share, Annotate and More remain, and the title is hidden.
    QCOMPARE(shownControls(), (QStringList{"Share Image", "Annotate", "More"}));
    QVERIFY(!title->isVisibleTo(state->viewerLayout().views().appBar));
    saveShot(m_env->window(), QStringLiteral("bar_compact"));

    m_env->window()->resize(560, 800);
    QTRY_COMPARE(m_page->window()->width(), 560);
    state->build();
    QCOMPARE(shownControls(), (QStringList{"Share Image", "Invert", "Transform", "Window/Level", "3D View", "Annotate",
                                           "Fullscreen", "DICOM Info"}));
    QVERIFY(title->isVisibleTo(state->viewerLayout().views().appBar));
    QCOMPARE(title->text(), QStringLiteral("IM0001.dcm"));
    // A long name is cut with an ellipsis, the whole name in its tooltip.
    const QString longName = QString(QStringLiteral("<b>very_long_name_")).repeated(12) + QStringLiteral(".dcm");
    state->setState([&] { state->_model->currentFilePath = QStringLiteral("/data/") + longName; });
    QTRY_VERIFY(title->text().endsWith(QChar(0x2026)));
    QCOMPARE(title->textFormat(), Qt::PlainText);
    QCOMPARE(title->toolTip(), QStringLiteral("<qt>%1</qt>").arg(longName.toHtmlEscaped()));
    state->setState([&] { state->_model->currentFilePath = QStringLiteral("/data/series/IM0001.dcm"); });

    // Folded: the title stays, the deck carries the rest; narrow windows too.
    m_env->window()->resize(500, 1000);
    // A half-opened fold at y 480 on a 500-wide window makes the layout tabletop. The bar then
    // drops to Share and zoom, the deck carrying the rest, even below 560 wide.
    source->setFeatures({{DisplayFeature::Type::Fold, DisplayFeature::State::HalfOpened, QRectF(0, 480, 500, 20)}});
    QTRY_VERIFY(state->viewerLayout()._tabletopActive);
    state->build();
    QCOMPARE(shownControls(), (QStringList{"Share Image", "Zoom Out", "Fit to Screen", "Zoom In"}));
    QVERIFY(title->isVisibleTo(state->viewerLayout().views().appBar));
    saveShot(m_env->window(), QStringLiteral("bar_tabletop"));
    // In video and 3D the tabletop bar keeps only one control, the zoom buttons hidden.
    for (Shown without : {Shown::video, Shown::view3d}) {
        state->setState([&] {
            setUp(*state->_model, without);
        });
        QCOMPARE(shownControls().size(), 1);
        state->setState([&] {
            // setUp for video also removed the image, but the 3D pass sets it again, so only the
            // two flags need clearing here.
            state->_model->isVideo = false;
            state->_model->is3dMode = false;
        });
    }
    state->setState([&] {
        state->_model->currentImage = testImage();
        state->_model->mprMode = true;
    });
    // MPR hides the zoom controls too.
    QCOMPARE(shownControls().size(), 1);
    state->setState([&] { state->_model->mprMode = false; });
    // The path is cleared outside setState, so the single rebuild that follows sees both the path
    // and the image gone.
    state->_model->currentFilePath.reset();
    state->setState([&] { state->_model->currentImage.reset(); });
    // Share stays listed without an image; the title falls back to "DICOM Viewer" without a path.
    QCOMPARE(shownControls(), QStringList{"Share Image"});
    QCOMPARE(title->text(), QStringLiteral("DICOM Viewer"));
}

void TestViewerCommands::appBar_followsTheWindowWhateverShows_data()
{
    QTest::addColumn<QString>("shown");
    QTest::newRow("image") << "image";
    QTest::newRow("text page") << "text";
    QTest::newRow("MPR") << "mpr";
    QTest::newRow("3D") << "3d";
}

void TestViewerCommands::appBar_followsTheWindowWhateverShows()
{
    QFETCH(QString, shown);
    m_env->window()->resize(800, 800);
    DicomViewerWidgetState *state = open();
    state->setState([&] {
        DicomViewerModel &m = *state->_model;
        setUp(m, shown == QLatin1String("3d") ? Shown::view3d : Shown::image);
        // The text page has no image, only DICOM info, and MPR keeps the image with mprMode on.
        if (shown == QLatin1String("text")) {
            m.currentImage.reset();
            m.dicomInfo = QStringLiteral("Modality: SR");
        }
        if (shown == QLatin1String("mpr")) m.mprMode = true;
    });
    const QStringList wide = shownControls();
    QVERIFY(wide.contains(QStringLiteral("DICOM Info")));
    // Nothing but the window changes: no build is asked for.
    m_env->window()->resize(559, 800);
    // Crossing below 560 must rebuild the bar by itself; no build() call is made here.
    QTRY_VERIFY(!shownControls().contains(QStringLiteral("DICOM Info")));
    QVERIFY(shownControls().contains(QStringLiteral("More")));
    m_env->window()->resize(800, 800);
    // Widening again restores exactly the wide list seen first.
    QTRY_COMPARE(shownControls(), wide);
}

void TestViewerCommands::appBar_shareEnabled()
{
    DicomViewerWidgetState *state = open();
    QToolButton *share = control(QStringLiteral("appBarShare"));
    QVERIFY(share);
    // Share is enabled only when there is something to share: an image, or for video a player.
    QVERIFY(!share->isEnabled());  // no image yet
    state->setState([&] { state->_model->currentImage = testImage(); });
    QVERIFY(share->isEnabled());
    state->setState([&] {
        state->_model->currentImage.reset();
        state->_model->isVideo = true;
    });
    QCOMPARE(share->toolTip(), QStringLiteral("Share Video"));
    QVERIFY(!share->isEnabled());  // no player
    // A scripted controller stands in as the player, which enables Share for video.
    state->setState([&] { state->video()._videoController = std::make_unique<ScriptedVideoController>(); });
    QVERIFY(share->isEnabled());
    // Annotate shows its edit-off icon and turns amber while annotating.
    state->setState([&] { state->_model->isVideo = false; state->video()._videoController.reset(); });
    // The annotate icon is rendered at 22 by 22 before and after the toggle; the images must
    // differ.
    const QImage before = control(QStringLiteral("appBarAnnotate"))->icon().pixmap(22, 22).toImage();
    state->annotations()._toggleAnnotation();
    QVERIFY(state->_model->annotationMode);
    QVERIFY(control(QStringLiteral("appBarAnnotate"))->icon().pixmap(22, 22).toImage() != before);
}

void TestViewerCommands::menus_onThePage()
{
    DicomViewerWidgetState *state = open();
    // At 900 wide the bar shows Transform as its own button.
    m_env->window()->resize(900, 800);
    state->setState([&] { setUp(*state->_model, Shown::image); });
    QTest::mouseClick(control(QStringLiteral("appBarTransform")), Qt::LeftButton);
    QTRY_VERIFY(state->appBar().openCommandMenu() && state->appBar().openCommandMenu()->isVisible());
    QList<CommandMenuRow *> rows = commandRows(state->appBar().openCommandMenu());
    // No transform is set yet, so the menu has the four transforms without Reset.
    QCOMPARE(rows.size(), 4);
    QVERIFY(rows[0]->hasIcon());
    saveShot(state->appBar().openCommandMenu(), QStringLiteral("menu_transform"));
    rows[2]->choose();  // Flip Horizontal
    QVERIFY(state->_model->flipHorizontal);
    // The menu closes after a choice, so the next click opens it afresh with the new state.
    QTRY_VERIFY(!state->appBar().openCommandMenu());
    QTest::mouseClick(control(QStringLiteral("appBarTransform")), Qt::LeftButton);
    QTRY_VERIFY(state->appBar().openCommandMenu());
    rows = commandRows(state->appBar().openCommandMenu());
    // The flip now set adds Reset Transforms as a fifth row and colours Flip Horizontal amber.
    QCOMPARE(rows.size(), 5);
    QCOMPARE(rows[2]->color(), QColor::fromRgba(amber));
    QCOMPARE(rows[4]->text(), QStringLiteral("Reset Transforms"));
    QCOMPARE(rows[4]->color(), QColor::fromRgba(white70));
    rows[4]->choose();
    QVERIFY(!state->_model->flipHorizontal);

    // At 400 wide the bar is compact, so further commands go through More.
    m_env->window()->resize(400, 800);
    QTRY_COMPARE(m_page->window()->width(), 400);
    state->setState([&] {
        state->_model->volumeId = 3;
        state->_model->is3dMode = true;
    });
    QToolButton *more = control(QStringLiteral("appBarMore"));
    QVERIFY(more->isVisible());
    QTest::mouseClick(more, Qt::LeftButton);
    QTRY_VERIFY(state->appBar().openCommandMenu() && state->appBar().openCommandMenu()->isVisible());
    rows = commandRows(state->appBar().openCommandMenu());
    // 3D has no transform set, the flip having been reset: five view entries, Window/Level, 3D
    // View, Fullscreen and Info make nine rows, with 3D View amber while in 3D.
    QCOMPARE(rows.size(), 9);
    QCOMPARE(rows[6]->text(), QStringLiteral("3D View"));
    QCOMPARE(rows[6]->color(), QColor::fromRgba(amber));
    saveShot(state->appBar().openCommandMenu(), QStringLiteral("menu_more"));
    rows[0]->choose();  // Invert
    QVERIFY(state->_model->invert);
}

void TestViewerCommands::deck_onThePage()
{
    auto features = std::make_unique<FixedDisplayFeatures>();
    FixedDisplayFeatures *source = features.get();
    DisplayFeatureSource::setInstance(std::move(features));
    DicomViewerWidgetState *state = open();
    state->setState([&] { setUp(*state->_model, Shown::image); });
    // A fold across a 900-wide window makes the layout tabletop, which shows the deck panel.
    source->setFeatures({{DisplayFeature::Type::Fold, DisplayFeature::State::HalfOpened, QRectF(0, 480, 900, 20)}});
    QTRY_VERIFY(state->viewerLayout()._tabletopActive);
    DeckActionPanel *panel = state->appBar().deckPanel();
    QVERIFY(panel);
    QTRY_VERIFY(panel->isVisible());
    // The image deck holds eleven entries: Annotate, W/L, the six view tiles, 3D, Full screen and
    // Info.
    QCOMPARE(panel->actions().size(), 11);
    saveShot(m_env->window(), QStringLiteral("deck_page"));
    // The deck's form depends on its size, so a tile is looked up under either its labelled or its
    // icon name.
    auto tile = [&](const QString &label) -> QWidget * {
        for (QWidget *w : panel->findChildren<QWidget *>())
            if (w->isVisible() && (w->objectName() == QStringLiteral("deckTile_") + label ||
                                   w->objectName() == QStringLiteral("deckIcon_") + label))
                return w;
        return nullptr;
    };
    // Reset stays disabled while no transform is set.
    QVERIFY(tile(QStringLiteral("Reset")) && !tile(QStringLiteral("Reset"))->isEnabled());
    QTest::mouseClick(tile(QStringLiteral("Invert")), Qt::LeftButton);
    // Invert alone does not enable Reset; the rotation below does.
    QVERIFY(state->_model->invert);
    // The deck rebuilds after each state change, so tiles are found again, waiting until they
    // reappear.
    QTRY_VERIFY(tile(QStringLiteral("Rotate right")));
    QTest::mouseClick(tile(QStringLiteral("Rotate right")), Qt::LeftButton);
    QCOMPARE(state->_model->rotationTurns, 1);
    QTRY_VERIFY(tile(QStringLiteral("Reset")) && tile(QStringLiteral("Reset"))->isEnabled());
    QTest::mouseClick(tile(QStringLiteral("Reset")), Qt::LeftButton);
    QCOMPARE(state->_model->rotationTurns, 0);
    // Reset clears the rotation and keeps the inversion, as the action key does.
    QVERIFY(state->_model->invert);
    QTRY_VERIFY(tile(QStringLiteral("Annotate")));
    QTest::mouseClick(tile(QStringLiteral("Annotate")), Qt::LeftButton);
    QVERIFY(state->_model->annotationMode);
}

void TestViewerCommands::infoSheet_data()
{
    QTest::addColumn<std::optional<QString>>("info");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("scrolls");
    QString longInfo;
    // Four hundred lines, each tag numbered with four zero-padded digits, make the text taller
    // than the sheet.
    for (int i = 0; i < 400; ++i) longInfo += QStringLiteral("(0008,%1) Tag%1: value %1\n").arg(i, 4, 10, QLatin1Char('0'));
    // With no info read the sheet shows a fixed placeholder and nothing to scroll.
    QTest::newRow("nothing read") << std::optional<QString>() << QStringLiteral("No info available") << false;
    QTest::newRow("long") << std::optional<QString>(longInfo) << longInfo << true;
    // Markup must appear exactly as typed, not rendered.
    QTest::newRow("markup as typed") << std::optional<QString>(QStringLiteral("PatientName: <b>x</b>"))
                                     << QStringLiteral("PatientName: <b>x</b>") << false;
}

void TestViewerCommands::infoSheet()
{
    QFETCH(std::optional<QString>, info);
    QFETCH(QString, shown);
    QFETCH(bool, scrolls);
    DicomViewerWidgetState *state = open();
    // Set without setState: the sheet reads the model when the Info button opens it.
    state->_model->dicomInfo = info;
    QTest::mouseClick(control(QStringLiteral("appBarInfo")), Qt::LeftButton);
    BottomSheet *sheet = nullptr;
    QTRY_VERIFY((sheet = m_env->window()->findChild<BottomSheet *>()) && sheet->isOpen());
    auto *text = sheet->findChild<QPlainTextEdit *>(QStringLiteral("dicomInfoText"));
    QVERIFY(text && text->isReadOnly());
    QCOMPARE(text->toPlainText(), shown);
    // Scrolling is checked twice: more than one text block, and a scroll bar range above zero.
    QCOMPARE(text->document()->blockCount() > 1, scrolls);
    QCOMPARE(text->verticalScrollBar()->maximum() > 0, scrolls);
    // The sheet's first label is its title.
    QVERIFY(sheet->findChild<QLabel *>() && sheet->findChildren<QLabel *>().first()->text() == QStringLiteral("DICOM Info"));
    if (QString(QTest::currentDataTag()) == QLatin1String("markup as typed")) saveShot(m_env->window(), "info_sheet");
    QTest::mouseClick(sheet->findChild<QToolButton *>(QStringLiteral("dicomInfoClose")), Qt::LeftButton);
    // After closing, the sheet is either removed from the window or no longer open.
    QTRY_VERIFY(!m_env->window()->findChild<BottomSheet *>() || !sheet->isOpen());
}

void TestViewerCommands::screenshots()
{
    // Only writes image files, so it is skipped unless a screenshot directory is given.
    if (qEnvironmentVariableIsEmpty("VELMORA_SCREENSHOT_DIR")) QSKIP("screenshots only on request");
    for (bool dark : {false, true}) {
        // The system brightness reported is always light; the forced mode alone decides dark or
        // light.
        ThemeController theme([] { return Brightness::Light; });
        theme.setThemeMode(dark ? ThemeMode::Dark : ThemeMode::Light);
        // Waits out the theme fade so the shots show settled colours.
        QTest::qWait(ThemeController::themeFadeMs + 50);
        DicomViewerWidgetState *state = open();
        state->setState([&] { setUp(*state->_model, Shown::transformed); });
        for (int width : {900, 420}) {
            m_env->window()->resize(width, 700);
            QTRY_COMPARE(m_page->window()->width(), width);
            state->build();
            // Each theme is shot wide at 900 and compact at 420, with the transformed state's
            // amber controls.
            saveShot(m_env->window(), QStringLiteral("bar_%1_%2").arg(width).arg(dark ? "dark" : "light"));
        }
        // The page is popped off the router before the next theme opens a fresh one.
        m_env->router()->pop();
        QTest::qWait(20);
    }
}

QTEST_MAIN(TestViewerCommands)
#include "tst_viewer_commands.moc"
