#pragma once

// A thumbnail strip of the bottom bar: one scrolling row 56 high, a
// thumbnail per key in ascending order (56 x 52, cropped to fill, rounded),
// the one nearest the current index framed in blue. Taps report the key.

#include <QColor>
#include <QImage>
#include <QList>
#include <QMap>
#include <QScrollArea>
#include <QSize>

#include <functional>
#include <optional>

namespace ThumbnailStrips {
// The key nearest to the index; on equal distance the smaller key.
std::optional<qint64> nearestKey(const QList<qint64> &sortedKeys, qint64 index);
// Twice a tile of 56 x 52, for screens of two device pixels a point.
inline constexpr QSize keptSize{112, 104};
// What the strip keeps of a decoded image: scaled down to fill keptSize,
// aspect kept; a smaller image as it is.
QImage keptImage(const QImage &image);
}

class ThumbnailStrip : public QScrollArea {
    Q_OBJECT
public:
    explicit ThumbnailStrip(std::function<void(qint64)> onTap, QWidget *parent = nullptr);

    // Tiles are made again only when the keys change.
    void setThumbnails(const QMap<qint64, QImage> &thumbnails, qint64 current, bool tapsEnabled);
    QList<qint64> keys() const { return m_keys; }
    std::optional<qint64> highlighted() const { return m_highlighted; }
    QWidget *tile(qint64 key) const;
    // The frame of the current thumbnail; blue unless set (the MPR strips use their plane's colour).
    void setHighlightColour(const QColor &colour);

protected:
    void wheelEvent(QWheelEvent *event) override;

private:
    std::function<void(qint64)> m_onTap;
    QList<qint64> m_keys;
    QList<qint64> m_imageKeys;  // cache keys of the images shown
    std::optional<qint64> m_highlighted;
    QWidget *m_row = nullptr;
    QColor m_highlightColour{0x21, 0x96, 0xF3};
};
