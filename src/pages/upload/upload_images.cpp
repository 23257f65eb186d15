/*
 * Decodes, re-encodes and reduces pictures for the upload page. Every read goes through a
 * QImageReader that detects the format from content and applies the EXIF orientation. Every write
 * goes through one JPEG writer. ensureJpeg and writeFrame both decode upright and then write a new
 * JPEG. thumbnail uses the same reader setup but asks the decoder for a reduced size, so it never
 * scales afterwards.
 */
#include "pages/upload/upload_images.h"

#include "services/image_orientation.h"

#include <QFile>
#include <QImageReader>
#include <QImageWriter>

namespace UploadImages {

namespace {
bool saveJpeg(const QImage &image, const QString &path)
{
    QImageWriter writer(path, "jpg");
    writer.setQuality(95);
    if (writer.write(image)) return true;
    // A failed write may leave a truncated file behind; removing it keeps a half-written copy from
    // being sent or left in the folder.
    QFile::remove(path);
    return false;
}

void configure(QImageReader &reader)
{
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
}
}  // namespace

std::optional<QImage> decodeUpright(const QString &path)
{
    QImageReader reader(path);
    configure(reader);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

Prepared ensureJpeg(const QString &path, const QString &folder, qint64 ms)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : path.mid(dot + 1).toLower();
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) {
        const std::optional<int> orientation = ImageOrientation::orientationOfFile(path);
        // Only a JPEG whose orientation is absent or 1 goes as it is; any other value, and every
        // other extension, falls through to an upright copy.
        if (!orientation || *orientation == 1) return {path, false, {}};
    }
    const std::optional<QImage> image = decodeUpright(path);
    if (!image) return {{}, false, QStringLiteral("Cannot decode image: ") + path};
    const QString out = folder + QStringLiteral("/upload_") + QString::number(ms) + QStringLiteral(".jpg");
    if (!saveJpeg(*image, out)) return {{}, false, QStringLiteral("Cannot write ") + out};
    return {out, true, {}};
}

Frame writeFrame(const QString &path, int index, std::optional<QSize> size, const QString &folder, qint64 ms)
{
    std::optional<QImage> image = decodeUpright(path);
    if (!image) return {{}, {}, QStringLiteral("Cannot decode image %1").arg(index + 1), true};
    QImage frame = image->convertToFormat(QImage::Format_RGB888);
    if (size && frame.size() != *size)
        frame = frame.scaled(*size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QString out = folder + QStringLiteral("/mf_%1_%2.jpg").arg(ms).arg(index);
    if (!saveJpeg(frame, out)) return {{}, {}, QStringLiteral("Cannot write ") + out};
    return {out, frame.size(), {}};
}

QImage thumbnail(const QString &path, int edge)
{
    QImageReader reader(path);
    configure(reader);
    const QSize full = reader.size();
    if (full.isValid() && qMin(full.width(), full.height()) > edge) {
        // Example: a 4000x3000 picture with edge 200 gives scale 200/3000, so the requested size
        // rounds to 267x200; a picture whose shorter side is already at most edge is read at full
        // size.
        const double scale = double(edge) / qMin(full.width(), full.height());
        reader.setScaledSize(QSize(qMax(1, int(full.width() * scale + 0.5)), qMax(1, int(full.height() * scale + 0.5))));
    }
    return reader.read();
}

}  // namespace UploadImages
