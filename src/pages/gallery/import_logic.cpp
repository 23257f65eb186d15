/*
 * Helpers for importing local files, without widgets. The values an object is filed under come
 * first from the browser's selection, then from the file's tags, then from fixed defaults. Decoded
 * frames become JPEG work files, and the counts of an import pick its message and which browser
 * list is queried again.
 */
#include "pages/gallery/import_logic.h"

#include "plugins/dcmtk_bridge/bridge_text.h"
#include "shell/frame_image.h"

#include <QSet>

#include <exception>

namespace ImportLogic {

bool isVideo(const QString &sopClassUid, const QString &transferSyntaxUid)
{
    static const QSet<QString> classes = {QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.1.1"),
                                          QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.2.1"),
                                          QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.4.1")};
    static const QSet<QString> syntaxes = {
        QStringLiteral("1.2.840.10008.1.2.4.100"), QStringLiteral("1.2.840.10008.1.2.4.101"),
        QStringLiteral("1.2.840.10008.1.2.4.102"), QStringLiteral("1.2.840.10008.1.2.4.103"),
        QStringLiteral("1.2.840.10008.1.2.4.104"), QStringLiteral("1.2.840.10008.1.2.4.105"),
        QStringLiteral("1.2.840.10008.1.2.4.106"), QStringLiteral("1.2.840.10008.1.2.4.107"),
        QStringLiteral("1.2.840.10008.1.2.4.108")};
    return classes.contains(sopClassUid) || syntaxes.contains(transferSyntaxUid);
}

FileTags fileTags(const QStringList &rawValues)
{
    // Missing trailing values read as empty: with five values given, sopClassUid and
    // transferSyntaxUid are empty.
    auto at = [&](int i) { return i < rawValues.size() ? BridgeText::tagValue(rawValues.at(i)) : QString(); };
    return {at(0), at(1), at(2), at(3), at(4), at(5), at(6)};
}

ImportValues importValues(const BrowserSelection &selection, const FileTags &tags, qint64 nowMs)
{
    auto orDefault = [](const QString &value, const QString &fallback) { return value.isEmpty() ? fallback : value; };
    // Level 1 takes the patient from the selection, and level 2 takes the patient and the study;
    // each value falls back to the file's tag, then to a default. Example: level 1 with patientId
    // "P7" and an empty study description tag gives patientId "P7" and "Imported Study".
    const bool patientLevel = selection.level >= 1;
    const bool studyLevel = selection.level == 2;
    ImportValues v;
    v.patientId = patientLevel && selection.patientId
                      ? *selection.patientId
                      : orDefault(tags.patientId, QStringLiteral("IMPORT_") + QString::number(nowMs));
    v.patientName = patientLevel && selection.patientName ? *selection.patientName
                                                          : orDefault(tags.patientName, QStringLiteral("Imported"));
    v.birthDate = tags.patientBirthDate;
    // Below study level the study UID stays empty; no tag supplies it.
    v.studyUid = studyLevel && selection.studyUid ? *selection.studyUid : QString();
    v.studyDescription = studyLevel && selection.studyDescription
                             ? *selection.studyDescription
                             : orDefault(tags.studyDescription, QStringLiteral("Imported Study"));
    v.seriesDescription = orDefault(tags.seriesDescription, QStringLiteral("Imported Series"));
    return v;
}

QImage framePicture(const QByteArray &data, qint64 width, qint64 height)
{
    const QImage picture = convertRgbaToImage(data, width, height);
    // One byte per pixel means the frame was grey: a 512 by 512 frame of 262144 bytes becomes
    // Grayscale8, while one of 1048576 bytes keeps the converted format.
    if (qint64(data.size()) == width * height) return picture.convertToFormat(QImage::Format_Grayscale8);
    return picture;
}

QString writeFrameJpeg(const QByteArray &data, qint64 width, qint64 height, const QString &path)
{
    try {
        const QImage picture = framePicture(data, width, height);
        if (!picture.save(path, "JPEG", 95)) return QStringLiteral("Could not write ") + path;
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

QString videoWorkName(qint64 ms)
{
    return QStringLiteral("import_%1.mp4").arg(ms);
}
QString frameWorkName(qint64 ms)
{
    return QStringLiteral("import_frame_%1.jpg").arg(ms);
}
QString imageWorkName(qint64 ms)
{
    return QStringLiteral("import_%1.jpg").arg(ms);
}

Outcome importOutcome(int imported, int failed, const QString &serverName)
{
    // Worked cases: 3 imported and 0 failed gives green, 0 and 2 gives red, 3 and 1 gives orange;
    // 0 and 0 also reaches the red branch.
    if (failed == 0 && imported >= 1)
        return {QStringLiteral("Imported %1 file(s) to ").arg(imported) + serverName, MessageColour::Green};
    if (imported == 0)
        return {QStringLiteral("Import failed (%1 file(s) could not be processed)").arg(failed), MessageColour::Red};
    return {QStringLiteral("%1 imported, %2 failed").arg(imported).arg(failed), MessageColour::Orange};
}

Requery requeryFor(const BrowserSelection &selection)
{
    // A level without its key, such as level 2 with no study UID, falls back to querying patients.
    if (selection.level == 2 && selection.studyUid) return Requery::Series;
    if (selection.level == 1 && selection.patientId) return Requery::Studies;
    return Requery::Patients;
}

}  // namespace ImportLogic
