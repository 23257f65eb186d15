/*
 * Converts each new image to a plain pixmap once, keyed by the image's cache key, and makes the
 * inverted pixmap only on the first inverted request; a new image drops the previous inverted
 * copy.
 */
#include "pages/dicom_viewer/image/frame_pixmaps.h"

void FramePixmaps::setImage(const std::optional<QImage> &image)
{
    if (!image || image->isNull()) {
        clear();
        return;
    }
    if (holds(*image)) return;
    m_key = image->cacheKey();
    m_image = *image;
    m_plain = QPixmap::fromImage(*image);
    m_inverted = QPixmap();
}

const QPixmap &FramePixmaps::pixmap(bool invert)
{
    if (!invert) return m_plain;
    // Built once per image; after clear() both pixmaps are null, and a null pixmap is what gets
    // returned.
    if (m_inverted.isNull() && !m_image.isNull()) m_inverted = QPixmap::fromImage(inverted(m_image));
    return m_inverted;
}

void FramePixmaps::clear()
{
    m_key = 0;
    m_image = QImage();
    m_plain = QPixmap();
    m_inverted = QPixmap();
}

QImage FramePixmaps::inverted(const QImage &image)
{
    // On unpremultiplied pixels, so a translucent pixel keeps its alpha and
    // each channel becomes exactly 255 - v.
    QImage copy = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    copy.invertPixels(QImage::InvertRgb);
    return copy;
}
