#pragma once

// Builds small DICOM images with DCMTK for tests: a CT slice with rescale and
// window, an MR slice without a window, a multi-frame object, a colour image,
// a MONOCHROME1 image, or any variation of them. Pixel values come from a
// function of (x, y, frame, sample), so a test can compute what it expects.

#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

namespace dicom_fixtures {

struct ImageSpec {
    QString sopClassUid = QStringLiteral("1.2.840.10008.5.1.4.1.1.7");  // secondary capture
    QString modality = QStringLiteral("OT");
    QString photometric = QStringLiteral("MONOCHROME2");
    int rows = 16;
    int columns = 16;
    int frames = 1;            // NumberOfFrames is written when above 1
    int samplesPerPixel = 1;
    int bitsAllocated = 16;    // 8 or 16 (others written as declared, for bad-input tests)
    int bitsStored = 16;
    int pixelRepresentation = 0;
    std::optional<double> rescaleSlope;
    std::optional<double> rescaleIntercept;
    std::optional<double> windowCenter;
    std::optional<double> windowWidth;
    // Stored value of a sample; x, y and frame count from 0.
    std::function<int(int x, int y, int frame, int sample)> pixel = [](int x, int y, int, int) { return x + y; };
    bool writePixelData = true;
    // Written as Pixel Data (OB) in place of the values of `pixel`, whatever
    // the declared geometry; for tests of bad input.
    std::optional<QByteArray> rawPixelData;
    // UIDs left empty are made up.
    QString studyInstanceUid;
    QString seriesInstanceUid;
    QString sopInstanceUid;
    QString patientName = QStringLiteral("Test^Patient");
    QString patientId = QStringLiteral("TP-1");
    // More attributes by DICOM keyword, written as text ("\" separates values).
    QList<QPair<QString, QString>> attributes;
};

// A 16-bit signed CT slice (64 x 64), rescale slope 1, intercept -1024, and a
// window of centre 40 and width 400; stored value = HU + 1024 with HU = 10 * x - 200.
ImageSpec ctSlice();
// A 64 x 64 MR slice, 12 bits stored, no window; value = x * 64 + y.
ImageSpec mrSlice();
// Three 8-bit frames of 32 x 32; value = x + 50 * frame.
ImageSpec multiFrame();
// A 24 x 16 RGB image; (r, g, b) = (10 * x, 10 * y, 200).
ImageSpec colourImage();
// A 32 x 32 8-bit MONOCHROME1 image, no window; value = 8 * x.
ImageSpec monochrome1();

// Writes the image as a DICOM file (explicit VR little endian) and returns
// its path; an empty text when DCMTK failed to write it.
QString writeImage(const QString &folder, const QString &fileName, const ImageSpec &spec);

// Writes a monochrome image (8 or 16 bits allocated) in JPEG 2000 Lossless:
// each frame a code stream made with OpenJPEG, cut into `fragmentsPerFrame`
// fragments, with an empty offset table (as many archives send them).
QString writeJpeg2000Image(const QString &folder, const QString &fileName, const ImageSpec &spec,
                           int fragmentsPerFrame = 1);

// Writes the header of the image with `stream` as the compressed pixel data in
// JPEG Baseline: one fragment a frame, each the same stream, whatever the
// geometry the header declares (for tests of hostile input).
QString writeJpegBaselineImage(const QString &folder, const QString &fileName, const ImageSpec &spec,
                               const QByteArray &stream);

}  // namespace dicom_fixtures
