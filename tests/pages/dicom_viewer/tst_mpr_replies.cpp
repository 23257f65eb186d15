// The plug-in's MPR replies read once: what a whole reply gives, the
// plug-in's refusal, and the key named when one is missing or of the wrong
// kind; a build reply that cannot be read still names the volume to free.

#include "pages/dicom_viewer/mpr/mpr_replies.h"
#include "support/viewer_replies.h"

#include <QtTest>

using namespace MprReplies;

namespace {
// Starts from the helper's whole reply for volume 7. A valid value replaces the key, and an
// invalid QVariant (the {} rows) removes it.
QVariantMap volumeWith(const QString &key, const QVariant &value)
{
    QVariantMap reply = viewer_replies::volume(7);
    if (value.isValid()) reply.insert(key, value);
    else reply.remove(key);
    return reply;
}

// The same replace-or-remove rule, on a readable 3 x 2 grey slice.
QVariantMap sliceWith(const QString &key, const QVariant &value)
{
    QVariantMap reply = viewer_replies::grey(0x40, 3, 2);
    if (value.isValid()) reply.insert(key, value);
    else reply.remove(key);
    return reply;
}
}  // namespace

class TestMprReplies : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void volume_whole();
    void volume_faults_data();
    void volume_faults();
    void slice_readings_data();
    void slice_readings();
};

void TestMprReplies::volume_whole()
{
    // The checks below show what each reply field became: width 4, height 6, depth 5, spacing Y
    // 0.66 and window width 350.
    const VolumeRead read = readVolume(viewer_replies::volume(7, 5, 0.66, 350));
    QVERIFY(read.volume);
    QVERIFY(!read.refused);
    QVERIFY(read.error.isEmpty());
    QCOMPARE(read.volumeId, std::optional<qint64>(7));
    const VolumeReply &v = *read.volume;
    QCOMPARE(v.volumeId, 7);
    QCOMPARE(v.geometry.width, 4);
    QCOMPARE(v.geometry.height, 6);
    QCOMPARE(v.geometry.depth, 5);
    QCOMPARE(v.geometry.spacingX, 0.5);
    QCOMPARE(v.geometry.spacingY, 0.66);
    // A whole spacing is a spacing too.
    QCOMPARE(v.geometry.spacingZ, 2.0);
    QCOMPARE(v.windowCenter, 50.0);
    QCOMPARE(v.windowWidth, 350.0);
}

void TestMprReplies::volume_faults_data()
{
    QTest::addColumn<QVariantMap>("reply");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("error");
    // A null QString in the two text columns means nothing is expected. Default-constructed none
    // is null, unlike an empty literal.
    QTest::addColumn<qint64>("volumeId");  // -1: none named

    const QString none;
    // A map holding only "error" is the plug-in's refusal: its text goes to refused, error stays
    // empty and no volume is named.
    QTest::newRow("refused") << QVariantMap{{QStringLiteral("error"), QStringLiteral("colour images make no volume")}}
                             << QStringLiteral("colour images make no volume") << none << qint64(-1);
    // An empty map is not a refusal. The reader reports volumeId as the first key missing.
    QTest::newRow("empty map") << QVariantMap() << none << QStringLiteral("Volume reply: \"volumeId\" is missing")
                               << qint64(-1);
    QTest::newRow("id missing") << volumeWith(QStringLiteral("volumeId"), {}) << none
                                << QStringLiteral("Volume reply: \"volumeId\" is missing") << qint64(-1);
    // Text is not turned into a number, so the id counts as unread and no volume is named for
    // freeing.
    QTest::newRow("id as text") << volumeWith(QStringLiteral("volumeId"), QStringLiteral("7")) << none
                                << QStringLiteral("Volume reply: \"volumeId\" is not a whole number") << qint64(-1);
    // From here on volumeId is read before the fault, so each row still names 7 to free.
    QTest::newRow("spacing missing") << volumeWith(QStringLiteral("sliceSpacing"), {}) << none
                                     << QStringLiteral("Volume reply: \"sliceSpacing\" is missing") << qint64(7);
    // 4.0 is refused even though its value is whole, because the reader wants an integer kind.
    QTest::newRow("width not whole") << volumeWith(QStringLiteral("width"), 4.0) << none
                                     << QStringLiteral("Volume reply: \"width\" is not a whole number") << qint64(7);
    // A depth of 0 is read but refused, since each dimension must be above 0.
    QTest::newRow("depth 0") << volumeWith(QStringLiteral("depth"), qint64(0)) << none
                             << QStringLiteral("Volume reply: \"depth\" is not above 0") << qint64(7);
    QTest::newRow("window as text") << volumeWith(QStringLiteral("windowCenter"), QStringLiteral("40")) << none
                                    << QStringLiteral("Volume reply: \"windowCenter\" is not a number") << qint64(7);
}

void TestMprReplies::volume_faults()
{
    QFETCH(QVariantMap, reply);
    QFETCH(QString, refused);
    QFETCH(QString, error);
    QFETCH(qint64, volumeId);
    const VolumeRead read = readVolume(reply);
    QVERIFY(!read.volume);
    // A null expected text maps to nullopt, so these rows also check that refused stays unset.
    QCOMPARE(read.refused, refused.isNull() ? std::nullopt : std::optional<QString>(refused));
    QCOMPARE(read.error, error);
    // -1 stands for no volume named, matching the column's comment.
    QCOMPARE(read.volumeId, volumeId < 0 ? std::nullopt : std::optional<qint64>(volumeId));
}

void TestMprReplies::slice_readings_data()
{
    QTest::addColumn<QVariantMap>("reply");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<bool>("empty");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("error");

    const QString none;
    QTest::newRow("grey slice") << viewer_replies::grey(0x40, 3, 2) << true << false << none << none;
    // Unlike the volume reader, an empty map here is an empty slice, with neither refusal nor
    // error.
    QTest::newRow("no slice") << QVariantMap() << false << true << none << none;
    QTest::newRow("refused") << QVariantMap{{QStringLiteral("error"), QStringLiteral("no slice")}} << false << false
                             << QStringLiteral("no slice") << none;
    QTest::newRow("data missing") << sliceWith(QStringLiteral("data"), {}) << false << false << none
                                  << QStringLiteral("Slice reply: \"data\" is missing");
    // A string where bytes belong is refused, not converted.
    QTest::newRow("data as text") << sliceWith(QStringLiteral("data"), QStringLiteral("xx")) << false << false << none
                                  << QStringLiteral("Slice reply: \"data\" is not bytes");
    QTest::newRow("height missing") << sliceWith(QStringLiteral("height"), {}) << false << false << none
                                    << QStringLiteral("Slice reply: \"height\" is missing");
    QTest::newRow("width not whole") << sliceWith(QStringLiteral("width"), 3.0) << false << false << none
                                     << QStringLiteral("Slice reply: \"width\" is not a whole number");
}

void TestMprReplies::slice_readings()
{
    QFETCH(QVariantMap, reply);
    QFETCH(bool, readable);
    QFETCH(bool, empty);
    QFETCH(QString, refused);
    QFETCH(QString, error);
    const SliceRead read = readSlice(reply);
    QCOMPARE(bool(read.slice), readable);
    QCOMPARE(read.empty, empty);
    QCOMPARE(read.refused, refused.isNull() ? std::nullopt : std::optional<QString>(refused));
    QCOMPARE(read.error, error);
    // Only the readable row has a slice to inspect: 3 x 2 = 6 bytes, each 0x40.
    if (readable) {
        QCOMPARE(read.slice->width, 3);
        QCOMPARE(read.slice->height, 2);
        QCOMPARE(read.slice->data, QByteArray(6, char(0x40)));
    }
}

QTEST_MAIN(TestMprReplies)
#include "tst_mpr_replies.moc"
