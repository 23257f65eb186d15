// The application's style sheet follows the theme, a widget with a look shows
// the theme's colour, and a page restyles once per change of theme, after the
// sheet and its window have the new colours.

#include "shell/app_style.h"
#include "shell/app_theme.h"
#include "shell/page_skeleton.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {
// These tests change theme only through the application palette, so every reaction checked below
// comes from that palette change.
void useTheme(const AppTheme &theme)
{
    QApplication::setPalette(theme.palette());
}

// Samples the centre pixel of a grab of the widget, away from its edges.
QColor centreOf(QWidget *widget)
{
    const QImage image = widget->grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Flips the brightness, so the look test runs in both directions.
AppTheme otherThan(const AppTheme &theme)
{
    return AppTheme::forBrightness(theme.brightness() == Brightness::Dark ? Brightness::Light : Brightness::Dark);
}
}  // namespace

class TestThemeStyle : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { useTheme(LightModeTheme()); }

    void sheet_followsThePalette();
    void look_showsTheThemesColour_andFollowsAChange_data();
    void look_showsTheThemesColour_andFollowsAChange();
    void state_picksItsRule();
    void sheet_letsPalettesAndFontsReachChildren();
    void skeleton_restylesOncePerChange_afterSheetAndWindow();
};

void TestThemeStyle::sheet_followsThePalette()
{
    useTheme(LightModeTheme());
    // Called once here; the two useTheme calls below must switch the sheet without calling it
    // again.
    AppStyle::followPalette();
    QCOMPARE(qApp->styleSheet(), AppStyle::styleSheet(LightModeTheme()));
    // Confirms the two sheets differ, so the comparisons after each switch cannot pass by chance.
    QVERIFY(AppStyle::styleSheet(LightModeTheme()) != AppStyle::styleSheet(DarkModeTheme()));
    useTheme(DarkModeTheme());
    QCOMPARE(qApp->styleSheet(), AppStyle::styleSheet(DarkModeTheme()));
    useTheme(LightModeTheme());
    QCOMPARE(qApp->styleSheet(), AppStyle::styleSheet(LightModeTheme()));
}

void TestThemeStyle::look_showsTheThemesColour_andFollowsAChange_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light, then dark") << false;
    QTest::newRow("dark, then light") << true;
}

void TestThemeStyle::look_showsTheThemesColour_andFollowsAChange()
{
    QFETCH(bool, dark);
    const AppTheme first = AppTheme::forBrightness(dark ? Brightness::Dark : Brightness::Light);
    const AppTheme second = otherThan(first);
    useTheme(first);

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    // An object-name rule of the shell's, and a look given before and after
    // the widget was polished.
    auto *panel = new QFrame(&window);
    // The name is matched by an object-name rule in the shell's sheet.
    panel->setObjectName(QStringLiteral("bottomSheetPanel"));
    panel->setFixedSize(120, 80);
    auto *before = new QPushButton(&window);
    before->setFixedSize(120, 36);
    // before gets its look before it is shown. after gets its look only after its plain colour is
    // read.
    AppStyle::setLook(before, "updateFilledButton");
    auto *after = new QPushButton(&window);
    after->setFixedSize(120, 36);
    for (QWidget *w : {static_cast<QWidget *>(panel), static_cast<QWidget *>(before), static_cast<QWidget *>(after)})
        layout->addWidget(w);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QColor plain = centreOf(after);
    // Confirms the look changes something, so the later match on primary comes from setLook.
    QVERIFY(plain != first.primary());
    AppStyle::setLook(after, "updateFilledButton");

    QCOMPARE(centreOf(panel), first.secondaryBackground());
    QCOMPARE(centreOf(before), first.primary());
    QCOMPARE(centreOf(after), first.primary());

    // No explicit restyle follows: all three widgets must take the second theme's colours from the
    // palette change alone.
    useTheme(second);
    QCOMPARE(centreOf(panel), second.secondaryBackground());
    QCOMPARE(centreOf(before), second.primary());
    QCOMPARE(centreOf(after), second.primary());
}

void TestThemeStyle::state_picksItsRule()
{
    useTheme(LightModeTheme());
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *button = new QPushButton(&window);
    button->setFixedSize(120, 48);
    AppStyle::setLook(button, "testButton");
    layout->addWidget(button);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(centreOf(button), LightModeTheme().primary());
    // Setting the passed state switches the button to that state's rule, and clearing it returns
    // to the plain look's colour.
    AppStyle::setLookState(button, "passed", true);
    QCOMPARE(centreOf(button), AppColours::successGreen);
    AppStyle::setLookState(button, "passed", false);
    QCOMPARE(centreOf(button), LightModeTheme().primary());
}

void TestThemeStyle::sheet_letsPalettesAndFontsReachChildren()
{
    // Pages colour a bar or a whole area through its palette (the viewer its
    // dark one) and expect the children to follow, sheet or no sheet.
    useTheme(LightModeTheme());
    // Puts a non-empty sheet in force, so the test shows palettes and fonts still propagate under
    // it.
    AppStyle::followPalette();
    QVERIFY(!qApp->styleSheet().isEmpty());
    QWidget window;
    auto *area = new QWidget(&window);
    auto *child = new QLabel(QStringLiteral("text"), area);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QPalette p = area->palette();
    p.setColor(QPalette::WindowText, Qt::magenta);
    area->setPalette(p);
    QFont f = area->font();
    f.setPixelSize(31);
    area->setFont(f);
    // Both the palette colour and the 31-pixel font set on area must reach its existing label.
    QCOMPARE(child->palette().color(QPalette::WindowText), QColor(Qt::magenta));
    QCOMPARE(child->font().pixelSize(), 31);
    // A child that comes later inherits them too.
    auto *later = new QWidget(area);
    // Created after the palette and font were set on area.
    later->show();

    QCOMPARE(later->palette().color(QPalette::WindowText), QColor(Qt::magenta));
    QCOMPARE(later->font().pixelSize(), 31);
}

void TestThemeStyle::skeleton_restylesOncePerChange_afterSheetAndWindow()
{
    useTheme(LightModeTheme());
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *page = new QWidget(&window);
    layout->addWidget(page);
    auto *child = new QWidget(page);

    // One entry per callback: the brightness the page reports, and for restyles whether the
    // application sheet already matches that theme.
    struct Call {
        QString step;
        Brightness seen;
        bool sheetInForce;
    };
    QList<Call> calls;
    // Restyle is the first callback and refresh the second; the test expects them in that order,
    // once each per change.
    auto *skeleton = new PageSkeleton(
        page,
        [&] {
            const AppTheme theme = AppTheme::of(page);
            calls.append({QStringLiteral("restyle"), theme.brightness(),
                          qApp->styleSheet() == AppStyle::styleSheet(theme)});
            // A restyle that sets palettes makes palette events of its own.
            QPalette p = child->palette();
            p.setColor(QPalette::Window, theme.primary());
            child->setPalette(p);
            applyPageColours(page, nullptr, theme);
        },
        [&] { calls.append({QStringLiteral("refresh"), AppTheme::of(page).brightness(), true}); });
    // Called after the skeleton is built, yet the sheet must still switch before the restyle runs.
    AppStyle::followPalette();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // A direct call runs restyle and then refresh, once each.
    skeleton->themeChanged();
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls.at(0).step, QStringLiteral("restyle"));
    QCOMPARE(calls.at(1).step, QStringLiteral("refresh"));
    calls.clear();

    for (Brightness b : {Brightness::Dark, Brightness::Light}) {
        useTheme(AppTheme::forBrightness(b));
        // Processing events delivers the palette change. Exactly one restyle and one refresh must
        // follow, both seeing the new brightness, and the sheet must already match when the
        // restyle runs.
        QCoreApplication::processEvents();
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls.at(0).step, QStringLiteral("restyle"));
        QCOMPARE(calls.at(0).seen, b);
        QVERIFY(calls.at(0).sheetInForce);
        QCOMPARE(calls.at(1).step, QStringLiteral("refresh"));
        QCOMPARE(calls.at(1).seen, b);
        calls.clear();
        // The same theme again is no change, nor is a palette the page sets
        // outside its restyle.
        useTheme(AppTheme::forBrightness(b));
        QCoreApplication::processEvents();
        QPalette own = page->palette();
        own.setColor(QPalette::Window, Qt::magenta);
        page->setPalette(own);
        QCoreApplication::processEvents();
        // Neither the repeated theme nor the page's own palette may trigger a restyle or refresh.
        QCOMPARE(calls.size(), 0);
    }
}

QTEST_MAIN(TestThemeStyle)
#include "tst_theme_style.moc"
