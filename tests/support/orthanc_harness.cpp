/*
 * Runs a real Orthanc server for tests, either as a child process or as a detached one, and writes
 * its JSON configuration and log into a new temporary folder. It then polls until both the REST
 * port and the DICOM port answer. start() and startDetached() first clear any previous instance
 * through stop(), then call startInstance(), which pairs launch() with waitUntilAnswering().
 * attachOrStart() instead adopts an instance described by a state file. _owned decides whether
 * stop() kills the process and deletes its folder. _process is set only for a child started here,
 * so termination goes either through QProcess or through signals to the stored pid.
 */
#include "support/orthanc_harness.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <memory>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>

namespace {
// launch() reports "cannot start" with this path when the program cannot be started.
const QString orthancProgram = QStringLiteral("/usr/sbin/Orthanc");

int freePort()
{
    // Listening on port 0 lets the system choose a free loopback port, which is released again
    // when the probe is destroyed; the port is only known to be free at that moment, and 0 comes
    // back when listening fails.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

bool processIsOrthanc(qint64 pid, const QString &configPath)
{
    // /proc/<pid>/cmdline holds the process arguments separated by NUL bytes. Both the word and
    // the configuration path must appear, so a pid reused by an unrelated process is not
    // signalled; a vanished process cannot be opened and gives false.
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = cmdline.readAll();
    return text.contains("Orthanc") && text.contains(configPath.toUtf8());
}

// For a process that is not our child (the fixture's detached instance).
bool processAlive(qint64 pid)
{
    // Signal 0 delivers nothing; the call only reports whether the pid exists and may be
    // signalled.
    return kill(pid_t(pid), 0) == 0;
}

void terminate(qint64 pid)
{
    // kill() with 0 or a negative pid targets process groups instead of one process, so such ids
    // are ignored.
    if (pid <= 0) return;
    kill(pid_t(pid), SIGTERM);
    // SIGTERM first, polled every 50 ms for up to 10 seconds, and SIGKILL only if the process is
    // still there.
    QDeadlineTimer deadline(10000);
    while (processAlive(pid) && !deadline.hasExpired()) QThread::msleep(50);
    if (processAlive(pid)) kill(pid_t(pid), SIGKILL);
}

QString configPathIn(const QString &folder)
{
    // Both launch() and stopFromState() identify the instance by this path, so the two must agree.
    return folder + QStringLiteral("/orthanc.json");
}
}  // namespace

OrthancHarness::~OrthancHarness()
{
    // Only an instance this object still owns is stopped; an attached instance, or a detached one
    // after a successful start, keeps running.
    stop();
}

bool OrthancHarness::start(const Settings &settings)
{
    // Stopping first keeps a second start() from leaking the instance started before.
    stop();
    _settings = settings;
    _owned = true;
    _detached = false;
    return startInstance();
}

bool OrthancHarness::startInstance()
{
    // A port picked free may be taken again before Orthanc binds it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each attempt draws fresh ports and a fresh folder, and a failed attempt is terminated
        // before the next one. With three attempts the worst case is about three 30-second waits.
        if (launch() && waitUntilAnswering(30000)) return true;
        terminateInstance();
    }
    return false;
}

bool OrthancHarness::startDetached(const Settings &settings)
{
    stop();
    _settings = settings;
    _owned = true;
    _detached = true;
    // _owned stays true while starting, so waitUntilAnswering() gives up early if the process
    // dies. Afterwards _owned is false, so stop() and the destructor leave the process running.
    if (!startInstance()) return false;
    // From here on the state file owns it.
    _owned = false;
    return true;
}

bool OrthancHarness::attachOrStart()
{
    const QString stateFile = qEnvironmentVariable("VELMORA_ORTHANC_STATE");
    if (!stateFile.isEmpty() && QFile::exists(stateFile)) {
        // readState() clears _owned, so an unreachable fixture is polled for the full 10 seconds
        // instead of ending early.
        if (readState(stateFile) && waitUntilAnswering(10000)) return true;
        qWarning().noquote() << "orthanc harness: the fixture named by" << stateFile
                             << "does not answer; starting an instance of this test";
        // start() then runs with default Settings, so the values read from the state file are
        // replaced.
        _pid = 0;
    }
    return start();
}

bool OrthancHarness::launch()
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/velmora-orthanc-XXXXXX"));
    if (!dir.isValid()) {
        _error = QStringLiteral("no temporary folder");
        return false;
    }
    // Without this, QTemporaryDir would delete the folder when this function returns; stop() or
    // stopFromState() removes it later.
    dir.setAutoRemove(false);
    _folder = dir.path();
    _httpPort = freePort();
    // The first probe has already released its port, so the system may hand out the same number
    // again; the DICOM port is redrawn until the two differ.
    _dicomPort = freePort();
    while (_dicomPort == _httpPort) _dicomPort = freePort();

    QJsonObject modality{
        {QStringLiteral("AET"), _settings.clientAet},
        {QStringLiteral("Host"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("Port"), _settings.clientMovePort},
        {QStringLiteral("AllowEcho"), true},
        {QStringLiteral("AllowFind"), true},
        {QStringLiteral("AllowGet"), _settings.allowGet},
        {QStringLiteral("AllowMove"), true},
        {QStringLiteral("AllowStore"), true},
    };
    // Storage and index live in the temporary folder and no plugins are loaded. The server answers
    // only on loopback and accepts only the single test user.
    QJsonObject config{
        {QStringLiteral("Name"), QStringLiteral("velmora-test")},
        {QStringLiteral("StorageDirectory"), _folder + QStringLiteral("/storage")},
        {QStringLiteral("IndexDirectory"), _folder + QStringLiteral("/storage")},
        {QStringLiteral("Plugins"), QJsonArray()},
        {QStringLiteral("HttpPort"), _httpPort},
        {QStringLiteral("DicomPort"), _dicomPort},
        {QStringLiteral("DicomAet"), _settings.dicomAet},
        {QStringLiteral("RemoteAccessAllowed"), false},
        {QStringLiteral("AuthenticationEnabled"), true},
        {QStringLiteral("RegisteredUsers"), QJsonObject{{_settings.user, _settings.password}}},
        {QStringLiteral("DicomModalities"), QJsonObject{{QStringLiteral("velmora"), modality}}},
        {QStringLiteral("DicomAlwaysAllowEcho"), true},
        {QStringLiteral("DicomAlwaysAllowStore"), true},
        {QStringLiteral("DicomCheckModalityHost"), false},
        {QStringLiteral("AcceptedTransferSyntaxes"), QJsonArray{QStringLiteral("*")}},
        {QStringLiteral("DeflatedTransferSyntaxAccepted"), true},
        {QStringLiteral("JpegTransferSyntaxAccepted"), true},
        {QStringLiteral("Jpeg2000TransferSyntaxAccepted"), true},
        {QStringLiteral("JpegLosslessTransferSyntaxAccepted"), true},
        {QStringLiteral("JpipTransferSyntaxAccepted"), true},
        {QStringLiteral("Mpeg2TransferSyntaxAccepted"), true},
        {QStringLiteral("RleTransferSyntaxAccepted"), true},
        {QStringLiteral("Mpeg4TransferSyntaxAccepted"), true},
        {QStringLiteral("H265TransferSyntaxAccepted"), true},
        {QStringLiteral("UnknownSopClassAccepted"), true},
        {QStringLiteral("OverwriteInstances"), true},
        {QStringLiteral("SaveJobs"), false},
        {QStringLiteral("StableAge"), 1},
        {QStringLiteral("ConcurrentJobs"), 1},
        {QStringLiteral("HttpThreadsCount"), 8},
        {QStringLiteral("DicomThreadsCount"), 2},
        {QStringLiteral("HttpCompressionEnabled"), false},
        {QStringLiteral("DicomScuTimeout"), 10},
        {QStringLiteral("DicomCheckCalledAet"), _settings.checkCalledAet},
    };
    // QJsonObject::insert replaces an existing key, so an entry in extraConfig overrides the
    // default above.
    for (auto it = _settings.extraConfig.begin(); it != _settings.extraConfig.end(); ++it)
        config.insert(it.key(), it.value());
    QFile file(configPathIn(_folder));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(config).toJson()) < 0) {
        _error = QStringLiteral("cannot write %1").arg(file.fileName());
        return false;
    }
    file.close();

    auto process = std::make_unique<QProcess>();
    process->setProgram(orthancProgram);
    process->setArguments({configPathIn(_folder)});
    process->setWorkingDirectory(_folder);
    // stdout truncates the log file and stderr appends to it, so both streams end up in the single
    // file that waitUntilAnswering() and log() read.
    process->setStandardOutputFile(_folder + QStringLiteral("/orthanc.log"));
    process->setStandardErrorFile(_folder + QStringLiteral("/orthanc.log"), QIODevice::Append);
    qint64 pid = 0;
    // A detached process yields only a pid; the QProcess object is discarded, _process stays null,
    // and later termination goes through signals.
    if (_detached) {
        // The fixture's instance outlives the process that started it.
        if (!process->startDetached(&pid)) pid = 0;
    } else {
        // Our own instance dies with the test, even when the test crashes.
        process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process->start();
        // The QProcess object is kept even when the pid stays 0, so terminateInstance() can still
        // clean it up.
        if (process->waitForStarted(10000)) pid = process->processId();
        _process = std::move(process);
    }
    if (pid <= 0) {
        _error = QStringLiteral("cannot start %1").arg(orthancProgram);
        return false;
    }
    _pid = pid;
    return true;
}

bool OrthancHarness::waitUntilAnswering(int timeoutMs)
{
    // Checks every 100 ms. Each REST call may take up to its own 20-second transfer timeout, and
    // the deadline is only checked between attempts.
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // A child is checked through QProcess, any other process by signal 0. Only when _owned is
        // set does a dead process end the wait early.
        const bool alive = _process ? _process->state() != QProcess::NotRunning : processAlive(_pid);
        if (_owned && !alive) {
            QFile log(_folder + QStringLiteral("/orthanc.log"));
            log.open(QIODevice::ReadOnly);
            // The last 2000 bytes of the log go into the error, which is usually where Orthanc's
            // startup failure is written.
            _error = QStringLiteral("Orthanc ended at start: ") + QString::fromUtf8(log.readAll().right(2000));
            return false;
        }
        // Both a 200 from /system and an accepted connection on the DICOM port are required.
        if (request("GET", QStringLiteral("/system")) == 200 && dicomAnswers()) return true;
        QThread::msleep(100);
    }
    _error = QStringLiteral("Orthanc did not answer GET /system within %1 ms").arg(timeoutMs);
    return false;
}

bool OrthancHarness::dicomAnswers() const
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, quint16(_dicomPort));
    // Checks only that a TCP connection is accepted within 500 ms; no DICOM association is made.
    return probe.waitForConnected(500);
}

void OrthancHarness::terminateInstance()
{
    if (_process) {
        // Our child: stopped by its id through QProcess, which also reaps it.
        _process->terminate();
        if (!_process->waitForFinished(10000)) {
            _process->kill();
            _process->waitForFinished(2000);
        }
        _process.reset();
    } else {
        terminate(_pid);
    }
    // The folder is left alone here; only stop() removes it.
    _pid = 0;
}

void OrthancHarness::stop()
{
    // Only an owned instance with a pid is terminated and its folder removed. Otherwise just this
    // object's record is cleared, and the process keeps running.
    if (_owned && _pid > 0) {
        terminateInstance();
        if (!_folder.isEmpty()) QDir(_folder).removeRecursively();
    }
    _process.reset();
    _pid = 0;
    _owned = false;
}

QUrl OrthancHarness::restBaseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_httpPort));
}

// Built from the current ports and settings, so the record is meaningful only after a successful
// start or readState().
PacsServer OrthancHarness::server() const
{
    PacsServer s;
    s.id = QStringLiteral("orthanc_test");
    s.name = QStringLiteral("Test Orthanc");
    s.host = QStringLiteral("127.0.0.1");
    s.port = _dicomPort;
    s.httpPort = _httpPort;
    s.aeTitle = _settings.clientAet;
    s.calledAeTitle = _settings.dicomAet;
    s.httpUsername = _settings.user;
    s.httpPassword = _settings.password;
    return s;
}

int OrthancHarness::request(const QByteArray &verb, const QString &path, const QByteArray &body,
                            QByteArray *reply) const
{
    // A new manager and a local event loop for each call make the request block. Other queued
    // events still run while it waits.
    QNetworkAccessManager network;
    QUrl url = restBaseUrl();
    url.setPath(path, QUrl::TolerantMode);
    QNetworkRequest req(url);
    // The Basic authorization header is sent with the first request, instead of waiting for a
    // challenge.
    req.setRawHeader("Authorization",
                     "Basic " + (_settings.user + QLatin1Char(':') + _settings.password).toUtf8().toBase64());
    req.setTransferTimeout(20000);
    if (!body.isEmpty()) req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
    QNetworkReply *r = network.sendCustomRequest(req, verb, body);
    QEventLoop loop;
    QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished would never emit finished to this loop, which would then
    // wait forever.
    if (!r->isFinished()) loop.exec();
    // When no HTTP answer came, for example because the connection was refused or timed out, the
    // attribute is empty and toInt() gives 0.
    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply) *reply = r->readAll();
    delete r;
    return status;
}

QString OrthancHarness::log() const
{
    QFile file(_folder + QStringLiteral("/orthanc.log"));
    // When the log cannot be opened, for example before a launch or after the folder was removed,
    // the last error is returned instead.
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : _error;
}

QByteArray OrthancHarness::get(const QString &path, bool *ok) const
{
    QByteArray body;
    // Any status other than exactly 200 counts as failure, including other 2xx codes.
    const bool good = request("GET", path, {}, &body) == 200;
    if (ok) *ok = good;
    return good ? body : QByteArray();
}

QByteArray OrthancHarness::post(const QString &path, const QByteArray &body, bool *ok) const
{
    QByteArray answer;
    const bool good = request("POST", path, body, &answer) == 200;
    if (ok) *ok = good;
    return good ? answer : QByteArray();
}

qint64 OrthancHarness::instanceCount() const
{
    bool ok = false;
    const QByteArray data = get(QStringLiteral("/statistics"), &ok);
    if (!ok) return -1;
    // Gives -1 when the request fails or when the answer lacks CountInstances.
    return QJsonDocument::fromJson(data).object().value(QStringLiteral("CountInstances")).toInteger(-1);
}

QString OrthancHarness::upload(const QString &filePath) const
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    QByteArray answer;
    // The raw file bytes are the request body. The result is empty when the file cannot be read,
    // the status is not 200, or the answer has no ID.
    if (request("POST", QStringLiteral("/instances"), file.readAll(), &answer) != 200) return QString();
    return QJsonDocument::fromJson(answer).object().value(QStringLiteral("ID")).toString();
}

bool OrthancHarness::writeState(const QString &stateFile) const
{
    // Holds exactly the fields readState() reads back, with the password in plain text.
    const QJsonObject state{
        {QStringLiteral("pid"), _pid},
        {QStringLiteral("httpPort"), _httpPort},
        {QStringLiteral("dicomPort"), _dicomPort},
        {QStringLiteral("dicomAet"), _settings.dicomAet},
        {QStringLiteral("clientAet"), _settings.clientAet},
        {QStringLiteral("clientMovePort"), _settings.clientMovePort},
        {QStringLiteral("user"), _settings.user},
        {QStringLiteral("password"), _settings.password},
        {QStringLiteral("folder"), _folder},
    };
    QFile file(stateFile);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(state).toJson()) > 0;
}

bool OrthancHarness::readState(const QString &stateFile)
{
    QFile file(stateFile);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
    // A missing key reads as 0 or an empty string. allowGet, checkCalledAet and extraConfig keep
    // their current values.
    _pid = state.value(QStringLiteral("pid")).toInteger();
    _httpPort = state.value(QStringLiteral("httpPort")).toInt();
    _dicomPort = state.value(QStringLiteral("dicomPort")).toInt();
    _settings.dicomAet = state.value(QStringLiteral("dicomAet")).toString();
    _settings.clientAet = state.value(QStringLiteral("clientAet")).toString();
    _settings.clientMovePort = state.value(QStringLiteral("clientMovePort")).toInt();
    _settings.user = state.value(QStringLiteral("user")).toString();
    _settings.password = state.value(QStringLiteral("password")).toString();
    _folder = state.value(QStringLiteral("folder")).toString();
    _owned = false;
    // Only pid and httpPort are checked; a state file without a DICOM port still counts as valid.
    return _pid > 0 && _httpPort > 0;
}

void OrthancHarness::stopFromState(const QString &stateFile)
{
    // readState() leaves the temporary object without ownership, so its destructor does not act on
    // the instance.
    OrthancHarness stale;
    if (!stale.readState(stateFile)) return;
    // The signal is sent only when the pid's command line still names this configuration file, so
    // a reused pid is left alone.
    if (processIsOrthanc(stale._pid, configPathIn(stale._folder))) terminate(stale._pid);
    // Only folders under the temporary path with the harness prefix are deleted, so a damaged
    // state file cannot point the recursive removal elsewhere.
    if (stale._folder.startsWith(QDir::tempPath() + QStringLiteral("/velmora-orthanc-")))
        QDir(stale._folder).removeRecursively();
    // The state file is removed even when the pid no longer matched.
    QFile::remove(stateFile);
}
