#pragma once

// How the PACS browser shows DICOM values in its rows: the text forms are
// in models/dicom_values.h, the icons and colours here.

#include "models/dicom_values.h"
#include "shell/icons.h"

#include <QColor>
#include <QString>

namespace GalleryFormat {

// The age with today by the program's clock.
QString _calculateAge(const QString &birthDate);

Icon _sexIcon(const QString &sex);
QColor _modalityColor(const QString &modality);

// The avatar of a patient row: icon colour and circle colour by sex; the
// primary colour is used for anyone else.
struct SexColours {
    QColor icon;
    QColor circle;
};
SexColours sexColours(const QString &sex, QColor primary);

// Material colours with a meaning here.
inline const QColor materialRed = QColor::fromRgba(0xFFF44336);
inline const QColor materialGreen = QColor::fromRgba(0xFF4CAF50);
inline const QColor materialLightBlue = QColor::fromRgba(0xFF03A9F4);

}  // namespace GalleryFormat
