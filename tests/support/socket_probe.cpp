/*
 * Inspects this process's sockets and the kernel's TCP tables through Linux's /proc. tcpSockets
 * walks /proc/self/fd, keeps IPv4 descriptors that have a peer, and lets a predicate choose among
 * them by local or peer port. listeningOn scans the LISTEN rows of both TCP tables. waitForSocket
 * polls any finder until it returns a descriptor, and noDelay reads one socket option back.
 */
#include "support/socket_probe.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace socket_probe {

namespace {

// sin_port is held in network byte order.
int portOf(const sockaddr_in &addr) { return ntohs(addr.sin_port); }

QList<int> tcpSockets(const std::function<bool(const sockaddr_in &self, const sockaddr_in &peer)> &keep)
{
    QList<int> out;
    // The entries are symlinks; QDir::System is what makes Qt also list links whose targets, such
    // as sockets, are not ordinary files.
    for (const QString &name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System)) {
        bool ok = false;
        const int fd = name.toInt(&ok);
        if (!ok) continue;
        sockaddr_in self{}, peer{};
        socklen_t selfLen = sizeof self, peerLen = sizeof peer;
        // Descriptors that are not sockets fail getsockname, and IPv6 sockets fail the family
        // check; both are skipped.
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&self), &selfLen) != 0 || self.sin_family != AF_INET) continue;
        // Listening sockets have no peer and fail here, so only connected sockets remain.
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLen) != 0) continue;
        if (keep(self, peer)) out << fd;
    }
    return out;
}

}  // namespace

QList<int> socketsConnectedTo(quint16 port)
{
    return tcpSockets([port](const sockaddr_in &, const sockaddr_in &peer) { return portOf(peer) == port; });
}

QList<int> socketsAcceptedOn(quint16 port)
{
    return tcpSockets([port](const sockaddr_in &self, const sockaddr_in &) { return portOf(self) == port; });
}

bool listeningOn(quint16 port)
{
    // Both the IPv4 and IPv6 tables are read, and a table that cannot be opened is skipped.
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly)) continue;
        file.readLine();  // the column names
        while (!file.atEnd()) {
            // "sl local_address rem_address st ...", the address as HEX:PORT, 0A = LISTEN
            const QList<QByteArray> columns = file.readLine().simplified().split(' ');
            if (columns.size() < 4 || columns.at(3) != "0A") continue;
            const QByteArray local = columns.at(1);
            bool ok = false;
            // The port is the hex after the last colon; for example, "0100007F:2A2F" gives 0x2A2F,
            // which is 10799.
            if (local.mid(local.lastIndexOf(':') + 1).toUInt(&ok, 16) == port && ok) return true;
        }
    }
    return false;
}

int waitForSocket(const std::function<QList<int>()> &finder, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // Polls every 10 ms and blocks the thread without running the event loop. A timeout of zero or
    // less never calls the finder and returns -1.
    while (timer.elapsed() < timeoutMs) {
        const QList<int> found = finder();
        if (!found.isEmpty()) return found.first();
        QThread::msleep(10);
    }
    return -1;
}

int noDelay(int fd)
{
    int value = 0;
    socklen_t len = sizeof value;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &len) != 0) return -1;
    // Any non-zero option value is reported as 1.
    return value ? 1 : 0;
}

}  // namespace socket_probe
