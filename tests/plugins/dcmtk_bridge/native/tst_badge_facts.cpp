// readBadgeFacts on real files: each file's facts are what getDicomTag and
// parseGsps say of it, one at a time; the list keeps its order over a pool;
// a file that cannot be read is reported as such and costs no other; the
// channel's reply shape.

#include "plugins/dcmtk_bridge/native/badge_facts.h"
#include "plugins/dcmtk_bridge/native/dicom_files.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/presentation_states.h"
#include "support/net_fixtures.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using namespace dcmtk_plugin;

namespace {
// What the scan asked before, call by call: the class; for a grayscale
// state parseGsps' reference, else the instance UID.
struct OneByOne {
    // error is set when getDicomTag throws, and the other fields then stay empty. reference stays
    // unset unless the file is a grayscale state and parseGsps returned JSON.
    std::optional<QString> error;
    QString sopClass;
    QString sop;
    std::optional<QString> reference;
};

// Rebuilds the facts the slow way: two separate getDicomTag reads, and for a grayscale
// presentation state a parseGsps call. Its result is what readBadgeFactsOf must equal field for
// field.
OneByOne oneByOne(const QString &path)
{
    OneByOne r;
    try {
        r.sopClass = getDicomTag(path, QStringLiteral("SOPClassUID"));
        r.sop = getDicomTag(path, QStringLiteral("SOPInstanceUID"));
    } catch (const PluginError &e) {
        r.error = e.message();
        // The first failing read ends the scan, so the error message is the one from the
        // SOPClassUID or SOPInstanceUID read that failed.
        return r;
    }
    // Only the grayscale class is parsed, so a colour presentation state ends with no reference at
    // all.
    if (r.sopClass == QLatin1String(UID_GrayscaleSoftcopyPresentationStateStorage)) {
        if (const std::optional<QString> json = parseGsps(path))
            r.reference = QJsonDocument::fromJson(json->toUtf8()).object().value("referencedSOPInstanceUID").toString();
    }
    return r;
}

// Each call draws new study, series and instance UIDs, so files written in one directory never
// share an instance UID.
net_fixtures::Instance instance(const QString &sopClass = {})
{
    net_fixtures::Instance one;
    one.sopClass = sopClass;
    one.sopInstanceUID = net_fixtures::newUid();
    one.studyInstanceUID = net_fixtures::newUid();
    one.seriesInstanceUID = net_fixtures::newUid();
    return one;
}

// Returns an empty string when the file cannot be opened for writing, and the path otherwise.
QString writeText(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(bytes);
    return path;
}
}  // namespace

class TestBadgeFacts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void facts_areWhatTheCallsOneByOneGave();
    void list_keepsItsOrder_andTheReplyShape();
};

void TestBadgeFacts::facts_areWhatTheCallsOneByOneGave()
{
    QTemporaryDir tmp;
    const QString image = net_fixtures::writeInstance(tmp.path(), instance());
    QVERIFY(!image.isEmpty());
    // A presentation state is created over the image, so its reference is expected to be the
    // image's instance UID.
    const QString ps = tmp.filePath(QStringLiteral("_gsps_pr.dcm"));
    createGsps(image,
               QStringLiteral("[{\"tool\":1,\"color\":\"#fff44336\",\"strokeWidth\":2,\"fontSize\":16,"
                              "\"points\":[[1,1],[9,9]]}]"),
               ps);
    // A state that names no image, and one of another presentation class.
    const QString bareState = net_fixtures::writeInstance(
        tmp.path(), instance(QString::fromLatin1(UID_GrayscaleSoftcopyPresentationStateStorage)));
    const QString colourState =
        net_fixtures::writeInstance(tmp.path(), instance(QString::fromLatin1(UID_ColorSoftcopyPresentationStateStorage)));
    QByteArray head;
    QFile whole(image);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    head = whole.read(200);  // preamble, "DICM" and the start of the meta group
    // Only the first 200 bytes of a valid file, so it starts like DICOM but cannot be read.
    const QString truncated = writeText(tmp.filePath(QStringLiteral("truncated.dcm")), head);
    const QString text = writeText(tmp.filePath(QStringLiteral("notes.txt")), "plain text");
    const QString missing = tmp.filePath(QStringLiteral("gone.dcm"));

    const QStringList paths{image, ps, bareState, colourState, truncated, text, missing};
    // Both routes must agree for every path, including on the exact error text; once there is an
    // error the remaining fields are not compared.
    for (const QString &path : paths) {
        const FileBadgeFacts facts = readBadgeFactsOf(path);
        const OneByOne before = oneByOne(path);
        QCOMPARE(facts.filePath, path);
        QCOMPARE(facts.error.has_value(), before.error.has_value());
        if (facts.error) {
            QCOMPARE(*facts.error, *before.error);
            continue;
        }
        QCOMPARE(facts.sopClassUid, before.sopClass);
        QCOMPARE(facts.sopInstanceUid, before.sop);
        QCOMPARE(facts.referencedSopInstanceUid, before.reference);
    }
    // The cases the comparison stands on.
    const FileBadgeFacts imageFacts = readBadgeFactsOf(image);
    QVERIFY(!imageFacts.sopInstanceUid.isEmpty());
    QVERIFY(!imageFacts.referencedSopInstanceUid);
    QCOMPARE(readBadgeFactsOf(ps).referencedSopInstanceUid, std::optional(imageFacts.sopInstanceUid));
    // The state that names no image reports an empty string, not an absent reference.
    QCOMPARE(readBadgeFactsOf(bareState).referencedSopInstanceUid, std::optional(QString()));
    QVERIFY(!readBadgeFactsOf(colourState).referencedSopInstanceUid);
    for (const QString &bad : {truncated, text, missing}) QVERIFY2(readBadgeFactsOf(bad).error, qPrintable(bad));
}

void TestBadgeFacts::list_keepsItsOrder_andTheReplyShape()
{
    QTemporaryDir tmp;
    QStringList paths;
    QStringList sops;
    // Indices with i % 7 == 3 (3, 10, ..., 59) are junk, 9 of the 60; an empty expected UID marks
    // where an error must appear.
    for (int i = 0; i < 60; ++i) {
        if (i % 7 == 3) {
            paths << writeText(tmp.filePath(QStringLiteral("junk%1.dcm").arg(i)), "junk");
            sops << QString();
            continue;
        }
        const net_fixtures::Instance one = instance();
        paths << net_fixtures::writeInstance(tmp.path(), one);
        sops << one.sopInstanceUID;
    }
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    // Four worker threads read the files in parallel, yet each result must sit at its path's
    // index.
    const QList<FileBadgeFacts> facts = readBadgeFacts(paths, &pool);
    QCOMPARE(facts.size(), paths.size());
    for (qsizetype i = 0; i < paths.size(); ++i) {
        QCOMPARE(facts.at(i).filePath, paths.at(i));
        QCOMPARE(facts.at(i).error.has_value(), sops.at(i).isEmpty());
        QCOMPARE(facts.at(i).sopInstanceUid, sops.at(i));
    }

    // Through the host, as the channel calls it.
    const QString ps = tmp.filePath(QStringLiteral("_gsps_pr.dcm"));
    // Index 0 is an image (0 % 7 is not 3), so the new state refers to sops.at(0); index 3, used
    // below, is junk.
    createGsps(paths.at(0), QStringLiteral("[{\"tool\":1,\"points\":[[1,1],[9,9]]}]"), ps);
    const QVariant reply = PluginHost::instance().call(
        QStringLiteral("readBadgeFacts"),
        ChannelArgs{{QStringLiteral("filePaths"), QVariantList{paths.at(0), ps, paths.at(3)}}});
    // The reply is a list of maps in the order of the given paths.
    QCOMPARE(reply.typeId(), int(QMetaType::QVariantList));
    const QVariantList entries = reply.toList();
    QCOMPARE(entries.size(), 3);
    const QVariantMap imageEntry = entries.at(0).toMap();
    // QVariantMap keeps its keys sorted, so the expected list is alphabetical; with no reference
    // the key is left out rather than sent empty.
    QCOMPARE(imageEntry.keys(), QStringList({"filePath", "sopClassUID", "sopInstanceUID"}));
    QCOMPARE(imageEntry.value("sopInstanceUID"), QVariant(sops.at(0)));
    const QVariantMap stateEntry = entries.at(1).toMap();
    QCOMPARE(stateEntry.value("sopClassUID"), QVariant(QString::fromLatin1(UID_GrayscaleSoftcopyPresentationStateStorage)));
    QCOMPARE(stateEntry.value("referencedSOPInstanceUID"), QVariant(sops.at(0)));
    const QVariantMap junkEntry = entries.at(2).toMap();
    // A failed file's entry carries only its path and an error string.
    QCOMPARE(junkEntry.keys(), QStringList({"error", "filePath"}));
    QCOMPARE(junkEntry.value("error").typeId(), int(QMetaType::QString));
}

QTEST_MAIN(TestBadgeFacts)
#include "tst_badge_facts.moc"
