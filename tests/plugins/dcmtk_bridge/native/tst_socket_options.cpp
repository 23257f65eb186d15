// Every socket the plug-in opens or accepts has Nagle's algorithm off, with
// and without TLS, whatever the environment says: read back from the sockets
// DCMTK made inside this process.

#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "support/net_fixtures.h"
#include "support/socket_probe.h"

#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <atomic>

#include <sys/socket.h>

#include <thread>

using namespace dcmtk_plugin;
using namespace net_fixtures;
using namespace socket_probe;

namespace {

ChannelArgs argsFor(const QString &method, quint16 port, const QString &file, const QString &folder)
{
    ChannelArgs args{{QStringLiteral("serverHost"), QStringLiteral("127.0.0.1")},
                     {QStringLiteral("serverPort"), qint64(port)},
                     {QStringLiteral("aeTitle"), QStringLiteral("VELMORA")},
                     {QStringLiteral("calledAeTitle"), QStringLiteral("SILENT")}};
    if (method == QLatin1String("storeFiles")) args.append(QStringLiteral("filePaths"), QVariantList{file});
    if (method == QLatin1String("downloadInstancesViaCMove") || method == QLatin1String("moveInstances")) {
        args.append(QStringLiteral("seriesInstanceUID"), newUid());
        args.append(QStringLiteral("localStoragePath"), folder);
    }
    if (method == QLatin1String("moveInstances")) args.append(QStringLiteral("moveSCPPort"), qint64(freePort()));
    return args;
}

}  // namespace

class TestSocketOptions : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;
    TlsFiles _tls;
    QString _file;

private Q_SLOTS:
    void initTestCase()
    {
        // The setting must come from the program, not from the environment.
        qunsetenv("TCP_NODELAY");
        QVERIFY(_dir.isValid());
        QVERIFY(makeTlsFiles(_dir.path(), _tls));
        Instance in;
        in.patientName = "Socket^Test";
        in.patientId = QStringLiteral("SOCK");
        in.studyInstanceUID = newUid();
        in.seriesInstanceUID = newUid();
        _file = writeInstance(_dir.path() + QStringLiteral("/fixtures"), in);
        registerPlugin();
    }

    void cleanup() { PluginHost::instance().call(QStringLiteral("clearTlsConfig"), {}); }

    void outgoingSocketsHaveNoDelay_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("tls");
        for (const char *method :
             {"testServerConnection", "queryPatients", "storeFiles", "downloadInstancesViaCMove", "moveInstances"})
            for (const bool tls : {false, true})
                QTest::addRow("%s %s", method, tls ? "TLS" : "plain") << QString::fromLatin1(method) << tls;
    }

    void outgoingSocketsHaveNoDelay()
    {
        QFETCH(QString, method);
        QFETCH(bool, tls);
        if (tls)
            PluginHost::instance().call(QStringLiteral("setTlsConfig"),
                                        ChannelArgs{{QStringLiteral("certFile"), QString()},
                                                    {QStringLiteral("keyFile"), QString()},
                                                    {QStringLiteral("caFile"), _tls.caCert}});
        // A host that never answers holds the call while its socket is looked at.
        SilentHost silent;
        QVERIFY(silent.port() != 0);
        const ChannelArgs args = argsFor(method, silent.port(), _file, _dir.path() + QStringLiteral("/out"));
        const Operation work = PluginHost::instance().prepare(method, args);
        std::atomic<bool> done{false};
        std::thread call([&] {
            try {
                work(args);
            } catch (const PluginError &) {
                // The peer goes away below: an error is the expected end.
            }
            done = true;
        });
        // DCMTK hands the socket to its layer only after connect() returns, so
        // the socket can be seen a moment before it is tuned.
        const int fd = waitForSocket([&] {
            QList<int> tuned;
            for (const int s : socketsConnectedTo(silent.port()))
                if (noDelay(s) == 1) tuned << s;
            return tuned;
        });
        // Ends the call (and any later connection of it) now instead of after its time-outs.
        while (!done) {
            for (const int s : socketsConnectedTo(silent.port())) ::shutdown(s, SHUT_RDWR);
            QThread::msleep(20);
        }
        call.join();
        QVERIFY2(fd >= 0, "the call opened no connection with TCP_NODELAY");
    }

    void acceptedSocketsHaveNoDelay()
    {
        const quint16 port = freePort();
        const QVariantMap started =
            PluginHost::instance()
                .call(QStringLiteral("startStoreSCP"), ChannelArgs{{QStringLiteral("port"), qint64(port)},
                                                                 {QStringLiteral("aeTitle"), QStringLiteral("RECEIVER")},
                                                                 {QStringLiteral("storageDir"), _dir.path() + "/in"}})
                .toMap();
        QCOMPARE(started.value(QStringLiteral("started")), QVariant(true));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(2000));
        // The receiver's side of the connection, once it has taken it.
        const int fd = waitForSocket([&] {
            QList<int> accepted;
            for (const int s : socketsAcceptedOn(port))
                if (noDelay(s) == 1) accepted << s;
            return accepted;
        });
        PluginHost::instance().call(QStringLiteral("stopStoreSCP"), {});
        QVERIFY2(fd >= 0, "no accepted socket with TCP_NODELAY");
    }
};

QTEST_GUILESS_MAIN(TestSocketOptions)
#include "tst_socket_options.moc"
