/*
 * Checks how ImageOrientation reads an EXIF orientation from JPEG bytes or files, and how it turns
 * a picture's size into the size seen upright. Data-driven rows build JPEGs from a 400 x 300
 * fixture by adding EXIF segments with a chosen orientation and byte order. Other rows use PNG,
 * truncated and malformed input, and expect either that orientation or an empty optional.
 * File-based cases write bytes into one shared temporary directory. They check that a file's
 * orientation is looked for only within its first headerBytes, while the measured size still
 * reflects an orientation found later. Unreadable input must log a debug line matching a fixed
 * pattern.
 */
#include "services/image_orientation.h"
#include "support/annotation_jpeg_fixtures.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace annotation_fixtures;

// Registered so std::optional<int> can be a QTest data column, fetched with QFETCH and compared
// with QCOMPARE.
Q_DECLARE_METATYPE(std::optional<int>)

class TestImageOrientation : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QByteArray _jpeg;  // 400 x 300, no EXIF

    // Writes the bytes under the temporary directory and returns the path; rows that reuse a name
    // overwrite the earlier file.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = _dir.filePath(name);
        writeFile(path, bytes);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Every file-based test writes into _dir, so nothing can run without it.
        QVERIFY(_dir.isValid());
        _jpeg = jpeg(400, 300);
    }

    void orientationIsRead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<std::optional<int>>("expected");
        // Orientations 1, 3, 6 and 8, each in both TIFF byte orders, give eight rows whose
        // expected value is the orientation itself.
        for (int o : {1, 3, 6, 8}) {
            for (bool big : {true, false}) {
                QTest::addRow("%d %s", o, big ? "big-endian" : "little-endian")
                    << withSegments(_jpeg, {exifSegment(tiffWithOrientation(o, big))}) << std::optional<int>(o);
            }
        }
        QTest::newRow("no EXIF") << _jpeg << std::optional<int>();
        // The EXIF segment need not come first: a 500-byte segment built by filler precedes it and
        // must be stepped over.
        QTest::newRow("after another APP segment")
            << withSegments(_jpeg, {filler(0xE2, 500), exifSegment(tiffWithOrientation(6, true))})
            << std::optional<int>(6);
        QTest::newRow("PNG") << png(4, 3) << std::optional<int>();
        QTest::newRow("FF D8 alone") << QByteArray("\xFF\xD8", 2) << std::optional<int>();
        QTest::newRow("empty") << QByteArray() << std::optional<int>();
        // The segment claims more bytes than there are: nothing read past them.
        const QByteArray whole = withSegments(_jpeg, {exifSegment(tiffWithOrientation(6, true))});
        // Twenty bytes stop inside a segment whose length field claims more, so the reader must
        // give up instead of reading past the end.
        QTest::newRow("cut inside the EXIF segment") << whole.left(20) << std::optional<int>();
    }
    void orientationIsRead()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(std::optional<int>, expected);
        QCOMPARE(ImageOrientation::orientationOf(bytes), expected);
    }

    void malformedExifIsLoggedAndYieldsNone_data()
    {
        QTest::addColumn<QByteArray>("tiff");
        // Each malformed row starts from a valid big-endian block with orientation 6 and spoils
        // one part of it.
        const QByteArray good = tiffWithOrientation(6, true);
        QTest::newRow("header cut short") << good.left(6);
        QTest::newRow("unknown byte order") << QByteArray("XY") + good.mid(2);
        QByteArray farDirectory = good;
        // Byte 7 is the low byte of the big-endian offset of the first directory, so 200 moves the
        // directory outside the block.
        farDirectory[7] = char(200);
        QTest::newRow("directory outside the block") << farDirectory;
        QByteArray manyEntries = good;
        // With the directory at offset 8, byte 8 is the high byte of its big-endian entry count,
        // so the count grows far beyond what the block can hold.
        manyEntries[8] = char(0xFF);
        QTest::newRow("entry count beyond the block") << manyEntries;
        QTest::newRow("orientation 0") << tiffWithOrientation(0, false);
        QTest::newRow("orientation 9") << tiffWithOrientation(9, true);
        // Offset 8 + 2 + 12 skips the 2-byte count and one 12-byte entry; 3 bytes further in lies
        // the low byte of the big-endian type field.
        QByteArray asText = good;
        asText[8 + 2 + 12 + 3] = 2;  // the orientation entry's type: ASCII
        QTest::newRow("orientation of type ASCII") << asText;
    }
    void malformedExifIsLoggedAndYieldsNone()
    {
        QFETCH(QByteArray, tiff);
        // Each row must emit exactly this debug line; QTest fails a test whose expected message
        // never arrives.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^unreadable orientation: .+"));
        QCOMPARE(ImageOrientation::orientationOf(withSegments(_jpeg, {exifSegment(tiff)})), std::optional<int>());
    }

    void isJpegNeedsMoreThanTheMarker()
    {
        // The two-byte marker alone is refused; a third byte must follow, and the PNG signature is
        // refused outright.
        QVERIFY(!ImageOrientation::_isJpeg(QByteArray("\xFF\xD8", 2)));
        QVERIFY(ImageOrientation::_isJpeg(QByteArray("\xFF\xD8\xFF", 3)));
        QVERIFY(!ImageOrientation::_isJpeg(QByteArray("\x89PNG", 4)));
    }

    void seenSizeTurnsForQuarterTurns_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSizeF>("expected");
        // o % 2 alternates the byte order; orientations 5 to 8 swap width and height, so
        // orientation 6 gives 300 x 400.
        for (int o = 1; o <= 8; ++o)
            QTest::addRow("orientation %d", o) << withSegments(_jpeg, {exifSegment(tiffWithOrientation(o, o % 2))})
                                               << (o >= 5 ? QSizeF(300, 400) : QSizeF(400, 300));
        QTest::newRow("no EXIF") << _jpeg << QSizeF(400, 300);
        QTest::newRow("PNG") << png(40, 30) << QSizeF(40, 30);
    }
    void seenSizeTurnsForQuarterTurns()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSizeF, expected);
        // seenSizeOfFile works on a path, so each row first writes its bytes to the same file.
        QCOMPARE(ImageOrientation::seenSizeOfFile(write("seen", bytes)), std::optional<QSizeF>(expected));
    }

    void exifBeyondTheFirst64KiB()
    {
        // filler() with no arguments pads enough bytes to push the EXIF segment past headerBytes,
        // as the next check confirms.
        const QByteArray bytes =
            withSegments(_jpeg, {filler(), exifSegment(tiffWithOrientation(6, false))});
        QVERIFY(bytes.indexOf("Exif") > ImageOrientation::headerBytes);
        const QString path = write("far.jpg", bytes);
        // The file variant searches only the first headerBytes and misses the far segment, while
        // the in-memory variant over all bytes finds 6.
        QCOMPARE(ImageOrientation::orientationOfFile(path), std::optional<int>());
        QCOMPARE(ImageOrientation::orientationOf(bytes), std::optional<int>(6));
        // The size still comes out turned, so measuring a file does not depend on the orientation
        // found in its first headerBytes.
        QCOMPARE(ImageOrientation::seenSizeOfFile(path), std::optional<QSizeF>(QSizeF(300, 400)));

        const QString near = write("near.jpg", withSegments(_jpeg, {exifSegment(tiffWithOrientation(8, false))}));
        QCOMPARE(ImageOrientation::orientationOfFile(near), std::optional<int>(8));
    }

    void decodedSizeIsUpright()
    {
        const QByteArray turned = withSegments(_jpeg, {exifSegment(tiffWithOrientation(6, true))});
        QCOMPARE(ImageOrientation::seenSize(turned), std::optional<QSizeF>(QSizeF(300, 400)));
        QCOMPARE(ImageOrientation::seenSize(png(5, 7)), std::optional<QSizeF>(QSizeF(5, 7)));
    }

    void unreadableFilesAreLogged()
    {
        const QString missing = _dir.filePath("missing.jpg");
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(
            "^could not read the orientation of " + QRegularExpression::escape(missing) + ": .+"));
        QCOMPARE(ImageOrientation::orientationOfFile(missing), std::optional<int>());

        // Opens, but the read itself fails (offset 0 of a process's memory is unmapped).
        const QString unreadable = QStringLiteral("/proc/self/mem");
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(
            "^could not read the orientation of " + QRegularExpression::escape(unreadable) + ": .+"));
        QCOMPARE(ImageOrientation::orientationOfFile(unreadable), std::optional<int>());

        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(
            "^could not measure " + QRegularExpression::escape(missing) + ": .+"));
        QCOMPARE(ImageOrientation::seenSizeOfFile(missing), std::optional<QSizeF>());

        // Not a picture: the header is not recognised and the decode fails.
        const QString text = write("notes.jpg", "just some words, not a picture");
        // The pattern ends in .* so an empty reason matches too, unlike the .+ used for the file
        // errors above.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^could not measure the picture: .*"));
        QCOMPARE(ImageOrientation::seenSizeOfFile(text), std::optional<QSizeF>());
    }
};

QTEST_GUILESS_MAIN(TestImageOrientation)
#include "tst_image_orientation.moc"
