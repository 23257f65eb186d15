/*
 * Drives FrameReply::parse with maps shaped like a decoded-frame reply and checks both what it
 * reads and how it refuses. The helpers frame and with build every map, so each row differs from
 * one base reply by a single key. The reads and rejects slots are data-driven, and their rows come
 * from the matching _data slots. A separate slot checks that an error key ends reading before any
 * frame key is looked at.
 */
#include "models/frame_reply.h"

#include <QtTest>

namespace {
// Builds the smallest reply that reads: width, height and pixel bytes, with no samplesPerPixel or
// totalFrames key.
QVariantMap frame(qint64 width, qint64 height, const QByteArray &bytes)
{
    return {{QStringLiteral("width"), width}, {QStringLiteral("height"), height}, {QStringLiteral("data"), bytes}};
}

// Takes the map by value, so the caller's base map is left unchanged. A default QVariant is
// invalid and deletes the key, which is how rows model an absent key. A typed null such as
// QVariant(QMetaType(QMetaType::LongLong)) is valid, so it stays in the map as a null value.
QVariantMap with(QVariantMap map, const QString &key, const QVariant &value)
{
    if (value.isValid())
        map.insert(key, value);
    else
        map.remove(key);
    return map;
}
}  // namespace

class TestFrameReply : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reads_data();
    void reads();
    void refusal_readsNothingElse();
    void rejects_data();
    void rejects();
};

void TestFrameReply::reads_data()
{
    QTest::addColumn<QVariantMap>("reply");
    QTest::addColumn<qint64>("width");
    QTest::addColumn<qint64>("height");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("samples");
    QTest::addColumn<qint64>("totalFrames");

    // A 3 by 2 frame with 6 bytes. The expected samples of 1 and totalFrames of 0 are what parse
    // yields when neither key is present.
    const QVariantMap grey = frame(3, 2, QByteArray(6, '\x40'));
    QTest::newRow("grey, counts absent") << grey << qint64(3) << qint64(2) << QByteArray(6, '\x40') << qint64(1)
                                         << qint64(0);
    QTest::newRow("colour, multi-frame")
        << with(with(frame(1, 1, QByteArray(4, '\x7f')), QStringLiteral("samplesPerPixel"), qint64(4)),
                QStringLiteral("totalFrames"), qint64(12))
        << qint64(1) << qint64(1) << QByteArray(4, '\x7f') << qint64(4) << qint64(12);
    // The bridge sends null where the plug-in said nothing: grey, no count, no pixels.
    QTest::newRow("nulls")
        << with(with(with(grey, QStringLiteral("samplesPerPixel"), QVariant(QMetaType(QMetaType::LongLong))),
                     QStringLiteral("totalFrames"), QVariant(QMetaType(QMetaType::LongLong))),
                QStringLiteral("data"), QVariant(QMetaType(QMetaType::QByteArray)))
        << qint64(3) << qint64(2) << QByteArray() << qint64(1) << qint64(0);
    // Removing data entirely reads the same as the null data of the row above: an empty
    // QByteArray.
    QTest::newRow("no data key") << with(grey, QStringLiteral("data"), QVariant()) << qint64(3) << qint64(2)
                                 << QByteArray() << qint64(1) << qint64(0);
    // Values stored as int rather than qint64 are accepted as whole numbers. This map has no data
    // key, so bytes come back empty.
    QTest::newRow("int-sized numbers") << QVariantMap{{QStringLiteral("width"), 5}, {QStringLiteral("height"), 7}}
                                       << qint64(5) << qint64(7) << QByteArray() << qint64(1) << qint64(0);
}

void TestFrameReply::reads()
{
    QFETCH(QVariantMap, reply);
    const FrameReply parsed = FrameReply::parse(reply);
    // Every row here must read without a refusal, and this is checked before any field is
    // compared.
    QVERIFY(!parsed.failed());
    QTEST(parsed.width, "width");
    QTEST(parsed.height, "height");
    QTEST(parsed.bytes, "bytes");
    QTEST(parsed.samplesPerPixel, "samples");
    QTEST(parsed.totalFrames, "totalFrames");
}

void TestFrameReply::refusal_readsNothingElse()
{
    // A refusal carries no frame: keys of the wrong kind beside it do not matter.
    const FrameReply refused = FrameReply::parse(
        {{QStringLiteral("error"), QStringLiteral("codec")}, {QStringLiteral("width"), QStringLiteral("wide")}});
    QVERIFY(refused.failed());
    QCOMPARE(*refused.error, QStringLiteral("codec"));
    // An error value that is not text is still a refusal; its message falls back to the fixed text
    // Unknown error.
    const FrameReply unreadable = FrameReply::parse({{QStringLiteral("error"), 42}});
    QCOMPARE(unreadable.error, std::optional<QString>(QStringLiteral("Unknown error")));
}

void TestFrameReply::rejects_data()
{
    QTest::addColumn<QVariantMap>("reply");
    QTest::addColumn<QString>("message");

    const QVariantMap grey = frame(3, 2, QByteArray(6, '\x40'));
    QTest::newRow("width missing") << with(grey, QStringLiteral("width"), QVariant())
                                   << QStringLiteral("Frame reply: \"width\" is missing");
    // A typed null counts as missing and gives the same message as an absent key.
    QTest::newRow("height null") << with(grey, QStringLiteral("height"), QVariant(QMetaType(QMetaType::LongLong)))
                                 << QStringLiteral("Frame reply: \"height\" is missing");
    // Text is refused even when it holds only digits, so parse does not convert from a string.
    QTest::newRow("height text") << with(grey, QStringLiteral("height"), QStringLiteral("2"))
                                 << QStringLiteral("Frame reply: \"height\" is not a whole number");
    // A fractional double is refused rather than truncated, so 2.5 never becomes a width of 2.
    QTest::newRow("width fractional") << with(grey, QStringLiteral("width"), 2.5)
                                      << QStringLiteral("Frame reply: \"width\" is not a whole number");
    QTest::newRow("data text") << with(grey, QStringLiteral("data"), QStringLiteral("pixels"))
                               << QStringLiteral("Frame reply: \"data\" is not bytes");
    QTest::newRow("samples text") << with(grey, QStringLiteral("samplesPerPixel"), QStringLiteral("4"))
                                  << QStringLiteral("Frame reply: \"samplesPerPixel\" is not a whole number");
    QTest::newRow("total frames list") << with(grey, QStringLiteral("totalFrames"), QVariantList{3})
                                       << QStringLiteral("Frame reply: \"totalFrames\" is not a whole number");
}

void TestFrameReply::rejects()
{
    QFETCH(QVariantMap, reply);
    QFETCH(QString, message);
    // parse reports a malformed reply by throwing ReplyError. If it returns normally, QFAIL ends
    // the row as a failure; otherwise what() is decoded as UTF-8 and compared with the expected
    // message.
    try {
        FrameReply::parse(reply);
        QFAIL("a malformed reply was read as a frame");
    } catch (const ReplyError &error) {
        QCOMPARE(QString::fromUtf8(error.what()), message);
    }
}

QTEST_GUILESS_MAIN(TestFrameReply)
#include "tst_frame_reply.moc"
