/*
 * Reads a raw frame buffer as a picture and picks the reading from the byte count alone: width
 * times height bytes are grey, four times that are RGBA, and any other count throws
 * PixelBufferError. convertRgbaToImage always yields Format_RGBA8888. displayFrameImage keeps grey
 * as Format_Grayscale8 and checks the alpha bytes to choose RGB32 for opaque RGBA. Both copy row
 * by row into the image's own storage.
 */
#include "shell/frame_image.h"

#include <climits>
#include <cstring>
#include <string>

PixelBufferError::PixelBufferError(qint64 size)
    : std::runtime_error("Unexpected pixel buffer size: " + std::to_string(size)), m_size(size)
{
}

QImage convertRgbaToImage(const QByteArray &data, qint64 width, qint64 height)
{
    const qint64 size = data.size();
    // Sizes in 64 bits: a hostile header must not wrap around to a match.
    if (width < 1 || height < 1 || width > INT_MAX || height > INT_MAX) throw PixelBufferError(size);
    const qint64 pixels = width * height;
    // This check comes before the multiplication by 4, which bounds pixels by the buffer's own
    // length.
    if (pixels > size) throw PixelBufferError(size);
    const auto *src = reinterpret_cast<const uchar *>(data.constData());
    // For a 2 by 3 frame, 24 bytes read as RGBA, 6 bytes read as grey, and 12 bytes fall through
    // to the throw.
    if (size == pixels * 4) {
        QImage image(int(width), int(height), QImage::Format_RGBA8888);
        if (image.isNull()) throw PixelBufferError(size);
        for (int y = 0; y < int(height); ++y)
            memcpy(image.scanLine(y), src + qint64(y) * width * 4, size_t(width) * 4);
        return image;
    }
    if (size == pixels) {
        QImage image(int(width), int(height), QImage::Format_RGBA8888);
        if (image.isNull()) throw PixelBufferError(size);
        for (int y = 0; y < int(height); ++y) {
            uchar *line = image.scanLine(y);
            const uchar *grey = src + qint64(y) * width;
            for (int x = 0; x < int(width); ++x) {
                // Each grey value v becomes the opaque pixel (v, v, v, 255).
                line[4 * x] = line[4 * x + 1] = line[4 * x + 2] = grey[x];
                line[4 * x + 3] = 255;
            }
        }
        return image;
    }
    throw PixelBufferError(size);
}

QImage displayFrameImage(const QByteArray &data, qint64 width, qint64 height)
{
    const qint64 size = data.size();
    if (width < 1 || height < 1 || width > INT_MAX || height > INT_MAX) throw PixelBufferError(size);
    // Any size other than the grey one goes through convertRgbaToImage, which also throws for
    // counts that fit neither reading.
    if (size != width * height) {
        QImage rgba = convertRgbaToImage(data, width, height);
        // Translucent pixels keep their exact reading.
        const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
        // Index 3 and every fourth byte after it hold the alpha channel; a single pixel that is
        // not fully opaque keeps RGBA8888.
        for (qint64 i = 3; i < size; i += 4)
            if (bytes[i] != 0xFF) return rgba;
        return rgba.convertToFormat(QImage::Format_RGB32);
    }
    QImage image(int(width), int(height), QImage::Format_Grayscale8);
    if (image.isNull()) throw PixelBufferError(size);
    const auto *src = reinterpret_cast<const uchar *>(data.constData());
    // Grayscale8 scan lines are padded to 4 bytes, so a width of 3 stores each row in 4 bytes, and
    // one block copy would shear the picture.
    for (int y = 0; y < int(height); ++y) memcpy(image.scanLine(y), src + qint64(y) * width, size_t(width));
    return image;
}
