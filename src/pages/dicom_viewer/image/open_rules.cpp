/*
 * Reads a file's facts from the plug-in's info text and decides how it opens: frame count, pixel
 * spacing, video or image road, the 3D preset by modality, and which indices get thumbnails.
 * factsOf gathers the per-file values through the smaller parsers.
 */
#include "pages/dicom_viewer/image/open_rules.h"

#include "services/dicom_listing.h"

#include <QRegularExpression>

#include <cmath>

namespace OpenRules {

std::optional<QString> infoValue(const QString &info, const QString &key)
{
    return DicomListing::value(info, key);
}

qint64 frameCountOf(const QString &info)
{
    // Anything but digits may sit between the colon and the number on the same line.
    static const QRegularExpression pattern(QStringLiteral("^NumberOfFrames:[^\\d\\n\\r]*(\\d+)"),
                                            QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = pattern.match(info);
    if (!match.hasMatch()) return 1;
    bool ok = false;
    // At most 18 digits are read, so toLongLong cannot overflow qint64. "NumberOfFrames: 0" fails
    // count >= 1 and gives 1.
    const qint64 count = match.captured(1).left(18).toLongLong(&ok);
    return ok && count >= 1 ? count : 1;
}

std::optional<Spacing> spacingOf(const QString &value)
{
    static const QRegularExpression separators(QStringLiteral("[\\\\/ ]+"));
    // Runs of backslash, slash or space split the value, and parts after the second are ignored.
    // An empty part, such as the one a trailing separator leaves, reads 0.
    const QStringList parts = value.split(separators);
    if (parts.size() < 2) return std::nullopt;
    auto number = [](const QString &text) {
        bool ok = false;
        const double v = text.trimmed().toDouble(&ok);
        return ok && std::isfinite(v) ? v : 0.0;
    };
    return Spacing{number(parts[0]), number(parts[1])};
}

Spacing pixelSpacingOf(const QString &info)
{
    Spacing spacing;
    if (const auto value = infoValue(info, QStringLiteral("PixelSpacing")))
        if (const auto parsed = spacingOf(*value)) spacing = *parsed;
    // The fallback also covers a PixelSpacing whose first part read 0, and it replaces both
    // values.
    if (spacing.row == 0)
        if (const auto value = infoValue(info, QStringLiteral("ImagerPixelSpacing")))
            if (const auto parsed = spacingOf(*value)) spacing = *parsed;
    return spacing;
}

bool playsAsVideo(const QString &sopClass, const std::optional<QString> &transferSyntax)
{
    static const QStringList videoClasses = {
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.1.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.2.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.4.1"),
    };
    const QString syntax = transferSyntax.value_or(QString());
    static const QRegularExpression videoSyntax(QStringLiteral("^1\\.2\\.840\\.10008\\.1\\.2\\.4\\.10[0-6]$"));
    if (videoSyntax.match(syntax).hasMatch()) return true;
    if (!videoClasses.contains(sopClass)) return false;
    static const QRegularExpression frameSyntax(QStringLiteral(
        "^1\\.2\\.840\\.10008\\.1\\.2(\\.1(\\.99)?|\\.2|\\.5|\\.4\\.(5[0-9]|6[0-9]|70|8[01]|9[0-3]))?$"));
    // A listed class plays as video unless its syntax is one stored frame by frame. With no syntax
    // the empty string matches nothing here, so the file plays as video.
    return !frameSyntax.match(syntax).hasMatch();
}

FileFacts factsOf(const QString &info)
{
    FileFacts facts;
    facts.transferSyntax = infoValue(info, QStringLiteral("TransferSyntaxUID"));
    facts.sopClass = infoValue(info, QStringLiteral("SOPClassUID")).value_or(QString());
    facts.modality = infoValue(info, QStringLiteral("Modality")).value_or(QString()).toUpper();
    facts.sopInstanceUid = infoValue(info, QStringLiteral("SOPInstanceUID"));
    facts.studyInstanceUid = infoValue(info, QStringLiteral("StudyInstanceUID"));
    facts.frames = frameCountOf(info);
    facts.spacing = pixelSpacingOf(info);
    return facts;
}

QString volumePresetFor(const QString &modality, const QString &current)
{
    if (modality == QStringLiteral("MR") && current == QStringLiteral("Muscle")) return QStringLiteral("MR Brain");
    if (modality != QStringLiteral("MR") && current == QStringLiteral("MR Brain")) return QStringLiteral("Muscle");
    return current;
}

QList<qint64> sampleIndices(qint64 count)
{
    QList<qint64> indices;
    if (count <= 0) return indices;
    // For count 50 the step is 2.5, giving 0, 3, 5, 8 … 48 after rounding; 49 is then added, for
    // 21 indices.
    const double step = count > 20 ? double(count) / 20 : 1;
    for (double v = 0; v < double(count); v += step) {
        // The clamp keeps a rounded value at most count - 1 when accumulated steps land just short
        // of count.
        const qint64 index = std::clamp<qint64>(qint64(std::round(v)), 0, count - 1);
        if (indices.isEmpty() || indices.last() != index) indices << index;
    }
    // The list cannot be empty here: count of at least 1 runs the loop at v = 0.
    if (indices.last() != count - 1) indices << count - 1;
    return indices;
}

}  // namespace OpenRules
