#pragma once

// The rules of opening a file, without widgets: reading values from the
// plug-in's info text, which files play as video, the 3D preset that follows
// the modality, which frames or files get thumbnails, and turning a frame's
// bytes into an image.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

namespace OpenRules {

// The value of the line "KEY: value" (at the start of a line, trimmed); none
// when absent or empty. The plug-in writes the keys callers read first.
std::optional<QString> infoValue(const QString &info, const QString &key);

// The first digits of the NumberOfFrames line; 1 when missing or below 1.
qint64 frameCountOf(const QString &info);

struct Spacing {
    double row = 0;
    double col = 0;
};
// "0.5\0.25" and the like; fewer than two parts gives nothing, a part that
// is no finite number reads 0.
std::optional<Spacing> spacingOf(const QString &value);
// PixelSpacing, else ImagerPixelSpacing while the row spacing is 0.
Spacing pixelSpacingOf(const QString &info);

inline const QString presentationStateClass = QStringLiteral("1.2.840.10008.5.1.4.1.1.11.1");
// A video SOP class in an encapsulated video syntax, or any file in such a
// syntax. A video class stored frame by frame (native, deflated, JPEG,
// JPEG-LS, JPEG 2000, RLE) takes the image road, where its frames decode.
bool playsAsVideo(const QString &sopClass, const std::optional<QString> &transferSyntax);

// "MR Brain" for MR while the preset is "Muscle", back to "Muscle" for any
// other modality; a preset the user chose stays.
QString volumePresetFor(const QString &modality, const QString &current);

// Up to 20 items give all; more give about 20 evenly spread plus the last.
QList<qint64> sampleIndices(qint64 count);

// What an open reads once of a file's info text.
struct FileFacts {
    std::optional<QString> transferSyntax;
    QString sopClass;       // empty when absent
    QString modality;       // upper case; empty when absent
    std::optional<QString> sopInstanceUid;
    std::optional<QString> studyInstanceUid;
    qint64 frames = 1;
    Spacing spacing;

    bool presentationState() const { return sopClass == presentationStateClass; }
    bool video() const { return playsAsVideo(sopClass, transferSyntax); }
};
FileFacts factsOf(const QString &info);

// Text between a failure and the file's info text.
inline const QString infoSeparator = QStringLiteral("\n\n--- DICOM Info ---\n");

}  // namespace OpenRules
