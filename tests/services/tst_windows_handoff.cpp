/*
 * Tests WindowsHandoff, which lets a second launch pass a batch id taken from a custom-scheme URL
 * to an instance that is already running, over a one-line TCP protocol on loopback, and registers
 * that scheme by running reg. talk() acts as a client against the real listener. FakeInstance acts
 * as a running instance against the real client. RecordingRunner records process launches instead
 * of running them. The listener answers ok only when the first line carries the versioned tag and
 * an id of a batch in this instance's outbox, then opens that batch through SharedInbox. init()
 * resets WindowsHandoff and SharedInbox so each test starts with no listener and no remembered
 * batches.
 */
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/process_runner.h"
#include "services/shared_inbox.h"
#include "services/windows_handoff.h"
#include "support/free_port.h"
#include "support/log_capture.h"

#include <QCoro/QCoroAbstractSocket>
#include <QCoro/QCoroIODevice>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>

namespace {

// What came back and whether the peer closed before time ran out. A failed connect leaves both
// empty or false.
struct Exchange {
    QByteArray reply;
    bool closedByPeer = false;
};

// Sends bytes to the listener and collects what comes back until the peer
// closes or the time runs out.
QCoro::Task<Exchange> talk(quint16 port, QByteArray bytes, int waitMs)
{
    QTcpSocket socket;
    Exchange out;
    const bool connected = co_await qCoro(socket).connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!connected) co_return out;
    // Empty bytes connect and send nothing, which is how the idle drop is tested.
    if (!bytes.isEmpty()) socket.write(bytes);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < waitMs) {
        // Leaving the connected state means the peer closed. That ends the loop early and marks
        // the exchange.
        if (socket.state() != QAbstractSocket::ConnectedState) {
            out.closedByPeer = true;
            break;
        }
        // The short waits let the loop recheck the state and the deadline often.
        co_await qCoro(socket).waitForReadyRead(50);
        out.reply += socket.readAll();
    }
    // Picks up bytes that arrived together with the close.
    out.reply += socket.readAll();
    co_return out;
}

// Records each program and its arguments and returns the scripted results in order. Once they run
// out, it returns a default result.
struct RecordingRunner : ProcessRunner {
    QList<QPair<QString, QStringList>> runs;
    QList<ProcessResult> results;
    QCoro::Task<ProcessResult> run(QString program, QStringList arguments) override
    {
        runs.append({program, arguments});
        co_return results.isEmpty() ? ProcessResult{true, 0, {}} : results.takeFirst();
    }
};

// A scripted running instance for the client side.
class FakeInstance : public QObject {
public:
    // Reply answers once a whole line is in. CloseAtOnce closes each connection unread. Silent
    // reads but never answers. ResetAfterRequest aborts once a whole line is in.
    enum Mode { Reply, CloseAtOnce, Silent, ResetAfterRequest };
    QTcpServer server;
    QByteArray received;
    QByteArray answer;
    Mode mode = Reply;
    int connections = 0;
    QList<QTcpSocket *> held;

    quint16 start()
    {
        // Port 0 lets the system choose. start() returns the chosen port.
        server.listen(QHostAddress(QHostAddress::LocalHost), 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                ++connections;
                if (mode == CloseAtOnce) {
                    s->disconnectFromHost();
                    continue;
                }
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    received += s->readAll();
                    // Waiting for the newline means the answer goes out only after the whole
                    // request line.
                    if (mode == Reply && received.contains('\n')) {
                        s->write(answer);
                        s->flush();
                    }
                    if (mode == ResetAfterRequest && received.contains('\n')) {
                        // A zero linger turns the close into a reset.
                        const linger reset{1, 0};
                        ::setsockopt(int(s->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                        // With linger set to zero, abort sends a reset, so the client sees a reset
                        // connection instead of an orderly close.
                        s->abort();
                    }
                });
                held << s;
            }
        });
        return server.serverPort();
    }
};

}  // namespace

class TestWindowsHandoff : public QObject {
    Q_OBJECT

    QTemporaryDir local;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(local.isValid());
        // Set once for the whole case. The listener looks up its outbox under this folder.
        qputenv("LOCALAPPDATA", local.path().toUtf8());
    }

    void init()
    {
        WindowsHandoff::resetForTesting();
        SharedInbox::resetForTesting();
    }

    void batchFromLaunchArgs_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("batch");  // empty: none
        QTest::newRow("plain") << QStringList{"velmora://open?batch=b1"} << "b1";
        // Arguments that are not URLs or that carry no batch are skipped. The first URL with one
        // wins, so b3 is never reached.
        QTest::newRow("first that qualifies") << QStringList{"--x", "velmora://open?other=1", "velmora://open?batch=b2", "velmora://open?batch=b3"} << "b2";
        // The scheme must match in lower case exactly.
        QTest::newRow("case-sensitive scheme") << QStringList{"VELMORA://open?batch=b1"} << "";
        QTest::newRow("empty batch") << QStringList{"velmora://open?batch="} << "";
        QTest::newRow("no batch") << QStringList{"velmora://open?x=1"} << "";
        // Percent escapes are decoded as UTF-8 into the expected text.
        QTest::newRow("percent escapes") << QStringList{"velmora://open?batch=a%20b%C3%A9"} << "a b\u00e9";
        QTest::newRow("plus is a blank") << QStringList{"velmora://open?batch=a+b"} << "a b";
        // An argument whose escape cannot be decoded is logged and skipped. The next one is
        // accepted even though its host is o.
        QTest::newRow("bad escape skipped") << QStringList{"velmora://open?batch=%zz", "velmora://o?batch=ok"} << "ok";
        QTest::newRow("not a launch url") << QStringList{"https://x?batch=b1"} << "";
    }

    void batchFromLaunchArgs()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, batch);
        LogCapture log;
        const auto got = WindowsHandoff::batchFromLaunchArgs(args);
        QCOMPARE(got.value_or(QString()), batch);
        // An empty batch is never returned as a value. It comes back as no value.
        QCOMPARE(got.has_value(), !batch.isEmpty());
        if (QString(QTest::currentDataTag()) == QLatin1String("bad escape skipped"))
            QVERIFY(log.containsPrefix("windows handoff: could not read velmora://open?batch=%zz: "));
    }

    void listener_data()
    {
        QTest::addColumn<QByteArray>("send");
        QTest::addColumn<QString>("held");  // batch folder in this instance's outbox, or empty
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("opened");  // batch id whose opening is logged, or empty
        QTest::newRow("valid") << QByteArray("velmora-inbox/1 b1\n") << "b1" << QByteArray("ok\n") << "b1";
        // The line ending may be CRLF, and blanks around the id are trimmed.
        QTest::newRow("crlf and blanks around the id") << QByteArray("velmora-inbox/1   b2  \r\n") << "b2"
                                                       << QByteArray("ok\n") << "b2";
        // Another instance's batch: the new start must go on and open it itself.
        QTest::newRow("batch this instance does not hold") << QByteArray("velmora-inbox/1 b9\n") << "b1"
                                                           << QByteArray("nope\n") << "";
        QTest::newRow("id naming a folder outside the outbox") << QByteArray("velmora-inbox/1 ..\n") << "b1"
                                                               << QByteArray("nope\n") << "";
        QTest::newRow("no blank after the tag") << QByteArray("velmora-inbox/1\n") << "" << QByteArray("nope\n") << "";
        QTest::newRow("other line") << QByteArray("hello\n") << "" << QByteArray("nope\n") << "";
        QTest::newRow("blank id") << QByteArray("velmora-inbox/1     \n") << "" << QByteArray("nope\n") << "";
        // Bytes that are not valid text get no reply, only a close and a log line.
        QTest::newRow("invalid utf-8") << QByteArray("velmora-inbox/1 \xff\xfe\n") << "" << QByteArray() << "";
        // 3000 bytes with no newline are refused with nope.
        QTest::newRow("oversized") << QByteArray(3000, 'a') << "" << QByteArray("nope\n") << "";
        // Only the first line is read. hello is refused, so b3 is never opened even though this
        // instance holds it.
        QTest::newRow("only the first line counts") << QByteArray("hello\nvelmora-inbox/1 b3\n") << "b3"
                                                    << QByteArray("nope\n") << "";
    }

    void listener()
    {
        QFETCH(QByteArray, send);
        QFETCH(QString, held);
        QFETCH(QByteArray, reply);
        QFETCH(QString, opened);
        const QString outbox = local.path() + QStringLiteral("/Brannok/shared/orvanta-outbox");
        // Starts each row with an outbox that holds only the row's batch, if any.
        QDir(outbox).removeRecursively();
        if (!held.isEmpty()) {
            QVERIFY(QDir().mkpath(outbox + "/" + held));
            QFile capture(outbox + "/" + held + "/photo1.jpg");
            QVERIFY(capture.open(QIODevice::WriteOnly));
            capture.write("jpeg");
        }
        const quint16 port = freeTcpPort();
        WindowsHandoff::setPortForTesting(port);
        syncWait(WindowsHandoff::serve());
        QVERIFY(WindowsHandoff::isServing());
        LogCapture log;
        const Exchange ex = syncWait(talk(port, send, 1500));
        QCOMPARE(ex.reply, reply);
        // In every row the listener is the one that closes.
        QVERIFY(ex.closedByPeer);
        // Opening happens after the reply. 50 ms lets its log line appear.
        QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(50)));
        const QStringList lines = log.lines();
        bool anyOpen = false;
        for (const auto &l : lines)
            if (l.startsWith("shared inbox: batch")) anyOpen = true;
        if (opened.isEmpty())
            QVERIFY2(!anyOpen, qPrintable(lines.join(" | ")));
        else
            QVERIFY2(lines.contains(QStringLiteral("shared inbox: batch %1 has 1 file(s)").arg(opened)),
                     qPrintable(lines.join(" | ")));
        if (QString(QTest::currentDataTag()) == QLatin1String("invalid utf-8"))
            QVERIFY(log.containsPrefix("windows handoff: bad forward: "));
    }

    // Only this machine's own programs may hand a batch over.
    void listenerRefusesOtherAddresses()
    {
        QHostAddress other;
        // The check needs this machine's address on a real network interface, not loopback.
        for (const QHostAddress &address : QNetworkInterface::allAddresses())
            if (!address.isLoopback() && address.protocol() == QAbstractSocket::IPv4Protocol) other = address;
        if (other.isNull()) QSKIP("this machine has no address but loopback");
        const quint16 port = freeTcpPort();
        WindowsHandoff::setPortForTesting(port);
        syncWait(WindowsHandoff::serve());
        QVERIFY(WindowsHandoff::isServing());
        QTcpSocket socket;
        socket.connectToHost(other, port);
        // The listener is bound to loopback only, so a connection on another address is refused.
        QVERIFY(!socket.waitForConnected(3000));
        QCOMPARE(socket.error(), QAbstractSocket::ConnectionRefusedError);
        // The same port answers on loopback.
        QTcpSocket local;
        local.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        QVERIFY(local.waitForConnected(3000));
    }

    void silentConnectionIsDropped()
    {
        const quint16 port = freeTcpPort();
        WindowsHandoff::setPortForTesting(port);
        // A 200 ms idle limit against a 2000 ms wait, so the listener must close the connection
        // first.
        WindowsHandoff::setIdleTimeoutForTesting(200);
        syncWait(WindowsHandoff::serve());
        const Exchange ex = syncWait(talk(port, {}, 2000));
        // Restored before the checks, which return early on failure.
        WindowsHandoff::setIdleTimeoutForTesting(5000);
        QVERIFY(ex.closedByPeer);
        QVERIFY(ex.reply.isEmpty());
    }

    void secondListenerOnlyLogs()
    {
        const quint16 port = freeTcpPort();
        QTcpServer other;
        // The port is taken first, so serve() cannot bind to it.
        QVERIFY(other.listen(QHostAddress(QHostAddress::LocalHost), port));
        WindowsHandoff::setPortForTesting(port);
        LogCapture log;
        syncWait(WindowsHandoff::serve());
        // serve() does not throw here. It logs and leaves isServing false.
        QVERIFY(!WindowsHandoff::isServing());
        QVERIFY(log.containsPrefix(QStringLiteral("windows handoff: cannot listen on %1: ").arg(port)));
    }

    void client_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("forwarded");
        QTest::newRow("ok") << int(FakeInstance::Reply) << QByteArray("ok\n") << true;
        // The first reply line is trimmed before it is compared with ok.
        QTest::newRow("ok with blanks") << int(FakeInstance::Reply) << QByteArray("  ok \r\n") << true;
        QTest::newRow("nope") << int(FakeInstance::Reply) << QByteArray("nope\n") << false;
        // A first line that is not valid text does not count as ok.
        QTest::newRow("invalid utf-8") << int(FakeInstance::Reply) << QByteArray("\xffok\n") << false;
        // Only the first line counts, so the ok on the second line is ignored.
        QTest::newRow("second line ignored") << int(FakeInstance::Reply) << QByteArray("no\nok\n") << false;
        QTest::newRow("closes without bytes") << int(FakeInstance::CloseAtOnce) << QByteArray() << false;
        // No reply at all also gives false.
        QTest::newRow("silence") << int(FakeInstance::Silent) << QByteArray() << false;
    }

    void client()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, answer);
        QFETCH(bool, forwarded);
        FakeInstance instance;
        instance.mode = FakeInstance::Mode(mode);
        instance.answer = answer;
        WindowsHandoff::setPortForTesting(instance.start());
        QElapsedTimer t;
        t.start();
        // The client sends the tag and b1 as one line.
        const bool got = syncWait(WindowsHandoff::forwardToRunningInstance({"velmora://open?batch=b1"}));
        QCOMPARE(got, forwarded);
        QCOMPARE(instance.connections, 1);
        // A CloseAtOnce instance closes before reading, so it may have received nothing.
        if (mode != FakeInstance::CloseAtOnce) QCOMPARE(instance.received, QByteArray("velmora-inbox/1 b1\n"));
    }

    void clientRefused()
    {
        // A free port with no listener, so the connection is refused.
        WindowsHandoff::setPortForTesting(freeTcpPort());
        LogCapture log;
        QVERIFY(!syncWait(WindowsHandoff::forwardToRunningInstance({"velmora://open?batch=b1"})));
        QVERIFY(log.containsPrefix("windows handoff: no running instance: "));
    }

    void clientResetAfterConnecting()
    {
        FakeInstance instance;
        instance.mode = FakeInstance::ResetAfterRequest;
        WindowsHandoff::setPortForTesting(instance.start());
        LogCapture log;
        // A reset in the middle of the exchange is logged the same way as no running instance.
        QVERIFY(!syncWait(WindowsHandoff::forwardToRunningInstance({"velmora://open?batch=b1"})));
        QCOMPARE(instance.received, QByteArray("velmora-inbox/1 b1\n"));
        QVERIFY2(log.containsPrefix("windows handoff: no running instance: "), qPrintable(log.lines().join(" | ")));
    }

    void clientWithoutBatchNeverConnects()
    {
        FakeInstance instance;
        WindowsHandoff::setPortForTesting(instance.start());
        // None of these arguments is a URL carrying a batch, so no connection is made.
        QVERIFY(!syncWait(WindowsHandoff::forwardToRunningInstance({"velmora://open", "b1"})));
        // Lets any pending connection be accepted before the count is checked.
        QCoreApplication::processEvents();
        QCOMPARE(instance.connections, 0);
    }

    void registrationRunsThreeWrites()
    {
        RecordingRunner runner;
        // Scripted results for each step: exit code 1, a program that could not start, then
        // success. All three steps run even though the first two fail.
        runner.results = {ProcessResult{true, 1, "denied"}, ProcessResult{false, -1, "no such program"}, ProcessResult{true, 0, {}}};
        ProcessRunner::setInstanceForTesting(&runner);
        LogCapture log;
        syncWait(WindowsHandoff::registerProtocolWith("C:\\Windows\\System32\\reg.exe", "C:\\Apps\\velmora.exe"));
        ProcessRunner::setInstanceForTesting(nullptr);
        QCOMPARE(runner.runs.size(), 3);
        const QString cls = "HKCU\\Software\\Classes\\velmora";
        QCOMPARE(runner.runs[0].first, QStringLiteral("C:\\Windows\\System32\\reg.exe"));
        QCOMPARE(runner.runs[0].second, (QStringList{"add", cls, "/ve", "/t", "REG_SZ", "/d", "URL:Velmora Protocol", "/f"}));
        QCOMPARE(runner.runs[1].second, (QStringList{"add", cls, "/v", "URL Protocol", "/t", "REG_SZ", "/d", "", "/f"}));
        QCOMPARE(runner.runs[2].second, (QStringList{"add", cls + "\\shell\\open\\command", "/ve", "/t", "REG_SZ", "/d",
                                                     "\"C:\\Apps\\velmora.exe\" \"%1\"", "/f"}));
        QVERIFY(log.contains("windows handoff: reg HKCU\\Software\\Classes\\velmora exited 1: denied"));
        QVERIFY(log.contains("windows handoff: could not register the scheme: no such program"));
    }

    void regToolFollowsSystemRoot()
    {
        qputenv("SystemRoot", "C:\\Windows");
        // The tool path is built from SystemRoot. An empty SystemRoot falls back to plain reg.
        QCOMPARE(WindowsHandoff::regTool(), QStringLiteral("C:\\Windows\\System32\\reg.exe"));
        qputenv("SystemRoot", "");
        QCOMPARE(WindowsHandoff::regTool(), QStringLiteral("reg"));
        qunsetenv("SystemRoot");
    }
};

QTEST_GUILESS_MAIN(TestWindowsHandoff)
#include "tst_windows_handoff.moc"
