// How renderMip tells a turning view from its calls: sequences of calls
// with their times and angles, and which of them get the quick picture.

#include "plugins/dcmtk_bridge/native/mip_motion.h"

#include <QtTest>

using namespace dcmtk_plugin;

namespace {
struct Call {
    qint64 atMs;
    double rotationX;
    double rotationY;
};
}  // namespace

Q_DECLARE_METATYPE(QList<Call>)

class TestMipMotion : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void turning_data()
    {
        QTest::addColumn<QList<Call>>("calls");
        QTest::addColumn<QList<bool>>("quick");
        QTest::newRow("the first call") << QList<Call>{{0, 20, 0}} << QList<bool>{false};
        // The first change may be a named view or a click: final; from the second on, quick.
        QTest::newRow("a drag") << QList<Call>{{0, 20, 0}, {40, 20, 5}, {80, 20, 10}, {120, 25, 10}}
                                << QList<bool>{false, false, true, true};
        // A caller that wants the final picture asks the same angles again.
        QTest::newRow("the same angles again") << QList<Call>{{0, 20, 0}, {40, 20, 5}, {80, 20, 10}, {90, 20, 10}}
                                               << QList<bool>{false, false, true, false};
        QTest::newRow("a turn after the repeat starts over")
            << QList<Call>{{0, 20, 0}, {40, 20, 5}, {80, 20, 10}, {90, 20, 10}, {100, 20, 15}, {140, 20, 20}}
            << QList<bool>{false, false, true, false, false, true};
        QTest::newRow("elevation alone turns too") << QList<Call>{{0, 20, 0}, {40, 25, 0}, {80, 30, 0}}
                                                   << QList<bool>{false, false, true};
        // Angles after a pause: final, and the next change is a first one again.
        QTest::newRow("a pause") << QList<Call>{{0, 20, 0}, {40, 20, 5}, {80, 20, 10}, {400, 20, 15}, {440, 20, 20},
                                                {480, 20, 25}}
                                 << QList<bool>{false, false, true, false, false, true};
        QTest::newRow("just under the pause") << QList<Call>{{0, 20, 0}, {249, 20, 5}, {498, 20, 10}}
                                              << QList<bool>{false, false, true};
        QTest::newRow("just at the pause") << QList<Call>{{0, 20, 0}, {250, 20, 5}, {500, 20, 10}}
                                           << QList<bool>{false, false, false};
    }

    void turning()
    {
        QFETCH(QList<Call>, calls);
        QFETCH(QList<bool>, quick);
        MipMotion motion;
        QList<bool> got;
        for (const Call &c : calls) got << motion.turning(7, c.rotationX, c.rotationY, c.atMs);
        QCOMPARE(got, quick);
    }

    // Volumes turn apart, and a freed volume's record goes with it.
    void volumesApartAndForgotten()
    {
        MipMotion motion;
        QVERIFY(!motion.turning(1, 20, 0, 0));
        QVERIFY(!motion.turning(2, 20, 0, 10));
        QVERIFY(!motion.turning(1, 20, 5, 20));
        QVERIFY(!motion.turning(2, 20, 90, 30));  // its first change
        QVERIFY(motion.turning(1, 20, 10, 40));
        QVERIFY(motion.turning(2, 20, 95, 50));
        motion.forget(1);
        QVERIFY(!motion.turning(1, 20, 15, 60));
        QVERIFY(!motion.turning(1, 20, 20, 70));
        QVERIFY(motion.turning(1, 20, 25, 80));
    }
};

QTEST_APPLESS_MAIN(TestMipMotion)
#include "tst_mip_motion.moc"
