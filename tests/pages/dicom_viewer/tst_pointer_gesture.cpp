// The pointer gesture on a bare widget: the pointers its mouse and touch
// events carry, the one it follows through taps, drags and cancels, and the
// hold of taps that a double click drops.

#include "pages/dicom_viewer/kit/pointer_gesture.h"

#include <QGuiApplication>
#include <QPointingDevice>
#include <QStyleHints>
#include <QWidget>
#include <QtTest>

#include <functional>
#include <memory>

namespace {
using Step = PointerTracking::Step;

// Turns a step into the word the log records, so a whole run compares as one string list; the
// trailing return only covers a value outside the listed cases.
QString name(Step step)
{
    switch (step) {
    case Step::pressed: return QStringLiteral("pressed");
    case Step::held: return QStringLiteral("held");
    case Step::dragStarted: return QStringLiteral("dragStarted");
    case Step::dragMoved: return QStringLiteral("dragMoved");
    case Step::tap: return QStringLiteral("tap");
    case Step::dragEnded: return QStringLiteral("dragEnded");
    case Step::cancelled: return QStringLiteral("cancelled");
    case Step::ignored: return QStringLiteral("ignored");
    }
    return {};
}

QString at(QPointF p)
{
    // QString::arg prints whole doubles without a fraction, so the point (10, 10) reads "10,10",
    // as the expected logs spell it.
    return QStringLiteral("%1,%2").arg(p.x()).arg(p.y());
}

// A widget with its gesture, and every signal written down in order.
struct Fixture {
    QStringList log;  // outlives the widget, whose hiding still reports
    QWidget widget;
    // Made in the constructor; the tests read its followed pointer, drag state and held tap
    // through it.
    PointerGesture *gesture = nullptr;
    // The touch screen that every touch event and the touch cancel come from, made once per
    // fixture.
    QPointingDevice *screen = nullptr;

    // Touch events are accepted so touch rows reach the gesture. Each signal appends one line, so
    // the log keeps the order of emission: "down", "move" and "up" with the pointer id, "cancel"
    // with the id, a step's name with its position plus " dragging" when flagged, and "double"
    // with a position.
    explicit Fixture(PointerGesture::Options options)
    {
        widget.setAttribute(Qt::WA_AcceptTouchEvents);
        widget.resize(200, 200);
        gesture = new PointerGesture(&widget, options);
        QObject::connect(gesture, &PointerGesture::pointerDown, [this](qint64 id, QPointF) { log << QStringLiteral("down %1").arg(id); });
        QObject::connect(gesture, &PointerGesture::pointerMoved, [this](qint64 id, QPointF) { log << QStringLiteral("move %1").arg(id); });
        QObject::connect(gesture, &PointerGesture::pointerUp, [this](qint64 id, QPointF) { log << QStringLiteral("up %1").arg(id); });
        QObject::connect(gesture, &PointerGesture::pointerCancelled, [this](qint64 id) { log << QStringLiteral("cancel %1").arg(id); });
        QObject::connect(gesture, &PointerGesture::stepped, [this](Step step, QPointF p, bool dragging) {
            log << name(step) + QLatin1Char(' ') + at(p) + (dragging ? QStringLiteral(" dragging") : QString());
        });
        QObject::connect(gesture, &PointerGesture::doubleClicked, [this](QPointF p) { log << QStringLiteral("double ") + at(p); });
        screen = QTest::createTouchDevice();
    }

    // Sends one mouse event with its local and window position both at pos and its global position
    // mapped from the widget. It returns whether the event ended up accepted, which the rows use
    // to see whether the gesture took it.
    bool mouse(QEvent::Type type, QPointF pos, Qt::MouseButton button = Qt::LeftButton,
               Qt::MouseEventSource source = Qt::MouseEventNotSynthesized,
               const QPointingDevice *device = QPointingDevice::primaryPointingDevice())
    {
        // A release still names the button that changed, while the set of buttons held is empty,
        // as a real release reports it.
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, pos, pos, widget.mapToGlobal(pos), button, buttons, Qt::NoModifier, source, device);
        QApplication::sendEvent(&widget, &event);
        return event.isAccepted();
    }
    void press(QPointF p) { mouse(QEvent::MouseButtonPress, p); }
    void moveTo(QPointF p) { mouse(QEvent::MouseMove, p); }
    void release(QPointF p) { mouse(QEvent::MouseButtonRelease, p); }
    // Sends a bare event of the given type, as the rows do for UngrabMouse and WindowDeactivate.
    void send(QEvent::Type type)
    {
        QEvent event(type);
        QApplication::sendEvent(&widget, &event);
    }
    void cancelTouches()
    {
        // A TouchCancel with no points, from the fixture's own touch screen.
        QTouchEvent cancel(QEvent::TouchCancel, screen);
        QApplication::sendEvent(&widget, &cancel);
    }
};

using Script = std::function<void(Fixture &)>;
}  // namespace

// Lets a QTest row carry a script as data.
Q_DECLARE_METATYPE(Script)

class TestPointerGesture : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void follows_data();
    void follows();
    void doubleClick_dropsTheHeldTap();
    void doubleClick_passedOnOrASecondPress();
};

// Each row is a script played on a fresh fixture and the exact log it must leave. In these rows
// the mouse is logged as pointer 0, and touch points 0 and 1 are logged as pointers 1 and 2.
void TestPointerGesture::follows_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("expected");

    // A move of 4 by 3 px, 5 px in all, stays a hold, and the release that follows is a tap.
    QTest::newRow("mouse tap within the slop") << Script([](Fixture &f) {
        f.press({10, 10});
        f.moveTo({14, 13});
        f.release({14, 13});
    }) << QStringList{"down 0", "pressed 10,10", "move 0", "held 14,13", "up 0", "tap 14,13"};

    // A move of 7 px stays a hold and 8 px starts the drag, so the threshold lies between them.
    // Only steps after dragStarted carry the dragging flag.
    QTest::newRow("drag from 8 px") << Script([](Fixture &f) {
        f.press({10, 10});
        f.moveTo({17, 10});
        f.moveTo({18, 10});
        f.moveTo({40, 10});
        f.release({40, 10});
    }) << QStringList{"down 0",       "pressed 10,10",         "move 0",
                      "held 17,10",   "move 0",                "dragStarted 18,10",
                      "move 0",       "dragMoved 40,10 dragging", "up 0",
                      "dragEnded 40,10 dragging"};

    QTest::newRow("other button") << Script([](Fixture &f) {
        // A right-button press is left unaccepted and logs nothing, and nor does its release.
        QVERIFY(!f.mouse(QEvent::MouseButtonPress, {10, 10}, Qt::RightButton));
        f.mouse(QEvent::MouseButtonRelease, {10, 10}, Qt::RightButton);
    }) << QStringList{};

    // A lost grab cancels the drag with the flag still set; the later release logs nothing, since
    // no pointer is followed any more.
    QTest::newRow("lost grab ends a drag") << Script([](Fixture &f) {
        f.press({10, 10});
        f.moveTo({40, 10});
        f.send(QEvent::UngrabMouse);
        f.release({40, 10});
    }) << QStringList{"down 0", "pressed 10,10", "move 0", "dragStarted 40,10", "cancel 0", "cancelled 40,10 dragging"};

    QTest::newRow("window deactivated") << Script([](Fixture &f) {
        f.press({10, 10});
        f.send(QEvent::WindowDeactivate);
    }) << QStringList{"down 0", "pressed 10,10", "cancel 0", "cancelled 10,10"};

    // A second press while one is followed first cancels the old pointer, then starts the new one
    // at its own position.
    QTest::newRow("press with the release lost") << Script([](Fixture &f) {
        f.press({10, 10});
        f.press({50, 50});
    }) << QStringList{"down 0", "pressed 10,10", "cancel 0", "cancelled 10,10", "down 0", "pressed 50,50"};

    QTest::newRow("touch tap") << Script([](Fixture &f) {
        QTest::touchEvent(&f.widget, f.screen).press(0, {10, 10});
        QTest::touchEvent(&f.widget, f.screen).release(0, {10, 10});
    }) << QStringList{"down 1", "pressed 10,10", "up 1", "tap 10,10"};

    // A 30 px touch move starts a drag, and the touch cancel ends it as a cancel, not as a drag
    // end.
    QTest::newRow("touch cancel ends a drag") << Script([](Fixture &f) {
        QTest::touchEvent(&f.widget, f.screen).press(0, {10, 10});
        QTest::touchEvent(&f.widget, f.screen).move(0, {10, 40});
        f.cancelTouches();
    }) << QStringList{"down 1", "pressed 10,10", "move 1", "dragStarted 10,40", "cancel 1", "cancelled 10,40 dragging"};

    // The second touch point gets its down, move and up signals but no steps; the first is still
    // followed, and its 2 px move stays a hold.
    QTest::newRow("second pointer reported, not followed") << Script([](Fixture &f) {
        QTest::touchEvent(&f.widget, f.screen).press(0, {20, 20});
        QTest::touchEvent(&f.widget, f.screen).stationary(0).press(1, {50, 50});
        QTest::touchEvent(&f.widget, f.screen).stationary(0).move(1, {90, 50});
        QTest::touchEvent(&f.widget, f.screen).stationary(0).release(1, {90, 50});
        QTest::touchEvent(&f.widget, f.screen).move(0, {22, 20});
        QTest::touchEvent(&f.widget, f.screen).release(0, {22, 20});
    }) << QStringList{"down 1", "pressed 20,20", "down 2", "move 2", "up 2", "move 1", "held 22,20", "up 1", "tap 22,20"};

    QTest::newRow("mouse made from a touch") << Script([](Fixture &f) {
        // With skipMouseFromTouch set, mouse events made from touch by the system or by Qt are
        // accepted yet log nothing, through press, drag and release alike.
        for (Qt::MouseEventSource source : {Qt::MouseEventSynthesizedBySystem, Qt::MouseEventSynthesizedByQt}) {
            QVERIFY(f.mouse(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, source));
            f.mouse(QEvent::MouseMove, {40, 10}, Qt::LeftButton, source);
            f.mouse(QEvent::MouseButtonRelease, {40, 10}, Qt::LeftButton, source);
        }
    }) << QStringList{};

    QTest::newRow("pen") << Script([](Fixture &f) {
        // A pen whose events are marked as made by Qt is still followed as the mouse pointer 0,
        // unlike the rows above; the widget is the pen device's parent.
        auto *pen = new QPointingDevice(QStringLiteral("pen"), 7, QInputDevice::DeviceType::Stylus,
                                        QPointingDevice::PointerType::Pen, QInputDevice::Capability::Position, 1, 2,
                                        QString(), QPointingDeviceUniqueId(), &f.widget);
        f.mouse(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::MouseEventSynthesizedByQt, pen);
        f.mouse(QEvent::MouseButtonRelease, {10, 10}, Qt::LeftButton, Qt::MouseEventSynthesizedByQt, pen);
    }) << QStringList{"down 0", "pressed 10,10", "up 0", "tap 10,10"};
}

// Every row runs with touch on and mouse events made from touch skipped, on a shown and exposed
// widget.
void TestPointerGesture::follows()
{
    QFETCH(Script, script);
    QFETCH(QStringList, expected);
    PointerGesture::Options options;
    options.touch = true;
    options.skipMouseFromTouch = true;
    Fixture f(options);
    f.widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.widget));
    script(f);
    QCOMPARE(f.log, expected);
    // A pointer is still followed only when the log ends on a press: "press with the release lost"
    // ends on "pressed 50,50", while "window deactivated" ends on a cancel, and the empty rows
    // fail the size check.
    const bool followsAtTheEnd = expected.size() >= 2 && expected.last().startsWith(QStringLiteral("pressed"));
    QCOMPARE(f.gesture->activePointer().has_value(), followsAtTheEnd);
    // No row may leave the gesture dragging, not even one whose drag was cancelled.
    QCOMPARE(f.gesture->isDragging(), false);
}

// Runs with the default options; every tap is handed to holdTap with a callback that writes its
// position into landed.
void TestPointerGesture::doubleClick_dropsTheHeldTap()
{
    Fixture f({});
    QStringList landed;
    QObject::connect(f.gesture, &PointerGesture::stepped, [&](Step step, QPointF p, bool) {
        // landed is captured by reference and the tap's position by value, so a callback run later
        // still has its own point.
        if (step == Step::tap) f.gesture->holdTap([&landed, p] { landed << at(p); });
    });
    // A double click: its first tap is held, then dropped; its second press is no tap.
    f.press({10, 10});
    f.release({10, 10});
    QVERIFY(f.gesture->holdsTap());
    // The double click is accepted and logged at once; it adds no down or press, so the release
    // after it logs only "up 0" and no tap.
    QVERIFY(f.mouse(QEvent::MouseButtonDblClick, {10, 10}));
    QVERIFY(!f.gesture->holdsTap());
    f.release({10, 10});
    QCOMPARE(f.log, (QStringList{"down 0", "pressed 10,10", "up 0", "tap 10,10", "double 10,10", "up 0"}));
    QVERIFY(!f.gesture->activePointer());

    // Two taps apart: the first lands at once, the second once the interval is over.
    f.press({10, 10});
    // A tap at the same place as the earlier double click starts a new hold, not a double click.
    f.release({10, 10});
    f.press({90, 90});
    f.release({90, 90});
    // Once the second release is in, only the first tap has landed; QTRY_COMPARE then polls until
    // the second one's hold runs out.
    QCOMPARE(landed, QStringList{"10,10"});
    QTRY_COMPARE(landed, (QStringList{"10,10", "90,90"}));
    QVERIFY(!f.gesture->holdsTap());

    // Dropped by hand, as a tool change does.
    f.press({30, 30});
    f.release({30, 30});
    // The 30,30 tap is dropped unheard, so its callback never runs and only 40,40 lands.
    f.gesture->dropHeldTap();
    f.press({40, 40});
    f.release({40, 40});
    QTRY_COMPARE(landed, (QStringList{"10,10", "90,90", "40,40"}));
}

// passOn leaves the double click unaccepted and only reports it; secondPress treats it as one more
// press, which gives a second down, press and tap.
void TestPointerGesture::doubleClick_passedOnOrASecondPress()
{
    PointerGesture::Options options;
    options.doubleClick = PointerGesture::DoubleClick::passOn;
    Fixture passing(options);
    QVERIFY(!passing.mouse(QEvent::MouseButtonDblClick, {10, 10}));
    QCOMPARE(passing.log, QStringList{"double 10,10"});

    options.doubleClick = PointerGesture::DoubleClick::secondPress;
    Fixture pressing(options);
    pressing.press({10, 10});
    pressing.release({10, 10});
    QVERIFY(pressing.mouse(QEvent::MouseButtonDblClick, {10, 10}));
    pressing.release({10, 10});
    QCOMPARE(pressing.log, (QStringList{"down 0", "pressed 10,10", "up 0", "tap 10,10", "down 0", "pressed 10,10", "up 0",
                                        "tap 10,10"}));

    // Not following: the press goes on, and nothing is followed.
    pressing.log.clear();
    // With following off, a press is left unaccepted and neither it nor its release emits any
    // signal.
    pressing.gesture->setFollowing(false);
    QVERIFY(!pressing.mouse(QEvent::MouseButtonPress, {10, 10}));
    pressing.release({10, 10});
    QVERIFY(pressing.log.isEmpty());
}

QTEST_MAIN(TestPointerGesture)
#include "tst_pointer_gesture.moc"
