#pragma once

// The picture work of the upload page: decoding upright, re-encoding for an
// upload, the frames of a multi-frame, and the reduced copies of the strip.
// Blocking file work: the page runs these off the UI thread.

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace UploadImages {

// Decoded by content with the EXIF orientation applied; none when no
// decoder reads it.
std::optional<QImage> decodeUpright(const QString &path);

// A file to send. `workFile` when it is a copy made here, which the caller
// deletes after the upload; `error` when the picture could not be decoded
// or written.
struct Prepared {
    QString path;
    bool workFile = false;
    QString error;
};

// A JPEG with no or an upright orientation is sent as it is; any other
// picture as an upright JPEG copy (quality 95, no orientation entry) named
// "upload_" + ms + ".jpg" in the folder.
Prepared ensureJpeg(const QString &path, const QString &folder, qint64 ms);

// One frame of a multi-frame: the picture upright, stretched to `size` when
// one is given, as 8-bit RGB (a grey frame would otherwise be a one-channel
// JPEG among colour ones), written as "mf_" + ms + "_" + index + ".jpg".
struct Frame {
    QString path;
    QSize size;
    QString error;
    bool undecodable = false;
};
Frame writeFrame(const QString &path, int index, std::optional<QSize> size, const QString &folder, qint64 ms);

// A reduced upright copy whose shorter side is about `edge` pixels; a null
// image when it cannot be read.
QImage thumbnail(const QString &path, int edge);

}  // namespace UploadImages
