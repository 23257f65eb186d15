/*
 * Builds test pictures in memory. Qt encodes a small JPEG or PNG, and hand-written helpers make
 * JPEG marker segments, a minimal TIFF block carrying an EXIF orientation, and filler APPn
 * segments. withSegments splices these in right after the first two bytes of an encoded JPEG.
 * put16 and put32 write integers in either byte order, so the TIFF block can be big- or
 * little-endian. encode and writeFile throw std::runtime_error when Qt fails.
 */
#include "support/annotation_jpeg_fixtures.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <stdexcept>

namespace annotation_fixtures {
namespace {
QByteArray encode(int width, int height, const char *format)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(0xFF3366CC);
    // Marks the left half of the top row, so the picture has a side that a rotation or mirror
    // would move. With a width of 1, nothing is marked.
    for (int x = 0; x < width / 2; ++x) image.setPixel(x, 0, 0xFFFFFFFF);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image)) throw std::runtime_error(writer.errorString().toStdString());
    return bytes;
}

void put16(QByteArray &out, quint16 v, bool bigEndian)
{
    if (bigEndian) {
        // Big endian writes the high byte first: 0x1234 becomes 12 34, and little endian gives 34
        // 12.
        out.append(char(v >> 8));
        out.append(char(v & 0xFF));
    } else {
        out.append(char(v & 0xFF));
        out.append(char(v >> 8));
    }
}

void put32(QByteArray &out, quint32 v, bool bigEndian)
{
    if (bigEndian) {
        put16(out, quint16(v >> 16), true);
        put16(out, quint16(v & 0xFFFF), true);
    } else {
        put16(out, quint16(v & 0xFFFF), false);
        put16(out, quint16(v >> 16), false);
    }
}
}  // namespace

QByteArray jpeg(int width, int height) { return encode(width, height, "jpeg"); }
QByteArray png(int width, int height) { return encode(width, height, "png"); }

QByteArray segment(unsigned char marker, const QByteArray &data)
{
    QByteArray out;
    out.append(char(0xFF));
    out.append(char(marker));
    // The length counts its own two bytes, so a 6-byte payload gives 8. The filler's 65533 data
    // bytes give 65535, the largest value a 16-bit length holds.
    put16(out, quint16(data.size() + 2), true);
    out.append(data);
    return out;
}

QByteArray withSegments(const QByteArray &jpeg, const QList<QByteArray> &segments)
{
    QByteArray out = jpeg.left(2);
    for (const QByteArray &s : segments) out.append(s);
    out.append(jpeg.mid(2));
    return out;
}

QByteArray tiffWithOrientation(int orientation, bool bigEndian)
{
    QByteArray t(bigEndian ? "MM" : "II");
    put16(t, 42, bigEndian);
    put32(t, 8, bigEndian);  // first directory right after the header
    // Each entry takes 12 bytes: the tag, type 3 (SHORT), count 1, then the value padded to four
    // bytes with a zero. The whole block is 8 + 2 + 24 + 4 = 38 bytes.
    put16(t, 2, bigEndian);  // two entries: a resolution unit, then the orientation
    put16(t, 0x0128, bigEndian);
    put16(t, 3, bigEndian);
    put32(t, 1, bigEndian);
    put16(t, 2, bigEndian);
    put16(t, 0, bigEndian);
    put16(t, 0x0112, bigEndian);
    put16(t, 3, bigEndian);
    put32(t, 1, bigEndian);
    put16(t, quint16(orientation), bigEndian);
    put16(t, 0, bigEndian);
    put32(t, 0, bigEndian);  // no next directory
    return t;
}

QByteArray exifSegment(const QByteArray &tiff)
{
    return segment(0xE1, QByteArray("Exif\0\0", 6) + tiff);
}

QByteArray app15Segment(const QByteArray &payload, const QByteArray &tag)
{
    return segment(0xEF, tag + QByteArray(1, '\0') + payload);
}

QByteArray filler(unsigned char marker, int dataBytes)
{
    return segment(marker, QByteArray(dataBytes, 'f'));
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error(("cannot write " + path).toStdString());
}
}  // namespace annotation_fixtures
