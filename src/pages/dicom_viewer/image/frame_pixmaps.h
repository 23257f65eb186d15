#pragma once

// The frame on screen converted for painting once, when it changes: a
// pixmap, and an inverted copy made the first time invert is on. Painting
// never converts.

#include <QImage>
#include <QPixmap>

#include <optional>

class FramePixmaps {
public:
    // Keeps the conversion when the image is the one converted last.
    void setImage(const std::optional<QImage> &image);
    bool holds(const QImage &image) const { return m_key != 0 && image.cacheKey() == m_key; }
    const QPixmap &pixmap(bool inverted);
    void clear();

    // The image with R, G and B mapped to 255 minus themselves, alpha kept.
    static QImage inverted(const QImage &image);

private:
    qint64 m_key = 0;
    QImage m_image;
    QPixmap m_plain;
    QPixmap m_inverted;
};
