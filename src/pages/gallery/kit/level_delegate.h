#pragma once

// Paints a browser row from its model's roles: the card, the avatar or
// modality box, the title with its badge, the presentation-state line, the
// facts with their icons, and the chevron or the series' two buttons. Its
// size is the model's height of the row, taken from the same facts. The
// list tells it the row being swiped and how far, and where the mouse is.

#include "pages/gallery/kit/row_delegate.h"

#include <QRect>

class LevelModel;

class LevelDelegate : public RowDelegate {
    Q_OBJECT
public:
    // The places of a row's parts within the row's rectangle.
    struct Parts {
        QRect swipe;    // what slides when swiped; the card is drawn in it
        QRect leading;  // avatar, folder or modality box
        QRect title;
        QRect badge;    // a study's presentation-state badge, else empty
        QRect stateLine;  // a presentation-state series' line, else empty
        QRect facts;
        QRect chevron;  // patients and studies
        QRect save;     // series: "Save locally" and "View"
        QRect view;
    };
    enum class Part { None, Row, Badge, Save, View };

    explicit LevelDelegate(QObject *parent = nullptr);

    static Parts parts(const LevelModel &model, int row, const QRect &rect);
    // What lies under the point of a row's rectangle.
    static Part partAt(const LevelModel &model, int row, const QRect &rect, const QPoint &pos);
    static QString toolTip(const LevelModel &model, int row, Part part);

    // The row sliding over the red background (-1 for none), and how far.
    void setSwipe(int row, qreal offset)
    {
        m_swipeRow = row;
        m_swipeOffset = offset;
    }

    int partUnder(const QModelIndex &index, const QStyleOptionViewItem &option, const QPoint &pos) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

private:
    int m_swipeRow = -1;
    qreal m_swipeOffset = 0;
};
