#pragma once

// The base of the delegates that paint a list's rows as cards: the part of
// a row under a point, which the list's presses and tooltips read, and the
// mouse's place, which the list tells it (the card under the mouse lights
// up, the margins around it do not). It knows no list.

#include "shell/app_theme.h"

#include <QPoint>
#include <QRect>
#include <QStyledItemDelegate>

class QPainter;

class RowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The part of the row under the point, as the delegate numbers its
    // parts; 0 is none (a press there is not the row's). The option is the
    // list's for the row, its rectangle the row's.
    virtual int partUnder(const QModelIndex &index, const QStyleOptionViewItem &option, const QPoint &pos) const = 0;

    // The row under the mouse (-1 for none) and where the mouse is.
    void setHover(int row, QPoint pos)
    {
        m_hoverRow = row;
        m_hoverPos = pos;
    }
    int hoverRow() const { return m_hoverRow; }
    QPoint hoverPos() const { return m_hoverPos; }
    bool isHovered(int row, const QRect &card) const { return row == m_hoverRow && card.contains(m_hoverPos); }

protected:
    // A rectangle of the size centred across the height of the band.
    static QRect centredIn(int left, const QRect &band, QSize size);
    // The row's card in the theme's card colour: tinted while selected,
    // lighter under the mouse, ringed while it is the list's focused row.
    void paintCard(QPainter &p, const QStyleOptionViewItem &option, const AppTheme &theme, int row, const QRect &card,
                   bool selected) const;
    // The part's tooltip, or none shown when it has no text.
    static void showToolTip(const QHelpEvent &event, QAbstractItemView *view, const QString &text);

private:
    int m_hoverRow = -1;
    QPoint m_hoverPos;
};
