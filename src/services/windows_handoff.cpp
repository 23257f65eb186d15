/*
 * Implements the single-instance hand-off over loopback TCP. A new start reads a batch id from a
 * scheme URL in its arguments and sends one line, the request tag followed by the id, to the
 * hand-off port. It treats a reply line of "ok" as delivery; on anything else it goes on by
 * itself. The running instance's serve() listens on that port and gives each accepted socket a
 * HandoffConnection. That object reads one line of at most 1024 bytes, checks the tag and asks
 * SharedInbox whether its outbox holds the batch before it answers "ok" or "nope".
 */
#include "services/windows_handoff.h"

#include "services/process_runner.h"
#include "services/shared_inbox.h"

#include <QCoreApplication>
#include <QCoro/QCoroAbstractSocket>
#include <QCoro/QCoroIODevice>
#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

// Set only once serve has bound the port, and deleted only by resetForTesting.
QTcpServer *WindowsHandoff::_server = nullptr;

namespace {
// Zero means no test port is set, so port() falls back to the environment and then the default.
quint16 g_testPort = 0;

// The listener reads at most this much of a connection's first line, and
// drops a connection that stays silent this long.
constexpr qsizetype maxLineBytes = 1024;
// Not constexpr, so that setIdleTimeoutForTesting can change it. It is read when each connection
// is constructed, so a change affects only later connections.
int idleTimeoutMs = 5000;

std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    // Any invalid byte sequence sets hasError, and the whole line is refused instead of being
    // passed on with replacement characters.
    if (decoder.hasError()) return std::nullopt;
    return text;
}

QByteArray stripLineEnd(QByteArray line)
{
    // Removes one LF and then one CR, so "b1\r\n" and "b1\n" both give "b1".
    if (line.endsWith('\n')) line.chop(1);
    if (line.endsWith('\r')) line.chop(1);
    return line;
}

// Connects and returns as soon as the connection is made or fails (QCoro's
// connectToHost waits out its whole time-out on a refused connection). It waits
// on the socket's state: awaiting QTimer::timeout, whose QPrivateSignal comes
// as a null argument, binds a reference to null.
QCoro::Task<bool> connectNow(QTcpSocket &socket, const QHostAddress &address, quint16 port, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    socket.connectToHost(address, port);
    for (;;) {
        const QAbstractSocket::SocketState state = socket.state();
        if (state == QAbstractSocket::ConnectedState || state == QAbstractSocket::UnconnectedState) break;
        // The budget shrinks on each pass: with 30000 ms allowed and 120 ms gone, the next wait is
        // at most 29880 ms.
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0) break;
        // Each pass reads the state again because a change may be to an intermediate state, such
        // as host lookup to connecting. A timed-out wait yields an empty result and ends the loop.
        if (!co_await qCoro(&socket, &QAbstractSocket::stateChanged, std::chrono::milliseconds(left))) break;
    }
    co_return socket.state() == QAbstractSocket::ConnectedState;
}

// One accepted connection: answers its first line, then closes.
class HandoffConnection : public QObject {
public:
    // The connection is parented to its socket, so it goes when the disconnected handler deletes
    // the socket; nothing else holds it.
    explicit HandoffConnection(QTcpSocket *socket) : QObject(socket), _socket(socket)
    {
        _idle.setSingleShot(true);
        _idle.setInterval(idleTimeoutMs);
        connect(&_idle, &QTimer::timeout, this, [this] { _socket->abort(); });
        connect(socket, &QTcpSocket::readyRead, this, [this] { onBytes(); });
        connect(socket, &QTcpSocket::disconnected, this, [this] {
            // A last line without a line feed still counts, as a line reader's would.
            if (!_done && !_buffer.isEmpty()) handleLine(_buffer);
            _done = true;
            _socket->deleteLater();
        });
        connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
            if (e != QAbstractSocket::RemoteHostClosedError && !_done)
                qDebug().noquote() << QStringLiteral("windows handoff: bad forward: ") + _socket->errorString();
        });
        _idle.start();
        // Bytes may have arrived before the readyRead connection existed; without this call they
        // would wait for the next readyRead.
        if (socket->bytesAvailable() > 0) onBytes();
    }

private:
    void onBytes()
    {
        if (_done) {
            // Once the line has been handled, further input is read and dropped so that it does
            // not pile up unread.
            _socket->readAll();
            return;
        }
        // Every chunk restarts the idle timer, so the time-out measures silence, not the length of
        // the whole connection.
        _idle.start();
        // Reads only enough to bring the buffer to 1025 bytes; with 1000 buffered, it reads up to
        // 25. A 1024-byte line plus its line feed still fits, while 1025 bytes without a line feed
        // are refused below.
        _buffer += _socket->read(maxLineBytes + 1 - _buffer.size());
        const qsizetype nl = _buffer.indexOf('\n');
        if (nl >= 0) {
            // Only the first line counts; anything buffered after it is ignored.
            handleLine(_buffer.left(nl + 1));
            return;
        }
        if (_buffer.size() > maxLineBytes) {
            _done = true;
            reply("nope\n");
        }
    }

    void handleLine(const QByteArray &raw)
    {
        // Set first, so that later bytes or a disconnect cannot handle a second line.
        _done = true;
        _idle.stop();
        const auto line = decodeUtf8(stripLineEnd(raw));
        if (!line) {
            qDebug().noquote() << QStringLiteral("windows handoff: bad forward: the line is not valid UTF-8");
            // Invalid UTF-8 gets no answer at all. The client sees the connection close with
            // nothing received and returns false.
            _socket->abort();
            return;
        }
        const QString tag = QString::fromLatin1(WindowsHandoff::requestTag);
        if (!line->startsWith(tag)) {
            // A line without the tag, such as one from another program on the port, gets "nope".
            reply("nope\n");
            return;
        }
        // The port is one for the whole machine: the instance that answers may
        // not be the one whose outbox holds the batch. "nope" lets the new
        // start go on and open the batch itself.
        const QString id = line->mid(tag.size()).trimmed();
        // The id is the rest of the line after the tag's 16 characters, trimmed, so the tag
        // followed by "b1 " gives "b1".
        if (!SharedInbox::holdsBatch(id)) {
            reply("nope\n");
            return;
        }
        reply("ok\n");
        SharedInbox::_open(id);  // not awaited: the reply goes first
    }

    void reply(const QByteArray &text)
    {
        // After an abort or a close by the peer, nothing is written and the answer is dropped.
        if (_socket->state() == QAbstractSocket::ConnectedState) {
            _socket->write(text);
            _socket->disconnectFromHost();  // flushes first
        }
    }

    // Not owned: the socket is this object's parent.
    QTcpSocket *_socket;
    // Holds at most 1025 bytes of the first line.
    QByteArray _buffer;
    QTimer _idle;
    // True once a line has been answered or refused; later bytes are discarded.
    bool _done = false;
};
}  // namespace

quint16 WindowsHandoff::port()
{
    // A port set by a test overrides the environment and the default.
    if (g_testPort) return g_testPort;
    bool ok = false;
    const int fromEnv = qEnvironmentVariableIntValue("VELMORA_HANDOFF_PORT", &ok);
    // Non-numeric values, or values outside 1 to 65535, are ignored; for example, 70000 gives the
    // default.
    if (ok && fromEnv > 0 && fromEnv <= 65535) return quint16(fromEnv);
    return defaultPort;
}

void WindowsHandoff::setPortForTesting(quint16 port) { g_testPort = port; }

void WindowsHandoff::setIdleTimeoutForTesting(int ms) { idleTimeoutMs = ms; }

void WindowsHandoff::resetForTesting()
{
    delete _server;
    _server = nullptr;
}

bool WindowsHandoff::isServing() { return _server && _server->isListening(); }

QString WindowsHandoff::regTool()
{
    const QString systemRoot = qEnvironmentVariable("SystemRoot");
    // Without SystemRoot, the bare tool name is passed to the process runner.
    if (!systemRoot.isEmpty()) return systemRoot + QStringLiteral("\\System32\\reg.exe");
    return QStringLiteral("reg");
}

QCoro::Task<void> WindowsHandoff::registerProtocol()
{
#ifdef Q_OS_WIN
    // Native separators, because the path goes into a registry value that Windows reads.
    const QString exe = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    co_await registerProtocolWith(regTool(), exe);
#else
    qDebug().noquote() << QStringLiteral("windows handoff: the velmora scheme is registered on Windows only");
    co_return;
#endif
}

QCoro::Task<void> WindowsHandoff::registerProtocolWith(QString tool, QString executablePath)
{
    const QString classKey = QStringLiteral("HKCU\\Software\\Classes\\velmora");
    const QString commandKey = QStringLiteral("HKCU\\Software\\Classes\\velmora\\shell\\open\\command");
    // Quotes the executable and the %1 placeholder separately; for C:\app\x.exe the value is
    // "C:\app\x.exe" "%1", so the URL arrives as one argument.
    const QString command = QStringLiteral("\"%1\" \"%2\"").arg(executablePath, QStringLiteral("%1"));
    // The three writes are the class key's default value, the empty "URL Protocol" value that
    // marks the key as a URL scheme, and the open command. /f overwrites existing values without a
    // prompt.
    const QList<QStringList> runs{
        {QStringLiteral("add"), classKey, QStringLiteral("/ve"), QStringLiteral("/t"), QStringLiteral("REG_SZ"),
         QStringLiteral("/d"), QStringLiteral("URL:Velmora Protocol"), QStringLiteral("/f")},
        {QStringLiteral("add"), classKey, QStringLiteral("/v"), QStringLiteral("URL Protocol"), QStringLiteral("/t"),
         QStringLiteral("REG_SZ"), QStringLiteral("/d"), QString(), QStringLiteral("/f")},
        {QStringLiteral("add"), commandKey, QStringLiteral("/ve"), QStringLiteral("/t"), QStringLiteral("REG_SZ"),
         QStringLiteral("/d"), command, QStringLiteral("/f")},
    };
    // A failed write is only logged and the next one still runs, so the caller never sees a
    // failure.
    for (const QStringList &args : runs) {
        const ProcessResult r = co_await ProcessRunner::instance().run(tool, args);
        if (!r.started) {
            qDebug().noquote() << QStringLiteral("windows handoff: could not register the scheme: ") + r.errorOutput;
        } else if (r.exitCode != 0) {
            // args.at(1) is the registry key the write was aimed at.
            qDebug().noquote() << QStringLiteral("windows handoff: reg %1 exited %2: %3")
                                      .arg(args.at(1)).arg(r.exitCode).arg(r.errorOutput);
        }
    }
}

std::optional<QString> WindowsHandoff::batchFromLaunchArgs(const QStringList &arguments)
{
    // The first argument with the scheme prefix and a non-empty batch value wins; all others are
    // skipped.
    for (const QString &arg : arguments) {
        if (!arg.startsWith(QLatin1String("velmora://"))) continue;
        // In StrictMode a malformed URL is marked invalid instead of repaired, so it is logged and
        // skipped.
        const QUrl url(arg, QUrl::StrictMode);
        if (!url.isValid()) {
            qDebug().noquote() << QStringLiteral("windows handoff: could not read %1: %2").arg(arg, url.errorString());
            continue;
        }
        const QUrlQuery query(url);
        if (!query.hasQueryItem(QStringLiteral("batch"))) continue;
        // Query values decode "+" as a blank and percent escapes as UTF-8.
        QString value = query.queryItemValue(QStringLiteral("batch"), QUrl::FullyEncoded);
        // The plus signs are replaced before percent decoding, so batch=a+b%2Bc gives "a b+c": an
        // escaped plus stays a plus.
        value.replace(QLatin1Char('+'), QLatin1Char(' '));
        value = QUrl::fromPercentEncoding(value.toUtf8());
        // An empty value, as in "batch=", counts as no batch.
        if (value.isEmpty()) continue;
        return value;
    }
    return std::nullopt;
}

QCoro::Task<bool> WindowsHandoff::forwardToRunningInstance(QStringList arguments)
{
    // Without a batch id there is nothing to forward, and the caller goes on alone.
    const auto batch = batchFromLaunchArgs(arguments);
    if (!batch) co_return false;

    QTcpSocket socket;
    // Up to 30 s is allowed, but connectNow returns as soon as the connection is refused, so a
    // start with no listener is not held up.
    const bool connected = co_await connectNow(socket, QHostAddress(QHostAddress::LocalHost), port(), 30000);
    if (!connected) {
        qDebug().noquote() << QStringLiteral("windows handoff: no running instance: ") + socket.errorString();
        socket.abort();
        co_return false;
    }
    const QByteArray request = QByteArray(requestTag) + batch->toUtf8() + '\n';
    socket.write(request);
    // Each wait lasts up to replyTimeoutMs (700 ms). A failed wait or a lost connection ends the
    // loop, and the reply loop below decides the outcome.
    while (socket.bytesToWrite() > 0) {
        const auto written = co_await qCoro(socket).waitForBytesWritten(replyTimeoutMs);
        if (!written || socket.state() != QAbstractSocket::ConnectedState) break;
    }

    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    bool gotLine = false;
    // Reads until a line feed arrives, the connection drops, or 700 ms have passed since this
    // timer started.
    for (;;) {
        received += socket.readAll();
        if (received.contains('\n')) {
            gotLine = true;
            break;
        }
        const qint64 left = replyTimeoutMs - timer.elapsed();
        if (left <= 0 || socket.state() != QAbstractSocket::ConnectedState) break;
        co_await qCoro(socket).waitForReadyRead(int(left));
    }
    // Picks up bytes that arrived together with the disconnect.
    received += socket.readAll();
    // A connection that breaks (reset) before its answer is no running instance.
    if (!gotLine && socket.error() != QAbstractSocket::UnknownSocketError &&
        socket.error() != QAbstractSocket::SocketTimeoutError)
        qDebug().noquote() << QStringLiteral("windows handoff: no running instance: ") + socket.errorString();
    socket.abort();
    // A peer that closed after a partial line still sent that line.
    if (!gotLine && (received.isEmpty() || timer.elapsed() >= replyTimeoutMs)) co_return false;
    // Only the first line is used, with its line end removed; without a line feed, the whole
    // partial reply is used.
    const auto line = decodeUtf8(stripLineEnd(received.left(received.indexOf('\n') < 0 ? received.size()
                                                                                       : received.indexOf('\n') + 1)));
    if (!line) co_return false;
    // Only "ok", with any blanks around it ignored, means that a running instance took the batch;
    // "nope" or anything else gives false.
    co_return line->trimmed() == QLatin1String("ok");
}

QCoro::Task<void> WindowsHandoff::serve()
{
    // A second call, once the server is set, does nothing.
    if (_server) co_return;
    auto *server = new QTcpServer();
    // Bound to loopback only, so the port cannot be reached from other machines.
    if (!server->listen(QHostAddress(QHostAddress::LocalHost), port())) {
        qDebug().noquote() << QStringLiteral("windows handoff: cannot listen on %1: %2").arg(port()).arg(server->errorString());
        delete server;
        co_return;
    }
    _server = server;
    QObject::connect(server, &QTcpServer::newConnection, server, [server] {
        while (QTcpSocket *socket = server->nextPendingConnection()) new HandoffConnection(socket);
    });
    co_return;
}

std::optional<QString> WindowsHandoff::sharedRoot()
{
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (local.isEmpty()) return std::nullopt;
    // Paths are joined with "/" on every platform; Windows takes it too.
    return QDir::fromNativeSeparators(local) + QStringLiteral("/Brannok/shared");
}

QCoro::Task<std::optional<QString>> WindowsHandoff::ensureSharedRoot()
{
    const auto root = sharedRoot();
    if (!root) {
        qDebug().noquote() << QStringLiteral("windows handoff: LOCALAPPDATA is not set");
        co_return std::nullopt;
    }
    const QString path = *root;
    // mkpath also succeeds when the folder already exists; it fails only when the folder cannot be
    // created.
    if (!QDir().mkpath(path)) {
        qDebug().noquote() << QStringLiteral("windows handoff: could not create %1: %2").arg(*root, QStringLiteral("mkdir failed"));
        co_return std::nullopt;
    }
    co_return path;
}
