#pragma once

#include <QHostAddress>
#include <QTcpServer>

// A TCP port on the loopback that nothing listens on right now.
inline quint16 freeTcpPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.serverPort();
}
