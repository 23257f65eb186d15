#pragma once

// Decoded frames from the plug-in as pictures: the viewer shows them and the
// import of local files encodes them, both through this one reading.

#include <QByteArray>
#include <QImage>

#include <stdexcept>

// A pixel buffer whose size fits neither reading, or a frame without pixels.
class PixelBufferError : public std::runtime_error {
public:
    explicit PixelBufferError(qint64 size);
    qint64 size() const { return m_size; }

private:
    qint64 m_size;
};

// width x height x 4 bytes are RGBA, 8 bits a channel, row by row from the
// top left; width x height bytes are grey, each v becoming the opaque pixel
// v, v, v. The picture owns its bytes. Any other count, or a width or height
// below 1, throws PixelBufferError ("Unexpected pixel buffer size: N").
QImage convertRgbaToImage(const QByteArray &data, qint64 width, qint64 height);

// The same reading in the form the screen paints without converting again,
// for frames made ready off the UI thread: grey bytes as Format_Grayscale8
// (the window is already in them, applied by the plug-in through its table),
// opaque RGBA as Format_RGB32 (translucent RGBA as convertRgbaToImage reads
// it). Throws as convertRgbaToImage does.
QImage displayFrameImage(const QByteArray &data, qint64 width, qint64 height);
