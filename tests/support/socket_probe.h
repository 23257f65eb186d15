#pragma once

// Looks at this process's own TCP sockets: the ones DCMTK opened inside the
// plug-in can be found by their ports and their options read back.

#include <QList>
#include <QtGlobal>

#include <functional>

namespace socket_probe {

// Connected sockets whose peer is 127.0.0.1:port (the plug-in's side of a call).
QList<int> socketsConnectedTo(quint16 port);
// Connected sockets whose own port is this one (connections a listener accepted).
QList<int> socketsAcceptedOn(quint16 port);
// Whether any process of the machine listens on this TCP port, read from the
// kernel's tables: no bind or connection of ours can disturb the listener.
bool listeningOn(quint16 port);
// Waits until one of finder() appears; -1 when none did in time.
int waitForSocket(const std::function<QList<int>()> &finder, int timeoutMs = 5000);
// TCP_NODELAY as the kernel reports it; -1 when it cannot be read.
int noDelay(int fd);

}  // namespace socket_probe
