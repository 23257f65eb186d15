/*
 * Queries an Orthanc test server through its REST API, and makes and inspects short video clips by
 * running ffmpeg and ffprobe through net_fixtures::runTool with a 60-second limit. simplifiedTags
 * first turns a SOP Instance UID into Orthanc's own id through orthancInstanceId. The probes
 * request ffprobe's csv output and keep only the first comma-separated field.
 */
#include "support/uploads_fixtures.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace uploads_fixtures {

QString orthancInstanceId(const OrthancHarness &orthanc, const QString &sopInstanceUid)
{
    // Orthanc's find tool answers with a JSON array of the ids of instances whose SOP Instance UID
    // matches.
    const QJsonObject query{{QStringLiteral("Level"), QStringLiteral("Instance")},
                            {QStringLiteral("Query"), QJsonObject{{QStringLiteral("SOPInstanceUID"), sopInstanceUid}}}};
    bool ok = false;
    const QByteArray reply =
        orthanc.post(QStringLiteral("/tools/find"), QJsonDocument(query).toJson(QJsonDocument::Compact), &ok);
    const QJsonArray ids = QJsonDocument::fromJson(reply).array();
    // Only exactly one match counts. No match, several matches, a failed request or a reply that
    // is not an array all give an empty string.
    return ok && ids.size() == 1 ? ids.first().toString() : QString();
}

QJsonObject simplifiedTags(const OrthancHarness &orthanc, const QString &sopInstanceUid)
{
    const QString id = orthancInstanceId(orthanc, sopInstanceUid);
    if (id.isEmpty()) return {};
    bool ok = false;
    const QByteArray tags = orthanc.get(QStringLiteral("/instances/%1/simplified-tags").arg(id), &ok);
    // A reply that does not parse as a JSON object gives an empty object.
    return ok ? QJsonDocument::fromJson(tags).object() : QJsonObject();
}

bool makeClip(const QString &outputPath, int frames, const QStringList &encodeOptions, bool withSound)
{
    // The lavfi testsrc input produces a 64 x 48 pattern at 10 frames per second, and -frames:v
    // cuts it to the requested count.
    QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc=size=64x48:rate=10"), QStringLiteral("-frames:v"),
                     QString::number(frames)};
    // With sound, the list is rebuilt with a second lavfi input: a 440 Hz sine lasting frames / 10
    // seconds, so 25 frames give 2.5 s, which is the length of the video at 10 fps. The audio is
    // encoded as AAC.
    if (withSound)
        args = QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                           QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("testsrc=size=64x48:rate=10"), QStringLiteral("-f"),
                           QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("sine=frequency=440:duration=%1").arg(frames / 10.0),
                           QStringLiteral("-frames:v"), QString::number(frames), QStringLiteral("-c:a"),
                           QStringLiteral("aac")};
    // The caller's options come after every input, so ffmpeg applies them to the output file,
    // which -y lets it overwrite.
    args << encodeOptions << outputPath;
    return net_fixtures::runTool(QStringLiteral("ffmpeg"), args, 60000);
}

qint64 videoFrameCount(const QString &path)
{
    QString out;
    // -count_frames makes ffprobe decode the whole first video stream, so nb_read_frames is a real
    // count rather than a header value.
    if (!net_fixtures::runTool(QStringLiteral("ffprobe"),
                               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                QStringLiteral("v:0"), QStringLiteral("-count_frames"), QStringLiteral("-show_entries"),
                                QStringLiteral("stream=nb_read_frames"), QStringLiteral("-of"),
                                QStringLiteral("csv=p=0"), path},
                               60000, &out))
        return -1;
    bool ok = false;
    // Some containers add an empty field: "12,".
    const qint64 n = out.trimmed().section(QLatin1Char(','), 0, 0).toLongLong(&ok);
    // A non-numeric answer, such as an empty field, gives -1.
    return ok ? n : -1;
}

namespace {
QString codecOf(const QString &path, const QString &stream)
{
    QString out;
    if (!net_fixtures::runTool(QStringLiteral("ffprobe"),
                               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                stream, QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name"),
                                QStringLiteral("-of"), QStringLiteral("csv=p=0"), path},
                               60000, &out))
        return {};
    // When the stream is missing, ffprobe prints nothing and the result is an empty string.
    return out.trimmed().section(QLatin1Char(','), 0, 0);
}
}  // namespace

QString videoCodecOf(const QString &path) { return codecOf(path, QStringLiteral("v:0")); }

QString audioCodecOf(const QString &path) { return codecOf(path, QStringLiteral("a:0")); }

}  // namespace uploads_fixtures
