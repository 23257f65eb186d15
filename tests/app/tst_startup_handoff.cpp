/*
 * Runs the built program as a child process against a local TCP listener that plays the running
 * instance, found through the port in VELMORA_HANDOFF_PORT. Each test points the home, local-data
 * and XDG folders into a fresh temporary directory and uses the offscreen platform. Given a batch
 * argument, the child must send one line to the listener, exit with code 0, log the handoff and
 * leave no file in that directory. Without one, it must not connect, must keep running after
 * logging that it cannot listen on the taken port, and is then killed.
 */
#include "support/free_port.h"

#include <QDirIterator>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

// The program as a whole process: a start that carries a batch while another
// instance listens hands the batch over and exits before touching anything.
class TestStartupHandoff : public QObject {
    Q_OBJECT

    struct Listener : QObject {
        QTcpServer server;
        QByteArray received;
        // Counts accepted sockets; zero proves the child never connected.
        int connections = 0;
        // Listens on localhost at a free port and appends the bytes from every socket into one
        // buffer; once a newline has arrived it answers "ok\n" and closes that socket. Returns the
        // bound port for the child's environment.
        quint16 start()
        {
            server.listen(QHostAddress(QHostAddress::LocalHost), freeTcpPort());
            connect(&server, &QTcpServer::newConnection, this, [this] {
                while (QTcpSocket *s = server.nextPendingConnection()) {
                    ++connections;
                    connect(s, &QTcpSocket::readyRead, this, [this, s] {
                        received += s->readAll();
                        if (received.contains('\n')) {
                            s->write("ok\n");
                            s->disconnectFromHost();
                        }
                    });
                }
            });
            return server.serverPort();
        }
    };

    // Every location setting points inside the temporary home, so any file the child writes lands
    // where filesUnder can find it.
    QProcessEnvironment environmentFor(const QTemporaryDir &home, quint16 port)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELMORA_HANDOFF_PORT", QString::number(port));
        env.insert("HOME", home.path());
        env.insert("LOCALAPPDATA", home.path() + "/local");
        env.insert("XDG_CONFIG_HOME", home.path() + "/config");
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        env.insert("XDG_CACHE_HOME", home.path() + "/cache");
        env.insert("XDG_DOCUMENTS_DIR", home.path() + "/documents");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }

    // Lists files recursively, hidden ones included; an empty list means the child wrote nothing.
    static QStringList filesUnder(const QString &root)
    {
        QStringList out;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) out << it.next();
        return out;
    }

private Q_SLOTS:
    void batchIsHandedToTheRunningInstance()
    {
        QTemporaryDir home;
        Listener listener;
        const quint16 port = listener.start();
        QProcess app;
        app.setProcessEnvironment(environmentFor(home, port));
        app.start(QStringLiteral(VELMORA_BIN_DIR "/velmora"), {"velmora://open?batch=b1"});
        QVERIFY(app.waitForStarted(10000));
        // QTRY keeps the event loop running while it waits, which lets the listener serve the
        // child's connection before the child exits.
        QTRY_VERIFY_WITH_TIMEOUT(app.state() == QProcess::NotRunning, 20000);
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QCOMPARE(listener.received, QByteArray("velmora-inbox/1 b1\n"));
        const QString err = QString::fromUtf8(app.readAllStandardError());
        QVERIFY2(err.contains("sent batch b1 to the running instance"), qPrintable(err));
        QVERIFY2(filesUnder(home.path()).isEmpty(), qPrintable(filesUnder(home.path()).join(", ")));
    }

    void startWithoutBatchNeverContactsTheRunningInstance()
    {
        QTemporaryDir home;
        Listener listener;
        const quint16 port = listener.start();
        QProcess app;
        app.setProcessEnvironment(environmentFor(home, port));
        app.start(QStringLiteral(VELMORA_BIN_DIR "/velmora"), {});
        QVERIFY(app.waitForStarted(10000));
        QByteArray err;
        // It becomes an instance of its own; the port is taken, which it only logs.
        QTRY_VERIFY_WITH_TIMEOUT((err += app.readAllStandardError()).contains("windows handoff: cannot listen on"), 20000);
        QCOMPARE(app.state(), QProcess::Running);
        QCOMPARE(listener.connections, 0);
        // Killed because, as an instance of its own, it would keep running.
        app.kill();
        app.waitForFinished(5000);
    }
};

QTEST_GUILESS_MAIN(TestStartupHandoff)
#include "tst_startup_handoff.moc"
