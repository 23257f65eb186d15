/*
 * Drives developer mode's tap counting and its PIN check. RecordingPrompts records what would be
 * shown and answers the PIN dialog as scripted. ScriptedHttpServer and TricklingServer answer the
 * PIN request over loopback, which lets the tests check the request itself, how the answer is read
 * and the time limit. init gives each test a fresh singleton wired to the recording prompts, and
 * cleanup resets it. tap() runs onVersionTap to completion against m_page; deleting m_page makes
 * the taps run against a page that is gone.
 */
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/dev_mode_service.h"
#include "support/log_capture.h"
#include "support/scripted_http_server.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QtTest>

#include <memory>

namespace {
// Records what developer mode would show; the PIN dialog answers as scripted.
class RecordingPrompts : public DevModePrompts {
public:
    // Each hint is recorded in order, which the countdown comparison depends on.
    void showHint(QObject *, const QString &text) override { shown << text; }
    void showDisabled(QObject *) override { shown << QStringLiteral("Developer mode disabled"); }
    // Counts each opening and returns the scripted answer at once, so a tap that reaches the
    // dialog completes inside syncWait.
    QCoro::Task<bool> showPinDialog(QObject *) override
    {
        ++dialogs;
        co_return pinAccepted;
    }
    QStringList shown;
    int dialogs = 0;
    bool pinAccepted = false;
};

// Answers "valid": true, but sends the body one blank every 20 ms before it,
// so the connection is never idle for long while the whole answer is slow.
class TricklingServer : public QObject {
public:
    // Listens on loopback only, on a port the system chooses.
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }
    // On the first request whose headers are complete it sends the full headers at once, with a
    // Content-Length covering 60 blanks plus the JSON. The body then follows one blank every 20 ms
    // and ends with the JSON in one write, about 1.2 s in all. m_started limits the server to one
    // answer.
    TricklingServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                if (m_started || !socket->readAll().contains("\r\n\r\n")) return;
                m_started = true;
                // Leading spaces are valid JSON whitespace, so the complete body would read as
                // "valid": true if waited for.
                const QByteArray body = QByteArray(blanks, ' ') + R"({"valid":true})";
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n");
                // Parented to the socket, so the timer is deleted with it.
                auto *timer = new QTimer(socket);
                // A shared counter, so every timer tick sees the same offset.
                auto sent = std::make_shared<int>(0);
                connect(timer, &QTimer::timeout, socket, [socket, body, sent, timer] {
                    // Stops once the client has dropped the connection, for example after giving
                    // up.
                    if (socket->state() != QAbstractSocket::ConnectedState) return timer->stop();
                    // One byte at a time until the 60 blanks are out, then everything left; mid
                    // clamps the length to the end of the body.
                    socket->write(body.mid(*sent, *sent < blanks ? 1 : body.size()));
                    *sent += *sent < blanks ? 1 : body.size();
                    if (*sent >= body.size()) timer->stop();
                });
                timer->start(20);
            });
        });
    }
    static constexpr int blanks = 60;

private:
    QTcpServer m_server;
    bool m_started = false;
};
}  // namespace

class TestDevModeService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // Reset comes before setPrompts so the new instance gets the prompts. Reassigning
        // m_prompts afterwards keeps its address, so the instance still points at it, and clears
        // the last test's recordings.
        DevModeService::resetInstance();
        DevModeService::instance().setPrompts(&m_prompts);
        m_prompts = RecordingPrompts();
        m_page = std::make_unique<QObject>();
    }
    void cleanup() { DevModeService::resetInstance(); }

    void taps_countDownThenOpenDialog_data();
    void taps_countDownThenOpenDialog();
    void active_twelveTapsSwitchOff_noHints();
    void pageGone_noDialog_countStartsOver();
    void verifyPin_answers_data();
    void verifyPin_answers();
    void verifyPin_blank_sendsNothing();
    void verifyPin_baseEndingInSlash();
    void verifyPin_clearTextBase_sendsNothing();
    void verifyPin_slowService_rejectsAfterTimeout();
    void verifyPin_tricklingService_rejectsAfterTimeout();

private:
    // Returns onVersionTap's result: true on the tap that switches the mode, whether an accepted
    // PIN switches it on or the twelfth tap while active switches it off.
    bool tap() { return syncWait(DevModeService::instance().onVersionTap(m_page.get())); }

    RecordingPrompts m_prompts;
    std::unique_ptr<QObject> m_page;
};

void TestDevModeService::taps_countDownThenOpenDialog_data()
{
    QTest::addColumn<bool>("accepted");
    QTest::newRow("pin accepted") << true;
    QTest::newRow("pin rejected") << false;
}

// Taps 1 to 6 show nothing; taps 7 to 11 count down from 5 to 1, with "tap" singular at 1. The
// twelfth opens the PIN dialog, whose answer is both the result and the new active state, and the
// count goes back to 0 either way.
void TestDevModeService::taps_countDownThenOpenDialog()
{
    QFETCH(bool, accepted);
    DevModeService &dev = DevModeService::instance();
    m_prompts.pinAccepted = accepted;
    for (int i = 1; i <= 6; ++i) QVERIFY(!tap());
    QVERIFY(m_prompts.shown.isEmpty());
    for (int i = 7; i <= 11; ++i) QVERIFY(!tap());
    QCOMPARE(m_prompts.shown, (QStringList{QStringLiteral("5 more taps\u2026"), QStringLiteral("4 more taps\u2026"),
                                           QStringLiteral("3 more taps\u2026"), QStringLiteral("2 more taps\u2026"),
                                           QStringLiteral("1 more tap\u2026")}));
    QCOMPARE(m_prompts.dialogs, 0);

    QCOMPARE(tap(), accepted);
    QCOMPARE(m_prompts.dialogs, 1);
    QCOMPARE(dev.active, accepted);
    QCOMPARE(dev.tapCount, 0);

    if (!accepted) {
        // Twelve further taps are needed for the next try.
        for (int i = 1; i <= 11; ++i) tap();
        QCOMPARE(m_prompts.dialogs, 1);
        tap();
        QCOMPARE(m_prompts.dialogs, 2);
    }
}

// While active, taps show no countdown and still count; the twelfth switches the mode off and
// shows "Developer mode disabled".
void TestDevModeService::active_twelveTapsSwitchOff_noHints()
{
    DevModeService &dev = DevModeService::instance();
    dev.active = true;
    for (int i = 1; i <= 11; ++i) QVERIFY(!tap());
    QVERIFY(m_prompts.shown.isEmpty());
    QCOMPARE(dev.tapCount, 11);
    QVERIFY(tap());
    QVERIFY(!dev.active);
    QCOMPARE(dev.tapCount, 0);
    QCOMPARE(m_prompts.shown, QStringList{QStringLiteral("Developer mode disabled")});

    // "Disable" ends it at once, and the count starts over.
    dev.active = true;
    tap();
    // One tap leaves the count at 1; deactivate clears it along with active.
    dev.deactivate();
    QVERIFY(!dev.active);
    QCOMPARE(dev.tapCount, 0);
}

void TestDevModeService::pageGone_noDialog_countStartsOver()
{
    DevModeService &dev = DevModeService::instance();
    // Eleven taps leave the count one short of the dialog.
    for (int i = 1; i <= 11; ++i) tap();
    m_page.reset();
    m_prompts.shown.clear();
    // With the page deleted, m_page.get() is null; the twelfth tap opens no dialog, shows nothing
    // and sets the count back to 0.
    QVERIFY(!tap());
    QCOMPARE(m_prompts.dialogs, 0);
    QVERIFY(m_prompts.shown.isEmpty());
    QVERIFY(!dev.active);
    QCOMPARE(dev.tapCount, 0);
}

// Only status 200 with a JSON boolean true under "valid" accepts. The text "true", false, a
// missing key, a body that is not JSON, a 500 and a 302 all reject, even where the body says true.
void TestDevModeService::verifyPin_answers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("valid true") << 200 << QByteArray(R"({"valid":true})") << true;
    QTest::newRow("valid as text") << 200 << QByteArray(R"({"valid":"true"})") << false;
    QTest::newRow("valid false") << 200 << QByteArray(R"({"valid":false})") << false;
    QTest::newRow("no valid") << 200 << QByteArray(R"({"ok":true})") << false;
    QTest::newRow("not json") << 200 << QByteArray("valid") << false;
    QTest::newRow("server error") << 500 << QByteArray(R"({"valid":true})") << false;
    QTest::newRow("redirect") << 302 << QByteArray(R"({"valid":true})") << false;
}

void TestDevModeService::verifyPin_answers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, accepted);
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    server.on("POST", "/api/dev_pin.php", ScriptedHttpServer::Reply::json(body, status));
    DevModeService::instance().setWebBaseUrl(server.baseUrl());

    LogCapture log;
    QCOMPARE(syncWait(DevModeService::instance()._verifyPin(QStringLiteral("480913"))), accepted);
    // Whatever the answer, exactly one request is made: a POST with a JSON content type and a body
    // whose only key is "pin".
    QCOMPARE(server.requests().size(), 1);
    const ScriptedHttpServer::Request request = server.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
    const QJsonObject sent = QJsonDocument::fromJson(request.body).object();
    QCOMPARE(sent.keys(), QStringList{QStringLiteral("pin")});
    QCOMPARE(sent.value(QStringLiteral("pin")).toString(), QStringLiteral("480913"));
    // The PIN itself must never appear in any log line.
    for (const QString &line : log.lines()) QVERIFY2(!line.contains(QStringLiteral("480913")), qPrintable(line));
}

void TestDevModeService::verifyPin_blank_sendsNothing()
{
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    server.on("POST", "/api/dev_pin.php", ScriptedHttpServer::Reply::json(R"({"valid":true})"));
    DevModeService::instance().setWebBaseUrl(server.baseUrl());
    // An empty PIN is rejected without a request; the 50 ms wait gives a stray request time to
    // arrive before the server's list is checked.
    QVERIFY(!syncWait(DevModeService::instance()._verifyPin(QString())));
    QTest::qWait(50);
    QVERIFY(server.requests().isEmpty());
}

void TestDevModeService::verifyPin_baseEndingInSlash()
{
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    server.on("POST", "/web/api/dev_pin.php", ScriptedHttpServer::Reply::json(R"({"valid":true})"));
    // A base ending in "/web/" joins to /web/api/dev_pin.php, keeping the web segment without
    // doubling the slash.
    DevModeService::instance().setWebBaseUrl(QUrl(server.baseUrl().toString() + QStringLiteral("/web/")));
    QVERIFY(syncWait(DevModeService::instance()._verifyPin(QStringLiteral("480913"))));
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests().first().target, QByteArray("/web/api/dev_pin.php"));
}

// A base on another host without https: the PIN would cross the network in
// the clear. Every request goes through a recording proxy, so one that is
// sent is seen.
void TestDevModeService::verifyPin_clearTextBase_sendsNothing()
{
    ScriptedHttpServer proxy;
    QVERIFY(proxy.listen());
    // The application proxy catches requests to any host, so a sent request would show up in
    // proxy.requests().
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
    DevModeService::instance().setWebBaseUrl(QUrl(QStringLiteral("http://pin.example")));
    LogCapture log;
    const bool accepted = syncWait(DevModeService::instance()._verifyPin(QStringLiteral("480913")));
    QTest::qWait(50);
    // The proxy is cleared before the checks, because a failing QVERIFY returns early and would
    // otherwise leave it set for later tests.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QVERIFY(!accepted);
    QVERIFY(proxy.requests().isEmpty());
}

void TestDevModeService::verifyPin_slowService_rejectsAfterTimeout()
{
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    ScriptedHttpServer::Reply silent;
    // The server never answers, so only the 300 ms limit can end the wait.
    silent.silent = true;
    server.on("POST", "/api/dev_pin.php", silent);
    DevModeService::instance().setWebBaseUrl(server.baseUrl());
    DevModeService::instance().setPinTimeoutMs(300);
    QVERIFY(!syncWait(DevModeService::instance()._verifyPin(QStringLiteral("1234"))));
    // One recorded request shows the PIN was sent, and that the rejection came from the time
    // limit, not from a refusal to send.
    QCOMPARE(server.requests().size(), 1);
}

void TestDevModeService::verifyPin_tricklingService_rejectsAfterTimeout()
{
    // The whole answer takes over a second; the time-out counts from the request.
    TricklingServer server;
    QVERIFY(server.listen());
    DevModeService::instance().setWebBaseUrl(server.baseUrl());
    // 300 ms is far below the 1.2 s the trickle takes, yet a byte arrives every 20 ms, so only a
    // limit counted from the request rejects here.
    DevModeService::instance().setPinTimeoutMs(300);
    QVERIFY(!syncWait(DevModeService::instance()._verifyPin(QStringLiteral("1234"))));
}

// QTEST_GUILESS_MAIN gives a QCoreApplication event loop without a GUI.
QTEST_GUILESS_MAIN(TestDevModeService)
#include "tst_dev_mode_service.moc"
