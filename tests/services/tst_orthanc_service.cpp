// OrthancService against a real Orthanc (the shared fixture, or one of its
// own when run outside CTest). Every object here has fresh UIDs, so other
// tests on the same Orthanc do not disturb it.

#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/orthanc_service.h"
#include "support/orthanc_harness.h"
#include "support/services_dicom_builder.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

namespace {
// Messages collected by capture; the static lives for the whole run, so callers clear it before
// each capture.
QStringList &capturedLines()
{
    static QStringList lines;
    return lines;
}

// Keeps only the message text, dropping its type and context, so tests can compare whole lines
// exactly.
void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedLines() << message;
}

// Only lines with the cleanup prefix are kept, so other messages logged while the handler is
// installed do not upset the comparisons.
QStringList gspsLines()
{
    return capturedLines().filter(QStringLiteral("[GSPS cleanup] "));
}

// Gives an empty array when the file cannot be opened, so a failed read cannot match real content.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

class TestOrthancService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void availableOnlyWithTheRightCredentials();
    void findsByDicomIdentifiers();
    void downloadsASeries();
    void deletesSeriesStudyAndPatient();
    void deletionNeedsTheExactIdentifier();
    void wrongCredentialsGiveFailureResults();
    void gspsCleanupRemovesOnlyOwnStatesOfTheImage();
    void gspsCleanupWithOtherLabelsOnly();

private:
    // Twelve upper-case hex characters from a fresh UUID per call keep each test's patient apart
    // from others on the shared Orthanc.
    QString newPatientId() const
    {
        return QStringLiteral("VLSVC-") + QUuid::createUuid().toString(QUuid::Id128).left(12).toUpper();
    }
    // Writes and stores a series of `count` images; their SOP Instance UIDs.
    QStringList storeSeries(const QString &patientId, const QString &studyUid,
                            const QString &seriesUid, int count);
    // Writes the state to a new numbered file and uploads it; returns the Orthanc id, or empty if
    // writing or uploading failed.
    QString storeState(const services_dicom::PresentationState &state);
    // A new service per call, always pointed at the harness's server.
    OrthancService service() const { return OrthancService(_orthanc.server()); }

    OrthancHarness _orthanc;
    QTemporaryDir _dir;
    // Counter behind the f<N>.dcm names; downloadsASeries reads it before and after storing to
    // find exactly the files it wrote.
    int _files = 0;
};

QStringList TestOrthancService::storeSeries(const QString &patientId, const QString &studyUid,
                                            const QString &seriesUid, int count)
{
    QStringList uids;
    for (int i = 0; i < count; ++i) {
        services_dicom::Image image;
        image.patientId = patientId;
        image.studyUid = studyUid;
        image.seriesUid = seriesUid;
        image.sopUid = services_dicom::newUid();
        // Pre-increment gives names from f1.dcm on and never reuses a name across tests in the
        // run.
        const QString path = _dir.filePath(QStringLiteral("f%1.dcm").arg(++_files));
        // One failed write or upload abandons the series with an empty list, which callers catch
        // through its size or emptiness.
        if (!services_dicom::writeImage(path, image) || _orthanc.upload(path).isEmpty()) return {};
        uids << image.sopUid;
    }
    return uids;
}

QString TestOrthancService::storeState(const services_dicom::PresentationState &state)
{
    const QString path = _dir.filePath(QStringLiteral("f%1.dcm").arg(++_files));
    if (!services_dicom::writePresentationState(path, state)) return {};
    return _orthanc.upload(path);
}

void TestOrthancService::initTestCase()
{
    QVERIFY(_dir.isValid());
    // Connects to the shared server or starts one; if that fails, every later test would only fail
    // on the network, so stop here and report the harness's reason.
    QVERIFY2(_orthanc.attachOrStart(), qPrintable(_orthanc.errorString()));
}

void TestOrthancService::availableOnlyWithTheRightCredentials()
{
    QVERIFY(syncWait(service().isAvailable()));
    // A copy of the right server with only the password changed must be refused.
    PacsServer wrong = _orthanc.server();
    wrong.httpPassword = QStringLiteral("not-the-password");
    QVERIFY(!syncWait(OrthancService(wrong).isAvailable()));
    // With the user name cleared the request must also be refused, even though the password is
    // right.
    PacsServer anonymous = _orthanc.server();
    anonymous.httpUsername.clear();
    QVERIFY(!syncWait(OrthancService(anonymous).isAvailable()));
}

void TestOrthancService::findsByDicomIdentifiers()
{
    const QString patientId = newPatientId();
    const QString studyUid = services_dicom::newUid();
    const QString seriesUid = services_dicom::newUid();
    QCOMPARE(storeSeries(patientId, studyUid, seriesUid, 2).size(), 2);

    OrthancService orthanc = service();
    // The GET below proves that the id returned is the patient stored with this PatientID, not
    // merely some id.
    const auto patient = syncWait(orthanc._findResourceId(
        QStringLiteral("Patient"), QJsonObject{{QStringLiteral("PatientID"), patientId}}));
    QVERIFY(patient);
    QByteArray answer;
    QCOMPARE(_orthanc.request("GET", QStringLiteral("/patients/") + *patient, {}, &answer), 200);
    QCOMPARE(QJsonDocument::fromJson(answer).object().value(QStringLiteral("MainDicomTags"))
                 .toObject().value(QStringLiteral("PatientID")).toString(), patientId);

    // Both stored instances are found by series UID, and each id has a valid form.
    const QStringList instances = syncWait(orthanc._findAllResourceIds(
        QStringLiteral("Instance"), QJsonObject{{QStringLiteral("SeriesInstanceUID"), seriesUid}}));
    QCOMPARE(instances.size(), 2);
    for (const QString &id : instances) QVERIFY(OrthancService::isValidOrthancId(id));

    // A UID never stored gives nullopt, not an exception.
    QCOMPARE(syncWait(orthanc._findResourceId(
                 QStringLiteral("Study"),
                 QJsonObject{{QStringLiteral("StudyInstanceUID"), services_dicom::newUid()}})),
             std::nullopt);
}

void TestOrthancService::downloadsASeries()
{
    const QString seriesUid = services_dicom::newUid();
    // Remembering the counter lets the loop below re-read exactly the three files this series
    // wrote.
    const int before = _files;
    QCOMPARE(storeSeries(newPatientId(), services_dicom::newUid(), seriesUid, 3).size(), 3);
    QSet<QByteArray> originals;
    for (int i = before + 1; i <= _files; ++i)
        originals << readAll(_dir.filePath(QStringLiteral("f%1.dcm").arg(i)));

    const QString folder = _dir.filePath(QStringLiteral("download/") + seriesUid);
    // Each file is named after its Orthanc id and placed directly in the folder; comparing sets of
    // contents ignores the order of paths.
    const QStringList paths = syncWait(service().downloadSeries(seriesUid, folder));
    QCOMPARE(paths.size(), 3);
    QSet<QByteArray> downloaded;
    for (const QString &path : paths) {
        QCOMPARE(QFileInfo(path).absolutePath(), folder);
        QVERIFY(OrthancService::isValidOrthancId(QFileInfo(path).completeBaseName()));
        downloaded << readAll(path);
    }
    QCOMPARE(downloaded, originals);

    // An unknown series yields an empty list, not an error.
    QCOMPARE(syncWait(service().downloadSeries(services_dicom::newUid(), folder)), QStringList());
}

void TestOrthancService::deletesSeriesStudyAndPatient()
{
    OrthancService orthanc = service();
    const QString patientId = newPatientId();
    const QString studyA = services_dicom::newUid();
    const QString studyB = services_dicom::newUid();
    const QString seriesA1 = services_dicom::newUid();
    const QString seriesA2 = services_dicom::newUid();
    QVERIFY(!storeSeries(patientId, studyA, seriesA1, 1).isEmpty());
    QVERIFY(!storeSeries(patientId, studyA, seriesA2, 1).isEmpty());
    QVERIFY(!storeSeries(patientId, studyB, services_dicom::newUid(), 1).isEmpty());
    // Looks up one level by one tag and waits for the Orthanc id, or nullopt when nothing matches.
    const auto find = [&](const char *level, const char *tag, const QString &value) {
        return syncWait(orthanc._findResourceId(QString::fromLatin1(level),
                                                QJsonObject{{QString::fromLatin1(tag), value}}));
    };

    // Deleting one series leaves its sibling in the same study.
    QVERIFY(syncWait(orthanc.deleteSeries(seriesA1)));
    QCOMPARE(find("Series", "SeriesInstanceUID", seriesA1), std::nullopt);
    QVERIFY(find("Series", "SeriesInstanceUID", seriesA2));
    QVERIFY(!syncWait(orthanc.deleteSeries(seriesA1)));  // already gone

    // Deleting study A takes its remaining series and leaves study B of the same patient.
    QVERIFY(syncWait(orthanc.deleteStudy(studyA)));
    QCOMPARE(find("Study", "StudyInstanceUID", studyA), std::nullopt);
    QVERIFY(find("Study", "StudyInstanceUID", studyB));

    // Deleting the patient also removes the study still under it, as the failed lookup of study B
    // shows.
    QVERIFY(syncWait(orthanc.deletePatient(patientId)));
    QCOMPARE(find("Patient", "PatientID", patientId), std::nullopt);
    QCOMPARE(find("Study", "StudyInstanceUID", studyB), std::nullopt);
}

void TestOrthancService::deletionNeedsTheExactIdentifier()
{
    // Orthanc's find takes "*" as a wildcard; the deletion must not take the
    // patient it matches for one whose id merely starts alike.
    const QString patientId = newPatientId();
    QVERIFY(!storeSeries(patientId, services_dicom::newUid(), services_dicom::newUid(), 1).isEmpty());
    OrthancService orthanc = service();
    // The first eight characters plus a star would match this patient as a wildcard, yet the
    // deletion refuses it, just as it refuses an empty id.
    QVERIFY(!syncWait(orthanc.deletePatient(patientId.left(8) + QLatin1Char('*'))));
    QVERIFY(!syncWait(orthanc.deletePatient(QString())));
    // The patient survives both attempts.
    QVERIFY(syncWait(orthanc._findResourceId(QStringLiteral("Patient"),
                                             QJsonObject{{QStringLiteral("PatientID"), patientId}})));
}

void TestOrthancService::wrongCredentialsGiveFailureResults()
{
    const QString patientId = newPatientId();
    const QString studyUid = services_dicom::newUid();
    const QString seriesUid = services_dicom::newUid();
    QVERIFY(!storeSeries(patientId, studyUid, seriesUid, 1).isEmpty());

    PacsServer wrong = _orthanc.server();
    wrong.httpPassword = QStringLiteral("wrong");
    OrthancService orthanc(wrong);
    const QJsonObject query{{QStringLiteral("StudyInstanceUID"), studyUid}};
    // With the wrong password each call reports failure through its result (nullopt, an empty list
    // or false) instead of throwing.
    QCOMPARE(syncWait(orthanc._findResourceId(QStringLiteral("Study"), query)), std::nullopt);
    QCOMPARE(syncWait(orthanc._findAllResourceIds(QStringLiteral("Study"), query)), QStringList());
    QVERIFY(!syncWait(orthanc.deleteStudy(studyUid)));
    QVERIFY(!syncWait(orthanc.deletePatient(patientId)));
    QCOMPARE(syncWait(orthanc.downloadSeries(seriesUid, _dir.filePath(QStringLiteral("nope")))),
             QStringList());
    // Nothing was deleted.
    QVERIFY(syncWait(service()._findResourceId(QStringLiteral("Study"), query)));
}

void TestOrthancService::gspsCleanupRemovesOnlyOwnStatesOfTheImage()
{
    const QString patientId = newPatientId();
    const QString studyUid = services_dicom::newUid();
    const QString imageSeries = services_dicom::newUid();
    const QStringList images = storeSeries(patientId, studyUid, imageSeries, 2);
    QCOMPARE(images.size(), 2);

    // Builds a state in its own new series that refers to a single image of the image series and
    // carries the given content label.
    const auto state = [&](const QString &label, const QString &image) {
        services_dicom::PresentationState s;
        s.patientId = patientId;
        s.studyUid = studyUid;
        s.seriesUid = services_dicom::newUid();
        s.sopUid = services_dicom::newUid();
        s.contentLabel = label;
        s.referencedSeriesUid = imageSeries;
        s.referencedSopUids = {image};
        return s;
    };
    // Three states carry the label the cleanup treats as its own, two for the first image and one
    // for the second; the third state built differs only in its label.
    const auto ownOfFirst = state(QStringLiteral("VELMORA_ANN"), images[0]);
    const auto ownOfSecond = state(QStringLiteral("VELMORA_ANN"), images[1]);
    const auto otherOfFirst = state(QStringLiteral("OTHER_VIEWER"), images[0]);
    const auto newOwnOfFirst = state(QStringLiteral("VELMORA_ANN"), images[0]);
    const QString ownOfFirstId = storeState(ownOfFirst);
    const QString ownOfSecondId = storeState(ownOfSecond);
    const QString otherOfFirstId = storeState(otherOfFirst);
    const QString newOwnOfFirstId = storeState(newOwnOfFirst);
    for (const QString &id : {ownOfFirstId, ownOfSecondId, otherOfFirstId, newOwnOfFirstId})
        QVERIFY(!id.isEmpty());
    // A 200 answer to the instance GET means the instance is still stored.
    const auto exists = [&](const QString &id) {
        return _orthanc.request("GET", QStringLiteral("/instances/") + id) == 200;
    };

    // The new state is kept while the older one of the same image goes.
    capturedLines().clear();
    // Messages go to capture only around the cleanup call; the old handler comes back right after,
    // so later output reaches it again.
    QtMessageHandler previous = qInstallMessageHandler(capture);
    // The third argument is the SOP UID of the state to keep, so only ownOfFirst can go: other
    // image, other label and the kept state all stay.
    const int deleted = syncWait(service().deleteExistingGsps(studyUid, images[0], newOwnOfFirst.sopUid));
    qInstallMessageHandler(previous);
    QCOMPARE(deleted, 1);
    QVERIFY(!exists(ownOfFirstId));
    QVERIFY(exists(ownOfSecondId));
    QVERIFY(exists(otherOfFirstId));
    QVERIFY(exists(newOwnOfFirstId));
    // Found 4 counts every PR instance in the study, before filtering by label and image.
    QCOMPARE(gspsLines(), (QStringList{
                              QStringLiteral("[GSPS cleanup] Found 4 PR instances in study ") + studyUid,
                              QStringLiteral("[GSPS cleanup] Deleted GSPS instance ") + ownOfFirstId,
                              QStringLiteral("[GSPS cleanup] Total deleted: 1"),
                          }));

    // Without a state to keep, every own state of the image goes.
    QCOMPARE(syncWait(service().deleteExistingGsps(studyUid, images[0])), 1);
    // Only newOwnOfFirst was left to delete for the first image, so the count is 1 again.
    QVERIFY(!exists(newOwnOfFirstId));
    QVERIFY(exists(ownOfSecondId));
    QVERIFY(exists(otherOfFirstId));
}

void TestOrthancService::gspsCleanupWithOtherLabelsOnly()
{
    const QString patientId = newPatientId();
    const QString studyUid = services_dicom::newUid();
    const QString imageSeries = services_dicom::newUid();
    const QStringList images = storeSeries(patientId, studyUid, imageSeries, 1);
    QCOMPARE(images.size(), 1);
    services_dicom::PresentationState s;
    s.patientId = patientId;
    s.studyUid = studyUid;
    s.seriesUid = services_dicom::newUid();
    s.sopUid = services_dicom::newUid();
    // A label other than the cleanup's own, so the only state must survive.
    s.contentLabel = QStringLiteral("SOMEONE_ELSE");
    s.referencedSeriesUid = imageSeries;
    s.referencedSopUids = images;
    QVERIFY(!storeState(s).isEmpty());

    capturedLines().clear();
    QtMessageHandler previous = qInstallMessageHandler(capture);
    const int deleted = syncWait(service().deleteExistingGsps(studyUid, images[0]));
    qInstallMessageHandler(previous);
    // Nothing deleted, although one PR instance was found.
    QCOMPARE(deleted, 0);
    // Ids were found, so the series-level fallback does not run.
    QCOMPARE(gspsLines(), (QStringList{
                              QStringLiteral("[GSPS cleanup] Found 1 PR instances in study ") + studyUid,
                              QStringLiteral("[GSPS cleanup] Total deleted: 0"),
                          }));
}

// Runs on a core application, since no display is needed.
QTEST_GUILESS_MAIN(TestOrthancService)
#include "tst_orthanc_service.moc"
