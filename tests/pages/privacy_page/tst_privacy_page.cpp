// The privacy page in its two modes, reached through the program's router,
// and the licence page it opens.

#include "app/app_routes.h"
#include "app/my_app.h"
#include "pages/privacy_page/privacy_page_widget.h"
#include "pages/privacy_page/privacy_policy.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "shell/license_page.h"
#include "shell/licenses.h"
#include "shell/nav/navigator.h"
#include "shell/nav/app_state_notifier.h"
#include "shell/nav/router.h"
#include "shell/nav/router_view.h"
#include "shell/shell_settings.h"
#include "shell/url_launcher.h"
#include "support/services_test_env.h"

#include <QAbstractButton>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

namespace {
// Installed as the UrlLauncher instance by init, it records each URL the page asks to open and
// answers with failWith, so tests can check what was opened and make a launch fail on demand.
class RecordingLauncher : public UrlLauncher {
public:
    // Appends before returning, so a failed launch still counts in launched; an empty optional is
    // a success, a string is the error the page receives.
    std::optional<QString> launch(const QUrl &url) override
    {
        launched.append(url);
        return failWith;
    }
    // Cleared in init; the launcher is a fixture member that lives across tests, so without that
    // the URLs of earlier tests would pile up here.
    QList<QUrl> launched;
    // Reset in init so each test starts with launches succeeding; the policy-link test sets it to
    // reach the failure path.
    std::optional<QString> failWith;
};

// Collects, in the order findChildren returns them, the texts of labels with this object name that
// would be visible were the page shown; hidden labels are skipped, so the tests see only what the
// current mode displays. Because callers compare whole lists, a title out of place fails as surely
// as a missing one.
QStringList labelTexts(const QWidget *page, const QString &name)
{
    QStringList texts;
    for (const QLabel *label : page->findChildren<QLabel *>(name))
        if (label->isVisibleTo(page)) texts << label->text();
    return texts;
}

// Searches every label whatever its name, for an exact whole-text match; a label that merely
// contains the text elsewhere in a longer string does not count.
bool showsText(const QWidget *page, const QString &text)
{
    for (const QLabel *label : page->findChildren<QLabel *>())
        if (label->isVisibleTo(page) && label->text() == text) return true;
    return false;
}

// With VELMORA_SCREENSHOT_DIR set, the widget as shown is saved there, for
// looking at the page under a real display server.
void saveShot(QWidget *widget, const QString &name)
{
    // Unset or empty means nothing is saved, so ordinary runs write no files.
    const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    // The short wait lets pending layout and paint events run, so the grab shows the settled page.
    QTest::qWait(200);
    widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Yields null both when no page is shown and when the current page is a different widget, which
// the tests use to prove the privacy page has gone.
PrivacyPageWidget *privacyPageOf(Router *router)
{
    return qobject_cast<PrivacyPageWidget *>(router->currentPage());
}
}  // namespace

// Each test gets a fresh environment, settings store and launcher state from init; the routers
// built in the tests read acceptance from the AppStateNotifier singleton, which init reloads from
// the new store.
class TestPrivacyPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void firstRun_onlyWayOnIsAccept();
    void fromSettings_backArrowAndNothingWritten();
    void cards_showPolicyAndAttribution();
    void policyLink_launchesOnlinePolicy();
    void licenses_listEveryShippedLibrary();
    void themeSwitch_keepsFocusScrollAndWidgets();

private:
    // The home page that follows an acceptance reads the preferences: they,
    // like every folder, lie in a temporary one.
    std::unique_ptr<ServicesTestEnv> m_env;
    // Its writeCount lets tests prove that merely viewing the page persists nothing.
    std::unique_ptr<MemoryShellSettings> m_store;
    RecordingLauncher m_launcher;
};

void TestPrivacyPage::init()
{
    m_env = std::make_unique<ServicesTestEnv>();
    m_store = std::make_unique<MemoryShellSettings>();
    // The store must be the default before the acceptance is loaded, so the singleton reads this
    // empty store and not a previous test's, which may hold an acceptance.
    ShellSettings::setDefaultStore(m_store.get());
    // syncWait blocks until the asynchronous load finishes, so a router created afterwards sees
    // the loaded value.
    syncWait(AppStateNotifier::instance()->loadPrivacyAcceptance());
    // The version label and the licence page both report this value, as "Version 2.4.1" and
    // "2.4.1".
    QCoreApplication::setApplicationVersion(QStringLiteral("2.4.1"));
    m_launcher.launched.clear();
    m_launcher.failWith.reset();
    UrlLauncher::setInstance(&m_launcher);
}

void TestPrivacyPage::cleanup()
{
    // Detaches the globals before the objects they point to are destroyed or replaced by the next
    // init.
    UrlLauncher::setInstance(nullptr);
    ShellSettings::setDefaultStore(nullptr);
    m_env.reset();
}

void TestPrivacyPage::firstRun_onlyWayOnIsAccept()
{
    // With no acceptance stored, the router starts on the privacy page in accept-required mode.
    std::unique_ptr<Router> router(createRouter(AppStateNotifier::instance()));
    RouterView view(router.get());
    view.resize(900, 700);
    view.show();
    // A QPointer, so the later retry can observe the page being deleted.
    QPointer<PrivacyPageWidget> page = privacyPageOf(router.get());
    QVERIFY(page);
    QVERIFY(page->requireAccept());
    QVERIFY(!page->findChild<QAbstractButton *>(QStringLiteral("backButton")));
    QCOMPARE(labelTexts(page, QStringLiteral("versionLabel")), QStringList{QStringLiteral("Version 2.4.1")});
    saveShot(&view, QStringLiteral("privacy_first_run"));

    // Looking around stores nothing.
    page->findChild<QPushButton *>(QStringLiteral("policyLink"))->click();
    // Opening the online policy must neither record acceptance nor write anything at all.
    QVERIFY(!m_store->contains(AppStateNotifier::privacyAcceptedKey));
    QCOMPARE(m_store->writeCount(), 0);

    QPushButton *accept = page->findChild<QPushButton *>(QStringLiteral("acceptButton"));
    QVERIFY(accept && accept->isVisible());
    QCOMPARE(accept->text(), QStringLiteral("I Accept"));
    // Accepting stores true and replaces the stack with the home page; depth 1 shows the privacy
    // page is not left underneath.
    accept->click();
    QCOMPARE(m_store->getBool(AppStateNotifier::privacyAcceptedKey), std::optional<bool>(true));
    QCOMPARE(router->location(), QStringLiteral("/homePage"));
    QCOMPARE(router->depth(), 1);
    QVERIFY(!privacyPageOf(router.get()));
    // Deletion is deferred rather than immediate, so the check retries until the QPointer clears.
    QTRY_VERIFY(!page);

    // The next start opens on the home page.
    syncWait(AppStateNotifier::instance()->loadPrivacyAcceptance());
    // Reloading from the same store now gives true, so a new router skips the privacy page.
    std::unique_ptr<Router> next(createRouter(AppStateNotifier::instance()));
    QVERIFY(!privacyPageOf(next.get()));
}

void TestPrivacyPage::fromSettings_backArrowAndNothingWritten()
{
    std::unique_ptr<Router> router(createRouter(AppStateNotifier::instance()));
    RouterView view(router.get());
    view.show();
    // go makes settings the location, then pushNamed stacks the privacy page on top of it, giving
    // depth 2 until back is pressed.
    router->go(QStringLiteral("/settings"));
    router->pushNamed(QStringLiteral("PrivacyPage"));
    PrivacyPageWidget *page = privacyPageOf(router.get());
    QVERIFY(page);
    // Reached this way the page is view-only: no accept button, a back button instead.
    QVERIFY(!page->requireAccept());
    QVERIFY(!page->findChild<QPushButton *>(QStringLiteral("acceptButton")));
    QAbstractButton *back = page->findChild<QAbstractButton *>(QStringLiteral("backButton"));
    QVERIFY(back);
    view.resize(900, 700);
    saveShot(&view, QStringLiteral("privacy_from_settings"));
    // Scrolling only serves the screenshots; the test does not fail when no scroll area exists.
    if (QScrollArea *scroll = page->findChild<QScrollArea *>()) {
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        saveShot(&view, QStringLiteral("privacy_from_settings_end"));
    }
    // Back pops to settings, leaving depth 1, with no write and acceptance still false.
    back->click();
    QCOMPARE(router->location(), QStringLiteral("/settings"));
    QCOMPARE(router->depth(), 1);
    QCOMPARE(m_store->writeCount(), 0);
    QVERIFY(!AppStateNotifier::instance()->privacyAccepted());
}

void TestPrivacyPage::cards_showPolicyAndAttribution()
{
    // Constructed directly with false, the page is in view-only mode without any router, which is
    // enough for checking content.
    PrivacyPageWidget page(false);
    QCOMPARE(page.findChild<QLabel *>(QStringLiteral("pageTitle"))->text(), QStringLiteral("Privacy Policy & Licenses"));
    const QStringList expected = {"Information We Collect", "PACS Server Connections", "Local Storage",
                                  "Data Security", "Children's Privacy", "Your Rights", "Changes to This Policy"};
    QCOMPARE(labelTexts(&page, QStringLiteral("sectionTitle")), expected);
    QCOMPARE(labelTexts(&page, QStringLiteral("dcmtkAttribution")),
             QStringList{QStringLiteral("This application uses DCMTK — DICOM Toolkit, developed by OFFIS e.V., "
                                        "Oldenburg, Germany. DCMTK is released under a BSD-style license.")});
    for (const QString &text : {QStringLiteral("Velmora"), QStringLiteral("Privacy Policy"),
                                QStringLiteral("Open-Source Licenses"),
                                QStringLiteral("View licenses for third-party software used"),
                                QStringLiteral("DCMTK Attribution"), QStringLiteral("Contact Us"),
                                QStringLiteral("This policy was last updated on April 19, 2026.")})
        QVERIFY2(showsText(&page, text), qPrintable(text));
    const QLabel *address = page.findChild<QLabel *>(QStringLiteral("contactAddress"));
    // The contact address must be selectable so users can copy it.
    QVERIFY(address->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(!PrivacyPageWidget::appIcon().isNull());
}

void TestPrivacyPage::policyLink_launchesOnlinePolicy()
{
    PrivacyPageWidget page(false);
    QPushButton *link = page.findChild<QPushButton *>(QStringLiteral("policyLink"));
    link->click();
    // The URL is the compile-time web base plus the policy path; exactly one launch is expected.
    QCOMPARE(m_launcher.launched,
             QList<QUrl>{QUrl(QStringLiteral(VELMORA_WEB_BASE_URL "/apps/velmora/privacy.html"))});

    // A failed launch is only logged.
    m_launcher.failWith = QStringLiteral("no browser");
    // The test fails unless exactly this warning appears: the online policy URL and the launcher's
    // error after a colon.
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("Could not launch ") + PrivacyPolicy::onlinePolicyUrl() +
                                    QStringLiteral(": no browser")));
    link->click();
    // The failed launch is still recorded, and the page carries on with its link intact.
    QCOMPARE(m_launcher.launched.size(), 2);
    QVERIFY(page.findChild<QPushButton *>(QStringLiteral("policyLink")));
}

void TestPrivacyPage::licenses_listEveryShippedLibrary()
{
    PrivacyPageWidget page(false);
    page.show();
    // The licence page opens as a child of the privacy page, not at once, hence the retries.
    page.findChild<QPushButton *>(QStringLiteral("licensesRow"))->click();
    QTRY_VERIFY(page.findChild<LicensePage *>());
    LicensePage *licenses = page.findChild<LicensePage *>();
    QTRY_VERIFY(licenses->isVisible());
    QCOMPARE(licenses->findChild<QLabel *>(QStringLiteral("applicationVersion"))->text(), QStringLiteral("2.4.1"));

    QStringList names;
    for (const LicenseEntry &entry : licenses->entries()) names << entry.name;
    QCOMPARE(names, (QStringList{"Qt", "DCMTK", "SQLite", "OpenSSL", "QCoro", "QtKeychain", "FFmpeg", "libzip",
                                 "OpenJPEG", "Outfit", "Readex Pro"}));
    QCOMPARE(licenses->libraryList()->count(), names.size());
    for (const LicenseEntry &entry : licenses->entries()) {
        // An entry without its full text must equal the fallback built from its name and licence
        // name; every entry must have non-blank text.
        if (!entry.fullText) QCOMPARE(entry.text, fallbackLicenseText(entry.name, entry.licenseName));
        QVERIFY(!entry.text.trimmed().isEmpty());
    }
    // DCMTK's text is a build dependency's own file, so it is always embedded.
    QVERIFY(licenses->entries().at(1).fullText);
    QVERIFY(licenses->entries().at(1).text.contains(QStringLiteral("OFFIS")));

    // Row 1 is DCMTK in the list checked above; selecting it shows that entry's text.
    licenses->libraryList()->setCurrentRow(1);
    QCOMPARE(licenses->shownText(), licenses->entries().at(1).text);
    saveShot(licenses, QStringLiteral("licenses"));
    QVERIFY(fallbackLicenseText(QStringLiteral("Outfit"), QStringLiteral("SIL Open Font License 1.1"))
                .contains(QStringLiteral("SIL Open Font License 1.1")));
    // Rejecting closes the licence page, which is removed later, so the check retries.
    licenses->reject();
    QTRY_VERIFY(!page.findChild<LicensePage *>());
}

// A new theme restyles the page as it stands: the row the keyboard is on
// keeps it, the list stays where it was scrolled, the widgets are the same.
void TestPrivacyPage::themeSwitch_keepsFocusScrollAndWidgets()
{
    // The platform brightness is light and the mode starts light, so switching to dark is a real
    // change.
    MyAppState app([] { return Brightness::Light; });
    app.setThemeMode(ThemeMode::Light);
    std::unique_ptr<Router> router(createRouter(AppStateNotifier::instance()));
    RouterView view(router.get());
    view.resize(700, 420);
    view.show();
    view.activateWindow();
    // The window must be active for keyboard focus and Tab to work.
    QVERIFY(QTest::qWaitForWindowActive(&view));
    PrivacyPageWidget *page = privacyPageOf(router.get());
    QVERIFY(page && page->requireAccept());
    QPointer<QPushButton> accept = page->findChild<QPushButton *>(QStringLiteral("acceptButton"));
    QPointer<QWidget> row;
    // Tabs at most 20 times until focus lands on the licences row, sending each key to the focused
    // widget, or to the view when nothing has focus yet; the bound ends the loop if the row is
    // never reached.
    for (int i = 0; i < 20 && !row; ++i) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &view, Qt::Key_Tab);
        if (QApplication::focusWidget() && QApplication::focusWidget()->objectName() == QLatin1String("licensesRow"))
            row = QApplication::focusWidget();
    }
    QVERIFY(row);
    QScrollBar *bar = page->findChild<QScrollArea *>()->verticalScrollBar();
    const int scrolled = bar->value();
    QVERIFY(scrolled > 0);  // the keyboard brought the row into view

    // The short wait lets the restyle events run before the checks.
    app.setThemeMode(ThemeMode::Dark);
    QTest::qWait(20);
    // QPointers still set and the same accept button found show that the widgets were restyled in
    // place, not rebuilt.
    QVERIFY(row && accept);
    QCOMPARE(page->findChild<QPushButton *>(QStringLiteral("acceptButton")), accept.data());
    QCOMPARE(QApplication::focusWidget(), row.data());
    QCOMPARE(page->findChild<QScrollArea *>()->verticalScrollBar()->value(), scrolled);
    // Colours are compared against the dark theme as the page itself sees it.
    const AppTheme dark = AppTheme::of(page);
    QCOMPARE(dark.brightness(), Brightness::Dark);
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("dcmtkAttribution"))->palette().color(QPalette::WindowText),
             dark.bodyMedium().color);
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("versionLabel"))->palette().color(QPalette::WindowText),
             dark.secondaryText());
}

// Generates main, creating the application object the widgets need and running each private slot
// as a test between init and cleanup.
QTEST_MAIN(TestPrivacyPage)
#include "tst_privacy_page.moc"
