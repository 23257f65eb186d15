/*
 * Exercises MethodChannel::invokeMethod against a FakeChannelHandler built with the same channel
 * name, or against raw handlers installed with MethodChannel::setHandler. Every test drives the
 * returned coroutine to the end with syncWait and checks either the value or the exception type:
 * MissingPluginException, PlatformException (code plus optional message) or ChannelTypeError.
 * Other cases check that replies resume on the calling thread, that overlapping calls each get
 * their own reply, and that a handler which never answers, or answers more than once, still gives
 * one definite outcome.
 */
#include "plugins/dcmtk_bridge/method_channel.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "support/fake_channel_handler.h"

#include <QDateTime>
#include <QThread>
#include <QtTest>

namespace {
// The channel is taken by value, so it lives in the coroutine frame across the suspension; the
// test passes it a temporary.
QCoro::Task<QVariant> callAndNoteThread(MethodChannel channel, QString method, QThread **resumedOn)
{
    // Whatever thread resumes the coroutine after this await is the one recorded next, which is
    // how the test observes where the reply was delivered.
    QVariant v = co_await channel.invokeMethod(method);
    *resumedOn = QThread::currentThread();
    co_return v;
}
}  // namespace

class TestMethodChannel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void noHandlerIsMissingPlugin()
    {
        MethodChannel channel(QStringLiteral("nobody_listens"));
        QVERIFY_THROWS_EXCEPTION(MissingPluginException, syncWait(channel.invokeMethod(QStringLiteral("x"))));
    }

    // The fake exists for channel "c" but has nothing scripted for "x", so the outcome matches
    // having no handler at all.
    void unknownMethodIsMissingPlugin()
    {
        FakeChannelHandler fake(QStringLiteral("c"));
        MethodChannel channel(QStringLiteral("c"));
        QVERIFY_THROWS_EXCEPTION(MissingPluginException, syncWait(channel.invokeMethod(QStringLiteral("x"))));
    }

    void platformErrorKeepsCodeAndOptionalMessage()
    {
        FakeChannelHandler fake(QStringLiteral("c"));
        MethodChannel channel(QStringLiteral("c"));
        fake.failWith(QStringLiteral("withMessage"), QStringLiteral("E1"), QStringLiteral("bad file"));
        // With no message given, the exception's message() is an empty optional rather than an
        // empty string.
        fake.failWith(QStringLiteral("noMessage"), QStringLiteral("E2"));
        try {
            syncWait(channel.invokeMethod(QStringLiteral("withMessage")));
            QFAIL("no exception");
        } catch (const PlatformException &e) {
            QCOMPARE(e.code(), QStringLiteral("E1"));
            QCOMPARE(e.message(), std::optional<QString>(QStringLiteral("bad file")));
        }
        try {
            syncWait(channel.invokeMethod(QStringLiteral("noMessage")));
            QFAIL("no exception");
        } catch (const PlatformException &e) {
            QCOMPARE(e.code(), QStringLiteral("E2"));
            QVERIFY(!e.message().has_value());
        }
    }

    void replyFromAnotherThreadResumesOnTheCallingThread()
    {
        FakeChannelHandler fake(QStringLiteral("c"));
        // The fake now answers on another thread; the check below requires the coroutine to
        // continue on the test thread anyway.
        fake.setAnswerFromOtherThread(true);
        fake.replyWith(QStringLiteral("m"), QStringLiteral("hello"));
        QThread *resumedOn = nullptr;
        const QVariant v = syncWait(callAndNoteThread(MethodChannel(QStringLiteral("c")), QStringLiteral("m"), &resumedOn));
        QCOMPARE(v, QVariant(QStringLiteral("hello")));
        QCOMPARE(resumedOn, QThread::currentThread());
    }

    void outstandingCallsGetTheirOwnReplies()
    {
        FakeChannelHandler fake(QStringLiteral("c"));
        MethodChannel channel(QStringLiteral("c"));
        // The reply for "slow" is scripted but held back until release(), so that call stays
        // outstanding.
        fake.hold(QStringLiteral("slow"));
        fake.replyWith(QStringLiteral("slow"), QStringLiteral("late"));
        fake.replyWith(QStringLiteral("fast"), QStringLiteral("early"));

        std::optional<QVariant> slowResult;
        auto slow = [&]() -> QCoro::Task<> { slowResult = co_await channel.invokeMethod(QStringLiteral("slow")); };
        // The task starts running immediately; heldCount of 1 confirms the "slow" call already
        // reached the fake and is waiting.
        auto pending = slow();
        QCOMPARE(fake.heldCount(), 1);
        // A second call completes while the first is still outstanding.
        QCOMPARE(syncWait(channel.invokeMethod(QStringLiteral("fast"))), QVariant(QStringLiteral("early")));
        // Still empty, so the "fast" reply was not delivered to the held call.
        QVERIFY(!slowResult);
        fake.release();
        // QTRY_VERIFY spins the event loop until the released reply arrives or the default timeout
        // expires.
        QTRY_VERIFY(slowResult.has_value());
        QCOMPARE(*slowResult, QVariant(QStringLiteral("late")));
    }

    void argumentsKeepOrderAndBecomeChannelKinds()
    {
        FakeChannelHandler fake(QStringLiteral("c"));
        MethodChannel channel(QStringLiteral("c"));
        fake.replyWith(QStringLiteral("m"), QVariant());
        // Insertion order z, a, m is not alphabetical, so a sorted map would fail the key check;
        // int, float and QStringList must arrive as LongLong, Double and QVariantList.
        ChannelArgs args{{QStringLiteral("z"), 1}, {QStringLiteral("a"), 2.5f},
                         {QStringLiteral("m"), QStringList{QStringLiteral("x")}}};
        syncWait(channel.invokeMethod(QStringLiteral("m"), args));
        const auto call = fake.lastCall();
        QCOMPARE(call.keys, (QStringList{QStringLiteral("z"), QStringLiteral("a"), QStringLiteral("m")}));
        QCOMPARE(call.values.value(QStringLiteral("z")).metaType().id(), int(QMetaType::LongLong));
        QCOMPARE(call.values.value(QStringLiteral("a")).metaType().id(), int(QMetaType::Double));
        QCOMPARE(call.values.value(QStringLiteral("m")).metaType().id(), int(QMetaType::QVariantList));
    }

    void valuesOutsideTheEightKindsAreRefused()
    {
        FakeChannelHandler fake(QStringLiteral("c"));
        MethodChannel channel(QStringLiteral("c"));
        // The reply is a QDateTime, so the second call below fails on the way back rather than on
        // the way out.
        fake.replyWith(QStringLiteral("m"), QDateTime::currentDateTime());
        // In the arguments: refused before anything is sent.
        QVERIFY_THROWS_EXCEPTION(ChannelTypeError,
                                 syncWait(channel.invokeMethod(QStringLiteral("m"),
                                                               ChannelArgs{{QStringLiteral("when"), QDateTime::currentDateTime()}})));
        // Zero calls recorded proves the argument check runs before anything reaches the handler.
        QCOMPARE(fake.callCount(QStringLiteral("m")), 0);
        // In a reply: the caller gets a type error.
        QVERIFY_THROWS_EXCEPTION(ChannelTypeError, syncWait(channel.invokeMethod(QStringLiteral("m"))));
    }

    void droppedResultFailsInsteadOfHanging()
    {
        // This handler never touches MethodResult; the caller must still get a PlatformException
        // with code "no-reply".
        MethodChannel::setHandler(QStringLiteral("dropper"), [](const MethodCall &, const MethodResult &) {});
        MethodChannel channel(QStringLiteral("dropper"));
        try {
            syncWait(channel.invokeMethod(QStringLiteral("m")));
            QFAIL("no exception");
        } catch (const PlatformException &e) {
            QCOMPARE(e.code(), QStringLiteral("no-reply"));
        }
        // Installs an empty handler under this name, so the dropping handler is not left for later
        // tests.
        MethodChannel::setHandler(QStringLiteral("dropper"), {});
    }

    void onlyTheFirstAnswerCounts()
    {
        // After the first success, the later error and second success must be ignored; the caller
        // sees 1.
        MethodChannel::setHandler(QStringLiteral("twice"), [](const MethodCall &, const MethodResult &r) {
            r.success(qint64(1));
            r.error(QStringLiteral("late"));
            r.success(qint64(2));
        });
        MethodChannel channel(QStringLiteral("twice"));
        QCOMPARE(syncWait(channel.invokeMethod(QStringLiteral("m"))), QVariant(qint64(1)));
        MethodChannel::setHandler(QStringLiteral("twice"), {});
    }
};

QTEST_GUILESS_MAIN(TestMethodChannel)
#include "tst_method_channel.moc"
