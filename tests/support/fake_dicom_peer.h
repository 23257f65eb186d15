#pragma once

// A scripted DICOM peer on a loopback port, built on DCMTK's DcmSCP: it
// answers C-ECHO with a chosen status, sends a chosen number of C-FIND rows
// (stopping at a C-CANCEL), or accepts the association and then says nothing.

#include <QtGlobal>

#include <atomic>
#include <memory>
#include <thread>

namespace fake_dicom_peer {

enum class Behaviour { EchoStatus, FindRows, SilentAfterAssociation };

class FakeDicomPeer {
public:
    explicit FakeDicomPeer(Behaviour behaviour, quint16 echoStatus = 0, int rows = 0);
    ~FakeDicomPeer();
    FakeDicomPeer(const FakeDicomPeer &) = delete;
    FakeDicomPeer &operator=(const FakeDicomPeer &) = delete;

    bool start();  // listens on a free port; false when it cannot
    quint16 port() const { return _port; }
    int rowsSent() const { return _rowsSent; }
    bool cancelSeen() const { return _cancelSeen; }

    struct State;

private:
    std::unique_ptr<State> _state;
    std::thread _thread;
    quint16 _port = 0;
    std::atomic<int> &_rowsSent;
    std::atomic<bool> &_cancelSeen;
};

}  // namespace fake_dicom_peer
