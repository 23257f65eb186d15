#pragma once

// Checks for the upload tests: what Orthanc holds for an instance, and
// short video clips made with the ffmpeg tool.

#include "support/net_fixtures.h"
#include "support/orthanc_harness.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace uploads_fixtures {

// The Orthanc id of the instance with this SOP Instance UID, empty when none.
QString orthancInstanceId(const OrthancHarness &orthanc, const QString &sopInstanceUid);

// Orthanc's simplified tags of that instance, empty when it holds none.
QJsonObject simplifiedTags(const OrthancHarness &orthanc, const QString &sopInstanceUid);

// Runs ffmpeg on a synthetic test picture: `frames` frames of 64 x 48 at 10
// per second, encoded with the given options into outputPath. With sound,
// a tone of the same length comes along.
bool makeClip(const QString &outputPath, int frames, const QStringList &encodeOptions, bool withSound = false);

// The codec name of the file's first audio stream, empty when it has none.
QString audioCodecOf(const QString &path);

// The number of video frames FFmpeg reads from a file (ffprobe); -1 when it
// cannot read it.
qint64 videoFrameCount(const QString &path);

// The codec name ffprobe reports for the file's first video stream.
QString videoCodecOf(const QString &path);

}  // namespace uploads_fixtures
