#pragma once

// A small HTTP/1.1 server on 127.0.0.1 that answers each request from a
// script: a status, a body, extra headers, an answer held back for a while,
// or no answer at all. It records every request, so a test can check what a
// client sent (headers included). For the failures a real server will not
// produce on demand.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

class ScriptedHttpServer : public QObject {
    Q_OBJECT
public:
    struct Reply {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        int delayMs = 0;      // the answer waits this long
        bool silent = false;  // the connection stays open and nothing is sent

        static Reply json(const QByteArray &body, int status = 200)
        {
            return {status, body, {{"Content-Type", "application/json"}}, 0, false};
        }
    };

    struct Request {
        QByteArray method;
        QByteArray target;  // as sent: percent-encoded path and query
        QHash<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
    };

    explicit ScriptedHttpServer(QObject *parent = nullptr);
    ~ScriptedHttpServer() override;

    // Listens on a free loopback port.
    bool listen();
    quint16 port() const { return _server.serverPort(); }
    QUrl baseUrl() const;

    // The answer to every later request with this method and target (and,
    // when bodyContains is given, a body holding it); the latest matching
    // script wins, and an unscripted request gets 404.
    void on(const QByteArray &method, const QByteArray &target, Reply reply,
            const QByteArray &bodyContains = {});

    QList<Request> requests() const { return _requests; }
    int count(const QByteArray &method, const QByteArray &target) const;

private:
    void serve(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Reply &reply);

    QTcpServer _server;
    struct Script {
        QByteArray key;
        QByteArray bodyContains;
        Reply reply;
    };
    QList<Script> _scripts;
    QHash<QTcpSocket *, QByteArray> _buffers;
    QList<Request> _requests;
};
