#pragma once

// Small DICOM objects for the service tests, written with DCMTK: an image
// with given identifiers, and a presentation state with a content label
// that refers to images.

#include <QString>
#include <QStringList>

namespace services_dicom {

// A fresh UID under DCMTK's root.
QString newUid();

struct Image {
    QString patientId;
    QString patientName = QStringLiteral("TEST^PATIENT");
    QString studyUid;
    QString seriesUid;
    QString sopUid;
    QString modality = QStringLiteral("OT");
    QString instanceNumber = QStringLiteral("1");
    // Backslash-separated; left out when empty.
    QString imagePosition;
    QString imageOrientation;
};

struct PresentationState {
    QString patientId;
    QString studyUid;
    QString seriesUid;
    QString sopUid;
    QString contentLabel;
    QString referencedSeriesUid;
    QStringList referencedSopUids;
};

// False when the file could not be written.
bool writeImage(const QString &path, const Image &image);
bool writePresentationState(const QString &path, const PresentationState &state);

}  // namespace services_dicom
