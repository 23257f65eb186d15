/*
 * Turns a snapshot of the viewer into export files and names them. render paints the frame and its
 * annotation paths onto a transparent canvas through DicomImagePainter; encode turns that canvas
 * into PNG or JPEG bytes, and pdfReport lays it out on an A4 page under the patient's tags. The
 * small helpers map a format string to a Format and from there to its MIME type, file name,
 * progress text and picker tiles. The file writers create each output with owner-only permissions
 * and refuse a name that already exists. On failure they remove what they made and throw
 * ExportError, so a caller handles one exception type; writeZip packs files already on disk into
 * an archive the same way.
 */
#include "pages/dicom_viewer/export/export_logic.h"

#include "pages/dicom_viewer/image/dicom_image_painter.h"
#include "pages/dicom_viewer/image/open_rules.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImageWriter>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <zip.h>

#include <memory>

namespace ExportLogic {

namespace {
// Read and write for the owner alone; given to every file created here and set on the archive
// before its rename.
constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// 2048 x 2048 in the benchmark on an idle machine: level 1 143 ms, 1.7 MB;
// 3 171 ms, 1.0 MB (300 ms on a busy one); Qt's default 6 268 ms, 0.66 MB; 9 1.9 s.
constexpr int pngDeflateLevel = 3;

// The archive's last libzip error as text, or a fixed text when there is no archive to ask.
QString zipError(zip_t *archive)
{
    return archive ? QString::fromUtf8(zip_strerror(archive)) : QStringLiteral("unknown error");
}
}  // namespace

// Exact, case-sensitive matches; any other value, such as "PNG" or an empty string, falls back to
// JPEG rather than failing.
Format formatOf(const QString &value)
{
    if (value == QLatin1String("png")) return Format::png;
    if (value == QLatin1String("pdf")) return Format::pdf;
    if (value == QLatin1String("dicom")) return Format::dicom;
    if (value == QLatin1String("zip")) return Format::zip;
    return Format::jpeg;
}

// The switch names each Format with no default; jpeg breaks out to the fallback return below it.
QString mimeTypeOf(Format format)
{
    switch (format) {
    case Format::png:
        return QStringLiteral("image/png");
    case Format::pdf:
        return QStringLiteral("application/pdf");
    case Format::dicom:
        return QStringLiteral("application/dicom");
    case Format::zip:
        return QStringLiteral("application/zip");
    case Format::jpeg:
        break;
    }
    return QStringLiteral("image/jpeg");
}

// The last field of each tile is the string formatOf reads back. The ZIP tile, whose bundle holds
// the original, is offered only when there is a file path.
QList<FormatTile> formatTiles(bool hasFilePath)
{
    QList<FormatTile> tiles{
        {QStringLiteral("JPEG"), QStringLiteral("Compressed, smaller file size"), QStringLiteral("jpeg")},
        {QStringLiteral("PNG"), QStringLiteral("Lossless, sharp annotations"), QStringLiteral("png")},
        {QStringLiteral("PDF"), QStringLiteral("Printable report with patient info"), QStringLiteral("pdf")},
        {QStringLiteral("DICOM"), QStringLiteral("Secondary Capture (.dcm) with metadata"), QStringLiteral("dicom")},
    };
    if (hasFilePath)
        tiles << FormatTile{QStringLiteral("ZIP Bundle"), QStringLiteral("Original + annotated DICOM + burn-in image"),
                            QStringLiteral("zip")};
    return tiles;
}

// Example: png, frame 4, ms 1700 gives "dicom_frame_4_1700.png"; a zip name uses only ms, and any
// other format ends in "jpg".
QString exportFileName(Format format, qint64 frame, qint64 ms)
{
    if (format == Format::zip) return QStringLiteral("velmora_export_%1.zip").arg(ms);
    const char *extension = format == Format::png   ? "png"
                            : format == Format::pdf ? "pdf"
                            : format == Format::dicom ? "dcm"
                                                      : "jpg";
    return QStringLiteral("dicom_frame_%1_%2.%3").arg(frame).arg(ms).arg(QLatin1String(extension));
}

QString progressText(Format format)
{
    switch (format) {
    case Format::png:
        return QStringLiteral("Exporting PNG...");
    case Format::pdf:
        return QStringLiteral("Creating PDF report...");
    case Format::dicom:
        return QStringLiteral("Creating DICOM file...");
    case Format::zip:
        return QStringLiteral("Creating ZIP bundle...");
    case Format::jpeg:
        break;
    }
    return QStringLiteral("Exporting JPEG...");
}

QString intermediateJpegName(qint64 ms)
{
    return QStringLiteral("dicom_export_%1.jpg").arg(ms);
}

QString bundleFolderName(qint64 ms)
{
    return QStringLiteral("velmora_bundle_%1").arg(ms);
}

QString videoFileName(const QString &dicomPath)
{
    // Cuts after whichever separator comes last. With neither, both searches give -1 and cut + 1
    // is 0, so the whole string is kept; "C:\scans/a.dcm" gives "video_a.dcm.mp4", keeping the
    // ".dcm".
    const qsizetype cut = std::max(dicomPath.lastIndexOf(QLatin1Char('/')), dicomPath.lastIndexOf(QLatin1Char('\\')));
    return QStringLiteral("video_") + dicomPath.mid(cut + 1) + QStringLiteral(".mp4");
}

Tags tagsOf(const QString &info)
{
    // Each field is whatever OpenRules::infoValue finds in the info text; pdfReport puts its own
    // defaults in for absent ones.
    return Tags{OpenRules::infoValue(info, QStringLiteral("PatientName")),
                OpenRules::infoValue(info, QStringLiteral("PatientID")),
                OpenRules::infoValue(info, QStringLiteral("StudyDate")),
                OpenRules::infoValue(info, QStringLiteral("StudyDescription")),
                OpenRules::infoValue(info, QStringLiteral("Modality"))};
}

QImage render(const Snapshot &s)
{
    // A null or empty frame yields a null QImage rather than an error.
    if (s.image.isNull() || s.image.width() <= 0 || s.image.height() <= 0) return {};
    QImage canvas(s.image.size(), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    DicomImagePainter painter;
    painter.image = s.image;
    painter.paths = s.paths;
    painter.pixelSpacingRow = s.pixelSpacingRow;
    painter.pixelSpacingCol = s.pixelSpacingCol;
    painter.invert = s.invert;
    painter.rotationTurns = s.rotationTurns;
    painter.flipHorizontal = s.flipHorizontal;
    painter.flipVertical = s.flipVertical;
    // The ratio of the image's width to windowWidth, e.g. 2048 / 512 = 4.0; a zero or negative
    // windowWidth leaves the scale at 1.0.
    painter.exportScale = s.windowWidth > 0 ? s.image.width() / s.windowWidth : 1.0;
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    // At its own size the frame is copied pixel for pixel, also mirrored or
    // turned; only a quarter-turned non-square frame is scaled to fit.
    const bool scaled = s.rotationTurns % 2 != 0 && s.image.width() != s.image.height();
    p.setRenderHint(QPainter::SmoothPixmapTransform, scaled);
    // The painter fills the whole canvas, which has the frame's own size.
    painter.paint(p, QSizeF(canvas.size()));
    p.end();
    return canvas;
}

// Bytes are returned only when the writer succeeds; otherwise ExportError carries the writer's
// reason.
QByteArray encode(const QImage &image, Format format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format == Format::png ? "png" : "jpeg");
    if (format == Format::png)
        // Qt takes a ratio of 0 to 100 and hands zlib ratio * 9 / 91.
        writer.setCompression((pngDeflateLevel * 100 + 8) / 9);
    else
        writer.setQuality(95);
    // JPEG keeps no alpha: flattened onto black, as the view's background.
    QImage source = image;
    if (format != Format::png) {
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::black);
        QPainter p(&flat);
        p.drawImage(0, 0, image);
        p.end();
        source = flat;
    }
    if (!writer.write(source)) throw ExportError(QStringLiteral("Cannot encode the image: ") + writer.errorString());
    return bytes;
}

QString dicomComment(const Snapshot &s)
{
    // The count is the number of annotation paths; without annotations a fixed text is used.
    return s.hasAnnotations() ? QStringLiteral("Exported with %1 annotation(s)").arg(s.paths.size())
                              : QStringLiteral("Exported from Velmora");
}

QString bundleComment(const Snapshot &s)
{
    return s.hasAnnotations() ? QStringLiteral("Burned-in %1 annotation(s)").arg(s.paths.size())
                              : QStringLiteral("Exported from Velmora");
}

namespace {
QFont pdfFont(double points, bool bold = false)
{
    QFont font;
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}
}  // namespace

// A bold gray 8-point label on top, then the 11-point black value 2 points below it; both are
// elided at the cell's width so that a long name never runs into the next cell.
void pdfInfoCell(QPainter &p, const QRectF &cell, const QString &label, const QString &value)
{
    p.setFont(pdfFont(8, true));
    p.setPen(QColor(117, 117, 117));
    const double labelHeight = QFontMetricsF(p.font(), p.device()).height();
    p.drawText(QRectF(cell.left(), cell.top(), cell.width(), labelHeight), Qt::AlignLeft | Qt::AlignTop,
               QFontMetricsF(p.font(), p.device()).elidedText(label, Qt::ElideRight, cell.width()));
    p.setFont(pdfFont(11));
    p.setPen(Qt::black);
    p.drawText(QRectF(cell.left(), cell.top() + labelHeight + 2, cell.width(), cell.height() - labelHeight - 2),
               Qt::AlignLeft | Qt::AlignTop,
               QFontMetricsF(p.font(), p.device()).elidedText(value, Qt::ElideRight, cell.width()));
}

// Coordinates are points from the corner of the paint rect, inside the margins: 595 - 48 = 547
// wide and 842 - 48 = 794 high. From the top it draws the title with the date on the right, a
// rule, three tag cells and an optional study line, then the image, with the footer pinned to the
// bottom.
QByteArray pdfReport(const QImage &image, const Snapshot &s, const QDateTime &when)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setCreator(QStringLiteral("Velmora"));
        writer.setTitle(QStringLiteral("Velmora Report"));
        // One unit is one point; the page sizes are whole points (595 x 842).
        writer.setResolution(72);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(24, 24, 24, 24),
                                         QPageLayout::Point));
        QPainter p;
        if (!p.begin(&writer)) throw ExportError(QStringLiteral("Cannot start the PDF"));
        p.setRenderHint(QPainter::Antialiasing);
        // Without it the picture goes in as JPEG.
        p.setRenderHint(QPainter::LosslessImageRendering);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF page(QPointF(0, 0), writer.pageLayout().paintRect(QPageLayout::Point).size());
        const auto heightOf = [&](const QFont &font) { return QFontMetricsF(font, &writer).height(); };
        double y = 0;

        const QFont title = pdfFont(18, true), stamp = pdfFont(10);
        const double titleHeight = heightOf(title);
        p.setPen(Qt::black);
        p.setFont(title);
        p.drawText(QRectF(0, y, page.width(), titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Velmora Report"));
        p.setFont(stamp);
        p.drawText(QRectF(0, y, page.width(), titleHeight), Qt::AlignRight | Qt::AlignVCenter,
                   when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        y += titleHeight + 4;

        p.setPen(QPen(QColor(189, 189, 189), 1));
        p.drawLine(QPointF(0, y), QPointF(page.width(), y));
        y += 1 + 4;

        // Matches what pdfInfoCell draws: the label line, a 2-point gap and the value line.
        const double cellHeight = heightOf(pdfFont(8, true)) + 2 + heightOf(pdfFont(11));
        const double cellWidth = page.width() / 3;
        pdfInfoCell(p, QRectF(0, y, cellWidth, cellHeight), QStringLiteral("Patient"),
                    s.tags.patientName.value_or(QStringLiteral("Unknown")));
        pdfInfoCell(p, QRectF(cellWidth, y, cellWidth, cellHeight), QStringLiteral("Study Date"),
                    s.tags.studyDate.value_or(QString()));
        pdfInfoCell(p, QRectF(2 * cellWidth, y, cellWidth, cellHeight), QStringLiteral("Modality"),
                    s.tags.modality.value_or(QString()));
        y += cellHeight;

        // The study line appears only when a description exists and is not empty; otherwise the
        // image moves up by its height.
        if (s.tags.studyDescription && !s.tags.studyDescription->isEmpty()) {
            y += 4;
            const QFont study = pdfFont(10);
            p.setFont(study);
            p.setPen(Qt::black);
            const QString text = QStringLiteral("Study: ") + *s.tags.studyDescription;
            p.drawText(QRectF(0, y, page.width(), heightOf(study)), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetricsF(study, &writer).elidedText(text, Qt::ElideRight, page.width()));
            y += heightOf(study);
        }
        y += 12;

        const QFont footer = pdfFont(9);
        const double footerHeight = heightOf(footer);
        // The image gets what is left above the footer, less an 8-point gap. If nothing is left,
        // the image is skipped but the footer is still drawn.
        const QRectF imageBox(0, y, page.width(), page.height() - y - 8 - footerHeight);
        if (imageBox.height() > 0 && !image.isNull()) {
            // Example: a 1024 x 512 image in a 547 x 600 box fits as 547 x 273.5, placed 163.25
            // points below the top of the box.
            QSizeF fitted = QSizeF(image.size()).scaled(imageBox.size(), Qt::KeepAspectRatio);
            const QRectF target(imageBox.left() + (imageBox.width() - fitted.width()) / 2,
                                imageBox.top() + (imageBox.height() - fitted.height()) / 2, fitted.width(),
                                fitted.height());
            p.drawImage(target, image);
        }
        // The frame is 0-based and is shown 1-based: frame 0 of 10 reads "Frame 1 of 10".
        QString footerText = QStringLiteral("Frame %1 of %2").arg(s.frame + 1).arg(s.totalFrames);
        if (s.hasAnnotations()) footerText += QStringLiteral(" \u2022 %1 annotation(s)").arg(s.paths.size());
        p.setFont(footer);
        p.setPen(QColor(97, 97, 97));
        p.drawText(QRectF(0, page.height() - footerHeight, page.width(), footerHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   footerText);
        // A failed end, or a buffer still empty after the writer is gone, counts as a failed
        // export.
        if (!p.end()) throw ExportError(QStringLiteral("Cannot finish the PDF"));
    }
    if (bytes.isEmpty()) throw ExportError(QStringLiteral("The PDF is empty"));
    return bytes;
}

// Creates the file only if no file has that name. A short write or a failed flush takes the reason
// first, then closes and deletes the partial file before throwing, so no truncated output stays
// behind.
void writeOwnerOnly(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // NewOnly: a name someone placed first in the shared folder is not followed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly))
        throw ExportError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.close();
        file.remove();
        throw ExportError(QStringLiteral("Cannot write %1: %2").arg(path, reason));
    }
    file.close();
}

// Narrows a file that already exists to its owner; it throws when the permissions cannot be set.
void makeOwnerOnly(const QString &path)
{
    if (!QFile::setPermissions(path, ownerOnly))
        throw ExportError(QStringLiteral("Cannot restrict %1 to its owner").arg(path));
}

// Copies in chunks of 1 << 20 = 1,048,576 bytes into a new owner-only target. An empty read ends
// the loop and counts as success only when the source reports no error. On failure the reason
// comes from the source if it failed, otherwise from the target, and the partial target is
// removed.
void copyOwnerOnly(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw ExportError(QStringLiteral("Cannot read %1: %2").arg(source, in.errorString()));
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly))
        throw ExportError(QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
    // Read until the data ends, not to a size taken at the open: a source
    // that is still being written or a pipe has none.
    bool ok = true;
    for (;;) {
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty()) {
            ok = in.error() == QFileDevice::NoError;
            break;
        }
        if (out.write(chunk) != chunk.size()) {
            ok = false;
            break;
        }
    }
    if (!ok || !out.flush()) {
        const QString reason = in.error() != QFileDevice::NoError ? in.errorString() : out.errorString();
        out.close();
        out.remove();
        throw ExportError(QStringLiteral("Cannot copy %1: %2").arg(source, reason));
    }
}

// Makes the parent chain, then the folder itself with owner read, write and execute. mkdir with
// permissions fails on a folder that already exists, so an existing folder is rejected.
void makeOwnerFolder(const QString &path)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()) ||
        !QDir(info.absolutePath()).mkdir(info.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                               QFileDevice::ExeOwner))
        throw ExportError(QStringLiteral("Cannot create the folder %1").arg(path));
}

// Each entry pairs a name inside the archive with a file on disk. Example: "/out/a.zip" with no
// scratch folder is built as "/out/a.zip.part".
void writeZip(const QString &zipPath, const QList<QPair<QString, QString>> &entries, const QString &scratchFolder)
{
    // Built under a temporary name, narrowed to the owner, then renamed: a
    // failure leaves no archive.
    const QString partial = scratchFolder.isEmpty()
                                ? zipPath + QStringLiteral(".part")
                                : QDir(scratchFolder).filePath(QFileInfo(zipPath).fileName() + QStringLiteral(".part"));
    // ZIP_EXCL below refuses a file that already exists, so a .part left by an earlier run is
    // removed first.
    QFile::remove(partial);
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(partial).constData(), ZIP_CREATE | ZIP_EXCL, &error);
    if (!archive) {
        // With no archive, the error code alone is turned into text through a zip_error_t.
        zip_error_t detail;
        zip_error_init_with_code(&detail, error);
        const QString reason = QString::fromUtf8(zip_error_strerror(&detail));
        zip_error_fini(&detail);
        throw ExportError(QStringLiteral("Cannot create %1: %2").arg(zipPath, reason));
    }
    // fail throws every time, so the loop never goes on after an entry fails; it drops the archive
    // unwritten and removes the .part.
    const auto fail = [&](const QString &what) {
        const QString reason = zipError(archive);
        zip_discard(archive);
        QFile::remove(partial);
        throw ExportError(QStringLiteral("%1: %2").arg(what, reason));
    };
    for (const auto &[name, file] : entries) {
        // Offset 0 and length -1 take the whole file. libzip reads the data only when the archive
        // is closed, so every listed file must still exist until zip_close.
        zip_source_t *source = zip_source_file(archive, QFile::encodeName(file).constData(), 0, -1);
        if (!source) fail(QStringLiteral("Cannot read %1").arg(file));
        // A source that zip_file_add refuses stays with the caller and is freed here; once added,
        // the archive owns it.
        if (zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            fail(QStringLiteral("Cannot add %1").arg(name));
        }
    }
    if (zip_close(archive) < 0) fail(QStringLiteral("Cannot write %1").arg(zipPath));
    // The rights are narrowed before the rename, so the final name never appears with wider ones.
    // QFile::rename does not overwrite, so an existing zipPath fails here and the .part is
    // removed.
    if (!QFile::setPermissions(partial, ownerOnly) || !QFile::rename(partial, zipPath)) {
        QFile::remove(partial);
        throw ExportError(QStringLiteral("Cannot write %1").arg(zipPath));
    }
}

}  // namespace ExportLogic
