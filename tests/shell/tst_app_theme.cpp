/*
 * Tests how the theme mode is saved to and read from a shell settings store, how the mode and the
 * system brightness pick the light or dark colour set, the fixed colours and text styles of each
 * set, and how the application state applies a switch to live widgets. init makes a fresh
 * in-memory store the default, and cleanup clears it. AppTheme's store is reset on both sides, so
 * no test sees another's. The mode key holds a bool: true for dark, false for light, and no key to
 * follow the system. Tests that use the store first call AppTheme::initialize and wait on it.
 */
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "shell/app_fonts.h"
#include "services/preferences_store.h"
#include "services/standard_folders.h"
#include "shell/app_theme.h"
#include "app/my_app.h"
#include "shell/shell_settings.h"

#include "support/services_test_env.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(ThemeMode)
Q_DECLARE_METATYPE(Brightness)

class TestAppTheme : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Fonts are loaded once for the whole run; AppFonts::load returns the family names that
    // textStyles_table checks against.
    void initTestCase() { AppFonts::load(); }
    void init()
    {
        m_store = std::make_unique<MemoryShellSettings>();
        ShellSettings::setDefaultStore(m_store.get());
        // After this reset AppTheme holds no store until a test calls initialize, which the
        // before-initialize test depends on.
        AppTheme::resetStore();
    }
    void cleanup()
    {
        // The reset comes before the default store is cleared, because the next init replaces
        // m_store and the old pointer would dangle.
        AppTheme::resetStore();
        ShellSettings::setDefaultStore(nullptr);
    }

    void saveThemeMode_writesTheFlag_data();
    void saveThemeMode_writesTheFlag();
    void themeMode_beforeInitialize_isSystemAndSavesNothing();
    void themeMode_readsStoredFlag();

    void effectiveBrightness_followsModeOrSystem_data();
    void effectiveBrightness_followsModeOrSystem();
    void colourSets_matchTheirConstants();
    void textStyles_table_data();
    void textStyles_table();
    void textStyle_missingFamily_fallsBackToDefault();
    void override_setsColourAndZeroSpacing();

    void appState_systemDark_thenLight_switchesSetAtNextBuild();
    void appState_followsASystemChangeAtRunTime();
    void themeSwitch_fadesShownWindow();
    void preferencesSettings_useTheProgramsStore();

private:
    // Pages built by the application object read the preferences: keep them
    // out of the real home folder.
    ServicesTestEnv m_env;
    // Owned here and lent to ShellSettings as a raw pointer; it outlives each test because cleanup
    // clears the default before init replaces it.
    std::unique_ptr<MemoryShellSettings> m_store;
};

void TestAppTheme::saveThemeMode_writesTheFlag_data()
{
    QTest::addColumn<ThemeMode>("mode");
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("value");
    // The three rows cover the whole encoding: System deletes the key, Dark writes true and Light
    // writes false.
    QTest::newRow("system removes the key") << ThemeMode::System << false << false;
    QTest::newRow("dark stores true") << ThemeMode::Dark << true << true;
    QTest::newRow("light stores false") << ThemeMode::Light << true << false;
}

void TestAppTheme::saveThemeMode_writesTheFlag()
{
    QFETCH(ThemeMode, mode);
    QFETCH(bool, present);
    QFETCH(bool, value);
    // The store starts with the opposite of the expected value, so a row passes only if the save
    // really writes; for System the key exists beforehand and must be removed.
    m_store->setBool(AppTheme::themeModeKey, !value);  // an earlier choice to replace
    // initialize resolves to the store it will use; comparing it with m_store shows it picked up
    // the default set in init.
    QCOMPARE(syncWait(AppTheme::initialize()), m_store.get());

    AppTheme::saveThemeMode(mode);
    QCOMPARE(m_store->contains(AppTheme::themeModeKey), present);
    if (present) QCOMPARE(m_store->getBool(AppTheme::themeModeKey), std::optional<bool>(value));
    // themeMode reads the mode back from the store, so the saved mode must come back unchanged.
    QCOMPARE(AppTheme::themeMode(), mode);
}

void TestAppTheme::themeMode_beforeInitialize_isSystemAndSavesNothing()
{
    m_store->setBool(AppTheme::themeModeKey, true);
    // The count is taken after the seeding write, so any write made by either save below would
    // raise it.
    const int writes = m_store->writeCount();
    QCOMPARE(AppTheme::themeMode(), ThemeMode::System);
    AppTheme::saveThemeMode(ThemeMode::Light);
    AppTheme::saveThemeMode(ThemeMode::System);
    QCOMPARE(m_store->writeCount(), writes);
    // The stored true is still there, so the Light save did not write false and the System save
    // did not remove the key.
    QCOMPARE(m_store->getBool(AppTheme::themeModeKey), std::optional<bool>(true));
}

void TestAppTheme::themeMode_readsStoredFlag()
{
    syncWait(AppTheme::initialize());
    QCOMPARE(AppTheme::themeMode(), ThemeMode::System);
    // After initialize, a write made straight to the store changes what themeMode reports: true
    // gives Dark and false gives Light.
    m_store->setBool(AppTheme::themeModeKey, true);
    QCOMPARE(AppTheme::themeMode(), ThemeMode::Dark);
    m_store->setBool(AppTheme::themeModeKey, false);
    QCOMPARE(AppTheme::themeMode(), ThemeMode::Light);
}

void TestAppTheme::effectiveBrightness_followsModeOrSystem_data()
{
    QTest::addColumn<ThemeMode>("mode");
    QTest::addColumn<Brightness>("system");
    QTest::addColumn<Brightness>("expected");
    // With System the system brightness passes through; Light or Dark overrides it whatever the
    // system reports.
    QTest::newRow("system light") << ThemeMode::System << Brightness::Light << Brightness::Light;
    QTest::newRow("system dark") << ThemeMode::System << Brightness::Dark << Brightness::Dark;
    QTest::newRow("light over dark system") << ThemeMode::Light << Brightness::Dark << Brightness::Light;
    QTest::newRow("dark over light system") << ThemeMode::Dark << Brightness::Light << Brightness::Dark;
}

void TestAppTheme::effectiveBrightness_followsModeOrSystem()
{
    QFETCH(ThemeMode, mode);
    QFETCH(Brightness, system);
    QFETCH(Brightness, expected);
    QCOMPARE(effectiveBrightness(mode, system), expected);
    // The set chosen from the palette of that brightness is the same one.
    const AppTheme chosen = AppTheme::forBrightness(expected);
    QCOMPARE(brightnessOf(chosen.palette()), expected);
}

void TestAppTheme::colourSets_matchTheirConstants()
{
    const LightModeTheme light;
    const DarkModeTheme dark;
    // Raw ARGB values are pinned as numbers, so any palette edit fails here.
    QCOMPARE(light.primary().rgba(), 0xFF1565C0u);
    QCOMPARE(light.alternate().rgba(), 0xFFE0E3E7u);
    QCOMPARE(light.primaryText().rgba(), 0xFF14181Bu);
    QCOMPARE(light.secondaryText().rgba(), 0xFF57636Cu);
    QCOMPARE(light.primaryBackground().rgba(), 0xFFF1F4F8u);
    QCOMPARE(light.secondaryBackground().rgba(), 0xFFFFFFFFu);
    QCOMPARE(dark.primary().rgba(), 0xFF1E88E5u);
    QCOMPARE(dark.alternate().rgba(), 0xFF262D34u);
    QCOMPARE(dark.primaryText().rgba(), 0xFFFFFFFFu);
    QCOMPARE(dark.secondaryText().rgba(), 0xFF95A1ACu);
    QCOMPARE(dark.primaryBackground().rgba(), 0xFF1D2428u);
    QCOMPARE(dark.secondaryBackground().rgba(), 0xFF14181Bu);
    // In both sets the info colour is the primary colour.
    QCOMPARE(light.info(), light.primary());
    QCOMPARE(dark.info(), dark.primary());
}

void TestAppTheme::textStyles_table_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("weight");
    QTest::addColumn<bool>("infoColour");
    const QString outfit = QStringLiteral("Outfit");
    const QString readex = QStringLiteral("Readex Pro");
    // The first column is an index into the array built in textStyles_table in the same order,
    // e.g. 3 picks titleMedium; only the rows with infoColour true expect info instead of
    // primaryText.
    QTest::newRow("headlineMedium") << 0 << outfit << 24 << 400 << false;
    QTest::newRow("headlineSmall") << 1 << outfit << 24 << 500 << false;
    QTest::newRow("titleLarge") << 2 << outfit << 22 << 500 << false;
    QTest::newRow("titleMedium") << 3 << readex << 18 << 400 << true;
    QTest::newRow("titleSmall") << 4 << readex << 16 << 500 << true;
    QTest::newRow("bodyMedium") << 5 << readex << 14 << 400 << false;
    QTest::newRow("bodySmall") << 6 << readex << 12 << 400 << false;
}

void TestAppTheme::textStyles_table()
{
    QFETCH(int, style);
    QFETCH(QString, family);
    QFETCH(int, size);
    QFETCH(int, weight);
    QFETCH(bool, infoColour);

    // Every style is checked in both sets, and the expected family, size and weight are the same
    // in each; only the colours come from the set.
    for (const AppTheme &theme : {AppTheme(LightModeTheme()), AppTheme(DarkModeTheme())}) {
        const TextStyle all[] = {theme.headlineMedium(), theme.headlineSmall(), theme.titleLarge(),
                                 theme.titleMedium(), theme.titleSmall(), theme.bodyMedium(),
                                 theme.bodySmall()};
        const TextStyle &s = all[style];
        QCOMPARE(s.family, family);
        QCOMPARE(s.pixelSize, qreal(size));
        QCOMPARE(s.weight, weight);
        QCOMPARE(s.color, infoColour ? theme.info() : theme.primaryText());
        // Styles from the table leave letterSpacing empty, while override sets it to 0.
        QVERIFY(!s.letterSpacing);

        const QFont font = s.font();
        QCOMPARE(font.pixelSize(), size);
        QCOMPARE(int(font.weight()), weight);
        // The family checks run only when the fonts are embedded; otherwise the machine's fonts
        // decide and only size and weight are checked.
        if (AppFonts::embedded()) {
            // The embedded face is the one the text is set in.
            QVERIFY2(AppFonts::load().contains(family), qPrintable(AppFonts::load().join(", ")));
            QCOMPARE(s.resolvedFamily(), family);
            QCOMPARE(QFontInfo(font).family(), family);
        }
    }
}

void TestAppTheme::textStyle_missingFamily_fallsBackToDefault()
{
    TextStyle style = LightModeTheme().bodyMedium();
    // An unknown family resolves to the application's default font family, and the font keeps the
    // bodyMedium size of 14 pixels.
    style.family = QStringLiteral("No Such Typeface Velmora");
    QCOMPARE(style.resolvedFamily(), QGuiApplication::font().family());
    QCOMPARE(style.font().families().value(0), QGuiApplication::font().family());
    QCOMPARE(style.font().pixelSize(), 14);
}

void TestAppTheme::override_setsColourAndZeroSpacing()
{
    TextStyle style = DarkModeTheme().headlineMedium();
    // Spacing is made nonzero first, so the 0 in the result shows that override resets it.
    style.letterSpacing = 1.5;
    const TextStyle white = TextStyleHelper::override(style, QColor(Qt::white));
    QCOMPARE(white.color, QColor(Qt::white));
    QCOMPARE(white.letterSpacing, std::optional<qreal>(0.0));
    QCOMPARE(white.family, style.family);
    QCOMPARE(white.pixelSize, style.pixelSize);
    QCOMPARE(white.weight, style.weight);

    // Without a colour, override keeps the style's colour but still sets the spacing to 0.
    const TextStyle same = TextStyleHelper::override(style);
    QCOMPARE(same.color, style.color);
    QCOMPARE(same.letterSpacing, std::optional<qreal>(0.0));
}

void TestAppTheme::appState_systemDark_thenLight_switchesSetAtNextBuild()
{
    syncWait(AppTheme::initialize());
    // MyAppState takes a function that reports the system brightness; here it is always dark.
    MyAppState app([] { return Brightness::Dark; });
    QCOMPARE(app.themeMode(), ThemeMode::System);
    QLabel widget;
    // AppTheme::of on a plain widget gives the application's current set.
    QCOMPARE(AppTheme::of(&widget).brightness(), Brightness::Dark);
    QCOMPARE(AppTheme::of(&widget).primaryBackground(), DarkModeTheme().primaryBackground());

    // The mode is changed through a widget; the app state takes it at once, and the label's set
    // follows at the next turn of the event loop.
    setDarkModeSetting(&widget, ThemeMode::Light);
    QCOMPARE(app.themeMode(), ThemeMode::Light);
    // Widgets take the new palette at the next turn of the event loop.
    QTRY_COMPARE(AppTheme::of(&widget).brightness(), Brightness::Light);
    QCOMPARE(m_store->getBool(AppTheme::themeModeKey), std::optional<bool>(false));

    setDarkModeSetting(&widget, ThemeMode::System);
    QTRY_COMPARE(AppTheme::of(&widget).brightness(), Brightness::Dark);
    // Going back to System removes the key, and the brightness returns to the system's dark.
    QVERIFY(!m_store->contains(AppTheme::themeModeKey));

    // The next start reads what was chosen.
    setDarkModeSetting(&widget, ThemeMode::Dark);
    // A new state built with a light system still reports Dark, because it reads the mode saved
    // just above.
    MyAppState next([] { return Brightness::Light; });
    QCOMPARE(next.themeMode(), ThemeMode::Dark);
    // of(nullptr) gives the application's set without any widget.
    QCOMPARE(AppTheme::of(nullptr).brightness(), Brightness::Dark);
}

// Following the system: a theme change of the platform while the program
// runs reaches every window.
void TestAppTheme::appState_followsASystemChangeAtRunTime()
{
    syncWait(AppTheme::initialize());
    Brightness system = Brightness::Light;
    // The lambda captures system by reference, so later assignments change what the app state
    // reads.
    MyAppState app([&system] { return system; });
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(brightnessOf(window.palette()), Brightness::Light);

    system = Brightness::Dark;
    // A ThemeChange sent to the window's handle stands for the platform reporting a new theme.
    QEvent themeChange(QEvent::ThemeChange);
    QCoreApplication::sendEvent(window.windowHandle(), &themeChange);
    QTRY_COMPARE(brightnessOf(window.palette()), Brightness::Dark);
    QCOMPARE(AppTheme::of(&window).primaryBackground(), DarkModeTheme().primaryBackground());

    // A chosen mode stays whatever the system does.
    app.setThemeMode(ThemeMode::Light);
    system = Brightness::Dark;
    QCoreApplication::sendEvent(window.windowHandle(), &themeChange);
    // A fixed wait gives the event loop time to apply any change, since QTRY would pass at once on
    // the unchanged palette.
    QTest::qWait(20);
    QCOMPARE(brightnessOf(window.palette()), Brightness::Light);
}

void TestAppTheme::themeSwitch_fadesShownWindow()
{
    syncWait(AppTheme::initialize());
    MyAppState app([] { return Brightness::Light; });
    QWidget window;
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Switching while the window is shown puts a QLabel holding a snapshot of the old look over
    // it.
    app.setThemeMode(ThemeMode::Dark);
    // The old look covers the window and fades out.
    QLabel *cover = window.findChild<QLabel *>();
    QVERIFY(cover);
    QCOMPARE(cover->geometry(), window.rect());
    QVERIFY(!cover->pixmap().isNull());
    // The cover is removed when the fade ends, which must happen within two seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<QLabel *>(), 2000);
    QCOMPARE(brightnessOf(window.palette()), Brightness::Dark);
}

void TestAppTheme::preferencesSettings_useTheProgramsStore()
{
    QTemporaryDir dir;
    // The folders point at a temporary directory, and resetInstance makes the store open its file
    // from there, so nothing touches the real preferences.
    StandardFolders::redirectTo(dir.path());
    PreferencesStore::resetInstance();
    PreferencesShellSettings settings;
    QVERIFY(settings.setBool(AppTheme::themeModeKey, true));
    // The second reset forces a reload from the file, which shows the write was stored on disk.
    PreferencesStore::resetInstance();  // read back from the file
    QCOMPARE(PreferencesStore::instance().getBool(AppTheme::themeModeKey), std::optional<bool>(true));
    QCOMPARE(settings.getBool(AppTheme::themeModeKey), std::optional<bool>(true));
    // A text under the key is not a flag.
    PreferencesStore::instance().setString(QStringLiteral("privacy_accepted"), QStringLiteral("true"));
    // getBool gives nullopt for a value stored as text rather than parsing it.
    QCOMPARE(settings.getBool(QStringLiteral("privacy_accepted")), std::nullopt);
    QVERIFY(settings.remove(AppTheme::themeModeKey));
    QCOMPARE(PreferencesStore::instance().getBool(AppTheme::themeModeKey), std::nullopt);
    // A final reset keeps later tests from using a store tied to the deleted temporary directory.
    PreferencesStore::resetInstance();
}

QTEST_MAIN(TestAppTheme)
#include "tst_app_theme.moc"
