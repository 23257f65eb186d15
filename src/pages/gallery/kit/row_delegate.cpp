#include "pages/gallery/kit/row_delegate.h"

#include "pages/gallery/gallery_style.h"
#include "shell/card_widgets.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QToolTip>

QRect RowDelegate::centredIn(int left, const QRect &band, QSize size)
{
    return {left, band.top() + (band.height() - size.height()) / 2, size.width(), size.height()};
}

void RowDelegate::paintCard(QPainter &p, const QStyleOptionViewItem &option, const AppTheme &theme, int row,
                            const QRect &card, bool selected) const
{
    QColor fill = theme.secondaryBackground();
    if (selected) fill = GalleryStyle::blend(fill, theme.primary(), 0.10);
    if (isHovered(row, card)) fill = CardPaint::hovered(fill);
    const QColor shadow(0, 0, 0, theme.brightness() == Brightness::Dark ? 90 : 36);
    const QColor ring = option.state & QStyle::State_HasFocus ? CardPaint::focusRing(option.palette) : QColor();
    CardPaint::card(p, card, fill, shadow, ring);
}

void RowDelegate::showToolTip(const QHelpEvent &event, QAbstractItemView *view, const QString &text)
{
    if (text.isEmpty()) QToolTip::hideText();
    else QToolTip::showText(event.globalPos(), text, view);
}
