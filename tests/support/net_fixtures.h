#pragma once

// Peers and DICOM objects for the network tests: free loopback ports, small
// instances built with DCMTK, Orthanc with its own configuration and storage
// in a temporary folder, DCMTK's command-line peers, TLS files made with the
// openssl tool, and a host that accepts connections but never answers.

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>

namespace net_fixtures {

quint16 freePort();
bool waitForPort(quint16 port, int timeoutMs);
QString newUid();

struct Instance {
    QString sopClass;             // empty: CT Image Storage
    QString sopInstanceUID;       // empty: a new UID
    QString studyInstanceUID;
    QString seriesInstanceUID;
    QByteArray specificCharacterSet;  // e.g. "ISO_IR 100"; empty: none
    QByteArray patientName;           // raw bytes in that character set
    QString patientId;
    QString patientSex = QStringLiteral("O");
    QString patientBirthDate = QStringLiteral("19700101");
    QString studyDate = QStringLiteral("20240102");
    QString studyTime = QStringLiteral("101500");
    QString studyDescription;
    QString seriesDescription;
    QString modality = QStringLiteral("CT");
    QString seriesNumber = QStringLiteral("1");
    QString instanceNumber = QStringLiteral("1");
    QString accessionNumber;
    QString referringPhysicianName;
    QString bodyPartExamined;
    int side = 8;  // rows and columns of the image
};

// Writes the instance as a DICOM file in the folder (explicit little endian;
// a small 16-bit image unless the class is a presentation state) and returns its path.
QString writeInstance(const QString &folder, Instance instance);

// A video object (Video Photographic Image Storage, MPEG-4 AVC transfer
// syntax) whose encapsulated stream is placeholder bytes.
QString writeVideoInstance(const QString &folder, Instance instance);

// The transfer syntax UID a DICOM file is stored in, empty when unreadable.
QString transferSyntaxOf(const QString &path);

// Runs a command-line tool to its end; false when it fails or times out.
bool runTool(const QString &program, const QStringList &args, int timeoutMs = 20000, QString *output = nullptr);

class OrthancPeer {
public:
    explicit OrthancPeer(QString aeTitle = QStringLiteral("ORTHANC"));
    ~OrthancPeer();
    // Extra configuration keys are merged over the defaults.
    bool start(const QJsonObject &extra = {});
    void stop();

    quint16 dicomPort() const { return _dicomPort; }
    quint16 httpPort() const { return _httpPort; }
    const QString &aeTitle() const { return _aeTitle; }
    QString log() const;

    // REST calls on loopback; an empty result with ok false on failure.
    QByteArray get(const QString &path, bool *ok = nullptr) const;
    QByteArray post(const QString &path, const QByteArray &body, bool *ok = nullptr) const;
    bool upload(const QString &filePath) const;
    qint64 instanceCount() const;

private:
    QString _aeTitle;
    QTemporaryDir _dir;
    QProcess _process;
    quint16 _dicomPort = 0;
    quint16 _httpPort = 0;
};

// A DCMTK tool run as a peer (storescp, dcmqrscp, ...), stopped by its process id.
class ToolPeer {
public:
    ~ToolPeer();
    bool start(const QString &program, const QStringList &args, quint16 port);
    void stop();
    QString output() const;

private:
    QProcess _process;
    QTemporaryDir _logDir;
};

// A listening socket that never accepts or answers.
class SilentHost {
public:
    SilentHost();
    ~SilentHost();
    SilentHost(const SilentHost &) = delete;
    SilentHost &operator=(const SilentHost &) = delete;
    quint16 port() const { return _port; }

private:
    int _fd = -1;
    quint16 _port = 0;
};

// TLS files made with openssl: a CA, a server certificate for 127.0.0.1 signed
// by it, a client certificate signed by it, and a second, unrelated CA.
struct TlsFiles {
    QString caCert, serverCert, serverKey, clientCert, clientKey, otherCaCert;
};
bool makeTlsFiles(const QString &folder, TlsFiles &files);

}  // namespace net_fixtures
