/*
 * Tests how the tabletop posture of a foldable screen is found and laid out.
 * FoldPosture::tabletopOf picks a half-opened horizontal hinge or fold from a list of display
 * features and returns its top and bottom edges. tabletopBands turns that fold and a layout's top
 * and height into an upper band, a gap and a lower band. TabletopLayout applies those bands to its
 * two views as it or its ancestors move, and TabletopBuilder builds its page once and re-announces
 * the fold through foldChanged. Features come from a process-wide DisplayFeatureSource that tests
 * replace with a FixedDisplayFeatures, and cleanup resets it after each test function.
 */
#include "plugins/adaptive_viewport/display_features.h"
#include "plugins/adaptive_viewport/fold_posture.h"
#include "plugins/adaptive_viewport/tabletop_builder.h"
#include "plugins/adaptive_viewport/tabletop_layout.h"

#include <QLabel>
#include <QMoveEvent>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include <limits>

// QTest data columns, QFETCH and QSignalSpy carry these types inside QVariant, so each must be
// declared as a metatype; QCOMPARE on them also needs their equality operators.
Q_DECLARE_METATYPE(QList<DisplayFeature>)
Q_DECLARE_METATYPE(std::optional<TabletopFold>)
Q_DECLARE_METATYPE(TabletopFold)
Q_DECLARE_METATYPE(TabletopBands)

namespace {
using Type = DisplayFeature::Type;
using State = DisplayFeature::State;

// Builds the aggregate in one call so the table rows stay on one line each.
DisplayFeature feature(Type type, State state, QRectF bounds)
{
    return DisplayFeature{type, state, bounds};
}

// 800 wide and 20 tall at y 500, half opened: wider than tall, so tabletopOf reads it as the fold
// TabletopFold{500, 520}, its top and bottom edges. Several tests reuse it.
const DisplayFeature horizontalHinge = feature(Type::Hinge, State::HalfOpened, QRectF(0, 500, 800, 20));
}  // namespace

class TestFoldLayout : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs after every test function, so a FixedDisplayFeatures installed by one test never
    // reaches the next one.
    void cleanup() { DisplayFeatureSource::setInstance(nullptr); }

    void tabletopOf_table_data();
    void tabletopOf_table();
    void desktop_reportsNoFold();
    void bands_table_data();
    void bands_table();
    void layout_placesFoldBelowAnAppBar();
    void layout_newFoldMovesBandsKeepsViews();
    void layout_followsAParentThatMoves();
    void builder_announcesFoldWithoutRebuilding();
};

// Only a Hinge or Fold that is HalfOpened and strictly wider than tall counts. A zero-height fold
// still counts and gives equal edges; Flat, Unknown, vertical, square and Cutout features give no
// fold.
void TestFoldLayout::tabletopOf_table_data()
{
    QTest::addColumn<QList<DisplayFeature>>("features");
    QTest::addColumn<std::optional<TabletopFold>>("expected");

    QTest::newRow("no features") << QList<DisplayFeature>{} << std::optional<TabletopFold>{};
    QTest::newRow("half-opened horizontal hinge")
        << QList<DisplayFeature>{horizontalHinge} << std::optional(TabletopFold{500, 520});
    QTest::newRow("half-opened fold without width")
        << QList<DisplayFeature>{feature(Type::Fold, State::HalfOpened, QRectF(0, 400, 800, 0))}
        << std::optional(TabletopFold{400, 400});
    QTest::newRow("vertical fold, half opened")
        << QList<DisplayFeature>{feature(Type::Fold, State::HalfOpened, QRectF(400, 0, 20, 800))}
        << std::optional<TabletopFold>{};
    QTest::newRow("square bounds are not wider than tall")
        << QList<DisplayFeature>{feature(Type::Hinge, State::HalfOpened, QRectF(0, 0, 30, 30))}
        << std::optional<TabletopFold>{};
    QTest::newRow("flat horizontal fold")
        << QList<DisplayFeature>{feature(Type::Fold, State::Flat, QRectF(0, 500, 800, 20))}
        << std::optional<TabletopFold>{};
    QTest::newRow("state unknown (closed)")
        << QList<DisplayFeature>{feature(Type::Hinge, State::Unknown, QRectF(0, 500, 800, 20))}
        << std::optional<TabletopFold>{};
    QTest::newRow("a cut-out is no fold")
        << QList<DisplayFeature>{feature(Type::Cutout, State::HalfOpened, QRectF(0, 0, 200, 30))}
        << std::optional<TabletopFold>{};
    // The first feature is 20 wide and 800 tall and is skipped. The second, 800 by 10 at y 300, is
    // the first that qualifies and gives {300, 310}; horizontalHinge after it is never reached.
    QTest::newRow("first tabletop feature in reported order wins")
        << QList<DisplayFeature>{feature(Type::Fold, State::HalfOpened, QRectF(400, 0, 20, 800)),
                                 feature(Type::Fold, State::HalfOpened, QRectF(0, 300, 800, 10)), horizontalHinge}
        << std::optional(TabletopFold{300, 310});
}

void TestFoldLayout::tabletopOf_table()
{
    QFETCH(QList<DisplayFeature>, features);
    QFETCH(std::optional<TabletopFold>, expected);
    // The list overload is checked directly, then the widget overload, which reads the features
    // from DisplayFeatureSource::instance().
    QCOMPARE(FoldPosture::tabletopOf(features), expected);

    // The same through a source, as the pages read it.
    auto source = std::make_unique<FixedDisplayFeatures>();
    source->setFeatures(features);
    // The unique_ptr hands ownership to the source holder; cleanup later replaces it with nullptr.
    DisplayFeatureSource::setInstance(std::move(source));
    QWidget widget;
    QCOMPARE(FoldPosture::tabletopOf(&widget), expected);
}

void TestFoldLayout::desktop_reportsNoFold()
{
    // With no instance set, instance() must still return a usable source whose feature list is
    // empty, and a widget then reports no fold.
    DisplayFeatureSource::setInstance(nullptr);
    QVERIFY(DisplayFeatureSource::instance().features().isEmpty());
    QWidget widget;
    QCOMPARE(FoldPosture::tabletopOf(&widget), std::optional<TabletopFold>{});
}

void TestFoldLayout::bands_table_data()
{
    QTest::addColumn<TabletopFold>("fold");
    QTest::addColumn<qreal>("layoutTop");
    QTest::addColumn<qreal>("maxHeight");
    QTest::addColumn<TabletopBands>("expected");
    const qreal inf = std::numeric_limits<qreal>::infinity();
    const qreal nan = std::numeric_limits<qreal>::quiet_NaN();

    // Upper = 500 - 56 = 444, gap = 520 - 500 = 20, lower = 744 - 444 - 20 = 280. The fourth field
    // is true only in rows where the lower band has some height.
    QTest::newRow("hinge 20 high at 500, layout at 56")
        << TabletopFold{500, 520} << qreal(56) << qreal(744) << TabletopBands{444, 20, 280, true};
    // The layout ends at 56 + 744 = 800, so a fold at 900 leaves the whole 744 to the upper band.
    QTest::newRow("fold below the layout's bottom")
        << TabletopFold{900, 920} << qreal(56) << qreal(744) << TabletopBands{744, 0, 0, false};
    // Upper = 780 - 56 = 724 and the gap takes the last 20, so the lower band is 0 high and the
    // flag is false.
    QTest::newRow("fold reaching the bottom exactly")
        << TabletopFold{780, 800} << qreal(56) << qreal(744) << TabletopBands{724, 20, 0, false};
    // The fold ends at 30, above the top at 56, so the upper band is empty and the lower one takes
    // all 744.
    QTest::newRow("fold above the layout's top")
        << TabletopFold{10, 30} << qreal(56) << qreal(744) << TabletopBands{0, 0, 744, true};
    // Only the part of the fold below 56 counts: gap = 70 - 56 = 14, lower = 744 - 14 = 730.
    QTest::newRow("fold across the layout's top")
        << TabletopFold{40, 70} << qreal(56) << qreal(744) << TabletopBands{0, 14, 730, true};
    // An infinite or NaN height cannot be split, so the upper band gets the given 120 and the
    // others get nothing.
    QTest::newRow("unbounded height") << TabletopFold{500, 520} << qreal(0) << inf << TabletopBands{120, 0, 0, false};
    QTest::newRow("height not a number") << TabletopFold{500, 520} << qreal(0) << nan << TabletopBands{120, 0, 0, false};
}

void TestFoldLayout::bands_table()
{
    QFETCH(TabletopFold, fold);
    QFETCH(qreal, layoutTop);
    QFETCH(qreal, maxHeight);
    QFETCH(TabletopBands, expected);
    // 120: the upper view's own height, used only when the height is unbounded.
    QCOMPARE(tabletopBands(fold, layoutTop, maxHeight, 120), expected);
}

// An 800 by 800 window with a 56-high bar above the layout, so the layout gets 744 and its top is
// not where the fold's window coordinates start.
void TestFoldLayout::layout_placesFoldBelowAnAppBar()
{
    QWidget window;
    window.resize(800, 800);
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new QWidget;
    bar->setFixedHeight(56);
    column->addWidget(bar);
    auto *image = new QLabel(QStringLiteral("image"));
    auto *deck = new QLabel(QStringLiteral("controls"));
    auto *layout = new TabletopLayout(TabletopFold{500, 520}, image, deck);
    column->addWidget(layout, 1);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // measuredTop is the layout's top in window coordinates; it is polled because the measure may
    // settle only after the window is exposed. Image = 500 - 56 = 444 high, deck starts at 444 +
    // 20 = 464 and is 280 high.
    QTRY_COMPARE(layout->measuredTop(), qreal(56));
    QCOMPARE(layout->height(), 744);
    QCOMPARE(image->geometry(), QRect(0, 0, 800, 444));
    QCOMPARE(deck->geometry(), QRect(0, 464, 800, 280));
    QVERIFY(deck->isVisible());

    // A measure that finds the same place lays nothing out again.
    const int count = layout->layoutCount();
    // A move event whose old and new positions are equal makes the layout measure again without
    // any real change.
    QMoveEvent same(layout->pos(), layout->pos());
    QCoreApplication::sendEvent(layout, &same);
    // Lets any queued relayout run before the count is read, so an unchanged count shows the
    // layout really skipped the work.
    QTest::qWait(10);
    QCOMPARE(layout->layoutCount(), count);

    // The layout moves down: the fold stays where the window has it.
    bar->setFixedHeight(100);
    // With the top at 100: image = 500 - 100 = 400, deck y = 400 + 20 = 420.
    QTRY_COMPARE(layout->measuredTop(), qreal(100));
    QCOMPARE(image->height(), 400);
    QCOMPARE(deck->y(), 420);
}

// Only the parent moves: the layout keeps its place inside it, and its own
// move, resize and show events never come.
void TestFoldLayout::layout_followsAParentThatMoves()
{
    QWidget window;
    window.resize(800, 800);
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new QWidget;
    bar->setFixedHeight(56);
    column->addWidget(bar);
    // The holder is fixed at 600 and the stretch takes the rest, so when the bar grows only the
    // holder moves and the layout keeps its geometry inside it.
    auto *holder = new QWidget;
    holder->setFixedHeight(600);
    auto *inner = new QVBoxLayout(holder);
    inner->setContentsMargins(0, 0, 0, 0);
    auto *image = new QLabel(QStringLiteral("image"));
    auto *layout = new TabletopLayout(TabletopFold{500, 520}, image, new QLabel(QStringLiteral("controls")));
    inner->addWidget(layout);
    column->addWidget(holder);
    column->addStretch(1);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(layout->measuredTop(), qreal(56));
    const QRect before = layout->geometry();

    bar->setFixedHeight(100);
    QTRY_COMPARE(holder->y(), 100);
    // The layout's own geometry is unchanged, yet its measured top follows to 100, so the new
    // measure has to come from the ancestor's move.
    QCOMPARE(layout->geometry(), before);
    QTRY_COMPARE(layout->measuredTop(), qreal(100));
    QCOMPARE(image->height(), 400);
}

// A top-level layout starts at 0 in its own window, so the fold's edges are the band edges
// directly: a fold at 300 gives a 300-high image.
void TestFoldLayout::layout_newFoldMovesBandsKeepsViews()
{
    auto *image = new QLabel(QStringLiteral("image"));
    auto *deck = new QLabel(QStringLiteral("controls"));
    TabletopLayout layout(TabletopFold{300, 320}, image, deck);
    layout.resize(600, 700);
    layout.show();
    QVERIFY(QTest::qWaitForWindowExposed(&layout));
    QCOMPARE(image->height(), 300);

    layout.setFold(TabletopFold{750, 770});  // below the bottom
    // setFold reuses the same two view widgets instead of creating or swapping them.
    QCOMPARE(layout.topView(), image);
    QCOMPARE(layout.bottomView(), deck);
    // The fold starts at 750, past the bottom at 700, so the image fills all 700 and the deck is
    // hidden.
    QCOMPARE(image->height(), 700);
    QVERIFY(!deck->isVisible());

    // A zero-height fold at 200: image 200 high, deck from y 200 with 700 - 200 = 500.
    layout.setFold(TabletopFold{200, 200});
    QCOMPARE(image->height(), 200);
    QCOMPARE(deck->geometry(), QRect(0, 200, 600, 500));
    QVERIFY(deck->isVisible());
}

// The factory is called with the builder and the current fold; it connects foldChanged to setFold
// itself, so later folds reach the same layout without a rebuild.
void TestFoldLayout::builder_announcesFoldWithoutRebuilding()
{
    auto owned = std::make_unique<FixedDisplayFeatures>();
    // The raw pointer is kept before ownership moves to DisplayFeatureSource, so the test can keep
    // changing its features.
    FixedDisplayFeatures *source = owned.get();
    DisplayFeatureSource::setInstance(std::move(owned));

    int builds = 0;
    QPointer<TabletopLayout> built;
    TabletopBuilder builder([&](TabletopBuilder *context, std::optional<TabletopFold> fold) -> QWidget * {
        ++builds;
        // A missing fold becomes a fold at 10000, far below any window here, so the upper view
        // takes the full height (800).
        auto *layout = new TabletopLayout(fold.value_or(TabletopFold{10000, 10000}), new QLabel(QStringLiteral("up")),
                                          new QLabel(QStringLiteral("down")));
        QObject::connect(context, &TabletopBuilder::foldChanged, layout,
                         [layout](std::optional<TabletopFold> f) { layout->setFold(f.value_or(TabletopFold{10000, 10000})); });
        built = layout;
        return layout;
    });
    QCOMPARE(builder.fold(), std::optional<TabletopFold>{});
    builder.resize(800, 800);
    builder.show();
    QVERIFY(QTest::qWaitForWindowExposed(&builder));
    QWidget *upper = built->topView();
    QCOMPARE(upper->height(), 800);

    QSignalSpy changes(&builder, &TabletopBuilder::foldChanged);
    // The signal count is checked at once with no wait, so setFeatures must make the builder emit
    // synchronously.
    source->setFeatures({horizontalHinge});
    QCOMPARE(changes.size(), 1);
    QCOMPARE(builder.fold(), std::optional(TabletopFold{500, 520}));
    QCOMPARE(upper->height(), 500);

    // The same posture again, or a new window size with the same fold: nothing to announce.
    source->setFeatures({horizontalHinge, feature(Type::Cutout, State::Unknown, QRectF(0, 0, 10, 10))});
    builder.resize(900, 800);
    QCOMPARE(changes.size(), 1);

    // A vertical fold is no tabletop posture, so the fold becomes empty and the upper view returns
    // to 800.
    source->setFeatures({feature(Type::Fold, State::HalfOpened, QRectF(400, 0, 20, 800))});
    QCOMPARE(changes.size(), 2);
    QCOMPARE(builder.fold(), std::optional<TabletopFold>{});
    QCOMPARE(upper->height(), 800);

    // Built once; the views are the same widgets throughout.
    QCOMPARE(builds, 1);
    QCOMPARE(builder.page(), built.data());
    QCOMPARE(built->topView(), upper);
}

QTEST_MAIN(TestFoldLayout)
#include "tst_fold_layout.moc"
