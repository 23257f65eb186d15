// Frames from the plug-in as pictures: RGBA as given, grey made opaque RGBA,
// any other size refused.

#include "shell/frame_image.h"

#include <QtTest>

class TestFrameImage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readings_data();
    void readings();
    void refusals_data();
    void refusals();
};

void TestFrameImage::readings_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QList<QRgb>>("pixels");  // row by row
    QTest::newRow("rgba 2x1") << QByteArray::fromHex("ff000080" "0000ff40") << 2 << 1
                              << QList<QRgb>{qRgba(255, 0, 0, 128), qRgba(0, 0, 255, 64)};
    QTest::newRow("grey 2x2") << QByteArray::fromHex("00" "7f" "c8" "ff") << 2 << 2
                              << QList<QRgb>{qRgba(0, 0, 0, 255), qRgba(127, 127, 127, 255),
                                             qRgba(200, 200, 200, 255), qRgba(255, 255, 255, 255)};
    // One pixel: 4 bytes are RGBA, 1 byte is grey.
    QTest::newRow("rgba 1x1") << QByteArray::fromHex("01020304") << 1 << 1 << QList<QRgb>{qRgba(1, 2, 3, 4)};
    QTest::newRow("grey 1x1") << QByteArray::fromHex("05") << 1 << 1 << QList<QRgb>{qRgba(5, 5, 5, 255)};
}

void TestFrameImage::readings()
{
    QFETCH(QByteArray, data);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QList<QRgb>, pixels);
    QByteArray copy = data;
    const QImage image = convertRgbaToImage(copy, width, height);
    // The picture owns its bytes: changing the buffer afterwards changes nothing.
    copy.fill('\x11');
    QCOMPARE(image.size(), QSize(width, height));
    for (int i = 0; i < pixels.size(); ++i)
        QCOMPARE(QColor::fromRgba(image.pixel(i % width, i / width)), QColor::fromRgba(pixels.at(i)));
}

void TestFrameImage::refusals_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<qint64>("width");
    QTest::addColumn<qint64>("height");
    QTest::newRow("three bytes a pixel") << QByteArray(2 * 2 * 3, '\x10') << qint64(2) << qint64(2);
    QTest::newRow("one byte short") << QByteArray(2 * 2 * 4 - 1, '\x10') << qint64(2) << qint64(2);
    QTest::newRow("0 x 0, no bytes") << QByteArray() << qint64(0) << qint64(0);
    QTest::newRow("0 x 5, no bytes") << QByteArray() << qint64(0) << qint64(5);
    QTest::newRow("negative") << QByteArray(4, '\x10') << qint64(-1) << qint64(-4);
    // 2^32 x 2^30 x 4 wraps to 0 in 64 bits: no match for an empty buffer.
    QTest::newRow("wrapping size") << QByteArray() << (qint64(1) << 32) << (qint64(1) << 30);
}

void TestFrameImage::refusals()
{
    QFETCH(QByteArray, data);
    QFETCH(qint64, width);
    QFETCH(qint64, height);
    try {
        convertRgbaToImage(data, width, height);
        QFAIL("no error");
    } catch (const PixelBufferError &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Unexpected pixel buffer size: %1").arg(data.size()));
    }
}

QTEST_GUILESS_MAIN(TestFrameImage)
#include "tst_frame_image.moc"
