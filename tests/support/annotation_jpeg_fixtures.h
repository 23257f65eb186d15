#pragma once

// Builders of picture bytes for the orientation and marks tests: encoded
// JPEG and PNG pictures, and marker segments spliced in after the JPEG's
// start-of-image marker.

#include <QByteArray>
#include <QList>
#include <QString>

namespace annotation_fixtures {
QByteArray jpeg(int width, int height);
QByteArray png(int width, int height);
// FF marker, the big-endian length (data + 2), the data.
QByteArray segment(unsigned char marker, const QByteArray &data);
// The segments right after FF D8.
QByteArray withSegments(const QByteArray &jpeg, const QList<QByteArray> &segments);
// A TIFF block with one directory holding the Orientation tag.
QByteArray tiffWithOrientation(int orientation, bool bigEndian);
// An APP1 EXIF segment around a TIFF block.
QByteArray exifSegment(const QByteArray &tiff);
// An APP15 segment with a tag ("Orvanta" for ours), a zero byte and the payload.
QByteArray app15Segment(const QByteArray &payload, const QByteArray &tag = "Orvanta");
// An APPn segment of the largest size, to push later segments far into the file.
QByteArray filler(unsigned char marker = 0xE2, int dataBytes = 65533);
void writeFile(const QString &path, const QByteArray &bytes);
}  // namespace annotation_fixtures
