/*
 * Serves scripted HTTP answers over loopback sockets. Each connection's bytes accumulate in a
 * buffer of its own; complete requests are parsed, recorded in order, and answered from the most
 * recent matching script. Sockets come from the QTcpServer as its children and are deleted when
 * they disconnect. Each answer closes its connection.
 */
#include "support/scripted_http_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {
QByteArray scriptKey(const QByteArray &method, const QByteArray &target)
{
    // Matching is exact on the raw target, query string included, so "GET /a?x=1" and "GET /a" are
    // different keys.
    return method + ' ' + target;
}

QByteArray reason(int status)
{
    // A status not listed here gets a generic reason phrase; clients read the numeric code.
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}
}  // namespace

ScriptedHttpServer::ScriptedHttpServer(QObject *parent) : QObject(parent)
{
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        // One signal may cover several pending connections, so all of them are taken.
        while (QTcpSocket *socket = _server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                _buffers.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    // The sockets go first, without telling this half-destroyed object.
    for (QTcpSocket *socket : _server.findChildren<QTcpSocket *>()) {
        socket->disconnect(this);
        delete socket;
    }
}

bool ScriptedHttpServer::listen()
{
    return _server.listen(QHostAddress::LocalHost, 0);
}

QUrl ScriptedHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

void ScriptedHttpServer::on(const QByteArray &method, const QByteArray &target, Reply reply,
                            const QByteArray &bodyContains)
{
    // Scripts are only appended; serve() searches from the end, so a later script for the same key
    // wins.
    _scripts.append({scriptKey(method, target), bodyContains, std::move(reply)});
}

int ScriptedHttpServer::count(const QByteArray &method, const QByteArray &target) const
{
    int n = 0;
    for (const Request &r : _requests) {
        if (r.method == method && r.target == target) ++n;
    }
    return n;
}

void ScriptedHttpServer::serve(QTcpSocket *socket)
{
    QByteArray &buffer = _buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        // The loop handles several requests arriving in one read. It returns whenever headers or
        // body are incomplete and resumes on the next readyRead.
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) return;
        // Splitting on '\n' and trimming handles CRLF line ends. Header names are lower-cased, and
        // a line without a colon is ignored.
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        Request request;
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // A missing Content-Length means an empty body. Example: a header ending at offset 40 with
        // length 10 needs 40 + 4 + 10 = 54 buffered bytes.
        if (buffer.size() < headerEnd + 4 + length) return;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);
        _requests.append(request);

        // An unscripted request gets 404 with an empty JSON object.
        Reply reply{404, "{}", {}, 0, false};
        const QByteArray key = scriptKey(request.method, request.target);
        for (qsizetype i = _scripts.size() - 1; i >= 0; --i) {
            const Script &script = _scripts[i];
            if (script.key == key && request.body.contains(script.bodyContains)) {
                reply = script.reply;
                break;
            }
        }
        // The request is recorded but never answered. Returning also leaves any further buffered
        // requests waiting for the next read.
        if (reply.silent) return;
        if (reply.delayMs > 0) {
            // The socket may disconnect and be deleted before the timer fires; QPointer then reads
            // null and no answer is sent.
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(reply.delayMs, this, [this, guard, reply] {
                if (guard) answer(guard, reply);
            });
        } else {
            answer(socket, reply);
        }
    }
}

void ScriptedHttpServer::answer(QTcpSocket *socket, const Reply &reply)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
    for (const auto &header : reply.headers) out += header.first + ": " + header.second + "\r\n";
    // Content-Length is always computed from the body, and the connection is closed after each
    // answer.
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += reply.body;
    socket->write(out);
    // disconnectFromHost() waits until pending data has been written before closing.
    socket->disconnectFromHost();
}
