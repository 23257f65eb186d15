#pragma once

// The export's parts without widgets: the snapshot of what is shown, the
// off-screen render, the codecs, the file names, the PDF report, the ZIP
// writer and the owner-only writes. The page awaits and shares; these write.

#include "pages/dicom_viewer/kit/drawn_path.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QPair>
#include <QRectF>
#include <QString>

#include <optional>
#include <stdexcept>

class QPainter;

namespace ExportLogic {

// A failure of an export step; the message follows "Export failed: ".
class ExportError : public std::runtime_error {
public:
    explicit ExportError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}
    QString message() const { return m_message; }

private:
    QString m_message;
};

enum class Format { jpeg, png, pdf, dicom, zip };
// "png", "pdf", "dicom", "zip"; any other value is JPEG.
Format formatOf(const QString &value);
QString mimeTypeOf(Format format);

struct FormatTile {
    QString title;
    QString subtitle;
    QString value;
};
// The format sheet's tiles; the bundle needs the source file.
QList<FormatTile> formatTiles(bool hasFilePath);

// "dicom_frame_<frame>_<ms>.<ext>" for JPEG, PNG, PDF and DICOM; the bundle
// is "velmora_export_<ms>.zip".
QString exportFileName(Format format, qint64 frame, qint64 ms);
QString intermediateJpegName(qint64 ms);
// What the progress dialog says while the file is made.
QString progressText(Format format);
QString bundleFolderName(qint64 ms);
// "video_" + the DICOM file's name after the last "/" or "\" + ".mp4".
QString videoFileName(const QString &dicomPath);

// The tags the export writes, through the line-anchored reader: an empty
// value is absent.
struct Tags {
    std::optional<QString> patientName;
    std::optional<QString> patientId;
    std::optional<QString> studyDate;
    std::optional<QString> studyDescription;
    std::optional<QString> modality;
};
Tags tagsOf(const QString &info);

// Everything an export reads, taken once when the format is chosen.
struct Snapshot {
    QImage image;
    qint64 frame = 0;
    qint64 totalFrames = 1;
    std::optional<QString> filePath;
    Tags tags;
    std::optional<QString> studyInstanceUid;
    bool invert = false;
    qint64 rotationTurns = 0;
    bool flipHorizontal = false;
    bool flipVertical = false;
    double pixelSpacingRow = 0;
    double pixelSpacingCol = 0;
    // Deep copies: later edits of the page's marks do not reach them.
    DrawnPathList paths;
    double windowWidth = 0;  // of the whole window, logical pixels
    bool hasAnnotations() const { return !paths.isEmpty(); }
};

// The frame at its own size with the transforms and the marks burned in
// (no selection, taps, marquee or path being drawn); null when the image is
// empty. Overlays are sized as if the image filled the window's width.
QImage render(const Snapshot &snapshot);
// PNG, or JPEG at quality 95; throws ExportError.
QByteArray encode(const QImage &image, Format format);

QString dicomComment(const Snapshot &snapshot);
QString bundleComment(const Snapshot &snapshot);

// The one-page A4 report (595 x 842 pt, 24 pt margins) with the image
// embedded losslessly; throws ExportError.
QByteArray pdfReport(const QImage &image, const Snapshot &snapshot, const QDateTime &when);
// One cell of the report's info row: the label (8 pt bold, grey 117) over the value (11 pt).
void pdfInfoCell(QPainter &painter, const QRectF &cell, const QString &label, const QString &value);

// Writes a new file readable by its owner only; an existing file is not
// touched. Throws ExportError; a failed write leaves nothing.
void writeOwnerOnly(const QString &path, const QByteArray &bytes);
// Narrows a file another writer made to its owner; throws ExportError.
void makeOwnerOnly(const QString &path);
// Copies a file to a new owner-only file; throws ExportError.
void copyOwnerOnly(const QString &source, const QString &target);
// A new folder only its owner can enter; throws ExportError.
void makeOwnerFolder(const QString &path);

// A ZIP archive of the files (name in the archive, file), in order, at its
// root; throws ExportError and leaves no archive. The archive is built in
// the scratch folder (else beside the target) and renamed into place.
void writeZip(const QString &zipPath, const QList<QPair<QString, QString>> &entries,
              const QString &scratchFolder = QString());

}  // namespace ExportLogic
