#pragma once

// The EXIF orientation of a JPEG picture and the size of a picture as the
// user sees it (width and height exchanged for the quarter turns). The EXIF
// reader is our own small bounded parser: the image codec cannot tell a
// picture without an orientation from one marked upright.

#include <QByteArray>
#include <QSizeF>
#include <QString>

#include <optional>

class ImageOrientation {
public:
    // How many leading bytes of a file are searched for the orientation.
    static constexpr qint64 headerBytes = 65536;

    // The Orientation tag (1 to 8) of the first image file directory; none
    // for data that is not JPEG, has no EXIF block or no such tag.
    static std::optional<int> orientationOf(const QByteArray &bytes);
    // orientationOf the first 64 KiB of the file.
    static std::optional<int> orientationOfFile(const QString &path);
    // The header size, exchanged for orientations 5 to 8; reads the whole file.
    static std::optional<QSizeF> seenSizeOfFile(const QString &path);
    // The size of the decoded picture (decoding turns a JPEG upright).
    static std::optional<QSizeF> seenSize(const QByteArray &bytes);

    static bool _isJpeg(const QByteArray &bytes);

    ImageOrientation() = delete;
};
