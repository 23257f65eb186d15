// The one clickable: what counts as a click, by mouse and by key, and what
// does not.

#include "shell/clickable.h"

#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

class TestClickable : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mouse_releaseInsideClicks_data();
    void mouse_releaseInsideClicks();
    void keys_onlyForTheFocusedWidget_data();
    void keys_onlyForTheFocusedWidget();
    void inactive_letsEverythingPass_andTabSkipsIt();
    void clickThatDeletesTheWidget_isSafe();
    void attach_givesTabFocusAndName_keepsAStrongerPolicy();
};

namespace {
// Builds a shown top widget with an 80 by 40 target that holds a child button at x 50 to 74, and
// attaches a Clickable named Open that counts clicks.
struct Window {
    QWidget top;
    QWidget *target = nullptr;
    QPushButton *child = nullptr;
    int clicks = 0;
    Clickable *click = nullptr;
    Window()
    {
        auto *column = new QVBoxLayout(&top);
        target = new QWidget(&top);
        target->setFixedSize(80, 40);
        child = new QPushButton(QStringLiteral("x"), target);
        child->setGeometry(50, 5, 25, 25);
        column->addWidget(target);
        // attach returns the Clickable so that tests can switch it with setActive.
        click = Clickable::attach(target, [this] { ++clicks; }, QStringLiteral("Open"));
        top.show();
        (void)QTest::qWaitForWindowExposed(&top);
    }
};

// The press is always at (5, 5), inside the target, and only the release point changes, so each
// row tests where the release lands.
void release(QWidget *w, Qt::MouseButton button, QPoint at)
{
    QTest::mousePress(w, button, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseRelease(w, button, Qt::NoModifier, at);
}
}  // namespace

void TestClickable::mouse_releaseInsideClicks_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<int>("clicks");
    QTest::newRow("left, inside") << int(Qt::LeftButton) << QPoint(10, 10) << 1;
    QTest::newRow("left, released outside") << int(Qt::LeftButton) << QPoint(200, 10) << 0;
    // The target is 80 wide, so x 80 is the first column outside it, and a release there is no
    // click.
    QTest::newRow("left, just past the edge") << int(Qt::LeftButton) << QPoint(80, 10) << 0;
    // Only the left button clicks.
    QTest::newRow("right, inside") << int(Qt::RightButton) << QPoint(10, 10) << 0;
}

void TestClickable::mouse_releaseInsideClicks()
{
    QFETCH(int, button);
    QFETCH(QPoint, at);
    QFETCH(int, clicks);
    Window w;
    release(w.target, Qt::MouseButton(button), at);
    QCOMPARE(w.clicks, clicks);
    // A child that takes its own click keeps it.
    QTest::mouseClick(w.child, Qt::LeftButton);
    QCOMPARE(w.clicks, clicks);
}

void TestClickable::keys_onlyForTheFocusedWidget_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<int>("clicks");
    // Space, Return and Enter each click; a held key's autorepeat press does not.
    QTest::newRow("Space") << int(Qt::Key_Space) << false << 1;
    QTest::newRow("Return") << int(Qt::Key_Return) << false << 1;
    QTest::newRow("Enter") << int(Qt::Key_Enter) << false << 1;
    QTest::newRow("Space held down") << int(Qt::Key_Space) << true << 0;
    QTest::newRow("a letter") << int(Qt::Key_A) << false << 0;
}

void TestClickable::keys_onlyForTheFocusedWidget()
{
    QFETCH(int, key);
    QFETCH(bool, repeat);
    QFETCH(int, clicks);
    Window w;
    w.target->setFocus();
    QTRY_VERIFY(w.target->hasFocus());
    QTest::sendKeyEvent(QTest::KeyAction::Press, w.target, Qt::Key(key), QString(), Qt::NoModifier);
    // With repeat the first press has already clicked once, so the count is zeroed and only the
    // autorepeat press is counted, which must add nothing.
    if (repeat) {
        QKeyEvent held(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
        w.clicks = 0;
        QCoreApplication::sendEvent(w.target, &held);
    }
    QCOMPARE(w.clicks, clicks);

    // Return on a focused child button is the child's, not a click here.
    w.clicks = 0;
    w.child->setFocus();
    QTRY_VERIFY(w.child->hasFocus());
    QTest::keyClick(w.child, Qt::Key_Return);
    QCOMPARE(w.clicks, 0);
}

void TestClickable::inactive_letsEverythingPass_andTabSkipsIt()
{
    Window w;
    w.click->setActive(false);
    // Inactive sets the focus policy to NoFocus, so Tab passes over the target; making it active
    // again restores TabFocus.
    QCOMPARE(w.target->focusPolicy(), Qt::NoFocus);
    release(w.target, Qt::LeftButton, QPoint(10, 10));
    QTest::keyClick(w.target, Qt::Key_Space);
    QCOMPARE(w.clicks, 0);
    w.click->setActive(true);
    QCOMPARE(w.target->focusPolicy(), Qt::TabFocus);
    release(w.target, Qt::LeftButton, QPoint(10, 10));
    QCOMPARE(w.clicks, 1);
}

void TestClickable::clickThatDeletesTheWidget_isSafe()
{
    QWidget top;
    QPointer<QWidget> target = new QWidget(&top);
    target->setFixedSize(40, 40);
    int clicks = 0;
    Clickable::attach(target, [&] {
        ++clicks;
        // The callback deletes its own widget during the click, and the QPointer becomes null; the
        // test reaches its checks only if the click handling returns after the widget is gone.
        delete target.data();
    });
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QCOMPARE(clicks, 1);
    QVERIFY(!target);
}

void TestClickable::attach_givesTabFocusAndName_keepsAStrongerPolicy()
{
    Window w;
    QCOMPARE(w.target->focusPolicy(), Qt::TabFocus);
    QCOMPARE(w.target->accessibleName(), QStringLiteral("Open"));
    // A click does not take the focus from where it is.
    w.child->setFocus();
    QTRY_VERIFY(w.child->hasFocus());
    QTest::mouseClick(w.target, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QCOMPARE(w.clicks, 1);
    QVERIFY(w.child->hasFocus());

    // A widget that already has StrongFocus and its own name keeps both: neither attach nor a
    // setActive round trip lowers the policy to TabFocus.
    QWidget strong;
    strong.setFocusPolicy(Qt::StrongFocus);
    strong.setAccessibleName(QStringLiteral("Own"));
    Clickable *c = Clickable::attach(&strong, [] {});
    QCOMPARE(strong.focusPolicy(), Qt::StrongFocus);
    QCOMPARE(strong.accessibleName(), QStringLiteral("Own"));
    c->setActive(false);
    c->setActive(true);
    QCOMPARE(strong.focusPolicy(), Qt::StrongFocus);
}

QTEST_MAIN(TestClickable)
#include "tst_clickable.moc"
