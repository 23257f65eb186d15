/*
 * Shared painting for list rows: a rectangle centred in a band, a card tinted for selection, hover
 * and focus, and a tooltip. Cards are cached as pixmaps keyed by size, pixel ratio and colours. A
 * cached card is copied only where the painter moves by whole pixels.
 */
#include "pages/gallery/kit/row_delegate.h"

#include "pages/gallery/gallery_style.h"
#include "shell/card_widgets.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QToolTip>

#include <cmath>

QRect RowDelegate::centredIn(int left, const QRect &band, QSize size)
{
    // Centres only vertically: a band at top 10 and height 40 with a size 20 high gives top 20.
    return {left, band.top() + (band.height() - size.height()) / 2, size.width(), size.height()};
}

void RowDelegate::paintCard(QPainter &p, const QStyleOptionViewItem &option, const AppTheme &theme, int row,
                            const QRect &card, bool selected) const
{
    QColor fill = theme.secondaryBackground();
    // Selection tints the fill 10% toward the primary colour, and hover then alters that tinted
    // fill.
    if (selected) fill = GalleryStyle::blend(fill, theme.primary(), 0.10);
    if (isHovered(row, card)) fill = CardPaint::hovered(fill);
    const QColor shadow(0, 0, 0, theme.brightness() == Brightness::Dark ? 90 : 36);
    // Without focus the ring is an invalid colour, which the key writes as 0.
    const QColor ring = option.state & QStyle::State_HasFocus ? CardPaint::focusRing(option.palette) : QColor();
    // The card's layers of shadow cost more than the rest of a row: a card
    // of a size and colours is drawn once, then copied at whole pixels.
    const QTransform &moved = p.worldTransform();
    // A scaled, rotated or fractionally moved painter, or an empty card, is drawn directly, as a
    // pixmap copied there would miss the device pixels it was drawn for.
    if (moved.type() > QTransform::TxTranslate || moved.dx() != std::round(moved.dx()) ||
        moved.dy() != std::round(moved.dy()) || card.isEmpty()) {
        CardPaint::card(p, card, fill, shadow, ring);
        return;
    }
    const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // Every input that changes the picture is in the key, so a new size, ratio or colour gets its
    // own pixmap.
    const QString key = QStringLiteral("rowCard:%1x%2@%3:%4:%5:%6")
                            .arg(card.width())
                            .arg(card.height())
                            .arg(ratio)
                            .arg(fill.rgba(), 0, 16)
                            .arg(shadow.rgba(), 0, 16)
                            .arg(ring.isValid() ? ring.rgba() : 0u, 0, 16);
    QPixmap picture;
    if (!QPixmapCache::find(key, &picture)) {
        // Sized in device pixels and tagged with the ratio, so it draws at the card's logical
        // size.
        picture = QPixmap(card.size() * ratio);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        QPainter cp(&picture);
        cp.setRenderHints(p.renderHints());
        CardPaint::card(cp, QRect(QPoint(0, 0), card.size()), fill, shadow, ring);
        cp.end();
        QPixmapCache::insert(key, picture);
    }
    p.drawPixmap(card.topLeft(), picture);
}

void RowDelegate::showToolTip(const QHelpEvent &event, QAbstractItemView *view, const QString &text)
{
    // An empty text hides any tooltip shown.
    if (text.isEmpty()) QToolTip::hideText();
    else QToolTip::showText(event.globalPos(), text, view);
}
