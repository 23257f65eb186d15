// A server's TLS and its operation go out as one step: the plug-in keeps one
// TLS setting for the whole process and an association takes the one in
// force when its call is dispatched, so no other caller's TLS may come
// between the two.

#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "support/fake_channel_handler.h"
#include "support/tls_in_force.h"

#include <QtTest>

#include <memory>

namespace {

// Each operation ("method@host") with the TLS in force when it went out.
QMap<QString, QString> tlsAtDispatch(const FakeChannelHandler &fake)
{
    QMap<QString, QString> out;
    const QList<FakeChannelHandler::Call> calls = fake.calls();
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const QString host = calls.at(i).values.value(QStringLiteral("serverHost")).toString();
        if (!host.isEmpty())
            out.insert(calls.at(i).method + QLatin1Char('@') + host, tls_in_force::atDispatch(calls, i));
    }
    return out;
}

PeerTls tlsWith(const QString &ca)
{
    return PeerTls{true, ca, ca + QStringLiteral(".crt"), ca + QStringLiteral(".key")};
}

DicomPeer peerAt(const QString &host)
{
    return DicomPeer{host, 104, QStringLiteral("US"), QStringLiteral("THEM")};
}

QList<QVariantMap> rowsOf(const QString &id) { return {QVariantMap{{QStringLiteral("patientId"), id}}}; }

}  // namespace

class TestServerTls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_fake = std::make_unique<FakeChannelHandler>();
        m_fake->replyWith(QStringLiteral("setTlsConfig"), true);
        m_fake->replyWith(QStringLiteral("clearTlsConfig"), true);
        m_fake->replyWith(QStringLiteral("queryPatients"), QVariantList{QVariantMap{{QStringLiteral("patientId"), QStringLiteral("P")}}});
        m_fake->replyWith(QStringLiteral("storeFiles"), QVariantMap{{QStringLiteral("successCount"), qint64(1)}});
        m_fake->replyWith(QStringLiteral("testServerConnection"), true);
    }
    void cleanup() { m_fake.reset(); }

    void callersInOneTurn_eachDispatchedUnderItsOwnTls_data()
    {
        QTest::addColumn<bool>("otherThread");
        QTest::newRow("answers on the UI thread") << false;
        QTest::newRow("answers from a worker") << true;
    }
    void callersInOneTurn_eachDispatchedUnderItsOwnTls()
    {
        QFETCH(bool, otherThread);
        m_fake->setAnswerFromOtherThread(otherThread);
        DcmtkBridge &bridge = DcmtkBridge::instance();

        // Four pages start in the same turn, one of them with a bare change.
        auto a = bridge.callUnderTls(tlsWith(QStringLiteral("/a/ca.pem")),
                                     [&] { return bridge.queryPatients(peerAt(QStringLiteral("a"))); });
        auto b = bridge.callUnderTls(PeerTls{}, [&] { return bridge.testServerConnection(peerAt(QStringLiteral("b"))); });
        auto bare = bridge.setTlsConfig(QStringLiteral("/x/ca.pem"), QString(), QString());
        auto c = bridge.callUnderTls(tlsWith(QStringLiteral("/c/ca.pem")), [&] {
            return bridge.storeFiles(peerAt(QStringLiteral("c")), {QStringLiteral("/f.dcm")});
        });
        QCOMPARE(syncWait(std::move(a))->size(), 1);
        QCOMPARE(syncWait(std::move(b)), std::optional<bool>(true));
        QVERIFY(syncWait(std::move(bare)));
        QCOMPARE(syncWait(std::move(c))->value(QStringLiteral("successCount")), QVariant(qint64(1)));

        const QMap<QString, QString> seen = tlsAtDispatch(*m_fake);
        QCOMPARE(seen.value(QStringLiteral("queryPatients@a")), QStringLiteral("/a/ca.pem"));
        QCOMPARE(seen.value(QStringLiteral("testServerConnection@b")), QString());
        QCOMPARE(seen.value(QStringLiteral("storeFiles@c")), QStringLiteral("/c/ca.pem"));
        QCOMPARE(seen.size(), 3);
        // The TLS call keeps its keys and their order.
        for (const FakeChannelHandler::Call &call : m_fake->calls()) {
            if (call.method == QLatin1String("setTlsConfig"))
                QCOMPARE(call.keys, (QStringList{"certFile", "keyFile", "caFile"}));
            if (call.method == QLatin1String("clearTlsConfig")) QVERIFY(!call.hasArguments);
        }
    }

    // A refused TLS call is the caller's error: its operation is not sent,
    // and the next caller still gets its turn.
    void tlsError_sendsNothing_andTheNextStillGoes()
    {
        m_fake->scriptBy(QStringLiteral("setTlsConfig"), [](const QVariantMap &values) {
            if (values.value(QStringLiteral("caFile")) == QVariant(QStringLiteral("/bad")))
                return FakeChannelHandler::Response::error(QStringLiteral("TLS"), QStringLiteral("bad key"));
            return FakeChannelHandler::Response::withValue(true);
        });
        DcmtkBridge &bridge = DcmtkBridge::instance();
        auto failing = bridge.callUnderTls(tlsWith(QStringLiteral("/bad")),
                                           [&] { return bridge.queryPatients(peerAt(QStringLiteral("bad"))); });
        auto next = bridge.callUnderTls(tlsWith(QStringLiteral("/good")),
                                        [&] { return bridge.queryPatients(peerAt(QStringLiteral("good"))); });
        bool thrown = false;
        try {
            syncWait(std::move(failing));
        } catch (const PlatformException &e) {
            thrown = e.message() == std::optional<QString>(QStringLiteral("bad key"));
        }
        QVERIFY(thrown);
        QVERIFY(syncWait(std::move(next)).has_value());
        const QMap<QString, QString> seen = tlsAtDispatch(*m_fake);
        QVERIFY(!seen.contains(QStringLiteral("queryPatients@bad")));
        QCOMPARE(seen.value(QStringLiteral("queryPatients@good")), QStringLiteral("/good"));
    }

    // A caller gone while its TLS call was out sends nothing and gets
    // nothing; the one waiting behind it goes on.
    void notWantedOnceTlsAnswered_sendsNothing()
    {
        m_fake->hold(QStringLiteral("clearTlsConfig"));
        DcmtkBridge &bridge = DcmtkBridge::instance();
        bool wanted = true;
        auto gone = bridge.callUnderTls(
            PeerTls{}, [&] { return bridge.queryPatients(peerAt(QStringLiteral("gone"))); }, [&] { return wanted; });
        auto waiting = bridge.callUnderTls(tlsWith(QStringLiteral("/w")),
                                           [&] { return bridge.queryPatients(peerAt(QStringLiteral("w"))); });
        QCOMPARE(m_fake->heldCount(), 1);
        QCOMPARE(m_fake->callCount(QStringLiteral("setTlsConfig")), 0);  // it waits its turn
        wanted = false;
        m_fake->hold(QStringLiteral("clearTlsConfig"), false);
        m_fake->release();
        QCOMPARE(syncWait(std::move(gone)), std::optional<QList<QVariantMap>>());
        QCOMPARE(syncWait(std::move(waiting)).value_or(QList<QVariantMap>()), rowsOf(QStringLiteral("P")));
        const QMap<QString, QString> seen = tlsAtDispatch(*m_fake);
        QVERIFY(!seen.contains(QStringLiteral("queryPatients@gone")));
        QCOMPARE(seen.value(QStringLiteral("queryPatients@w")), QStringLiteral("/w"));
    }

private:
    std::unique_ptr<FakeChannelHandler> m_fake;
};

QTEST_GUILESS_MAIN(TestServerTls)
#include "tst_server_tls.moc"
