/*
 * Finds the EXIF orientation of a JPEG and the size a picture has once it is turned upright.
 * orientationOf walks the JPEG marker segments with readExif, passes the first EXIF block to
 * readTiff, and reads the orientation entry of the first directory through ByteView's
 * bounds-checked reads. A malformed structure becomes an error message that is logged and treated
 * as no orientation. seenSizeOfFile takes the header size without decoding and swaps its sides for
 * orientations 5 to 8. When no header size is found it falls back to seenSize, which decodes the
 * whole picture and lets the codec turn it.
 */
#include "services/image_orientation.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <cstring>

namespace {
// Every read checks its bounds first; a structure that does not fit is an error.
class ByteView {
public:
    // The view keeps a pointer into bytes without copying, so bytes must outlive it; offsets count
    // from begin, so TIFF offset 0 is the first byte after the EXIF header.
    ByteView(const QByteArray &bytes, qsizetype begin, qsizetype end)
        : _data(reinterpret_cast<const uchar *>(bytes.constData())), _begin(begin), _end(end)
    {
    }
    qsizetype size() const { return _end - _begin; }
    bool fits(qint64 offset, qint64 count) const
    {
        // Written as count <= size - offset so that no sum is formed; for a size of 10, fits(8, 2)
        // holds and fits(9, 2) does not.
        return offset >= 0 && count >= 0 && offset <= size() && count <= size() - offset;
    }
    // at, u16 and u32 check nothing themselves; each caller calls fits first.
    uchar at(qsizetype offset) const { return _data[_begin + offset]; }
    quint16 u16(qsizetype offset, bool bigEndian) const
    {
        const quint16 a = at(offset), b = at(offset + 1);
        // The bytes 0x01 0x12 read as 0x0112 in big-endian order and as 0x1201 in little-endian
        // order.
        return bigEndian ? quint16(a << 8 | b) : quint16(b << 8 | a);
    }
    quint32 u32(qsizetype offset, bool bigEndian) const
    {
        const quint32 a = at(offset), b = at(offset + 1), c = at(offset + 2), d = at(offset + 3);
        return bigEndian ? (a << 24 | b << 16 | c << 8 | d) : (d << 24 | c << 16 | b << 8 | a);
    }

private:
    const uchar *_data;
    qsizetype _begin;
    qsizetype _end;
};

struct ExifResult {
    std::optional<int> orientation;
    QString error;  // set when the block is malformed
};

constexpr quint16 orientationTag = 0x0112;
constexpr quint16 typeShort = 3;
constexpr quint16 typeLong = 4;

// The TIFF structure of an EXIF block: header, then the first directory.
ExifResult readTiff(const ByteView &tiff)
{
    if (!tiff.fits(0, 8)) return {std::nullopt, QStringLiteral("the TIFF header is truncated")};
    bool bigEndian;
    if (tiff.at(0) == 'M' && tiff.at(1) == 'M')
        bigEndian = true;
    else if (tiff.at(0) == 'I' && tiff.at(1) == 'I')
        bigEndian = false;
    else
        return {std::nullopt, QStringLiteral("unknown byte order")};
    if (tiff.u16(2, bigEndian) != 42) return {std::nullopt, QStringLiteral("not a TIFF header")};

    // The directory offset counts from the first byte of the TIFF header, like every offset in the
    // block.
    const qint64 ifd = tiff.u32(4, bigEndian);
    if (!tiff.fits(ifd, 2)) return {std::nullopt, QStringLiteral("the first directory lies outside the block")};
    const qint64 count = tiff.u16(ifd, bigEndian);
    // The entries are 12 bytes each after a 2-byte count; with ifd 8 and count 3 they need bytes
    // 10 to 45.
    if (!tiff.fits(ifd + 2, count * 12)) return {std::nullopt, QStringLiteral("the first directory is truncated")};

    for (qint64 i = 0; i < count; ++i) {
        // Entry i starts at ifd + 2 + 12i, so with ifd 8 the second entry (i = 1) starts at 22.
        const qint64 entry = ifd + 2 + i * 12;
        if (tiff.u16(entry, bigEndian) != orientationTag) continue;
        const quint16 type = tiff.u16(entry + 2, bigEndian);
        const quint32 values = tiff.u32(entry + 4, bigEndian);
        // A count of 0 is an error rather than an absence, since the entry exists.
        if (values < 1) return {std::nullopt, QStringLiteral("the orientation has no value")};
        // A single short or long sits in the entry itself, at its start.
        quint32 value;
        if (type == typeShort)
            value = tiff.u16(entry + 8, bigEndian);
        else if (type == typeLong)
            value = tiff.u32(entry + 8, bigEndian);
        else
            return {std::nullopt, QStringLiteral("the orientation has type %1").arg(type)};
        // Only 1 to 8 are accepted; any other value is reported as an error, not clamped.
        if (value < 1 || value > 8)
            return {std::nullopt, QStringLiteral("orientation %1 is not 1 to 8").arg(value)};
        return {int(value), {}};
    }
    // A directory without an orientation entry is no error: both the orientation and the error
    // stay empty.
    return {};
}

// Walks the marker segments up to the start of the scan and reads the first
// EXIF block found.
ExifResult readExif(const QByteArray &bytes)
{
    const qsizetype n = bytes.size();
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    // The walk starts after the two bytes that _isJpeg already checked.
    qsizetype pos = 2;
    // pos + 4 <= n makes sure the marker and its two-byte length can be read; a byte other than
    // 0xFF where a marker should be ends the walk without an error.
    while (pos + 4 <= n && data[pos] == 0xFF) {
        const uchar marker = data[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        // The walk stops at these two markers, and nothing after them is searched.
        if (marker == 0xDA || marker == 0xD9) break;
        // The big-endian length counts its own two bytes but not the marker: length 16 at pos 2
        // gives end 20.
        const qsizetype length = qsizetype(data[pos + 2]) << 8 | data[pos + 3];
        if (length < 2) return {std::nullopt, QStringLiteral("a segment length below 2")};
        const qsizetype end = pos + 2 + length;
        // The file reader passes only headerBytes, so a segment cut off at that limit is treated
        // as absent, not as malformed.
        if (end > n) break;  // runs past the data read: no EXIF block seen
        static const char exifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
        // length >= 8 keeps the six header bytes inside the segment before memcmp reads them; the
        // TIFF data then starts at pos + 10 (2 marker, 2 length, 6 header).
        if (marker == 0xE1 && length >= 2 + 6 &&
            memcmp(data + pos + 4, exifHeader, sizeof exifHeader) == 0)
            return readTiff(ByteView(bytes, pos + 10, end));
        pos = end;
    }
    return {};
}
}  // namespace

bool ImageOrientation::_isJpeg(const QByteArray &bytes)
{
    // At least three bytes are required, so readExif always has the two start bytes to skip.
    return bytes.size() > 2 && uchar(bytes.at(0)) == 0xFF && uchar(bytes.at(1)) == 0xD8;
}

std::optional<int> ImageOrientation::orientationOf(const QByteArray &bytes)
{
    if (!_isJpeg(bytes)) return std::nullopt;
    const ExifResult result = readExif(bytes);
    // A malformed block is logged at debug level and then treated like a picture without an
    // orientation.
    if (!result.error.isEmpty()) {
        qDebug().noquote() << QStringLiteral("unreadable orientation: ") + result.error;
        return std::nullopt;
    }
    return result.orientation;
}

std::optional<int> ImageOrientation::orientationOfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug().noquote() << QStringLiteral("could not read the orientation of ") + path +
                                  QStringLiteral(": ") + file.errorString();
        return std::nullopt;
    }
    // Only the first headerBytes are read; an EXIF block that lies beyond them is not found.
    const QByteArray head = file.read(headerBytes);
    if (file.error() != QFileDevice::NoError) {
        qDebug().noquote() << QStringLiteral("could not read the orientation of ") + path +
                                  QStringLiteral(": ") + file.errorString();
        return std::nullopt;
    }
    file.close();
    return orientationOf(head);
}

std::optional<QSizeF> ImageOrientation::seenSizeOfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug().noquote() << QStringLiteral("could not measure ") + path + QStringLiteral(": ") +
                                  file.errorString();
        return std::nullopt;
    }
    // The whole file is read because the fallback to seenSize may have to decode it.
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        qDebug().noquote() << QStringLiteral("could not measure ") + path + QStringLiteral(": ") +
                                  file.errorString();
        return std::nullopt;
    }
    file.close();

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);  // the header's own size; the turn is applied below
    // An empty format means the reader recognised no image, so size() is not asked; the invalid
    // QSize() then sends the bytes to the full decode.
    const QSize header = reader.format().isEmpty() ? QSize() : reader.size();
    if (header.width() < 1 || header.height() < 1) return seenSize(bytes);

    const auto orientation = orientationOf(bytes);
    // Orientations 5 to 8 swap the sides: a 4000x3000 header with orientation 6 is seen as
    // 3000x4000.
    if (orientation && *orientation >= 5) return QSizeF(header.height(), header.width());
    return QSizeF(header.width(), header.height());
}

std::optional<QSizeF> ImageOrientation::seenSize(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The codec turns a JPEG upright; its size then needs no exchange.
    reader.setAutoTransform(true);
    // The whole picture is decoded here, which costs far more than the header read above.
    const QImage image = reader.read();
    if (image.isNull()) {
        qDebug().noquote() << QStringLiteral("could not measure the picture: ") + reader.errorString();
        return std::nullopt;
    }
    return QSizeF(image.width(), image.height());
}
