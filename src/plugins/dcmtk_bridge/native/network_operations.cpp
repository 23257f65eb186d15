/*
 * Registers the plug-in's network operations with the host: TLS settings, echo, queries, sending
 * and retrieving with a remote peer, and the standing store receiver. Most are bound: the binder
 * runs when the call is dispatched and returns the operation that later runs on its pool. Network
 * calls read the TLS settings in their binder, so each keeps the settings that were current at
 * dispatch, even if they change before it runs. Plain operations read everything when they run.
 */
#include "plugins/dcmtk_bridge/native/network_operations.h"

#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/queries.h"
#include "plugins/dcmtk_bridge/native/retrieve.h"
#include "plugins/dcmtk_bridge/native/store.h"
#include "plugins/dcmtk_bridge/native/store_receiver.h"
#include "plugins/dcmtk_bridge/native/tls_config.h"

namespace dcmtk_plugin {

// The outer lambda ignores its arguments; it takes a copy of TlsSettings::current() and captures
// it by value in the returned operation, which passes the copy to call together with the
// operation's own arguments.
Binder withTlsAtDispatch(NetworkCall call)
{
    return [call](const ChannelArgs &) -> Operation {
        const TlsConfig tls = TlsSettings::current();
        return [call, tls](const ChannelArgs &args) { return call(args, tls); };
    };
}

namespace {

QVariantList fileMaps(const QStringList &files)
{
    QVariantList out;
    // Each path becomes a map with the single key filePath.
    for (const QString &path : files) out << QVariantMap{{QStringLiteral("filePath"), path}};
    return out;
}

Operation constant(QVariant value)
{
    // Wraps a value already known at dispatch in an operation that only returns it.
    return [value](const ChannelArgs &) { return value; };
}

}  // namespace

void registerNetworkOperations(PluginHost &host)
{
    // Set and clear act when dispatched: calls made after them see the change.
    host.addBound(QStringLiteral("setTlsConfig"), Pool::Cpu, [](const ChannelArgs &args) {
        // The settings change inside the binder, at dispatch, not when the returned operation
        // runs.
        TlsSettings::set(optionalTextArg(args, QStringLiteral("caFile")),
                         optionalTextArg(args, QStringLiteral("certFile")),
                         optionalTextArg(args, QStringLiteral("keyFile")));
        // The operation only replies true, because the work is already done.
        return constant(true);
    });
    host.addBound(QStringLiteral("clearTlsConfig"), Pool::Cpu, [](const ChannelArgs &) {
        TlsSettings::clear();
        return constant(true);
    });
    // A plain operation, so availability is read when the operation runs.
    host.add(QStringLiteral("isTlsAvailable"), Pool::Cpu,
             [](const ChannelArgs &) { return QVariant(TlsSettings::available()); });

    host.addBound(QStringLiteral("testServerConnection"), Pool::Association,
                  withTlsAtDispatch([](const ChannelArgs &args, const TlsConfig &tls) {
                      // Here and below, the Peer is built from the arguments when the operation
                      // runs, not at dispatch.
                      return QVariant(echo(peerFromArgs(args), tls));
                  }));
    host.addBound(QStringLiteral("queryPatients"), Pool::Association,
                  withTlsAtDispatch([](const ChannelArgs &args, const TlsConfig &tls) {
                      const Peer peer = peerFromArgs(args);
                      // The patient name filter is optional; the study and series queries require
                      // their id arguments through textArg.
                      return QVariant(findPatients(peer, tls, optionalTextArg(args, QStringLiteral("patientNameFilter"))));
                  }));
    host.addBound(QStringLiteral("queryStudiesForPatient"), Pool::Association,
                  withTlsAtDispatch([](const ChannelArgs &args, const TlsConfig &tls) {
                      const Peer peer = peerFromArgs(args);
                      return QVariant(findStudiesForPatient(peer, tls, textArg(args, QStringLiteral("patientId"))));
                  }));
    host.addBound(QStringLiteral("querySeriesForStudy"), Pool::Association,
                  withTlsAtDispatch([](const ChannelArgs &args, const TlsConfig &tls) {
                      const Peer peer = peerFromArgs(args);
                      return QVariant(
                          findSeriesForStudy(peer, tls, textArg(args, QStringLiteral("studyInstanceUID"))));
                  }));
    host.addBound(QStringLiteral("storeFiles"), Pool::Association,
                  withTlsAtDispatch([](const ChannelArgs &args, const TlsConfig &tls) {
                      const Peer peer = peerFromArgs(args);
                      // The result of storeFiles is converted by toReply before it becomes the
                      // reply.
                      return QVariant(storeFiles(peer, tls, textListArg(args, QStringLiteral("filePaths"))).toReply());
                  }));

    host.addBound(QStringLiteral("downloadInstancesViaCMove"), Pool::Association,
                  withTlsAtDispatch([](const ChannelArgs &args, const TlsConfig &tls) {
                      const Peer peer = peerFromArgs(args);
                      // The returned paths are wrapped by fileMaps into a bare list; the study UID
                      // is optional.
                      return QVariant(fileMaps(getSeries(peer, tls, textArg(args, QStringLiteral("seriesInstanceUID")),
                                                         textArg(args, QStringLiteral("localStoragePath")),
                                                         optionalTextArg(args, QStringLiteral("studyInstanceUID")))));
                  }));
    host.addBound(QStringLiteral("moveInstances"), Pool::Association,
                  withTlsAtDispatch([](const ChannelArgs &args, const TlsConfig &tls) {
                      const Peer peer = peerFromArgs(args);
                      // Without moveSCPPort the receiving port is 11113; a given value outside
                      // 1..65535 is refused before any association, so the quint16 cast below
                      // cannot wrap.
                      const qint64 port = args.contains(QStringLiteral("moveSCPPort"))
                                              ? wholeArg(args, QStringLiteral("moveSCPPort"))
                                              : qint64(11113);
                      if (port < 1 || port > 65535)
                          throw PluginError(QStringLiteral("bad-args"), QStringLiteral("moveSCPPort must be 1 to 65535"));
                      const QStringList files =
                          moveSeries(peer, tls, textArg(args, QStringLiteral("seriesInstanceUID")),
                                     textArg(args, QStringLiteral("localStoragePath")), quint16(port),
                                     optionalTextArg(args, QStringLiteral("studyInstanceUID")));
                      // Unlike the download above, this reply nests the list under the key
                      // instances.
                      return QVariant(QVariantMap{{QStringLiteral("instances"), fileMaps(files)}});
                  }));

    // One thread, in call order: a status asked after a start sees that start.
    host.add(QStringLiteral("startStoreSCP"), Pool::Receiver, [](const ChannelArgs &args) {
        // The port is passed on without the range check that moveSCPPort gets.
        return QVariant(standing_receiver::start(textArg(args, QStringLiteral("aeTitle")),
                                                 wholeArg(args, QStringLiteral("port")),
                                                 textArg(args, QStringLiteral("storageDir"))));
    });
    host.add(QStringLiteral("stopStoreSCP"), Pool::Receiver,
             [](const ChannelArgs &) { return QVariant(standing_receiver::stop()); });
    host.add(QStringLiteral("getStoreSCPStatus"), Pool::Receiver,
             [](const ChannelArgs &) { return QVariant(standing_receiver::status()); });
}

}  // namespace dcmtk_plugin
