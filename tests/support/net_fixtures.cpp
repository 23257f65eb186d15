/*
 * Standalone helpers for the network tests. They find loopback ports and wait on them. They write
 * DICOM instances with DCMTK under random file names. They run a DCMTK tool as a child process and
 * judge it ready by its listening port. They open a raw socket that listens but never accepts.
 * They make two CAs and two leaf certificates signed by the first CA with the openssl tool. Child
 * processes run through QProcess with merged output and time limits.
 */
#include "support/net_fixtures.h"

#include "support/socket_probe.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcmetinf.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmdata/dcpixel.h"
#include "dcmtk/dcmdata/dcpixseq.h"
#include "dcmtk/dcmdata/dcpxitem.h"
#include "dcmtk/dcmdata/dcxfer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace net_fixtures {

// Port 0 lets the system choose. The server closes on return, so the port is free but not
// reserved. A result of 0 means listening failed.
quint16 freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) return 0;
    return server.serverPort();
}

bool waitForPort(quint16 port, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // Each failing try waits up to 200 ms to connect, then pauses 50 ms. A connection that
    // succeeds is aborted at once, so the peer sees it open and drop.
    while (timer.elapsed() < timeoutMs) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(200)) {
            socket.abort();
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

QString newUid()
{
    // The buffer has room beyond the 64 characters a DICOM UID may have. The UID starts with
    // DCMTK's site instance root.
    char buffer[100];
    dcmGenerateUniqueIdentifier(buffer, SITE_INSTANCE_UID_ROOT);
    return QString::fromLatin1(buffer);
}

QString writeInstance(const QString &folder, Instance in)
{
    // Empty class and instance UIDs get defaults here, so the file written below carries both.
    if (in.sopClass.isEmpty()) in.sopClass = QString::fromLatin1(UID_CTImageStorage);
    if (in.sopInstanceUID.isEmpty()) in.sopInstanceUID = newUid();
    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    // Only a null string is skipped. An empty but non-null string is written as an empty element,
    // so every field that Instance gives a default value is written.
    const auto put = [ds](const DcmTagKey &tag, const QString &value) {
        if (!value.isNull()) ds->putAndInsertString(tag, value.toUtf8().constData());
    };
    // The character set is written as raw bytes, and so is the patient name, which is inserted
    // even when it is empty.
    if (!in.specificCharacterSet.isEmpty())
        ds->putAndInsertString(DCM_SpecificCharacterSet, in.specificCharacterSet.constData());
    put(DCM_SOPClassUID, in.sopClass);
    put(DCM_SOPInstanceUID, in.sopInstanceUID);
    put(DCM_StudyInstanceUID, in.studyInstanceUID);
    put(DCM_SeriesInstanceUID, in.seriesInstanceUID);
    ds->putAndInsertString(DCM_PatientName, in.patientName.constData());
    put(DCM_PatientID, in.patientId);
    put(DCM_PatientSex, in.patientSex);
    put(DCM_PatientBirthDate, in.patientBirthDate);
    put(DCM_StudyDate, in.studyDate);
    put(DCM_StudyTime, in.studyTime);
    // The series date reuses the study date, and the Study ID is fixed at 1.
    put(DCM_SeriesDate, in.studyDate);
    put(DCM_StudyDescription, in.studyDescription);
    put(DCM_SeriesDescription, in.seriesDescription);
    put(DCM_Modality, in.modality);
    put(DCM_SeriesNumber, in.seriesNumber);
    put(DCM_InstanceNumber, in.instanceNumber);
    put(DCM_AccessionNumber, in.accessionNumber);
    put(DCM_ReferringPhysicianName, in.referringPhysicianName);
    put(DCM_BodyPartExamined, in.bodyPartExamined);
    put(DCM_StudyID, QStringLiteral("1"));
    // Only these three classes get an image. Any other class is written with no pixel module.
    const bool isImage = in.sopClass == QLatin1String(UID_CTImageStorage) ||
                         in.sopClass == QLatin1String(UID_SecondaryCaptureImageStorage) ||
                         in.sopClass == QLatin1String(UID_MRImageStorage);
    if (isImage) {
        const Uint16 side = Uint16(in.side);
        ds->putAndInsertUint16(DCM_Rows, side);
        ds->putAndInsertUint16(DCM_Columns, side);
        ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        ds->putAndInsertUint16(DCM_BitsAllocated, 16);
        ds->putAndInsertUint16(DCM_BitsStored, 12);
        ds->putAndInsertUint16(DCM_HighBit, 11);
        ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
        // A side of 8 gives 64 pixels valued 0, 16, 32 and so on up to 1008. The modulo keeps
        // larger images below 4096, within the 12 stored bits.
        std::vector<Uint16> pixels(std::size_t(side) * side);
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = Uint16(i * 16 % 4096);
        ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
    }
    QDir().mkpath(folder);
    // Not named by the UID: tests send instances with hostile ones.
    const QString path = folder + QStringLiteral("/") + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".dcm");
    // Saved with a file meta header in explicit little endian. An empty result means the save
    // failed.
    const OFCondition cond = file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit);
    return cond.good() ? path : QString();
}

QString writeVideoInstance(const QString &folder, Instance in)
{
    // The class and modality are forced here, so writeInstance below adds no pixel module and
    // writes only the shared attributes.
    in.sopClass = QString::fromLatin1(UID_VideoPhotographicImageStorage);
    in.modality = QStringLiteral("XC");
    if (in.sopInstanceUID.isEmpty()) in.sopInstanceUID = newUid();
    // The plain file goes to a hidden subfolder and is deleted once it is loaded back, so only the
    // video file is left as output.
    const QString plain = writeInstance(folder + QStringLiteral("/.video-src"), in);
    DcmFileFormat file;
    if (plain.isEmpty() || file.loadFile(QFile::encodeName(plain).constData()).bad()) return {};
    QFile::remove(plain);
    DcmDataset *ds = file.getDataset();
    ds->putAndInsertUint16(DCM_Rows, 16);
    ds->putAndInsertUint16(DCM_Columns, 16);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 3);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "YBR_PARTIAL_420");
    ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    ds->putAndInsertUint16(DCM_BitsAllocated, 8);
    ds->putAndInsertUint16(DCM_BitsStored, 8);
    ds->putAndInsertUint16(DCM_HighBit, 7);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    // Two frames, with a Frame Time of 40 ms each, over 16 by 16 colour pixels at 8 bits per
    // sample.
    ds->putAndInsertString(DCM_NumberOfFrames, "2");
    ds->putAndInsertString(DCM_FrameTime, "40");
    // The encapsulated form: an empty first item for the basic offset table, then one 2048-byte
    // fragment.
    auto *sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
    sequence->insert(new DcmPixelItem(DCM_PixelItemTag));  // empty offset table
    auto *fragment = new DcmPixelItem(DCM_PixelItemTag);
    QByteArray stream(2048, '\0');
    // The bytes run 0, 7, 14 and so on, wrapping as char. This is filler only.
    for (int i = 0; i < stream.size(); ++i) stream[i] = char(i * 7);
    fragment->putUint8Array(reinterpret_cast<const Uint8 *>(stream.constData()), Uint32(stream.size()));
    sequence->insert(fragment);
    auto *pixels = new DcmPixelData(DCM_PixelData);
    pixels->putOriginalRepresentation(EXS_MPEG4HighProfileLevel4_1, nullptr, sequence);
    // OFTrue replaces any pixel data that is already in the dataset.
    ds->insert(pixels, OFTrue);
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/") + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral("-video.dcm");
    // Saved in the same MPEG-4 transfer syntax the pixel data was declared in. The result is empty
    // on failure.
    return file.saveFile(QFile::encodeName(path).constData(), EXS_MPEG4HighProfileLevel4_1).good() ? path : QString();
}

QString transferSyntaxOf(const QString &path)
{
    DcmFileFormat file;
    // Read from the file meta header. A readable file that lacks the element also gives an empty
    // string.
    if (file.loadFile(QFile::encodeName(path).constData()).bad()) return {};
    OFString ts;
    file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, ts);
    return QString::fromLatin1(ts.c_str());
}

bool runTool(const QString &program, const QStringList &args, int timeoutMs, QString *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    // On timeout the tool is killed and waited for up to 2 s more. The function then returns false
    // and leaves output untouched.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
        return false;
    }
    // Output is filled whenever the tool finishes, even when a crash or a non-zero exit code makes
    // the result false.
    if (output) *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

ToolPeer::~ToolPeer() { stop(); }

bool ToolPeer::start(const QString &program, const QStringList &args, quint16 port)
{
    _process.setProcessChannelMode(QProcess::MergedChannels);
    // All tool output goes to tool.log in the peer's own temporary folder, and output() can read
    // it at any time.
    _process.setStandardOutputFile(_logDir.path() + QStringLiteral("/tool.log"));
    _process.start(program, args);
    if (!_process.waitForStarted(5000)) return false;
    QElapsedTimer timer;
    timer.start();
    // Look for the listening port without a connection to the peer, and
    // without a bind of our own, which could take the port from the tool.
    while (timer.elapsed() < 10000) {
        // A tool that exits ends the wait at once instead of after the full 10 s.
        if (_process.state() == QProcess::NotRunning) return false;
        if (socket_probe::listeningOn(port)) return true;
        QThread::msleep(50);
    }
    return false;
}

void ToolPeer::stop()
{
    // Returns at once when nothing is running, so an explicit stop followed by the destructor ends
    // the process only once.
    if (_process.state() == QProcess::NotRunning) return;
    // Asks the tool to end first and waits 5 s, then kills it and waits 3 s more.
    _process.terminate();
    if (!_process.waitForFinished(5000)) {
        _process.kill();
        _process.waitForFinished(3000);
    }
}

QString ToolPeer::output() const
{
    QFile f(_logDir.path() + QStringLiteral("/tool.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}

SilentHost::SilentHost()
{
    _fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    // Bound to port 0 on the loopback and listening with a backlog of 8, but accept is never
    // called. The system completes connections into the queue, so clients connect and then hear
    // nothing. If socket, bind or listen fails, _port stays 0.
    if (::bind(_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(_fd, 8) != 0) return;
    socklen_t len = sizeof addr;
    ::getsockname(_fd, reinterpret_cast<sockaddr *>(&addr), &len);
    _port = ntohs(addr.sin_port);
}

SilentHost::~SilentHost()
{
    if (_fd >= 0) ::close(_fd);
}

bool makeTlsFiles(const QString &folder, TlsFiles &files)
{
    const QString d = folder + QStringLiteral("/");
    // The paths are filled in before any tool runs, so the caller has them even when making the
    // files fails.
    files = TlsFiles{d + "ca.pem", d + "server.pem", d + "server.key", d + "client.pem", d + "client.key",
                     d + "other-ca.pem"};
    const QString openssl = QStringLiteral("openssl");
    // A self-signed CA valid for 2 days, with a new unencrypted 2048-bit RSA key and key usage
    // limited to signing certificates and CRLs.
    const auto ca = [&](const QString &key, const QString &cert, const QString &cn) {
        return runTool(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                                 "-days", "2", "-subj", "/CN=" + cn, "-addext", "basicConstraints=critical,CA:TRUE",
                                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    };
    const auto leaf = [&](const QString &name, const QString &cn, const QString &san) {
        // Writes the extension file first, then makes a key and a request, then signs them with
        // the first CA's key. -CAcreateserial creates the serial file that signing needs.
        const QString key = d + name + ".key", csr = d + name + ".csr", ext = d + name + ".ext";
        QFile e(ext);
        if (!e.open(QIODevice::WriteOnly)) return false;
        e.write(("subjectAltName=" + san + "\nextendedKeyUsage=serverAuth,clientAuth\n").toUtf8());
        e.close();
        return runTool(openssl, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj",
                                 "/CN=" + cn}) &&
               runTool(openssl, {"x509", "-req", "-in", csr, "-CA", files.caCert, "-CAkey", d + "ca.key",
                                 "-CAcreateserial", "-out", d + name + ".pem", "-days", "2", "-extfile", ext});
    };
    return ca(d + "ca.key", files.caCert, "Velmora Test CA") &&
           ca(d + "other-ca.key", files.otherCaCert, "Other Test CA") &&
           leaf("server", "127.0.0.1", "IP:127.0.0.1") && leaf("client", "velmora-client", "DNS:velmora-client");
}

}  // namespace net_fixtures
