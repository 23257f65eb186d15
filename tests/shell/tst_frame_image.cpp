// Frames from the plug-in as pictures: RGBA as given, grey made opaque RGBA,
// any other size refused; the display reading gives the same pixels in the
// form the screen paints (grey as grey bytes, opaque colour as RGB32).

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

// Each row runs twice, once through convertRgbaToImage and once through displayFrameImage. The
// byte count picks the layout: width times height times 4 bytes is RGBA, and width times height
// bytes is grey, e.g. 4 bytes for 2 by 2 is grey.
void TestFrameImage::readings_data()
{
    QTest::addColumn<bool>("display");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QList<QRgb>>("pixels");  // row by row
    QTest::addColumn<int>("format");
    for (const bool display : {false, true}) {
        const char *reader = display ? "display: " : "";
        const int rgba = QImage::Format_RGBA8888;
        // The expected pixels are listed row by row and compared through QColor, so they hold
        // whatever the image format is.
        QTest::addRow("%srgba 2x1", reader) << display << QByteArray::fromHex("ff000080" "0000ff40") << 2 << 1
                                            << QList<QRgb>{qRgba(255, 0, 0, 128), qRgba(0, 0, 255, 64)} << rgba;
        QTest::addRow("%sgrey 2x2", reader) << display << QByteArray::fromHex("00" "7f" "c8" "ff") << 2 << 2
                                            << QList<QRgb>{qRgba(0, 0, 0, 255), qRgba(127, 127, 127, 255),
                                                           qRgba(200, 200, 200, 255), qRgba(255, 255, 255, 255)}
                                            << int(display ? QImage::Format_Grayscale8 : rgba);
        // One pixel: 4 bytes are RGBA, 1 byte is grey.
        QTest::addRow("%srgba 1x1", reader) << display << QByteArray::fromHex("01020304") << 1 << 1
                                            << QList<QRgb>{qRgba(1, 2, 3, 4)} << rgba;
        QTest::addRow("%sgrey 1x1", reader) << display << QByteArray::fromHex("05") << 1 << 1
                                            << QList<QRgb>{qRgba(5, 5, 5, 255)}
                                            << int(display ? QImage::Format_Grayscale8 : rgba);
        // Opaque colour, three pixels wide: rows that are not a multiple of four bytes.
        QTest::addRow("%sopaque rgba 3x2", reader)
            << display << QByteArray::fromHex("ff0000ff" "00ff00ff" "0000ffff" "102030ff" "405060ff" "708090ff") << 3 << 2
            << QList<QRgb>{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(16, 32, 48), qRgb(64, 80, 96),
                           qRgb(112, 128, 144)}
            << int(display ? QImage::Format_RGB32 : rgba);
        // Grey 3 by 2 has rows of 3 bytes, while QImage scan lines are padded to four bytes.
        QTest::addRow("%sgrey 3x2", reader) << display << QByteArray::fromHex("010203" "040506") << 3 << 2
                                            << QList<QRgb>{qRgb(1, 1, 1), qRgb(2, 2, 2), qRgb(3, 3, 3), qRgb(4, 4, 4),
                                                           qRgb(5, 5, 5), qRgb(6, 6, 6)}
                                            << int(display ? QImage::Format_Grayscale8 : rgba);
    }
}

void TestFrameImage::readings()
{
    QFETCH(bool, display);
    QFETCH(QByteArray, data);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QList<QRgb>, pixels);
    QFETCH(int, format);
    QByteArray copy = data;
    const QImage image = display ? displayFrameImage(copy, width, height) : convertRgbaToImage(copy, width, height);
    // convertRgbaToImage always gives RGBA8888; displayFrameImage gives Grayscale8 for grey, RGB32
    // for opaque colour and RGBA8888 when alpha varies.
    QCOMPARE(int(image.format()), format);
    // The picture owns its bytes: changing the buffer afterwards changes nothing.
    copy.fill('\x11');
    QCOMPARE(image.size(), QSize(width, height));
    for (int i = 0; i < pixels.size(); ++i)
        QCOMPARE(QColor::fromRgba(image.pixel(i % width, i / width)), QColor::fromRgba(pixels.at(i)));
}

void TestFrameImage::refusals_data()
{
    QTest::addColumn<bool>("display");
    QTest::addColumn<QByteArray>("data");
    // Width and height are 64-bit so that the wrapping row can carry 2 to the 32nd.
    QTest::addColumn<qint64>("width");
    QTest::addColumn<qint64>("height");
    for (const bool display : {false, true}) {
        const char *reader = display ? "display: " : "";
        // 12 bytes for 2 by 2 match neither 4 bytes for grey nor 16 for RGBA.
        QTest::addRow("%sthree bytes a pixel", reader) << display << QByteArray(2 * 2 * 3, '\x10') << qint64(2) << qint64(2);
        QTest::addRow("%sone byte short", reader) << display << QByteArray(2 * 2 * 4 - 1, '\x10') << qint64(2) << qint64(2);
        // 0 by 0 with no bytes is refused, even though 0 times 0 times 4 equals the empty buffer's
        // size.
        QTest::addRow("%s0 x 0, no bytes", reader) << display << QByteArray() << qint64(0) << qint64(0);
        QTest::addRow("%s0 x 5, no bytes", reader) << display << QByteArray() << qint64(0) << qint64(5);
        QTest::addRow("%snegative", reader) << display << QByteArray(4, '\x10') << qint64(-1) << qint64(-4);
        // 2^32 x 2^30 x 4 wraps to 0 in 64 bits: no match for an empty buffer.
        QTest::addRow("%swrapping size", reader) << display << QByteArray() << (qint64(1) << 32) << (qint64(1) << 30);
    }
}

void TestFrameImage::refusals()
{
    QFETCH(bool, display);
    QFETCH(QByteArray, data);
    QFETCH(qint64, width);
    QFETCH(qint64, height);
    try {
        if (display)
            displayFrameImage(data, width, height);
        else
            convertRgbaToImage(data, width, height);
        QFAIL("no error");
    } catch (const PixelBufferError &e) {
        // The message holds the buffer's byte count, e.g. 12 for three bytes a pixel and 0 for the
        // empty buffers.
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Unexpected pixel buffer size: %1").arg(data.size()));
    }
}

QTEST_GUILESS_MAIN(TestFrameImage)
#include "tst_frame_image.moc"
