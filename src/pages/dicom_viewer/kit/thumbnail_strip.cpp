/*
 * Shows a horizontal row of Tile widgets, one per map key, inside a scroll area with hidden bars
 * whose wheel scrolls sideways. setThumbnails rebuilds the row only when the keys or the images'
 * cache keys differ. It then frames the tile nearest the current index and enables or disables
 * every tile. Tiles are found again by the object name "thumbnail" followed by the key. A tap on a
 * tile calls the strip's onTap with that tile's key.
 */
#include "pages/dicom_viewer/kit/thumbnail_strip.h"

#include "shell/app_style.h"
#include "shell/clickable.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QPainter>
#include <QPainterPath>

#include <cstdlib>

namespace ThumbnailStrips {
std::optional<qint64> nearestKey(const QList<qint64> &sortedKeys, qint64 index)
{
    std::optional<qint64> best;
    for (qint64 key : sortedKeys)
        if (!best || std::llabs(key - index) < std::llabs(*best - index)) best = key;
    return best;
}

QImage keptImage(const QImage &image)
{
    if (image.isNull()) return image;
    // A 512 x 512 image covers 112 x 104 at 112 x 112 and is scaled down. A 100 x 300 image would
    // need 112 x 336, wider than itself, so it is kept as it is.
    const QSize target = image.size().scaled(keptSize, Qt::KeepAspectRatioByExpanding);
    if (target.width() >= image.width() || target.height() >= image.height()) return image;
    return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
}  // namespace ThumbnailStrips

namespace {
class Tile : public QWidget {
public:
    Tile(qint64 key, QImage image, std::function<void(qint64)> onTap, QWidget *parent)
        : QWidget(parent), m_key(key), m_image(std::move(image)), m_onTap(std::move(onTap))
    {
        setFixedSize(56, 52);
        setCursor(Qt::PointingHandCursor);
        // Runs on a tap; with no onTap it does nothing.
        Clickable::attach(this, [this] {
            if (m_onTap) m_onTap(m_key);
        });
    }
    void setHighlighted(bool on, const QColor &colour)
    {
        // Repaints only when the frame or its colour changes.
        if (on == m_highlighted && colour == m_colour) return;
        m_highlighted = on;
        m_colour = colour;
        update();
    }
    bool highlighted() const { return m_highlighted; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Inset by 1 so that the 2-wide frame stroked on this box stays inside the widget.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        QPainterPath clip;
        clip.addRoundedRect(box, 4, 4);
        p.save();
        p.setClipPath(clip);
        p.fillRect(box, Qt::black);
        if (!m_image.isNull()) {
            // Cropped to fill the tile.
            const QSizeF scaled = QSizeF(m_image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
            // In the 54 x 50 box, a 200 x 100 image covers at 100 x 50 and is centred on (28, 26);
            // its sides are cut off by the clip.
            const QRectF target(box.center().x() - scaled.width() / 2, box.center().y() - scaled.height() / 2,
                                scaled.width(), scaled.height());
            p.drawImage(target, m_image);
        }
        // Restoring drops the clip, so the frame is stroked whole.
        p.restore();
        p.setBrush(Qt::NoBrush);
        // An unhighlighted tile gets a faint white edge 1 wide.
        p.setPen(m_highlighted ? QPen(m_colour, 2) : QPen(QColor(255, 255, 255, 40), 1));
        p.drawRoundedRect(box, 4, 4);
    }

private:
    qint64 m_key;
    QImage m_image;
    std::function<void(qint64)> m_onTap;
    bool m_highlighted = false;
    QColor m_colour;
};
}  // namespace

ThumbnailStrip::ThumbnailStrip(std::function<void(qint64)> onTap, QWidget *parent)
    : QScrollArea(parent), m_onTap(std::move(onTap))
{
    setFixedHeight(56);
    setFrameShape(QFrame::NoFrame);
    // The row stays 56 high: no bar takes its room; the wheel scrolls sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row keeps its own width, wider than the view when there are many tiles, so it can
    // scroll.
    setWidgetResizable(false);
    AppStyle::setLook(this, "viewerStrip");
    m_row = new QWidget;
    auto *layout = new QHBoxLayout(m_row);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(4);
    setWidget(m_row);
}

void ThumbnailStrip::setThumbnails(const QMap<qint64, QImage> &thumbnails, qint64 current, bool tapsEnabled)
{
    const QList<qint64> keys = thumbnails.keys();  // ascending
    QList<qint64> imageKeys;
    for (const QImage &image : thumbnails) imageKeys << image.cacheKey();
    // Comparing image cache keys as well means a new image under the same key also rebuilds the
    // tiles.
    if (keys != m_keys || imageKeys != m_imageKeys) {
        m_keys = keys;
        m_imageKeys = imageKeys;
        QLayoutItem *item;
        while ((item = m_row->layout()->takeAt(0))) {
            // Each tile widget is deleted with its layout item; the strip keeps no other pointer
            // to the tiles.
            delete item->widget();
            delete item;
        }
        for (auto it = thumbnails.cbegin(); it != thumbnails.cend(); ++it) {
            auto *tile = new Tile(it.key(), it.value(), m_onTap, m_row);
            tile->setObjectName(QStringLiteral("thumbnail%1").arg(it.key()));
            m_row->layout()->addWidget(tile);
            tile->show();  // the row may be on screen already
        }
        // Sizes the row to its layout's hint, since the scroll area does not resize it.
        m_row->adjustSize();
    }
    // No keys means no highlight. With keys 10 and 20 and current 14, key 10 is framed.
    m_highlighted = ThumbnailStrips::nearestKey(m_keys, current);
    for (qint64 key : m_keys)
        if (auto *t = static_cast<Tile *>(tile(key))) {
            t->setHighlighted(m_highlighted == key, m_highlightColour);
            t->setEnabled(tapsEnabled);
        }
}

void ThumbnailStrip::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    // The horizontal delta is used when there is one, else the vertical, and it is halved: a notch
    // of 120 moves 60 pixels, and a negative delta scrolls right.
    const int step = delta.x() != 0 ? delta.x() : delta.y();
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step / 2);
    event->accept();
}

void ThumbnailStrip::setHighlightColour(const QColor &colour)
{
    m_highlightColour = colour;
    // The highlighted key stays; only the colour changes.
    for (qint64 key : std::as_const(m_keys))
        if (auto *t = static_cast<Tile *>(tile(key))) t->setHighlighted(m_highlighted == key, colour);
}

QWidget *ThumbnailStrip::tile(qint64 key) const
{
    // Direct children only, so the lookup sees just the row's tiles.
    return m_row->findChild<QWidget *>(QStringLiteral("thumbnail%1").arg(key), Qt::FindDirectChildrenOnly);
}
