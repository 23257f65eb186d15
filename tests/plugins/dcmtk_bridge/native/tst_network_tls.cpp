// TLS associations against storescp with TLS: the chain and the host name are
// verified, and the settings in force when a call is dispatched are the ones
// its association uses.

#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "support/net_fixtures.h"

#include <QTest>

using namespace dcmtk_plugin;
using namespace net_fixtures;

namespace {

ChannelArgs peerArgs(quint16 port, const QString &host = QStringLiteral("127.0.0.1"))
{
    return ChannelArgs{{QStringLiteral("serverHost"), host},
                       {QStringLiteral("serverPort"), qint64(port)},
                       {QStringLiteral("aeTitle"), QStringLiteral("VELMORA")},
                       {QStringLiteral("calledAeTitle"), QStringLiteral("TLSSCP")}};
}

// Arguments for setTlsConfig. aMissingFileIsNamed passes an empty certificate path alongside a key
// to get the error that asks for both.
ChannelArgs tlsArgs(const QString &ca, const QString &cert, const QString &key)
{
    return ChannelArgs{{QStringLiteral("certFile"), cert},
                       {QStringLiteral("keyFile"), key},
                       {QStringLiteral("caFile"), ca}};
}

// Every call goes through the PluginHost singleton, so settings from setTlsConfig stay in force
// across calls. cleanup clears them after each test so that they do not reach the next one.
QVariant call(const QString &method, const ChannelArgs &args = {})
{
    return PluginHost::instance().call(method, args);
}

}  // namespace

class TestNetworkTls : public QObject {
    Q_OBJECT

private:
    // Holds the generated keys and certificates, and is also the receiver's output folder (-od).
    QTemporaryDir _dir;
    TlsFiles _files;
    // The storescp process, which runs for the whole test case.
    ToolPeer _scp;
    quint16 _port = 0;

private Q_SLOTS:
    // The TLS files must exist before the receiver starts, because its arguments name them. If the
    // receiver fails to start, its output is printed.
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY(makeTlsFiles(_dir.path(), _files));
        _port = freePort();
        // The receiver requires a client certificate from the same CA.
        QVERIFY2(_scp.start(QStringLiteral("storescp"),
                            {QStringLiteral("+tls"), _files.serverKey, _files.serverCert, QStringLiteral("+cf"),
                             _files.caCert, QStringLiteral("-aet"), QStringLiteral("TLSSCP"), QStringLiteral("-od"),
                             _dir.path(), QString::number(_port)},
                            _port),
                 qPrintable(_scp.output()));
    }

    void cleanup() { call(QStringLiteral("clearTlsConfig")); }

    // Each of the three calls must answer true itself, not merely avoid throwing.
    void theTlsCallsAnswerTrue()
    {
        QCOMPARE(call(QStringLiteral("isTlsAvailable")), QVariant(true));
        QCOMPARE(call(QStringLiteral("setTlsConfig"), tlsArgs(_files.caCert, _files.clientCert, _files.clientKey)),
                 QVariant(true));
        QCOMPARE(call(QStringLiteral("clearTlsConfig")), QVariant(true));
    }

    // Only the row with the matching CA and the host name from the certificate connects. The chain
    // check and the name check each fail on their own.
    void echoOverTls_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("rightCa");
        QTest::addColumn<bool>("expected");
        QTest::newRow("right CA and host") << QStringLiteral("127.0.0.1") << true << true;
        QTest::newRow("another CA") << QStringLiteral("127.0.0.1") << false << false;
        // The certificate names 127.0.0.1 only: a valid chain for another name is refused.
        QTest::newRow("host name not in the certificate") << QStringLiteral("localhost") << true << false;
    }

    // A failure must be thrown as a PluginError whose message names the certificate. A plain false
    // result would leave error empty and fail the contains check.
    void echoOverTls()
    {
        QFETCH(QString, host);
        QFETCH(bool, rightCa);
        QFETCH(bool, expected);
        call(QStringLiteral("setTlsConfig"),
             tlsArgs(rightCa ? _files.caCert : _files.otherCaCert, _files.clientCert, _files.clientKey));
        bool ok = false;
        QString error;
        try {
            ok = call(QStringLiteral("testServerConnection"), peerArgs(_port, host)).toBool();
        } catch (const PluginError &e) {
            error = e.message();
        }
        QCOMPARE(ok, expected);
        if (!expected) QVERIFY2(error.contains(QStringLiteral("certificate")), qPrintable(error));
    }

    // No setTlsConfig has run since the last cleanup, so this association is plain. It must throw
    // against the TLS-only port rather than return false.
    void aPlainAssociationToTheTlsPortFails()
    {
        QVERIFY_THROWS_EXCEPTION(PluginError, call(QStringLiteral("testServerConnection"), peerArgs(_port)));
    }

    void aMissingFileIsNamed_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("expected");
        QTest::newRow("CA file") << 0 << QStringLiteral("CA file");
        QTest::newRow("certificate file") << 1 << QStringLiteral("certificate");
        QTest::newRow("key without certificate") << 2 << QStringLiteral("both");
    }

    // which picks the fault: 0 is a missing CA file, 1 is a missing certificate, 2 is a key given
    // with no certificate. Each must surface as code "tls-error" at association time, with the
    // fault named in the message.
    void aMissingFileIsNamed()
    {
        QFETCH(int, which);
        QFETCH(QString, expected);
        const QString missing = _dir.path() + QStringLiteral("/missing.pem");
        if (which == 0) call(QStringLiteral("setTlsConfig"), tlsArgs(missing, _files.clientCert, _files.clientKey));
        if (which == 1) call(QStringLiteral("setTlsConfig"), tlsArgs(_files.caCert, missing, _files.clientKey));
        if (which == 2) call(QStringLiteral("setTlsConfig"), tlsArgs(_files.caCert, QString(), _files.clientKey));
        try {
            call(QStringLiteral("testServerConnection"), peerArgs(_port));
            QFAIL("the association must fail");
        } catch (const PluginError &e) {
            QCOMPARE(e.code(), QStringLiteral("tls-error"));
            QVERIFY2(e.message().contains(expected), qPrintable(e.message()));
        }
    }

    // The prepared clear is never run, yet plain, prepared after it, must fail, while withTls, run
    // after it, still succeeds. Each operation therefore keeps the settings in force when it was
    // prepared.
    void settingsAreTakenWhenACallIsDispatched()
    {
        PluginHost &host = PluginHost::instance();
        call(QStringLiteral("setTlsConfig"), tlsArgs(_files.caCert, _files.clientCert, _files.clientKey));
        const Operation withTls = host.prepare(QStringLiteral("testServerConnection"), peerArgs(_port));
        // Cleared before the work runs, as when the caller moves on to a plain server.
        host.prepare(QStringLiteral("clearTlsConfig"), {});
        const Operation plain = host.prepare(QStringLiteral("testServerConnection"), peerArgs(_port));
        QCOMPARE(withTls(peerArgs(_port)), QVariant(true));
        QVERIFY_THROWS_EXCEPTION(PluginError, plain(peerArgs(_port)));
    }
};

QTEST_GUILESS_MAIN(TestNetworkTls)
#include "tst_network_tls.moc"
